#pragma once
// InProcessRoomServer: a room server living in the same process as its clients (tests, several
// worlds in one program). It runs the same RoomServerCore as the ENet server; links deliver
// messages to the server at once and to the client at its next poll. Single-threaded: the
// server and its links are used from one thread.
#include "platform/net_protocol/room_transport.h"
#include "room_server/room_server_core.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace engine::room {

class InProcessRoomServer;

// One client's connection to an in-process server.
class InProcessLink {
 public:
  // Hands the server a message (dropped when the link is closed).
  void Send(uint8_t channel, std::vector<uint8_t> bytes);
  // Takes what arrived; `now` (the client's clock) moves the server's clock forward by as much as
  // it moved since the link's first poll.
  std::vector<LinkEvent> Poll(double now);
  void Close();
  bool open() const { return open_; }
  PeerId peer() const { return peer_; }

 private:
  friend class InProcessRoomServer;
  InProcessRoomServer* server_ = nullptr;
  PeerId peer_ = 0;
  bool open_ = false;
  std::optional<double> clockOffset_;  // the server's clock less the client's, from the first poll
  std::deque<LinkEvent> inbox_;
};

class InProcessRoomServer : private ServerOutput {
 public:
  explicit InProcessRoomServer(RoomServerOptions options = {});
  ~InProcessRoomServer() override;

  std::shared_ptr<InProcessLink> Connect();
  // A room client's transport over a new link (the client's endpoint is ignored), and the
  // factory to put in its settings. The server outlives the transports it made.
  std::unique_ptr<RoomTransport> MakeTransport();
  RoomTransportFactory TransportFactory();
  // Cuts a link as a network failure would: the server sees a drop, the client a disconnect.
  void Drop(InProcessLink& link);
  // The same for the connection of a client number in a room; false when there is none.
  bool DropClient(const std::string& room, uint16_t clientNumber);
  // Stops the server: every client sees a disconnect; rooms are gone.
  void Shutdown();
  bool running() const { return core_ != nullptr; }

  // The server's clock (seconds); it only moves forward.
  double now() const { return now_; }
  void AdvanceTo(double t);

  RoomServerCore& core() { return *core_; }

 private:
  friend class InProcessLink;
  void Send(PeerId peer, uint8_t channel, const std::vector<uint8_t>& bytes) override;
  void Disconnect(PeerId peer) override;
  InProcessLink* Find(PeerId peer);

  RoomServerOptions options_;
  std::unique_ptr<RoomServerCore> core_;
  std::vector<std::weak_ptr<InProcessLink>> links_;
  PeerId nextPeer_ = 1;
  double now_ = 0;
};

}  // namespace engine::room
