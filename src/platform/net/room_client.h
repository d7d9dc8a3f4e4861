#pragma once
// RoomClient: the world's connection to a room of the room server (a WorldSystem; BeginFrame
// polls the transport and applies what arrived, Render sends this frame's poses and flushes).
//
// Connect(roomName) goes not connected -> connecting -> connected (connectedToRoom, once the
// room's snapshot is in); Disconnect() or a dropped connection goes back to not connected
// (disconnectedFromRoom). clientID() is this client's number in the room, 0 or more while
// connected. A dropped client keeps its seat on the server for a while; connecting again to the
// same room from the same world presents its session token and gets its number and its objects
// back.
//
// Networked objects: scene views (RealtimeView) are matched by key and bound on joining;
// Instantiate creates a named template on every client through the instancing hook, Destroy
// removes it everywhere. Late joiners receive every live object with its current properties,
// owners and poses.
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/world.h"
#include "platform/net_protocol/room_messages.h"
#include "platform/net_protocol/room_protocol.h"
#include "platform/net_protocol/room_transport.h"

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class RealtimeModel;
class RealtimeView;
class RealtimeTransform;
class RealtimeInstancingHook;

enum class RoomConnectionState { NotConnected, Connecting, Connected };

// What a client has sent and received over its connections (every channel, all rooms).
struct RoomTraffic {
  uint64_t messagesSent = 0, bytesSent = 0;
  uint64_t messagesReceived = 0, bytesReceived = 0;
};

// Where the client's rooms are.
struct RoomClientSettings {
  // Makes the connection to a room server; empty: ENet to the endpoint (MakeEnetTransport).
  // Tests hand in the factory of an in-process server (services/room_server).
  room::RoomTransportFactory transport;
  // The room server's address.
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  // ENet: how long an unanswered connection lives (ms).
  uint32_t connectTimeoutMs = 5000;
  uint32_t timeoutMinimumMs = 2000;
  uint32_t timeoutMaximumMs = 5000;
  // When not empty, the only templates that other clients may have created here (a peer could
  // otherwise instantiate any template of the world by name).
  std::set<std::string> networkedTemplates;
  // An ownership request that has had no answer for this long (s) is sent again.
  double ownershipRetrySeconds = 1.0;
  // Templates that only the room's host makes: one made by anyone else is not created here.
  std::set<std::string> hostTemplates;
  // A scene object the room refused to hear of from this client (the host brings it in) is
  // claimed again after this long (s).
  double claimRetrySeconds = 1.0;
  // A client that loses its room (the server gone, the network down) connects to it again,
  // first after reconnectMinSeconds, then waiting twice as long after each failure up to
  // reconnectMaxSeconds, until it is back or Disconnect is called. The room's state goes from
  // connected through not connected (disconnectedFromRoom) to connecting and back.
  bool reconnect = false;
  double reconnectMinSeconds = 0.25, reconnectMaxSeconds = 4.0;
};

// Options of one connection.
struct ConnectOptions {
  // May hold the room's host's place: the client presents a host key of its own, which makes it
  // the host of a room it opens and takes the host's place back when it returns. A guest (false)
  // never becomes the host, even when it is the first back in a room after a server restart.
  bool mayHost = true;
};

struct InstantiateOptions {
  bool ownedByClient = false;             // the creator owns every model of the object
  bool preventOwnershipTakeover = false;  // owners cannot be displaced
  bool destroyWhenOwnerLeaves = false;    // removed when the object's owner leaves the room
  // The room's host's object (only the host may make one): its view stays the host's for its
  // lifetime, only the host destroys it, nobody locks it; its other models may be taken over.
  bool hostObject = false;
};

using room::RoomTransport;

class RoomClient : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kNetwork;
  RoomClient(World& world, RoomClientSettings settings);
  ~RoomClient() override;

  void Connect(const std::string& roomName, ConnectOptions options = {});
  void Disconnect();
  RoomConnectionState state() const { return state_; }
  bool connected() const { return state_ == RoomConnectionState::Connected; }
  bool connecting() const { return state_ == RoomConnectionState::Connecting; }
  // This client's number in the room; -1 when not connected.
  int clientID() const { return state_ == RoomConnectionState::Connected ? clientId_ : -1; }
  // This client holds the room's host's place (only it makes the host's objects).
  bool isRoomHost() const { return state_ == RoomConnectionState::Connected && roomHost_; }
  const std::string& roomName() const { return roomName_; }
  // The client's clock (unscaled seconds of its world).
  double now() const { return world_.time().unscaledTime; }

  Event<> connectedToRoom;
  Event<> disconnectedFromRoom;
  // The room server refused this client's ticket (it expired while the client was away): a
  // fresh one from the game session lets it back in.
  Event<> ticketRefused;
  // A networked object's view got its models (on creation, on joining) / lost them.
  Event<RealtimeView&> viewBound;
  Event<RealtimeView&> viewUnbinding;

  // Creates a named template on every client of the room. The creation goes out at the end of
  // the frame (or before the next reliable message) with the values set until then. Throws std::logic_error when not
  // connected and std::invalid_argument when the template has no RealtimeView at its root.
  Node* Instantiate(const std::string& templateName, InstantiateOptions options = {});
  // Destroys a networked instance for every client. Throws std::logic_error when not connected
  // and std::invalid_argument for a node that is not a live networked instance.
  void Destroy(Node* instance);

  const RoomTraffic& traffic() const { return traffic_; }

  // Live networked objects known to this client (bound ones).
  size_t objectCount() const { return objects_.size(); }
  RealtimeView* FindView(uint32_t objectId) const;

  // ---- used by the components of this folder
  void RegisterSceneView(RealtimeView* view);
  void SetInstancingHook(RealtimeInstancingHook* hook);
  void ClearInstancingHook(RealtimeInstancingHook* hook);
  void SendProperty(uint32_t object, uint16_t slot, uint16_t id, const room::PropertyValue& v);
  void SendOwnershipRequest(uint32_t object, uint16_t slot, int32_t knownOwner);
  void SendClearOwnership(uint32_t object, uint16_t slot);
  void SendLock(uint32_t object, uint16_t slot, bool lock);

  void BeginFrame(World&) override;
  void Render(World&) override;

 private:
  struct LocalObject {
    Ref<Node> node;
    Ref<RealtimeView> view;
    bool scene = false;
    std::vector<std::shared_ptr<RealtimeModel>> models;
    std::vector<Ref<RealtimeTransform>> transforms;  // by slot; empty where none
  };

  void Handle(const room::LinkEvent& e);
  void HandleMessage(std::span<const uint8_t> bytes);
  void On(const room::msg::JoinAccepted& m);
  void On(const room::msg::JoinRefused& m);
  void On(const room::msg::JoinRedirect& m);
  void On(const room::msg::ObjectCreated& m);
  void On(const room::msg::SnapshotDone& m);
  void On(const room::msg::ObjectDestroyed& m);
  void On(const room::msg::PropertyChanged& m);
  void On(const room::msg::PropertyRefused& m);
  void On(const room::msg::OwnerChanged& m);
  void On(const room::msg::OwnershipRefused& m);
  void On(const room::msg::SceneObjectClaimed& m);
  void On(const room::msg::PoseRelay& m);
  void ApplyOwnerAnswer(uint32_t object, uint16_t slot, int32_t owner, bool lock);
  void RetryOwnershipRequests();
  void ApplyObjectCreated(const room::ObjectState& o);
  void Bind(const room::ObjectState& state, RealtimeView& view, bool fresh, bool announced);
  void Unbind(uint32_t id, bool destroyInstance);
  room::ObjectState StateOf(uint32_t id, const LocalObject& o) const;
  void ClaimPendingSceneViews();
  void TearDown(bool raise);
  // After a lost connection: the next attempt, later each time.
  void ScheduleReconnect();
  std::unique_ptr<RoomTransport> MakeTransport(const room::RoomEndpoint& endpoint);
  void SendReliable(std::vector<uint8_t> bytes);
  void SendPoses();
  void SendPendingCreations();
  void SendOn(uint8_t channel, std::vector<uint8_t> bytes);
  Node* CreateInstance(const std::string& templateName);
  void DestroyInstance(Node* node);

  World& world_;
  RoomClientSettings settings_;
  std::unique_ptr<RoomTransport> transport_;
  RoomConnectionState state_ = RoomConnectionState::NotConnected;
  std::string roomName_;
  std::string logName_;  // the room name without a ticket's signature
  int clientId_ = -1;
  std::string token_;       // session token of tokenRoom_
  std::string tokenRoom_;   // a room name, without a ticket's signature
  uint32_t nextInstance_ = 0;
  uint16_t poseSeq_ = 0;
  std::unordered_map<uint32_t, LocalObject> objects_;
  std::map<uint32_t, room::ObjectState> unboundScene_;  // scene objects not claimed here yet
  std::vector<Ref<RealtimeView>> sceneViews_;
  std::map<std::string, bool> claimsInFlight_;
  std::map<std::string, double> claimRetryAt_;  // refused claims, asked again then
  std::string hostKey_;                         // presented in joins of roomName_; empty: a guest
  bool roomHost_ = false;
  bool rejoin_ = false;  // connecting again to a lost room
  double reconnectAt_ = 0, backoff_ = 0;
  Ref<RealtimeInstancingHook> hook_;
  bool tearingDown_ = false;
  bool redirected_ = false;
  // Objects made here that the room has not been told of yet (id, flags), in creation order.
  std::vector<std::pair<uint32_t, uint8_t>> pendingCreations_;
  bool sendingCreations_ = false;
  RoomTraffic traffic_;  // one redirect (to the shard of the room) per connection
};

// The ENet transport to an endpoint, with the settings' timeouts (room_transports.cpp).
std::unique_ptr<RoomTransport> MakeEnetTransport(const RoomClientSettings& settings,
                                                 const room::RoomEndpoint& endpoint);

}  // namespace engine
