// The room server's rules. Sections: seats and rooms (connect, drop, sweep, free); sending;
// message entry (size, sender and channel checks); join (tickets, seats, snapshot); messages of
// joined clients (scene claims, creation, destruction, properties, ownership, poses).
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

std::vector<uint8_t> ObjectCreatedMessage(const ObjectState& o) {
  Writer w = Begin(MessageType::ObjectCreated);
  w.Object(o);
  return std::move(w.bytes());
}

bool TokensEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

bool RoomServerCore::Bucket::Take(double now, double rate, double burst) {
  tokens = std::min(burst, tokens + std::max(0.0, now - last) * rate);
  last = now;
  if (tokens < 1.0) return false;
  tokens -= 1.0;
  return true;
}

RoomServerCore::RoomServerCore(ServerOutput& output, RoomServerOptions options)
    : out_(output), options_(std::move(options)) {
  if (!options_.unixNow)
    options_.unixNow = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  options_.maxClientsPerRoom = std::min<size_t>(options_.maxClientsPerRoom, 1022);
  if (options_.ticketSecret && options_.ticketSecret->empty()) options_.ticketSecret.reset();
}

RoomServerCore::~RoomServerCore() = default;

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

size_t RoomServerCore::seatCount(const std::string& room) const {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second->seats.size();
}

size_t RoomServerCore::objectCount(const std::string& room) const {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second->objects.size();
}

PeerId RoomServerCore::PeerOf(const std::string& room, uint16_t seat) const {
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return 0;
  auto s = it->second->seats.find(seat);
  return s == it->second->seats.end() || !s->second.connected ? 0 : s->second.peer;
}

std::string RoomServerCore::NewToken() {
  unsigned char raw[kTokenBytes];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for a token");
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    t.push_back(hex[c >> 4]);
    t.push_back(hex[c & 15]);
  }
  return t;
}

void RoomServerCore::OnConnect(PeerId peer, double now) {
  PeerState ps;
  ps.connectedAt = now;
  peers_[peer] = ps;
}

void RoomServerCore::OnDisconnect(PeerId peer, double now) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  Room* room = it->second.room;
  if (room) {
    auto s = room->seats.find(it->second.seat);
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
  for (PeerId peer : idle) {
    peers_.erase(peer);
    out_.Disconnect(peer);
  }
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
  if (it == rooms_.end() || !it->second->seats.empty()) return;
  rooms_.erase(it);
  if (roomClosed) roomClosed(name);
}

void RoomServerCore::FreeSeat(Room& room, uint16_t seat) {
  room.seats.erase(seat);
  int32_t who = seat;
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
    room.objects.erase(id);
    Writer w = Begin(MessageType::ObjectDestroyed);
    w.U32(id);
    Broadcast(room, w.bytes(), -1);
  }
}

void RoomServerCore::Broadcast(Room& room, const std::vector<uint8_t>& bytes, int exceptSeat,
                               uint8_t channel) {
  scratchPeers_.clear();
  for (auto& [id, seat] : room.seats)
    if (seat.connected && static_cast<int>(id) != exceptSeat) scratchPeers_.push_back(seat.peer);
  if (!scratchPeers_.empty()) out_.SendMany(scratchPeers_, channel, bytes);
}

void RoomServerCore::BroadcastOwner(Room& room, uint32_t object, uint16_t slot,
                                    const SlotState& s) {
  Writer w = Begin(MessageType::OwnerChanged);
  w.U32(object);
  w.U16(slot);
  w.I32(s.owner);
  w.U8(s.lock ? 1 : 0);
  Broadcast(room, w.bytes(), -1);
}

void RoomServerCore::SendObject(PeerId peer, const ObjectState& o) {
  out_.Send(peer, kReliableChannel, ObjectCreatedMessage(o));
}

void RoomServerCore::SendRefusal(PeerId peer, RefuseReason reason, const std::string& text) {
  Writer w = Begin(MessageType::JoinRefused);
  w.U8(static_cast<uint8_t>(reason));
  w.Str(text);
  out_.Send(peer, kReliableChannel, w.bytes());
}

void RoomServerCore::OnMessage(PeerId peer, uint8_t channel, std::span<const uint8_t> bytes,
                               double now) {
  auto pit = peers_.find(peer);
  if (pit == peers_.end()) return Refuse("not_joined");
  if (bytes.size() > kMaxMessageBytes) return Refuse("oversized");
  if (bytes.empty()) return Refuse("malformed");
  Reader r(bytes);
  auto type = static_cast<MessageType>(r.U8());
  // Everything but poses must come in order: an unreliable join or property could be lost.
  if (type != MessageType::PoseBatch && channel != kReliableChannel) return Refuse("bad_request");
  if (type == MessageType::Join) return HandleJoin(peer, r, now);
  if (type < MessageType::Leave || type > MessageType::PoseBatch)
    return Refuse("unknown_message");
  PeerState& ps = pit->second;
  if (!ps.room) return Refuse("not_joined");
  uint16_t sender = r.U16();
  if (!r.ok()) return Refuse("malformed");
  if (sender != ps.seat) return Refuse("wrong_sender");
  HandleJoined(peer, ps, type, r, now);
}

void RoomServerCore::HandleJoin(PeerId peer, Reader& r, double now) {
  PeerState& ps = peers_[peer];
  uint16_t version = r.U16();
  std::string roomId = r.Str(kMaxRoomIdBytes);
  std::string token = r.Str(2 * kTokenBytes);
  if (!r.atEnd()) {
    Refuse("malformed");
    return SendRefusal(peer, RefuseReason::BadRequest, "malformed join");
  }
  if (ps.room) return Refuse("bad_request");
  if (version != kProtocolVersion)
    return SendRefusal(peer, RefuseReason::Version, "protocol version " +
                                                        std::to_string(kProtocolVersion) +
                                                        " expected");
  std::string name;
  if (options_.ticketSecret) {
    if (CheckRoomTicket(*options_.ticketSecret, roomId, options_.unixNow(), &name) !=
        TicketCheck::Valid) {
      Refuse("bad_ticket");
      return SendRefusal(peer, RefuseReason::Ticket, "room ticket refused");
    }
  } else if (auto t = ParseRoomTicket(roomId)) {
    name = t->roomName;  // open rooms: the same room with or without a ticket
  } else {
    name = roomId;
  }
  if (name.empty()) {
    Refuse("bad_request");
    return SendRefusal(peer, RefuseReason::BadRequest, "empty room name");
  }

  if (options_.redirect)
    if (auto port = options_.redirect(name)) {
      Writer w = Begin(MessageType::JoinRedirect);
      w.U16(*port);
      out_.Send(peer, kReliableChannel, w.bytes());
      return;
    }

  auto rit = rooms_.find(name);
  Room* room = rit == rooms_.end() ? nullptr : rit->second.get();
  Seat* seat = nullptr;
  bool resumed = false;
  if (room && !token.empty())
    for (auto& [id, s] : room->seats)
      if (TokensEqual(s.token, token)) {
        seat = &s;
        resumed = true;
        break;
      }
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
  seat->peer = peer;
  seat->connected = true;
  seat->reliable = Bucket{options_.reliableBurst, now};
  seat->poses = Bucket{options_.poseBurst, now};
  seat->hasPoseSeq = false;
  ps.room = room;
  ps.seat = seat->id;
  ++accepted_;

  Writer w = Begin(MessageType::JoinAccepted);
  w.U16(seat->id);
  w.Str(seat->token);
  w.U8(resumed ? 1 : 0);
  out_.Send(peer, kReliableChannel, w.bytes());
  for (auto& [id, o] : room->objects) SendObject(peer, o);
  out_.Send(peer, kReliableChannel, Begin(MessageType::SnapshotDone).bytes());
}

void RoomServerCore::HandleJoined(PeerId peer, PeerState& ps, MessageType type, Reader& r,
                                  double now) {
  Room& room = *ps.room;
  Seat& seat = room.seats.at(ps.seat);
  const int32_t me = ps.seat;
  bool isPose = type == MessageType::PoseBatch;
  if (isPose ? !seat.poses.Take(now, options_.poseRate, options_.poseBurst)
             : !seat.reliable.Take(now, options_.reliableRate, options_.reliableBurst))
    return Refuse("rate_limited");

  auto findSlot = [&](uint32_t object, uint16_t slot, ObjectState** o) -> SlotState* {
    auto it = room.objects.find(object);
    if (it == room.objects.end() || slot >= it->second.slots.size()) return nullptr;
    if (o) *o = &it->second;
    return &it->second.slots[slot];
  };

  switch (type) {
    case MessageType::Leave: {
      if (!r.atEnd()) return Refuse("malformed");
      std::string name = room.name;
      ps.room = nullptr;
      ps.connectedAt = now;  // may join again within the join timeout
      FreeSeat(room, seat.id);
      DropRoomIfEmpty(name);
      break;
    }
    case MessageType::ClaimSceneObject: {
      std::string key = r.Str(kMaxSceneKeyBytes);
      uint16_t slots = r.U16();
      if (!r.atEnd()) return Refuse("malformed");
      if (key.empty() || slots == 0 || slots > kMaxSlotsPerObject) return Refuse("bad_request");
      bool fresh = false;
      auto it = room.sceneKeys.find(key);
      uint32_t id;
      if (it != room.sceneKeys.end()) {
        id = it->second;
      } else {
        if (room.objects.size() >= options_.maxObjectsPerRoom ||
            room.nextSceneId >= (1u << kObjectCounterBits))
          return Refuse("too_many_objects");
        id = room.nextSceneId++;
        ObjectState o;
        o.id = id;
        o.sceneKey = key;
        o.creator = me;
        o.slots.resize(slots);
        room.sceneKeys[key] = id;
        auto& stored = room.objects[id] = std::move(o);
        Broadcast(room, ObjectCreatedMessage(stored), me);
        fresh = true;
      }
      Writer w = Begin(MessageType::SceneObjectClaimed);
      w.Str(key);
      w.U32(id);
      w.U8(fresh ? 1 : 0);
      out_.Send(peer, kReliableChannel, w.bytes());
      break;
    }
    case MessageType::CreateObject: {
      ObjectState o = r.Object();
      if (!r.atEnd()) return Refuse("malformed");
      if ((o.id >> kObjectCounterBits) != static_cast<uint32_t>(me) + 1 ||
          (o.id & ((1u << kObjectCounterBits) - 1)) == 0)
        return Refuse("bad_object_id");
      if (room.objects.count(o.id)) return Refuse("object_exists");
      if (o.templateName.empty() || !o.sceneKey.empty() || o.slots.empty())
        return Refuse("bad_request");
      if (room.objects.size() >= options_.maxObjectsPerRoom) return Refuse("too_many_objects");
      o.creator = me;
      o.flags &= kOwnedByCreator | kPreventOwnershipTakeover | kDestroyWhenOwnerLeaves;
      for (auto& s : o.slots) {
        s.owner = (o.flags & kOwnedByCreator) ? me : kNobody;
        s.lock = (o.flags & kPreventOwnershipTakeover) != 0;
      }
      auto& stored = room.objects[o.id] = std::move(o);
      Broadcast(room, ObjectCreatedMessage(stored), me);
      break;
    }
    case MessageType::DestroyObject: {
      uint32_t id = r.U32();
      if (!r.atEnd()) return Refuse("malformed");
      auto it = room.objects.find(id);
      if (it == room.objects.end()) return Refuse("unknown_object");
      ObjectState& o = it->second;
      bool scene = !o.sceneKey.empty();
      if (scene || (o.slots[0].owner != kNobody && o.slots[0].owner != me)) {
        Refuse(scene ? "bad_request" : "not_owner");
        return SendObject(peer, o);  // the sender destroyed its copy: give it back
      }
      room.objects.erase(it);
      Writer w = Begin(MessageType::ObjectDestroyed);
      w.U32(id);
      Broadcast(room, w.bytes(), me);
      break;
    }
    case MessageType::SetProperty: {
      uint32_t object = r.U32();
      uint16_t slot = r.U16();
      uint16_t prop = r.U16();
      PropertyValue v = r.Value();
      if (!r.atEnd()) return Refuse("malformed");
      ObjectState* owner = nullptr;
      SlotState* s = findSlot(object, slot, &owner);
      if (!s) return Refuse("unknown_object");
      auto current = s->properties.find(prop);
      auto changed = [&](const PropertyValue& value) {
        Writer w = Begin(MessageType::PropertyChanged);
        w.U32(object);
        w.U16(slot);
        w.U16(prop);
        w.Value(value);
        return w;
      };
      if (s->owner != kNobody && s->owner != me) {
        Refuse("not_owner");
        // Put the sender back on the room's value.
        if (current != s->properties.end()) out_.Send(peer, kReliableChannel, changed(current->second).bytes());
        return;
      }
      if (current == s->properties.end() && s->properties.size() >= kMaxPropertiesPerSlot)
        return Refuse("oversized");
      if (current != s->properties.end() && current->second == v) break;
      // An object travels whole to late joiners in one message: its state may not outgrow one.
      if (owner && StateBytes(*owner) - (current != s->properties.end() ? ValueBytes(current->second) : 0) +
                           ValueBytes(v) > kMaxObjectStateBytes)
        return Refuse("oversized");
      s->properties[prop] = v;
      Broadcast(room, changed(v).bytes(), me);
      break;
    }
    case MessageType::RequestOwnership: {
      uint32_t object = r.U32();
      uint16_t slot = r.U16();
      int32_t expected = r.I32();
      if (!r.atEnd()) return Refuse("malformed");
      SlotState* s = findSlot(object, slot, nullptr);
      if (!s) return Refuse("unknown_object");
      if (s->owner == me) {
        Writer w = Begin(MessageType::OwnerChanged);
        w.U32(object);
        w.U16(slot);
        w.I32(s->owner);
        w.U8(s->lock ? 1 : 0);
        out_.Send(peer, kReliableChannel, w.bytes());
        break;
      }
      // Compare and set: a request wins only against the owner its sender knew of, so that of
      // two racing requests exactly one succeeds.
      if (s->owner == kNobody || (s->owner == expected && !s->lock)) {
        s->owner = me;
        BroadcastOwner(room, object, slot, *s);
      } else {
        ++ownershipRefused_;
        Writer w = Begin(MessageType::OwnershipRefused);
        w.U32(object);
        w.U16(slot);
        w.I32(s->owner);
        w.U8(s->lock ? 1 : 0);
        out_.Send(peer, kReliableChannel, w.bytes());
      }
      break;
    }
    case MessageType::ClearOwnership:
    case MessageType::SetLock: {
      uint32_t object = r.U32();
      uint16_t slot = r.U16();
      uint8_t lock = type == MessageType::SetLock ? r.U8() : 0;
      if (!r.atEnd() || lock > 1) return Refuse("malformed");
      SlotState* s = findSlot(object, slot, nullptr);
      if (!s) return Refuse("unknown_object");
      if (s->owner != me) return Refuse("not_owner");
      if (type == MessageType::ClearOwnership)
        s->owner = kNobody;
      else
        s->lock = lock == 1;
      BroadcastOwner(room, object, slot, *s);
      break;
    }
    case MessageType::PoseBatch: {
      uint16_t seq = r.U16();
      uint8_t count = r.U8();
      if (count > kMaxPosesPerBatch) return Refuse("oversized");
      std::vector<PoseEntry> entries(count);
      for (auto& e : entries) {
        e.object = r.U32();
        e.slot = r.U16();
        e.pose = r.Pose();
      }
      if (!r.atEnd()) return Refuse("malformed");
      if (seat.hasPoseSeq && static_cast<int16_t>(seq - seat.lastPoseSeq) <= 0)
        return;  // late: a newer batch has been relayed already
      seat.hasPoseSeq = true;
      seat.lastPoseSeq = seq;
      Writer w = Begin(MessageType::PoseRelay);
      w.U16(seat.id);
      w.U16(seq);
      size_t countAt = w.bytes().size();
      w.U8(0);
      uint8_t relayed = 0;
      for (auto& e : entries) {
        SlotState* s = findSlot(e.object, e.slot, nullptr);
        if (!s) {
          Refuse("unknown_object");
          continue;
        }
        if (s->owner != me) {
          Refuse("not_owner");
          continue;
        }
        s->hasPose = true;
        s->pose = e.pose;
        w.U32(e.object);
        w.U16(e.slot);
        w.Pose(e.pose);
        ++relayed;
      }
      if (!relayed) return;
      w.bytes()[countAt] = relayed;
      Broadcast(room, w.bytes(), me, kPoseChannel);
      break;
    }
    default: return Refuse("unknown_message");
  }
  ++accepted_;
}

}  // namespace engine::room
