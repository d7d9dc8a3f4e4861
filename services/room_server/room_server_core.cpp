// The room server's rules. Sections: seats and rooms (connect, drop, sweep, free); sending;
// message entry (size, decoding, sender, channel and rate checks); join (tickets, seats,
// snapshot); one handler per message of joined clients (scene claims, creation, destruction,
// properties, ownership, poses). Every property set and ownership request gets an answer.
#include "room_server/room_server_core.h"

#include "platform/net_protocol/room_ticket.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace engine::room {

namespace {
constexpr size_t kTokenBytes = 16;

// What one property takes in a message: its number, its type tag and its value.
size_t ValueBytes(const PropertyValue& v) {
  // The string "hello" counts 2 + 1 + 2 + 5 = 10 bytes, its length taking two of them; a value
  // that is not a string counts 7.
  if (const auto* text = std::get_if<std::string>(&v)) return 2 + 1 + 2 + text->size();
  return 2 + 1 + 4;
}
// The encoded size of an object's properties (what its creation message carries besides names).
size_t StateBytes(const ObjectState& o) {
  size_t n = 0;
  for (const SlotState& slot : o.slots)
    for (const auto& [id, value] : slot.properties) n += ValueBytes(value);
  return n;
}
// Room for the names, owners and slot headers that go with the properties.
constexpr size_t kMaxObjectStateBytes = kMaxMessageBytes - 2048;

// What a value and an object take in the server's memory: the containers' nodes and the heap
// behind long strings (an estimate on the safe side; the room's bound is on its sum).
constexpr size_t kNodeBytes = 48;
size_t HeapBytes(const std::string& s) { return s.size() > 15 ? s.size() + 1 : 0; }
size_t ValueMemory(const PropertyValue& v) {
  const auto* text = std::get_if<std::string>(&v);
  return kNodeBytes + sizeof(uint16_t) + sizeof(PropertyValue) + (text ? HeapBytes(*text) : 0);
}
size_t ObjectMemory(const ObjectState& o) {
  size_t n = kNodeBytes + sizeof(uint32_t) + sizeof(ObjectState) + HeapBytes(o.templateName) + HeapBytes(o.sceneKey) +
             o.slots.size() * sizeof(SlotState);
  for (const SlotState& slot : o.slots)
    for (const auto& [id, value] : slot.properties) n += ValueMemory(value);
  return n;
}

std::vector<uint8_t> ObjectCreatedMessage(const ObjectState& o) { return Encode(msg::ObjectCreated{o}); }

bool TokensEqual(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not show
  // how much of a guessed token was right. It needs equal lengths, hence the size test first.
  // Empty tokens match nothing.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

// A token bucket: it refills by rate per second up to burst, and each permitted call costs one
// token. With rate 10, an empty bucket holds 2.5 tokens after 0.25 s, so two calls pass and a
// third is refused. Refused calls cost nothing, and a clock that steps back adds nothing.
bool RoomServerCore::Bucket::Take(double now, double rate, double burst) {
  tokens = std::min(burst, tokens + std::max(0.0, now - last) * rate);
  last = now;
  if (tokens < 1.0) return false;
  tokens -= 1.0;
  return true;
}

RoomServerCore::RoomServerCore(ServerOutput& output, RoomServerOptions options)
    : out_(output), options_(std::move(options)) {
  // Ticket expiry is checked against Unix time from this function, separate from the now that
  // callers pass in for timeouts and rates.
  if (!options_.unixNow)
    options_.unixNow = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  // HandleJoin gives out the lowest free seat id, so this cap keeps ids within 0 to 1021. Object
  // ids carry seat id plus one in their upper bits, so the cap bounds that prefix too.
  options_.maxClientsPerRoom = std::min<size_t>(options_.maxClientsPerRoom, 1022);
  if (options_.ticketSecret && options_.ticketSecret->empty()) options_.ticketSecret.reset();
}

RoomServerCore::~RoomServerCore() = default;

// Counts a refusal under its reason. It sends nothing; callers that owe the peer an answer send it
// themselves.
void RoomServerCore::Refuse(const char* reason) { ++refused_[reason]; }

uint64_t RoomServerCore::refused(const std::string& reason) const {
  auto it = refused_.find(reason);
  return it == refused_.end() ? 0 : it->second;
}

uint64_t RoomServerCore::refusedTotal() const {
  uint64_t n = 0;
  for (auto& [k, v] : refused_) n += v;
  return n;
}

// Seats held for dropped players are counted as well as connected ones.
size_t RoomServerCore::seatCount(const std::string& room) const {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second->seats.size();
}

size_t RoomServerCore::objectCount(const std::string& room) const {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second->objects.size();
}

size_t RoomServerCore::stateBytes(const std::string& room) const {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second->stateBytes;
}

int RoomServerCore::hostSeat(const std::string& room) const {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? kNobody : it->second->host;
}

ObjectState& RoomServerCore::Store(Room& room, ObjectState o) {
  room.stateBytes += ObjectMemory(o);
  ++room.madeBy[o.creator];
  uint32_t id = o.id;
  return room.objects[id] = std::move(o);
}

void RoomServerCore::Forget(Room& room, uint32_t id) {
  auto it = room.objects.find(id);
  if (it == room.objects.end()) return;
  room.stateBytes -= std::min(room.stateBytes, ObjectMemory(it->second));
  if (auto m = room.madeBy.find(it->second.creator); m != room.madeBy.end() && --m->second == 0) room.madeBy.erase(m);
  if (!it->second.sceneKey.empty()) room.sceneKeys.erase(it->second.sceneKey);
  room.objects.erase(it);
}

const char* RoomServerCore::RoomForObject(const Context& c, size_t bytes) const {
  if (c.room.objects.size() >= options_.maxObjectsPerRoom) return "too_many_objects";
  if (auto m = c.room.madeBy.find(c.me); m != c.room.madeBy.end() && m->second >= options_.maxObjectsPerClient)
    return "too_many_objects";
  if (c.room.stateBytes + bytes > options_.maxStateBytesPerRoom) return "state_full";
  return nullptr;
}

void RoomServerCore::Close(PeerId peer, const char* reason) {
  Refuse(reason);
  peers_.erase(peer);
  out_.Drop(peer);
}

// Returns 0 when the room or seat does not exist or its player is not connected.
PeerId RoomServerCore::PeerOf(const std::string& room, uint16_t seat) const {
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return 0;
  auto s = it->second->seats.find(seat);
  return s == it->second->seats.end() || !s->second.connected ? 0 : s->second.peer;
}

std::string RoomServerCore::NewToken() {
  unsigned char raw[kTokenBytes];
  // Without random bytes a token would be predictable, so this throws instead of going on.
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for a token");
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    // High half first: the byte 0xA7 becomes "a7", so 16 bytes give 32 characters.
    t.push_back(hex[c >> 4]);
    t.push_back(hex[c & 15]);
  }
  return t;
}

void RoomServerCore::OnConnect(PeerId peer, double now) {
  PeerState ps;
  ps.connectedAt = now;
  ps.preJoin = Bucket{options_.preJoinBurst, now};
  peers_[peer] = ps;
}

void RoomServerCore::OnDisconnect(PeerId peer, double now) {
  auto it = peers_.find(peer);
  // Tick and HandleJoin erase a peer before they disconnect it, so the later report of that
  // disconnect ends here.
  if (it == peers_.end()) return;
  Room* room = it->second.room;
  if (room) {
    auto s = room->seats.find(it->second.seat);
    // The peer is compared because a seat may have passed to a newer connection, which the end of
    // the old one must not mark as dropped. The seat keeps its token and its objects, so the
    // player can resume until Tick frees it.
    if (s != room->seats.end() && s->second.peer == peer) {
      s->second.connected = false;
      s->second.peer = 0;
      s->second.droppedAt = now;
    }
  }
  peers_.erase(it);
  lastSweep_ = -1e9;  // sweep now: a reservation of 0 s frees the seat at once
  Tick(now);
}

void RoomServerCore::Tick(double now) {
  if (now - lastSweep_ < 0.1) return;
  lastSweep_ = now;
  std::vector<PeerId> idle;
  for (auto& [peer, ps] : peers_)
    if (!ps.room && now - ps.connectedAt >= options_.joinTimeoutSeconds) idle.push_back(peer);
  for (PeerId peer : idle) Close(peer, "join_timeout");
  std::vector<std::pair<std::string, uint16_t>> expired;
  for (auto& [name, room] : rooms_)
    for (auto& [id, seat] : room->seats)
      if (!seat.connected && now - seat.droppedAt >= options_.seatReservationSeconds)
        expired.emplace_back(name, id);
  for (auto& [name, id] : expired) {
    auto it = rooms_.find(name);
    if (it == rooms_.end()) continue;
    FreeSeat(*it->second, id);
    DropRoomIfEmpty(name);
  }
}

void RoomServerCore::DropRoomIfEmpty(const std::string& name) {
  auto it = rooms_.find(name);
  // Reserved seats keep a room alive, so its objects survive until the last reservation ends.
  if (it == rooms_.end() || !it->second->seats.empty()) return;
  rooms_.erase(it);
  // Called after the erase, so a callback that asks about the room finds it gone.
  if (roomClosed) roomClosed(name);
}

void RoomServerCore::FreeSeat(Room& room, uint16_t seat) {
  room.seats.erase(seat);
  int32_t who = seat;
  // The host's objects stay as they are; no other seat takes the host's place.
  if (room.host == who) room.host = kNobody;
  std::vector<uint32_t> doomed;
  for (auto& [id, o] : room.objects) {
    if ((o.flags & kDestroyWhenOwnerLeaves) && !o.slots.empty() && o.slots[0].owner == who) {
      doomed.push_back(id);
      continue;
    }
    for (uint16_t i = 0; i < o.slots.size(); ++i)
      if (o.slots[i].owner == who) {
        o.slots[i].owner = kNobody;
        BroadcastOwner(room, id, i, o.slots[i]);
      }
  }
  for (uint32_t id : doomed) {
    Forget(room, id);
    Broadcast(room, Encode(msg::ObjectDestroyed{id}), -1);
  }
}

void RoomServerCore::Broadcast(Room& room, const std::vector<uint8_t>& bytes, int exceptSeat,
                               uint8_t channel) {
  // The peer list is a member reused between calls, so SendMany must not lead back into Broadcast
  // while it reads the list. An exceptSeat of -1 matches no seat and so reaches everyone
  // connected. Dropped players are skipped; they get the full state in the snapshot when they
  // resume.
  scratchPeers_.clear();
  for (auto& [id, seat] : room.seats)
    if (seat.connected && static_cast<int>(id) != exceptSeat) scratchPeers_.push_back(seat.peer);
  if (!scratchPeers_.empty()) out_.SendMany(scratchPeers_, channel, bytes);
}

void RoomServerCore::BroadcastOwner(Room& room, uint32_t object, uint16_t slot,
                                    const SlotState& s) {
  // No seat is left out: for the client that asked for ownership, this message is the
  // confirmation.
  Broadcast(room, Encode(msg::OwnerChanged{object, slot, s.owner, s.lock}), -1);
}

void RoomServerCore::SendObject(PeerId peer, const ObjectState& o) {
  out_.Send(peer, kReliableChannel, ObjectCreatedMessage(o));
}

void RoomServerCore::SendRefusal(PeerId peer, RefuseReason reason, const std::string& text) {
  out_.Send(peer, kReliableChannel, Encode(msg::JoinRefused{static_cast<uint8_t>(reason), text}));
}

// ---- message entry

void RoomServerCore::OnMessage(PeerId peer, uint8_t channel, std::span<const uint8_t> bytes,
                               double now) {
  auto pit = peers_.find(peer);
  if (pit == peers_.end()) return Refuse("not_joined");
  if (bytes.size() > kMaxMessageBytes) return Refuse("oversized");
  if (bytes.empty()) return Refuse("malformed");
  if (!pit->second.room && !pit->second.preJoin.Take(now, options_.preJoinRate, options_.preJoinBurst))
    return Close(peer, "pre_join_flood");
  ClientMessage m = DecodeClientMessage(bytes);
  // Everything but poses must come in order: an unreliable join or property could be lost.
  if (m.type != MessageType::PoseBatch && channel != kReliableChannel) return Refuse("bad_request");
  if (m.type == MessageType::Join) {
    if (!m.ok()) {
      Refuse("malformed");
      return SendRefusal(peer, RefuseReason::BadRequest, "malformed join");
    }
    return HandleJoin(peer, std::get<msg::Join>(m.body), now);
  }
  if (m.error == DecodeError::UnknownType) return Refuse("unknown_message");
  PeerState& ps = pit->second;
  if (!ps.room) return Refuse("not_joined");
  if (m.sender == kNoSender && !m.ok()) return Refuse("malformed");
  if (m.sender != ps.seat) return Refuse("wrong_sender");
  Context c{peer, ps, *ps.room, ps.room->seats.at(ps.seat), static_cast<int32_t>(ps.seat), now, channel};
  bool isPose = m.type == MessageType::PoseBatch;
  if (isPose ? !c.seat.poses.Take(now, options_.poseRate, options_.poseBurst)
             : !c.seat.reliable.Take(now, options_.reliableRate, options_.reliableBurst)) {
    Refuse("rate_limited");
    // A refused change is still answered, so the sender does not stay apart from the room.
    if (m.ok()) std::visit([&](const auto& body) { AnswerRefused(c, body); }, m.body);
    return;
  }
  if (!m.ok()) return Refuse(m.error == DecodeError::Oversized ? "oversized" : "malformed");
  if (std::visit([&](const auto& body) { return On(c, body); }, m.body)) ++accepted_;
}

// ---- join

void RoomServerCore::HandleJoin(PeerId peer, const msg::Join& join, double now) {
  PeerState& ps = peers_[peer];
  if (ps.room) return Refuse("bad_request");
  // A connection that leaves and joins again is sent the room's state once in a while only.
  if (now - ps.joinedAt < options_.rejoinIntervalSeconds) {
    Refuse("join_too_soon");
    return SendRefusal(peer, RefuseReason::TooSoon, "joining again too soon");
  }
  if (join.version != kProtocolVersion)
    return SendRefusal(peer, RefuseReason::Version,
                       "protocol version " + std::to_string(kProtocolVersion) + " expected");
  std::string name;
  if (options_.ticketSecret) {
    TicketCheck check = CheckRoomTicket(*options_.ticketSecret, join.roomId, options_.unixNow(), &name);
    // A ticket admits newcomers until it expires; a seat's own player comes back with its
    // session token for as long as the room keeps the seat, however old the ticket.
    if (check == TicketCheck::Expired) name = ParseRoomTicket(join.roomId)->roomName;
    bool resume = check == TicketCheck::Expired && SeatOfToken(name, join.token) != nullptr;
    if (check != TicketCheck::Valid && !resume) {
      Refuse("bad_ticket");
      return SendRefusal(peer, RefuseReason::Ticket, "room ticket refused");
    }
  } else if (auto t = ParseRoomTicket(join.roomId)) {
    name = t->roomName;  // open rooms: the same room with or without a ticket
  } else {
    name = join.roomId;
  }
  if (name.empty()) {
    Refuse("bad_request");
    return SendRefusal(peer, RefuseReason::BadRequest, "empty room name");
  }

  if (options_.redirect)
    if (auto port = options_.redirect(name)) {
      out_.Send(peer, kReliableChannel, Encode(msg::JoinRedirect{*port}));
      return;
    }

  auto rit = rooms_.find(name);
  Room* room = rit == rooms_.end() ? nullptr : rit->second.get();
  Seat* seat = SeatOfToken(name, join.token);
  bool resumed = seat != nullptr;
  if (seat && seat->connected) {
    // The same session from a new connection: the old one is stale.
    PeerId old = seat->peer;
    peers_.erase(old);
    out_.Disconnect(old);
  }
  if (!seat) {
    if (room && room->seats.size() >= options_.maxClientsPerRoom) {
      Refuse("room_full");
      return SendRefusal(peer, RefuseReason::RoomFull, "room is full");
    }
    if (!room) {
      auto owned = std::make_unique<Room>();
      owned->name = name;
      room = owned.get();
      rooms_[name] = std::move(owned);
      if (roomOpened) roomOpened(name);
    }
    uint16_t id = 0;
    while (room->seats.count(id)) ++id;
    seat = &room->seats[id];
    seat->id = id;
    seat->token = NewToken();
  }
  // The host's place goes to the holder of the room's host key: the room's first key, presented
  // again when the host comes back; a guest's key never displaces it.
  if (!join.hostKey.empty() && room->hostKey.empty()) room->hostKey = join.hostKey;
  bool hostSeatFree = room->host == kNobody || room->host == seat->id ||
                      !room->seats.count(static_cast<uint16_t>(room->host)) ||
                      !room->seats.at(static_cast<uint16_t>(room->host)).connected;
  bool host = TokensEqual(room->hostKey, join.hostKey) && hostSeatFree;
  seat->peer = peer;
  seat->connected = true;
  ps.joinedAt = now;
  seat->reliable = Bucket{options_.reliableBurst, now};
  seat->poses = Bucket{options_.poseBurst, now};
  seat->hasPoseSeq = false;
  ps.room = room;
  ps.seat = seat->id;
  ++accepted_;
  if (host && room->host != seat->id) {
    room->host = seat->id;
    for (auto& [id, o] : room->objects)
      if ((o.flags & kHostObject) && o.sceneKey.empty()) {
        o.slots[0].owner = seat->id;
        BroadcastOwner(*room, id, 0, o.slots[0]);
      }
  }

  out_.Send(peer, kReliableChannel,
            Encode(msg::JoinAccepted{seat->id, seat->token, resumed, room->host == seat->id}));
  for (auto& [id, o] : room->objects) SendObject(peer, o);
  out_.Send(peer, kReliableChannel, Encode(msg::SnapshotDone{}));
}

RoomServerCore::Seat* RoomServerCore::SeatOfToken(const std::string& room, const std::string& token) {
  if (token.empty()) return nullptr;
  auto rit = rooms_.find(room);
  if (rit == rooms_.end()) return nullptr;
  for (auto& [id, s] : rit->second->seats)
    if (TokensEqual(s.token, token)) return &s;
  return nullptr;
}

// ---- messages of joined clients

SlotState* RoomServerCore::FindSlot(Room& room, uint32_t object, uint16_t slot, ObjectState** o) {
  // Returns null for an unknown object and for a slot past its end alike. The object pointer is
  // written on success only, and callers that do not need it pass null.
  auto it = room.objects.find(object);
  if (it == room.objects.end() || slot >= it->second.slots.size()) return nullptr;
  if (o) *o = &it->second;
  return &it->second.slots[slot];
}

bool RoomServerCore::On(Context&, const msg::Join&) {
  // OnMessage sends joins to HandleJoin before it gets to the visit; this overload is there
  // because std::visit needs one for each message type.
  Refuse("bad_request");  // already in a room
  return false;
}

bool RoomServerCore::On(Context& c, const msg::Leave&) {
  // The name is copied because DropRoomIfEmpty may destroy the room that holds it.
  std::string name = c.room.name;
  // The peer is detached before its seat is freed, so its next message is refused as not joined
  // instead of looking up a missing seat.
  c.ps.room = nullptr;
  c.ps.connectedAt = c.now;  // may join again within the join timeout
  FreeSeat(c.room, c.seat.id);
  DropRoomIfEmpty(name);
  return true;
}

bool RoomServerCore::On(Context& c, const msg::ClaimSceneObject& m) {
  if (m.key.empty() || m.slotCount == 0 || m.slotCount > kMaxSlotsPerObject) {
    Refuse("bad_request");
    return false;
  }
  Room& room = c.room;
  bool fresh = false;
  uint32_t id;
  if (auto it = room.sceneKeys.find(m.key); it != room.sceneKeys.end()) {
    id = it->second;
  } else {
    // The scene's shared objects (the location) come into the room from the host's scene alone.
    ObjectState o;
    o.sceneKey = m.key;
    o.creator = c.me;
    o.flags = kHostObject;
    o.slots.resize(m.slotCount);
    const char* refusal = !IsHost(c) ? "not_host" : RoomForObject(c, ObjectMemory(o));
    if (!refusal && room.nextSceneId >= (1u << kObjectCounterBits)) refusal = "too_many_objects";
    if (refusal) {
      Refuse(refusal);
      AnswerRefused(c, m);
      return false;
    }
    id = o.id = room.nextSceneId++;
    room.sceneKeys[m.key] = id;
    auto& stored = Store(room, std::move(o));
    Broadcast(room, ObjectCreatedMessage(stored), c.me);
    fresh = true;
  }
  out_.Send(c.peer, kReliableChannel, Encode(msg::SceneObjectClaimed{m.key, id, fresh}));
  return true;
}

void RoomServerCore::AnswerRefused(Context& c, const msg::CreateObject& m) {
  // The sender made its copy already: it goes, so that the sender keeps nothing the room lacks.
  if (!c.room.objects.count(m.object.id)) out_.Send(c.peer, kReliableChannel, Encode(msg::ObjectDestroyed{m.object.id}));
}

void RoomServerCore::AnswerRefused(Context& c, const msg::ClaimSceneObject& m) {
  out_.Send(c.peer, kReliableChannel, Encode(msg::SceneObjectClaimed{m.key, 0, false}));
}

bool RoomServerCore::On(Context& c, const msg::CreateObject& m) {
  ObjectState o = m.object;
  o.creator = c.me;
  o.flags &= kOwnedByCreator | kPreventOwnershipTakeover | kDestroyWhenOwnerLeaves | kHostObject;
  const char* refusal = nullptr;
  if ((o.id >> kObjectCounterBits) != static_cast<uint32_t>(c.me) + 1 || (o.id & ((1u << kObjectCounterBits) - 1)) == 0)
    refusal = "bad_object_id";
  else if (c.room.objects.count(o.id))
    refusal = "object_exists";
  else if (o.templateName.empty() || !o.sceneKey.empty() || o.slots.empty())
    refusal = "bad_request";
  // Only the host makes objects whose view its creator does not hold (the piece synchronisers).
  else if (!IsHost(c) && (o.flags & (kHostObject | kOwnedByCreator)) != kOwnedByCreator)
    refusal = "not_host";
  else if (!(o.flags & kHostObject) &&
           std::find(options_.hostTemplates.begin(), options_.hostTemplates.end(), o.templateName) !=
               options_.hostTemplates.end())
    refusal = "not_host";
  else
    refusal = RoomForObject(c, ObjectMemory(o));
  if (refusal) {
    Refuse(refusal);
    AnswerRefused(c, m);
    return false;
  }
  for (auto& s : o.slots) {
    s.owner = (o.flags & kOwnedByCreator) ? c.me : kNobody;
    s.lock = (o.flags & kPreventOwnershipTakeover) != 0;
  }
  if (o.flags & kHostObject) {
    // The view is the host's for the object's lifetime; nobody locks its models.
    o.flags &= ~kPreventOwnershipTakeover;
    for (auto& s : o.slots) s.lock = false;
    o.slots[0].owner = c.me;
    o.slots[0].lock = true;
  }
  auto& stored = Store(c.room, std::move(o));
  Broadcast(c.room, ObjectCreatedMessage(stored), c.me);
  return true;
}

bool RoomServerCore::On(Context& c, const msg::DestroyObject& m) {
  auto it = c.room.objects.find(m.id);
  if (it == c.room.objects.end()) {
    Refuse("unknown_object");
    return false;
  }
  ObjectState& o = it->second;
  const char* refusal = nullptr;
  if (!o.sceneKey.empty())
    refusal = "bad_request";
  else if ((o.flags & kHostObject) || o.slots[0].owner == kNobody)
    refusal = IsHost(c) ? nullptr : "not_host";  // the host's objects, and views nobody holds
  else if (o.slots[0].owner != c.me)
    refusal = "not_owner";
  if (refusal) {
    Refuse(refusal);
    SendObject(c.peer, o);  // the sender destroyed its copy: give it back
    return false;
  }
  Forget(c.room, m.id);
  Broadcast(c.room, Encode(msg::ObjectDestroyed{m.id}), c.me);
  return true;
}

void RoomServerCore::AnswerRefused(Context& c, const msg::SetProperty& m) {
  // With hasValue false the room has no such property, or no such slot, and the 0 is a mere
  // filler.
  msg::PropertyRefused answer{m.object, m.slot, m.id, false, int32_t{0}};
  if (SlotState* s = FindSlot(c.room, m.object, m.slot, nullptr))
    if (auto it = s->properties.find(m.id); it != s->properties.end()) {
      answer.hasValue = true;
      answer.value = it->second;
    }
  out_.Send(c.peer, kReliableChannel, Encode(answer));
}

void RoomServerCore::AnswerRefused(Context& c, const msg::RequestOwnership& m) {
  ++ownershipRefused_;
  SlotState* s = FindSlot(c.room, m.object, m.slot, nullptr);
  // For an unknown object or slot the answer names no owner and no lock.
  out_.Send(c.peer, kReliableChannel,
            Encode(msg::OwnershipRefused{m.object, m.slot, s ? s->owner : kNobody, s && s->lock}));
}

bool RoomServerCore::On(Context& c, const msg::SetProperty& m) {
  ObjectState* object = nullptr;
  SlotState* s = FindSlot(c.room, m.object, m.slot, &object);
  const char* refusal = nullptr;
  auto current = s ? s->properties.find(m.id) : decltype(s->properties.end()){};
  if (!s)
    refusal = "unknown_object";
  else if (s->owner != kNobody && s->owner != c.me)
    refusal = "not_owner";
  else if (!IsHost(c) && !GuestMayWrite(*object, m.slot, m.value))
    refusal = "host_object";
  else if (current == s->properties.end() && s->properties.size() >= kMaxPropertiesPerSlot)
    refusal = "oversized";
  // An object travels whole to late joiners in one message: its state may not outgrow one.
  else if (current == s->properties.end() || !(current->second == m.value)) {
    const bool had = current != s->properties.end();
    if (StateBytes(*object) - (had ? ValueBytes(current->second) : 0) + ValueBytes(m.value) > kMaxObjectStateBytes)
      refusal = "oversized";
    else if (c.room.stateBytes + ValueMemory(m.value) > options_.maxStateBytesPerRoom + (had ? ValueMemory(current->second) : 0))
      refusal = "state_full";
  }
  if (refusal) {
    Refuse(refusal);
    AnswerRefused(c, m);  // put the sender back on the room's value
    return false;
  }
  if (current != s->properties.end() && current->second == m.value) return true;
  if (current != s->properties.end()) c.room.stateBytes -= std::min(c.room.stateBytes, ValueMemory(current->second));
  c.room.stateBytes += ValueMemory(m.value);
  s->properties[m.id] = m.value;
  Broadcast(c.room, Encode(msg::PropertyChanged{m.object, m.slot, m.id, m.value}), c.me);
  return true;
}

bool RoomServerCore::On(Context& c, const msg::RequestOwnership& m) {
  ObjectState* object = nullptr;
  SlotState* s = FindSlot(c.room, m.object, m.slot, &object);
  if (!s) {
    Refuse("unknown_object");
    AnswerRefused(c, m);
    return false;
  }
  // Nobody but the host holds the host's scene objects or the views of its objects.
  if ((object->flags & kHostObject) && (!object->sceneKey.empty() || m.slot == 0) && !IsHost(c)) {
    Refuse("host_object");
    AnswerRefused(c, m);
    return false;
  }
  if (s->owner == c.me) {
    out_.Send(c.peer, kReliableChannel, Encode(msg::OwnerChanged{m.object, m.slot, s->owner, s->lock}));
    return true;
  }
  // Compare and set: a request wins only against the owner its sender knew of, so that of two
  // racing requests exactly one succeeds.
  if (s->owner == kNobody || (s->owner == m.knownOwner && !s->lock)) {
    s->owner = c.me;
    BroadcastOwner(c.room, m.object, m.slot, *s);
  } else {
    AnswerRefused(c, m);
  }
  return true;
}

// nullopt tells ChangeOwnedSlot to give the slot up; a bool tells it to set the lock and keep the
// owner.
bool RoomServerCore::On(Context& c, const msg::ClearOwnership& m) { return ChangeOwnedSlot(c, m.object, m.slot, std::nullopt); }

bool RoomServerCore::On(Context& c, const msg::SetLock& m) { return ChangeOwnedSlot(c, m.object, m.slot, m.lock); }

bool RoomServerCore::ChangeOwnedSlot(Context& c, uint32_t object, uint16_t slot, std::optional<bool> lock) {
  ObjectState* o = nullptr;
  SlotState* s = FindSlot(c.room, object, slot, &o);
  if (!s || s->owner != c.me) {
    Refuse(s ? "not_owner" : "unknown_object");
    return false;
  }
  // Nobody locks the host's objects, and their views stay the host's.
  if ((o->flags & kHostObject) && (lock || slot == 0)) {
    Refuse("host_object");
    BroadcastOwner(c.room, object, slot, *s);  // the sender's view of the slot goes back
    return false;
  }
  if (lock)
    s->lock = *lock;
  else
    s->owner = kNobody;
  BroadcastOwner(c.room, object, slot, *s);
  return true;
}

bool RoomServerCore::GuestMayWrite(const ObjectState& o, uint16_t slot, const PropertyValue& v) const {
  if (!(o.flags & kHostObject)) return true;
  if (o.sceneKey.empty()) return slot != 0;  // a piece's models are the game's; its view is not
  const auto* text = std::get_if<std::string>(&v);
  return text && std::find(options_.guestSceneValues.begin(), options_.guestSceneValues.end(), *text) !=
                     options_.guestSceneValues.end();
}

bool RoomServerCore::On(Context& c, const msg::PoseBatch& m) {
  Seat& seat = c.seat;
  // The signed 16-bit difference copes with wraparound: after 65535, sequence 2 gives 3 and counts
  // as newer. A repeated batch gives 0 and is dropped.
  if (seat.hasPoseSeq && static_cast<int16_t>(m.sequence - seat.lastPoseSeq) <= 0)
    return true;  // late: a newer batch has been relayed already
  seat.hasPoseSeq = true;
  seat.lastPoseSeq = m.sequence;
  msg::PoseRelay relay{seat.id, m.sequence, {}};
  relay.poses.reserve(m.poses.size());
  for (const PoseEntry& e : m.poses) {
    // Entries are judged one by one, so a bad one is counted and skipped while the rest are still
    // relayed.
    SlotState* s = FindSlot(c.room, e.object, e.slot, nullptr);
    if (!s) {
      Refuse("unknown_object");
      continue;
    }
    if (s->owner != c.me) {
      Refuse("not_owner");
      continue;
    }
    // The slot keeps the newest pose as part of the object's state in the room.
    s->hasPose = true;
    s->pose = e.pose;
    relay.poses.push_back(e);
  }
  // The relay leaves on the channel the batch came in on, and not at all when no entry passed.
  if (!relay.poses.empty()) Broadcast(c.room, Encode(relay), c.me, c.channel);
  return true;
}

}  // namespace engine::room
