#pragma once
// RoomServerCore: the room server's rules, independent of the transport. The ENet server and
// the in-process server feed it connections and messages and carry what it sends, so that every
// check runs the same way in tests and in production.
//
// Rooms are created on the first join and dropped when their last seat is gone. Every message is
// checked: size, the sender's client number, ownership of what it changes, per-client rates;
// whatever fails is dropped and counted (refused()). A client that drops keeps its seat (number,
// owned objects) for seatReservationSeconds; reconnecting with its session token takes it back.
#include "platform/net_protocol/room_messages.h"
#include "platform/net_protocol/room_protocol.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine::room {

using PeerId = uint32_t;

// Where the core's messages go.
class ServerOutput {
 public:
  virtual ~ServerOutput() = default;
  virtual void Send(PeerId peer, uint8_t channel, const std::vector<uint8_t>& bytes) = 0;
  // The same message to several peers (a transport may share one buffer among them).
  virtual void SendMany(const std::vector<PeerId>& peers, uint8_t channel,
                        const std::vector<uint8_t>& bytes) {
    for (PeerId p : peers) Send(p, channel, bytes);
  }
  // Ends a connection from the server side (its seat was taken over by a reconnect).
  virtual void Disconnect(PeerId peer) = 0;
  // Ends a connection at once, freeing its slot without waiting for the peer's answer (a peer
  // that never joined or floods).
  virtual void Drop(PeerId peer) { Disconnect(peer); }
};

struct RoomServerOptions {
  // Without a secret, rooms are open (local development).
  std::optional<std::string> ticketSecret;
  double seatReservationSeconds = 20.0;
  // A connection that has not joined a room by then is closed (and its ENet slot freed).
  double joinTimeoutSeconds = 5.0;
  // A connection joins at most once in this long: a room's state goes to it once, not again
  // on every leave and join.
  double rejoinIntervalSeconds = 5.0;
  size_t maxClientsPerRoom = 64;
  size_t maxObjectsPerRoom = 8192;
  // Objects one seat has made that are still in the room.
  size_t maxObjectsPerClient = 4096;
  // What a room's objects may take in the server's memory (and so in every client's).
  size_t maxStateBytesPerRoom = 4u << 20;
  // Token buckets per client (messages per second, burst).
  double reliableRate = 1000, reliableBurst = 5000;
  double poseRate = 240, poseBurst = 480;
  // Messages of a connection that has not joined yet; past them it is closed.
  double preJoinRate = 5, preJoinBurst = 10;
  // The only string values a guest may write into the host's scene objects (the location: a
  // guest may take the room back to the menu, never to a puzzle).
  std::vector<std::string> guestSceneValues = {"menu"};
  // Templates that only the host makes, as its objects (the game's piece synchronisers).
  std::vector<std::string> hostTemplates = {"PuzzlePieceSynchronizer"};
  // Unix time for ticket expiry (the system clock unless replaced).
  std::function<int64_t()> unixNow;
  // Sharded servers: the port of another shard of this process that holds the room, or nullopt
  // when this one does. Joins are answered with a redirect there.
  std::function<std::optional<uint16_t>(const std::string& room)> redirect;
};

class RoomServerCore {
 public:
  RoomServerCore(ServerOutput& output, RoomServerOptions options);
  ~RoomServerCore();

  // now: the server's monotonic clock in seconds.
  void OnConnect(PeerId peer, double now);
  void OnMessage(PeerId peer, uint8_t channel, std::span<const uint8_t> bytes, double now);
  void OnDisconnect(PeerId peer, double now);
  // Frees seats whose reservation has run out and closes connections that never joined (at most
  // ten sweeps a second).
  void Tick(double now);

  // Messages refused for a reason: "oversized", "malformed", "unknown_message", "not_joined",
  // "wrong_sender", "not_owner", "not_host", "host_object", "rate_limited", "unknown_object",
  // "bad_object_id", "object_exists", "too_many_objects", "state_full", "bad_ticket",
  // "room_full", "bad_request", "join_too_soon"; and connections closed: "join_timeout",
  // "queue_full" (counted by the transport), "pre_join_flood".
  uint64_t refused(const std::string& reason) const;
  uint64_t refusedTotal() const;
  const std::map<std::string, uint64_t>& refusals() const { return refused_; }
  // Ownership requests that lost (a lock, or someone else got there first); not faults.
  uint64_t ownershipRefused() const { return ownershipRefused_; }
  uint64_t messagesAccepted() const { return accepted_; }

  size_t roomCount() const { return rooms_.size(); }
  // Seats (connected or reserved) of a room; 0 when the room does not exist.
  size_t seatCount(const std::string& room) const;
  size_t objectCount(const std::string& room) const;
  // What a room's objects take in memory (the estimate maxStateBytesPerRoom bounds).
  size_t stateBytes(const std::string& room) const;
  // The seat of the room's host; -1 while the host is not seated.
  int hostSeat(const std::string& room) const;
  // Connections known to the core (joined or not).
  size_t connectionCount() const { return peers_.size(); }
  // Counts a refusal decided outside the core (the transport's bounds).
  void CountRefusal(const char* reason) { Refuse(reason); }
  // The connection of a seat; 0 when the seat is free or reserved.
  PeerId PeerOf(const std::string& room, uint16_t seat) const;
  bool ticketsRequired() const { return options_.ticketSecret.has_value(); }

  // Directory hooks: a room came into being / was dropped.
  std::function<void(const std::string&)> roomOpened, roomClosed;

 private:
  struct Bucket {
    double tokens = 0, last = 0;
    bool Take(double now, double rate, double burst);
  };
  struct Seat {
    uint16_t id = 0;
    std::string token;
    PeerId peer = 0;
    bool connected = false;
    double droppedAt = 0;
    Bucket reliable, poses;
    bool hasPoseSeq = false;
    uint16_t lastPoseSeq = 0;
  };
  struct Room {
    std::string name;
    std::map<uint16_t, Seat> seats;
    std::map<uint32_t, ObjectState> objects;
    std::map<std::string, uint32_t> sceneKeys;
    uint32_t nextSceneId = 1;
    size_t stateBytes = 0;
    std::map<int32_t, size_t> madeBy;  // live objects per creating seat
    int32_t host = kNobody;  // the host's seat while it has one
    std::string hostKey;     // the first host key the room heard
  };
  struct PeerState {
    Room* room = nullptr;
    uint16_t seat = 0;
    double connectedAt = 0;
    double joinedAt = -1e9;
    Bucket preJoin;
  };

  // The sender of one message and where it sits.
  struct Context {
    PeerId peer;
    PeerState& ps;
    Room& room;
    Seat& seat;
    int32_t me;
    double now;
    uint8_t channel;  // poses are relayed on the channel they came on
  };

  void Refuse(const char* reason);
  bool IsHost(const Context& c) const { return c.room.host == c.me; }
  // Stores an object and counts what it takes; Forget undoes it.
  ObjectState& Store(Room& room, ObjectState o);
  void Forget(Room& room, uint32_t id);
  // Why a new object of `bytes` cannot be stored for the sender; nullptr when it can.
  const char* RoomForObject(const Context& c, size_t bytes) const;
  void Close(PeerId peer, const char* reason);
  // What a guest may write into a host's object.
  bool GuestMayWrite(const ObjectState& o, uint16_t slot, const PropertyValue& v) const;
  void HandleJoin(PeerId peer, const msg::Join& join, double now);
  Seat* SeatOfToken(const std::string& room, const std::string& token);
  static SlotState* FindSlot(Room& room, uint32_t object, uint16_t slot, ObjectState** o);
  // One handler per message of a joined client; true when it was accepted.
  bool On(Context& c, const msg::Join& m);
  bool On(Context& c, const msg::Leave& m);
  bool On(Context& c, const msg::ClaimSceneObject& m);
  bool On(Context& c, const msg::CreateObject& m);
  bool On(Context& c, const msg::DestroyObject& m);
  bool On(Context& c, const msg::SetProperty& m);
  bool On(Context& c, const msg::RequestOwnership& m);
  bool On(Context& c, const msg::ClearOwnership& m);
  bool On(Context& c, const msg::SetLock& m);
  bool On(Context& c, const msg::PoseBatch& m);
  bool ChangeOwnedSlot(Context& c, uint32_t object, uint16_t slot, std::optional<bool> lock);
  // The answer to a refused property set (the room's value) or ownership request (the owner).
  void AnswerRefused(Context& c, const msg::SetProperty& m);
  void AnswerRefused(Context& c, const msg::RequestOwnership& m);
  void AnswerRefused(Context& c, const msg::CreateObject& m);
  void AnswerRefused(Context& c, const msg::ClaimSceneObject& m);
  template <class M>
  void AnswerRefused(Context&, const M&) {}
  void SendRefusal(PeerId peer, RefuseReason reason, const std::string& text);
  void SendObject(PeerId peer, const ObjectState& o);
  void Broadcast(Room& room, const std::vector<uint8_t>& bytes, int exceptSeat,
                 uint8_t channel = kReliableChannel);
  void BroadcastOwner(Room& room, uint32_t object, uint16_t slot, const SlotState& s);
  void FreeSeat(Room& room, uint16_t seat);
  void DropRoomIfEmpty(const std::string& name);
  std::string NewToken();

  ServerOutput& out_;
  RoomServerOptions options_;
  std::map<std::string, std::unique_ptr<Room>> rooms_;
  std::unordered_map<PeerId, PeerState> peers_;
  std::map<std::string, uint64_t> refused_;
  std::vector<PeerId> scratchPeers_;
  uint64_t ownershipRefused_ = 0;
  uint64_t accepted_ = 0;
  double lastSweep_ = -1e9;
};

}  // namespace engine::room
