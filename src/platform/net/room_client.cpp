// The room client. Sections: connection (connect, leave, tear down, sends); frame (polling,
// pose streaming, ownership retries); one handler per server message; objects (instancing,
// binding models to views, creation and destruction, scene view claims).
#include "platform/net/room_client.h"

#include "platform/net/realtime_view.h"
#include "platform/net_protocol/room_messages.h"
#include "platform/net_protocol/room_ticket.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace engine {

using namespace room;

namespace {
// Poses are local to the parent node, so the same numbers place the object alike only where the
// parents have the same pose. The field order here must match what ApplyPose reads back.
NetPose PoseOf(const Node& n) {
  const Vec3& p = n.localPosition();
  const Quat& q = n.localRotation();
  return {p.x, p.y, p.z, q.x, q.y, q.z, q.w};
}
void ApplyPose(Node& n, const NetPose& p) {
  n.SetLocalPose(Vec3(p.px, p.py, p.pz), QuatFromXYZW(p.qx, p.qy, p.qz, p.qw));
}
// 128 random bits as hex (the system's entropy source).
std::string RandomKey() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string k;
  // Eight draws give four hex digits each, lowest digit first: a draw ending in 1a2b appends
  // "b2a1". That makes 8 * 4 = 32 digits of 4 bits, the 128 bits of the key; the upper half of
  // each draw is not used.
  for (int i = 0; i < 8; ++i) {
    uint32_t v = rd();
    for (int j = 0; j < 4; ++j, v >>= 4) k.push_back(hex[v & 15]);
  }
  return k;
}
}  // namespace

RoomClient::RoomClient(World& world, RoomClientSettings settings)
    : world_(world), settings_(std::move(settings)) {}

// Closes the link without raising any notification and without unbinding objects; Disconnect is
// the orderly way out.
RoomClient::~RoomClient() {
  if (transport_) transport_->Close();
}

// ---- connection

void RoomClient::Connect(const std::string& roomName, ConnectOptions options) {
  // Both name checks come before anything is touched, so a bad name leaves a current connection as
  // it was.
  if (roomName.empty()) {
    world_.log().Error("[RoomClient] Cannot connect: the room name is empty");
    return;
  }
  if (roomName.size() > kMaxRoomIdBytes) {
    world_.log().Error("[RoomClient] Cannot connect: the room name is longer than {0} bytes",
                       kMaxRoomIdBytes);
    return;
  }
  // A ticket's signature admits anyone until it expires: logs name the room only. A fresh
  // ticket for the same room is the same room: the seat's token and the host's key go on.
  auto ticket = ParseRoomTicket(roomName);
  const std::string name = ticket ? ticket->roomName : roomName;
  // Connecting, connected and waiting to reconnect all count here. For the same room only the
  // stored name or ticket is swapped, and the new options are not looked at; for another room the
  // current one is left first.
  if (state_ != RoomConnectionState::NotConnected) {
    if (name == logName_) {
      roomName_ = roomName;  // presented from the next join on
      return;
    }
    Disconnect();
  }
  rejoin_ = false;
  backoff_ = 0;
  transport_ = MakeTransport({settings_.host, settings_.port});
  // The host key outlives a Connect to the same room, for example with a new ticket after the old
  // one was refused. Another room, or a caller that may not host, must not carry it along, so it
  // goes before a new one can be made.
  if (name != logName_ || !options.mayHost) hostKey_.clear();
  if (options.mayHost && hostKey_.empty()) hostKey_ = RandomKey();
  roomName_ = roomName;
  logName_ = name;
  clientId_ = -1;
  redirected_ = false;
  // The state stays Connecting through link setup, join and snapshot; On(SnapshotDone) is what
  // moves it to Connected.
  state_ = RoomConnectionState::Connecting;
  world_.log().Info("[RoomClient] Connecting to room {0}", logName_);
}

void RoomClient::Disconnect() {
  rejoin_ = false;
  backoff_ = 0;
  // The rejoin flag and the backoff are cleared even when there is nothing to leave, so no later
  // frame starts another attempt.
  if (state_ == RoomConnectionState::NotConnected) return;
  if (clientId_ >= 0)  // seated (the snapshot may still be on its way)
    SendReliable(EncodeFrom(static_cast<uint16_t>(clientId_), msg::Leave{}));
  // An explicit leave gives the seat up: the token is worthless now, and so is the host's place.
  token_.clear();
  tokenRoom_.clear();
  hostKey_.clear();
  TearDown(true);
}

// Unbinds every object, drops the per-room bookkeeping and closes the link. The seat token, its
// room and the host key are left alone, because a reconnect presents them again; Disconnect clears
// them itself.
void RoomClient::TearDown(bool raise) {
  // Unbinding runs component and event handlers, and one of them may call Disconnect. The flag
  // turns that nested call into a no-op.
  if (tearingDown_) return;
  tearingDown_ = true;
  bool wasConnected = state_ == RoomConnectionState::Connected;
  // The ids are copied first because Unbind erases from objects_, which would break a loop running
  // over the map itself.
  std::vector<uint32_t> ids;
  for (auto& [id, o] : objects_) ids.push_back(id);
  for (uint32_t id : ids) Unbind(id, true);
  objects_.clear();
  pendingCreations_.clear();
  unboundScene_.clear();
  claimsInFlight_.clear();
  claimRetryAt_.clear();
  roomHost_ = false;
  if (transport_) {
    transport_->Close();
    transport_.reset();
  }
  state_ = RoomConnectionState::NotConnected;
  clientId_ = -1;
  tearingDown_ = false;
  if (wasConnected) world_.log().Info("[RoomClient] Disconnected from room {0}", logName_);
  // Raised last, when handlers see NotConnected, client number -1 and no objects. It depends on
  // having been connected, so failed reconnect attempts after a loss do not raise it again.
  if (raise && wasConnected) disconnectedFromRoom();
}

// Must run after TearDown, which leaves the state at NotConnected. Setting Connecting with no
// transport is the waiting state that BeginFrame looks for.
void RoomClient::ScheduleReconnect() {
  rejoin_ = true;
  // The wait starts at the minimum and doubles up to the maximum: with 0.5 and 5 seconds it goes
  // 0.5, 1, 2, 4, 5, 5. A backoff of 0 means a fresh series; On(SnapshotDone) resets it once the
  // room is reached.
  backoff_ = backoff_ <= 0 ? settings_.reconnectMinSeconds : std::min(settings_.reconnectMaxSeconds, backoff_ * 2);
  reconnectAt_ = now() + backoff_;
  state_ = RoomConnectionState::Connecting;
  world_.log().Info("[RoomClient] Lost room {0}: connecting again in {1:.2f} s", logName_, backoff_);
}

std::unique_ptr<RoomTransport> RoomClient::MakeTransport(const room::RoomEndpoint& endpoint) {
  // A transport factory in the settings replaces ENet altogether; it is asked again for each
  // reconnect and redirect.
  if (settings_.transport) return settings_.transport(endpoint);
  return MakeEnetTransport(settings_, endpoint);
}

void RoomClient::SendReliable(std::vector<uint8_t> bytes) {
  // Creations go first, so that the room learns of objects in the order they were made.
  if (!sendingCreations_) SendPendingCreations();
  SendOn(kReliableChannel, std::move(bytes));
}

void RoomClient::SendOn(uint8_t channel, std::vector<uint8_t> bytes) {
  // Without a link the bytes are dropped and not counted. Nothing is kept for a later connection,
  // whose snapshot brings the room's state anew.
  if (!transport_) return;
  ++traffic_.messagesSent;
  traffic_.bytesSent += bytes.size();
  transport_->Send(channel, std::move(bytes));
}

void RoomClient::SendProperty(uint32_t object, uint16_t slot, uint16_t id,
                              const PropertyValue& v) {
  // Before the snapshot has ended changes are not sent. This and the three senders below return
  // silently, so callers need not check the state.
  if (state_ != RoomConnectionState::Connected) return;
  SendReliable(EncodeFrom(static_cast<uint16_t>(clientId_), msg::SetProperty{object, slot, id, v}));
}

// The owner this client believes in goes along, so the server can tell a request based on outdated
// knowledge from a current one.
void RoomClient::SendOwnershipRequest(uint32_t object, uint16_t slot, int32_t knownOwner) {
  if (state_ != RoomConnectionState::Connected) return;
  SendReliable(EncodeFrom(static_cast<uint16_t>(clientId_), msg::RequestOwnership{object, slot, knownOwner}));
}

void RoomClient::SendClearOwnership(uint32_t object, uint16_t slot) {
  if (state_ != RoomConnectionState::Connected) return;
  SendReliable(EncodeFrom(static_cast<uint16_t>(clientId_), msg::ClearOwnership{object, slot}));
}

void RoomClient::SendLock(uint32_t object, uint16_t slot, bool lock) {
  if (state_ != RoomConnectionState::Connected) return;
  SendReliable(EncodeFrom(static_cast<uint16_t>(clientId_), msg::SetLock{object, slot, lock}));
}

// ---- frame

void RoomClient::BeginFrame(World& world) {
  // Reconnecting starts at the configured port again, even if the lost connection had been
  // redirected, and the new attempt may be redirected once more.
  if (!transport_ && rejoin_ && state_ == RoomConnectionState::Connecting && now() >= reconnectAt_) {
    redirected_ = false;
    transport_ = MakeTransport({settings_.host, settings_.port});
  }
  if (!transport_) return;
  RoomTransport* polled = transport_.get();
  auto events = polled->Poll(world.time().unscaledTime);
  for (auto& e : events) {
    if (transport_.get() != polled) break;  // closed or redirected: the rest is stale
    Handle(e);
  }
  // Runs after the messages were handled, so a scene object announced in this frame can be claimed
  // in the same frame.
  if (state_ == RoomConnectionState::Connected) {
    ClaimPendingSceneViews();
    RetryOwnershipRequests();
  }
}

void RoomClient::RetryOwnershipRequests() {
  // The server answers every request; one that went unanswered (lost with a connection, or sent
  // to a server that dropped it) is asked again, so that a model never stays pending for good.
  double now = world_.time().unscaledTime;
  for (auto& [id, o] : objects_)
    for (auto& m : o.models)
      if (m->requestPending_ && now - m->requestSentAt_ >= settings_.ownershipRetrySeconds) {
        m->requestSentAt_ = now;
        SendOwnershipRequest(m->object_, m->slot_, m->owner_);
      }
}

void RoomClient::Render(World&) {
  if (!transport_) return;
  if (state_ == RoomConnectionState::Connected) {
    // Creations go out before poses are gathered, so an object made this frame is sent to the room
    // ahead of its first pose batch.
    SendPendingCreations();
    SendPoses();
  }
  // Flushed in any state, since the join message is sent while still connecting.
  transport_->Flush();
}

void RoomClient::SendPoses() {
  double now = world_.time().unscaledTime;
  // Moving poses go unreliably (a newer one soon replaces a lost one); the pose an object came to
  // rest at goes once more, reliably, so that every client ends where its owner stopped.
  std::vector<PoseEntry> moving, settled;
  for (auto& [id, o] : objects_)
    for (uint16_t slot = 0; slot < o.transforms.size(); ++slot) {
      // Slots without a RealtimeTransform hold an empty reference, slot 0 among them, as it
      // belongs to the view's own model.
      RealtimeTransform* t = o.transforms[slot].get();
      if (!t || !t->isOwnedLocally()) continue;
      NetPose pose = PoseOf(t->node());
      // hasSent_ is false after binding and after an ownership answer, which forces one send even
      // when the pose equals the last one sent.
      bool changed = !t->hasSent_ || !(pose == t->lastSent_);
      // Suppose the node stops after a send at t = 1.0 and the delay is 0.25. Frames before 1.25
      // send nothing; the first one from 1.25 on sends the pose as settled and sets settled_, so
      // later frames stay quiet until the pose changes.
      bool settle = !changed && !t->settled_ && now - t->lastSentAt_ >= t->settleResendSeconds;
      if (!changed && !settle) continue;
      t->settled_ = settle;
      t->hasSent_ = true;
      t->lastSent_ = pose;
      t->lastSentAt_ = now;
      (settle ? settled : moving).push_back({id, slot, pose});
    }
  for (const auto* entries : {&moving, &settled})
    for (size_t at = 0; at < entries->size(); at += kMaxPosesPerBatch) {
      // Cuts the list into batches of limited size: with a limit of 10, 25 poses go as 10, 10 and
      // 5. Moving and settled batches draw from one sequence counter, so a settled pose is
      // numbered after the moving ones before it.
      size_t n = std::min(kMaxPosesPerBatch, entries->size() - at);
      msg::PoseBatch batch{++poseSeq_, {entries->begin() + at, entries->begin() + at + n}};
      auto bytes = EncodeFrom(static_cast<uint16_t>(clientId_), batch);
      if (entries == &settled)
        SendReliable(std::move(bytes));
      else
        SendOn(kPoseChannel, std::move(bytes));
    }
}

void RoomClient::Handle(const LinkEvent& e) {
  switch (e.kind) {
    case LinkEvent::Connected:
      // The token is presented only to the room that issued it; for another room an empty one is
      // sent, which asks for a new seat.
      SendReliable(Encode(msg::Join{kProtocolVersion, roomName_, tokenRoom_ == logName_ ? token_ : std::string(), hostKey_}));
      break;
    case LinkEvent::Disconnected: {
      // Must be read before TearDown overwrites the state. A first attempt that fails is reported
      // and given up, while a lost room, or a failed attempt to get back into one, is tried again
      // if the settings allow it.
      const bool lost = state_ == RoomConnectionState::Connected || rejoin_;
      if (state_ == RoomConnectionState::Connecting && !rejoin_)
        world_.log().Error("[RoomClient] Could not connect to room {0}", logName_);
      TearDown(true);
      if (lost && settings_.reconnect) ScheduleReconnect();
      break;
    }
    case LinkEvent::Message:
      ++traffic_.messagesReceived;
      traffic_.bytesReceived += e.bytes.size();
      HandleMessage(e.bytes);
      break;
  }
}

void RoomClient::HandleMessage(std::span<const uint8_t> bytes) {
  ServerMessage m = DecodeServerMessage(bytes);
  if (!m.ok()) {
    world_.log().Warning("[RoomClient] Dropped a malformed message of type {0}", static_cast<int>(m.type));
    return;
  }
  // The overload of On is picked by the body's type at compile time, so a message type added to
  // ServerMessage does not build until it has a handler here.
  std::visit([this](const auto& body) { On(body); }, m.body);
}

// ---- one handler per server message

void RoomClient::On(const msg::JoinAccepted& m) {
  // The client number is set before the snapshot arrives, because Bind compares slot owners with
  // it. The state remains Connecting, so property and ownership sends are still held back.
  clientId_ = m.client;
  token_ = m.token;
  tokenRoom_ = logName_;
  roomHost_ = m.host;
  if (m.resumed) world_.log().Info("[RoomClient] Took seat {0} back in room {1}", m.client, logName_);
}

void RoomClient::On(const msg::JoinRefused& m) {
  world_.log().Error("[RoomClient] The room server refused to join room {0}: {1} ({2})", logName_, m.text,
                     static_cast<int>(m.reason));
  // A refused ticket also drops the seat token, but the host key stays for another Connect to the
  // same room.
  if (m.reason == static_cast<uint8_t>(RefuseReason::Ticket)) {
    token_.clear();
    tokenRoom_.clear();
  }
  rejoin_ = false;  // the room will not have this client: no more attempts
  TearDown(true);
  // Raised after the teardown, so a handler finds the client in NotConnected and can call Connect
  // with a new ticket.
  if (m.reason == static_cast<uint8_t>(RefuseReason::Ticket)) ticketRefused();
}

void RoomClient::On(const msg::JoinRedirect& m) {
  // One redirect is followed per attempt. A second one, or one arriving after the join is
  // complete, ends the attempt, which keeps servers that point at each other from looping the
  // client.
  if (state_ != RoomConnectionState::Connecting || redirected_) {
    world_.log().Error("[RoomClient] Unexpected redirect while joining room {0}", logName_);
    TearDown(true);
    return;
  }
  redirected_ = true;
  transport_->Close();
  // Only the port changes. The new link's Connected event sends the join again, with the same
  // token and host key.
  transport_ = MakeTransport({settings_.host, m.port});
}

void RoomClient::On(const msg::ObjectCreated& m) {
  // A seat is handed on when its player leaves, and objects that player made may stay in the
  // room: number this client's new objects after every one already made from the seat.
  const ObjectState& o = m.object;
  // An id holds the client number plus one in its high bits and a counter in the low ones. If the
  // counter had 16 bits, id 0x30005 would come from seat 2 with counter 5, and that client's next
  // object would get 0x30006.
  if (clientId_ >= 0 && (o.id >> kObjectCounterBits) == static_cast<uint32_t>(clientId_ + 1))
    nextInstance_ = std::max(nextInstance_, o.id & ((1u << kObjectCounterBits) - 1));
  ApplyObjectCreated(o);
}

void RoomClient::On(const msg::SnapshotDone&) {
  // An end of snapshot counts only while joining and after a seat was given; otherwise the client
  // could become Connected with client number -1.
  if (state_ != RoomConnectionState::Connecting || clientId_ < 0) {
    world_.log().Warning("[RoomClient] Dropped an unexpected end of snapshot");
    return;
  }
  state_ = RoomConnectionState::Connected;
  rejoin_ = false;
  backoff_ = 0;
  world_.log().Info("[RoomClient] Connected to room {0} as client {1}", logName_, clientId_);
  connectedToRoom();
  // A handler of connectedToRoom may have disconnected again, so the state is checked once more.
  if (state_ == RoomConnectionState::Connected) ClaimPendingSceneViews();
}

void RoomClient::On(const msg::ObjectDestroyed& m) {
  // A scene object may be known from the room without a view here; both places are cleared, so a
  // later claim does not revive its old state.
  unboundScene_.erase(m.id);
  if (objects_.count(m.id)) Unbind(m.id, true);
}

void RoomClient::On(const msg::PropertyChanged& m) {
  if (auto it = objects_.find(m.object); it != objects_.end()) {
    if (m.slot < it->second.models.size()) {
      // The extra reference keeps the model alive while its handlers run, since one of them may
      // destroy the object and drop it from objects_.
      auto keep = it->second.models[m.slot];
      keep->ApplyRemote(m.id, m.value);
    }
  } else if (auto u = unboundScene_.find(m.object); u != unboundScene_.end()) {
    // No view is bound yet, so the value is stored in the waiting state, and Bind hands it to the
    // model later without a change event.
    if (m.slot < u->second.slots.size()) u->second.slots[m.slot].properties[m.id] = m.value;
  }
}

void RoomClient::On(const msg::PropertyRefused& m) {
  auto it = objects_.find(m.object);
  if (it == objects_.end() || m.slot >= it->second.models.size()) return;
  auto keep = it->second.models[m.slot];
  // A null value tells the model that the room has none, so it falls back to the declared initial
  // value.
  keep->ApplyRoomValue(m.id, m.hasValue ? &m.value : nullptr);
}

// Grants and refusals both carry the owner and lock the room holds, so they are applied alike. For
// a bound transform the sent mark is dropped too, so a client that has become owner sends its pose
// even if the node has not moved.
void RoomClient::ApplyOwnerAnswer(uint32_t object, uint16_t slot, int32_t owner, bool lock) {
  if (auto it = objects_.find(object); it != objects_.end()) {
    if (slot < it->second.models.size()) {
      auto keep = it->second.models[slot];
      keep->ApplyOwner(owner, lock);
      if (slot < it->second.transforms.size())
        if (RealtimeTransform* t = it->second.transforms[slot].get()) t->hasSent_ = false;
    }
  } else if (auto u = unboundScene_.find(object); u != unboundScene_.end()) {
    if (slot < u->second.slots.size()) {
      u->second.slots[slot].owner = owner;
      u->second.slots[slot].lock = lock;
    }
  }
}

void RoomClient::On(const msg::OwnerChanged& m) { ApplyOwnerAnswer(m.object, m.slot, m.owner, m.lock); }

void RoomClient::On(const msg::OwnershipRefused& m) { ApplyOwnerAnswer(m.object, m.slot, m.owner, m.lock); }

void RoomClient::On(const msg::SceneObjectClaimed& m) {
  // Cleared for refusals as well, or the key could never be claimed again.
  claimsInFlight_.erase(m.key);
  if (m.id == 0) {  // refused: the host has not brought it into the room yet
    claimRetryAt_[m.key] = now() + settings_.claimRetrySeconds;
    return;
  }
  RealtimeView* view = nullptr;
  // Looked up by key again, as the view that caused the claim may be gone by now. Without an
  // unbound match the answer is dropped, and a state waiting in unboundScene_ stays there for a
  // later view.
  for (auto& v : sceneViews_)
    if (v && !v->instantiated_ && !v->isBound() && v->sceneViewKey == m.key) view = v.get();
  if (!view) return;
  ObjectState state;
  if (auto it = objects_.find(m.id); it != objects_.end()) {
    state = StateOf(m.id, it->second);  // the view was replaced (its scene loaded again)
    // The state is copied out before the old binding is removed, so the new view continues with
    // the current properties and owners. The argument false leaves the node alone.
    Unbind(m.id, false);
  } else if (auto u = unboundScene_.find(m.id); u != unboundScene_.end()) {
    state = std::move(u->second);
    unboundScene_.erase(u);
  } else {
    // The room has sent nothing about this object, so the state starts with empty slots, one for
    // the view and one for each component, and the models keep their declared values.
    state.id = m.id;
    state.sceneKey = m.key;
    state.creator = clientId_;
    state.slots.resize(view->realtimeComponents().size() + 1);
  }
  Bind(state, *view, m.fresh, true);
}

void RoomClient::On(const msg::PoseRelay& m) {
  for (const PoseEntry& e : m.poses) {
    auto it = objects_.find(e.object);
    if (it == objects_.end() || e.slot >= it->second.transforms.size()) continue;
    RealtimeTransform* t = it->second.transforms[e.slot].get();
    // Relayed poses are ignored for a transform this client owns: its own node is the source, and
    // a pose sent by the previous owner would pull it back.
    if (t && !t->isOwnedLocally()) ApplyPose(t->node(), e.pose);
  }
}

// ---- objects

Node* RoomClient::CreateInstance(const std::string& templateName) {
  if (RealtimeInstancingHook* hook = hook_.get()) return hook->InstantiateRealtimeObject(templateName);
  return world_.Instantiate(templateName);
}

void RoomClient::DestroyInstance(Node* node) {
  if (!node) return;
  if (RealtimeInstancingHook* hook = hook_.get())
    hook->DestroyRealtimeObject(node);
  else
    world_.Destroy(node);
}

void RoomClient::ApplyObjectCreated(const ObjectState& o) {
  // Ids already bound are skipped, which prevents a second instance of an object this client made
  // itself.
  if (objects_.count(o.id)) return;  // ours, or still here
  if (!o.sceneKey.empty()) {
    // Scene objects are not instantiated. Their state waits here until a view with the key has
    // claimed it, and PropertyChanged and ownership answers keep it up to date meanwhile.
    unboundScene_[o.id] = o;
    claimRetryAt_.erase(o.sceneKey);  // the host brought it in: claim it now
    return;
  }
  // An empty set of networked templates means no restriction. The host check below is separate and
  // applies either way.
  if (!settings_.networkedTemplates.empty() && !settings_.networkedTemplates.count(o.templateName)) {
    world_.log().Error("[RoomClient] Refused to create {0}: not a networked template",
                       o.templateName);
    return;
  }
  if (settings_.hostTemplates.count(o.templateName) && !(o.flags & kHostObject)) {
    world_.log().Error("[RoomClient] Refused to create {0}: only the room's host makes it", o.templateName);
    return;
  }
  Node* node = nullptr;
  // An exception while instancing costs this one object; the remaining messages of the frame are
  // still handled.
  try {
    node = CreateInstance(o.templateName);
  } catch (const std::exception& e) {
    world_.log().Error("[RoomClient] Cannot create networked object {0}: {1}", o.templateName,
                       e.what());
    return;
  }
  RealtimeView* view = node ? node->GetComponent<RealtimeView>() : nullptr;
  if (!view) {
    world_.log().Error("[RoomClient] Networked template {0} has no RealtimeView at its root",
                       o.templateName);
    DestroyInstance(node);
    return;
  }
  view->instantiated_ = true;
  view->templateName_ = o.templateName;
  Bind(o, *view, false, true);
}

// Builds one model per slot, fills them from the state, registers the object and only then tells
// the components. The callbacks thus find complete models, and FindView already knows the id.
void RoomClient::Bind(const ObjectState& state, RealtimeView& view, bool fresh, bool announced) {
  auto comps = view.realtimeComponents();
  size_t slots = comps.size() + 1;
  // A mismatch is tolerated: local models beyond the room's slots keep their declared values, and
  // room slots beyond the local models are ignored.
  if (state.slots.size() != slots)
    world_.log().Warning("[RoomClient] Networked object {0} has {1} models here and {2} in the room",
                         state.id, slots, state.slots.size());
  LocalObject local;
  local.node = &view.node();
  local.view = &view;
  local.scene = !view.instantiated_;
  local.models.push_back(std::make_shared<RealtimeModel>());
  local.transforms.resize(slots);
  // Component i takes slot i + 1. Slots follow from component order alone, so adding or moving a
  // component in a template shifts them, and clients with different templates would mix up their
  // models.
  for (size_t i = 0; i < comps.size(); ++i) {
    local.models.push_back(comps[i]->CreateModel());
    if (auto* t = dynamic_cast<RealtimeTransform*>(comps[i])) local.transforms[i + 1] = t;
  }
  for (uint16_t i = 0; i < slots; ++i) {
    RealtimeModel& m = *local.models[i];
    m.client_ = this;
    m.object_ = state.id;
    m.slot_ = i;
    m.fresh_ = fresh;
    m.announced_ = announced;
    if (i < state.slots.size()) {
      const SlotState& s = state.slots[i];
      // Room values overwrite declared ones property by property; a property the room has no value
      // for keeps its initial one.
      for (auto& [id, v] : s.properties) m.properties_[id] = v;
      m.owner_ = s.owner;
      m.lock_ = s.lock;
      // A slot owned by this client keeps the node's present pose, which SendPoses then sends, as
      // hasSent_ is reset below.
      if (s.hasPose && local.transforms[i] && s.owner != clientId_)
        ApplyPose(local.transforms[i]->node(), s.pose);
    }
    if (local.transforms[i]) {
      local.transforms[i]->hasSent_ = false;
      local.transforms[i]->settled_ = true;
    }
  }
  view.objectId_ = state.id;
  view.model_ = local.models[0];
  // The local object is moved into the map on the next line, so the model list is copied for the
  // callbacks.
  auto models = local.models;
  objects_[state.id] = std::move(local);
  for (size_t i = 0; i < comps.size(); ++i) comps[i]->ReplaceModel(models[i + 1], &view);
  viewBound(view);
}

// Called for room messages, local destruction and teardown. With destroyInstance set, instances of
// templates are destroyed, but nodes of scene objects stay.
void RoomClient::Unbind(uint32_t id, bool destroyInstance) {
  auto it = objects_.find(id);
  if (it == objects_.end()) return;
  LocalObject o = std::move(it->second);
  // Erased before any handler runs, so a nested Unbind or Destroy for the same id finds nothing to
  // do.
  objects_.erase(it);
  for (auto& m : o.models) m->client_ = nullptr;
  if (RealtimeView* view = o.view.get()) {
    // Raised while the view still has its model and object id, so listeners can read whose object
    // is going.
    viewUnbinding(*view);
    for (RealtimeComponent* c : view->realtimeComponents())
      if (c->model_) c->ReplaceModel(nullptr, view);
    view->model_.reset();
    view->objectId_ = 0;
  }
  if (destroyInstance && !o.scene) DestroyInstance(o.node.get());
}

ObjectState RoomClient::StateOf(uint32_t id, const LocalObject& o) const {
  ObjectState s;
  s.id = id;
  if (RealtimeView* v = o.view.get()) {
    s.templateName = v->templateName_;
    s.sceneKey = v->instantiated_ ? "" : v->sceneViewKey;
  }
  for (uint16_t i = 0; i < o.models.size(); ++i) {
    SlotState slot;
    slot.owner = o.models[i]->owner_;
    slot.lock = o.models[i]->lock_;
    // Takes the values as they are now, including local changes, and poses directly from the
    // nodes. Creator and flags are not kept with a local object, so SendPendingCreations adds
    // them.
    slot.properties = o.models[i]->properties_;
    if (i < o.transforms.size() && o.transforms[i]) {
      slot.hasPose = true;
      slot.pose = PoseOf(o.transforms[i]->node());
    }
    s.slots.push_back(std::move(slot));
  }
  return s;
}

Node* RoomClient::Instantiate(const std::string& templateName, InstantiateOptions options) {
  // Throws on misuse instead of logging. The template name and the counter are checked before the
  // instance is made, so those failures leave nothing behind.
  if (state_ != RoomConnectionState::Connected)
    throw std::logic_error("cannot instantiate " + templateName + ": not connected to a room");
  if (templateName.empty() || templateName.size() > kMaxTemplateNameBytes)
    throw std::invalid_argument("bad networked template name");
  if (nextInstance_ + 1 >= (1u << kObjectCounterBits))
    throw std::logic_error("this client has created too many networked objects");
  Node* node = CreateInstance(templateName);
  RealtimeView* view = node ? node->GetComponent<RealtimeView>() : nullptr;
  if (!view) {
    DestroyInstance(node);
    throw std::invalid_argument("networked template " + templateName +
                                " has no RealtimeView at its root");
  }
  view->instantiated_ = true;
  view->templateName_ = templateName;

  ObjectState o;
  do {
    // For client 0 the first id is (1 << kObjectCounterBits) | 1, so 0, which a refused claim
    // uses, never comes up. The loop skips ids that are still bound here.
    o.id = (static_cast<uint32_t>(clientId_ + 1) << kObjectCounterBits) | ++nextInstance_;
  } while (objects_.count(o.id) && nextInstance_ + 1 < (1u << kObjectCounterBits));
  o.templateName = templateName;
  o.creator = clientId_;
  o.flags = (options.ownedByClient ? kOwnedByCreator : 0) |
            (options.preventOwnershipTakeover ? kPreventOwnershipTakeover : 0) |
            (options.destroyWhenOwnerLeaves ? kDestroyWhenOwnerLeaves : 0) |
            (options.hostObject ? kHostObject : 0);
  o.slots.resize(view->realtimeComponents().size() + 1);
  for (auto& s : o.slots) {
    // These values mirror what the flags ask of the room, so ownership reads correctly before the
    // server has answered. With hostObject the ordinary slots stay unlocked, and slot 0 is owned
    // and locked below.
    s.owner = options.ownedByClient ? clientId_ : kNobody;
    s.lock = options.preventOwnershipTakeover && !options.hostObject;
  }
  if (options.hostObject) {  // as the room will have it
    o.slots[0].owner = clientId_;
    o.slots[0].lock = true;
  }
  // Bound unannounced: what is set before the creation goes out (this frame, or before the next
  // reliable message) travels with it, so no client sees the object's declared values first.
  Bind(o, *view, true, false);
  // The flags travel beside the id because StateOf cannot restore them when the creation is sent.
  pendingCreations_.push_back({o.id, o.flags});
  return node;
}

void RoomClient::SendPendingCreations() {
  if (pendingCreations_.empty() || sendingCreations_) return;
  sendingCreations_ = true;
  // Taken into a local list, so that an Instantiate called from a handler during the loop adds to
  // the member without disturbing the iteration; it goes out with the next flush.
  auto pending = std::move(pendingCreations_);
  pendingCreations_.clear();
  for (auto& [id, flags] : pending) {
    auto it = objects_.find(id);
    if (it == objects_.end()) continue;  // destroyed before it went out
    ObjectState o = StateOf(id, it->second);
    o.creator = clientId_;
    o.flags = flags;
    std::vector<uint8_t> bytes = EncodeFrom(static_cast<uint16_t>(clientId_), msg::CreateObject{o});
    if (bytes.size() > kMaxMessageBytes) {
      world_.log().Error("[RoomClient] Networked object {0} is too large to send", o.templateName);
      // The room has not heard of the object, so removing it here is enough and no destroy message
      // is needed.
      Unbind(id, true);
      continue;
    }
    SendReliable(std::move(bytes));
    // Marked as known to the room before queued requests are replayed; otherwise RequestOwnership
    // would queue them again.
    for (auto& m : it->second.models) m->announced_ = true;
    for (auto& m : it->second.models)
      if (m->requestQueued_) {
        m->requestQueued_ = false;
        m->RequestOwnership();
      }
  }
  sendingCreations_ = false;
}

void RoomClient::Destroy(Node* instance) {
  if (state_ != RoomConnectionState::Connected)
    throw std::logic_error("cannot destroy a networked object: not connected to a room");
  RealtimeView* view = instance ? instance->GetComponent<RealtimeView>() : nullptr;
  if (!view || !view->instantiated_ || !view->isBound() || !objects_.count(view->objectId_))
    throw std::invalid_argument("not a live networked object");
  uint32_t id = view->objectId_;
  auto pending = std::find_if(pendingCreations_.begin(), pendingCreations_.end(),
                              [id](auto& p) { return p.first == id; });
  if (pending != pendingCreations_.end()) {
    // Without this the creation would still be pending; dropping it saves sending both a creation
    // and a destruction.
    pendingCreations_.erase(pending);  // the room never heard of it
  } else {
    SendReliable(EncodeFrom(static_cast<uint16_t>(clientId_), msg::DestroyObject{id}));
  }
  Unbind(id, true);
}

RealtimeView* RoomClient::FindView(uint32_t objectId) const {
  auto it = objects_.find(objectId);
  return it == objects_.end() ? nullptr : it->second.view.get();
}

void RoomClient::RegisterSceneView(RealtimeView* view) {
  std::erase_if(sceneViews_, [](const Ref<RealtimeView>& v) { return !v; });
  sceneViews_.push_back(view);
}

void RoomClient::ClaimPendingSceneViews() {
  // Views that turned out to be template instances are dropped too, as those are bound through
  // their object id and not by key.
  std::erase_if(sceneViews_, [](const Ref<RealtimeView>& v) { return !v || v->instantiated_; });
  for (auto& ref : sceneViews_) {
    RealtimeView* v = ref.get();
    if (!v || v->instantiated_ || v->isBound() || v->IsDestroying()) continue;
    // The default key is taken when the view is first claimed, so renaming the node before that
    // changes it and renaming afterwards does not.
    if (v->sceneViewKey.empty()) v->sceneViewKey = v->node().name;
    // One claim per key is in flight. With two unbound views of the same key, the second waits for
    // the answer to the first.
    if (claimsInFlight_.count(v->sceneViewKey)) continue;
    // After a refusal at time 10 with a retry delay of 1, the key is claimed again from 11 on, or
    // earlier if the room announces the object and ApplyObjectCreated removes the entry.
    if (auto r = claimRetryAt_.find(v->sceneViewKey); r != claimRetryAt_.end() && now() < r->second) continue;
    claimsInFlight_[v->sceneViewKey] = true;
    SendReliable(EncodeFrom(static_cast<uint16_t>(clientId_),
                            msg::ClaimSceneObject{v->sceneViewKey,
                                                  static_cast<uint16_t>(v->realtimeComponents().size() + 1)}));
  }
}

void RoomClient::SetInstancingHook(RealtimeInstancingHook* hook) { hook_ = hook; }

void RoomClient::ClearInstancingHook(RealtimeInstancingHook* hook) {
  // Clears only its own registration, so a hook that goes away after another has replaced it does
  // not remove the newer one.
  if (hook_.get() == hook) hook_.reset();
}

}  // namespace engine
