#pragma once
// The room messages as typed structs, and their one codec. Each struct lists its fields once, in
// wire order (Fields), and the same list drives encoding and decoding; docs/room-protocol.md
// gives the layout. Client messages carry the sender's client number after the type byte
// (except Join); server messages do not.
//
//   auto bytes = EncodeFrom(me, msg::SetProperty{object, slot, id, value});
//   auto in = DecodeClientMessage(bytes);     // std::visit(handler, in.body) when in.ok()
//
// Decoding is bounded: a short, overlong or malformed message, a string or count above its bound
// or trailing bytes make it fail without reading past the end. DecodeClientMessage and
// DecodeServerMessage take raw bytes, so that fuzzers can call them directly.
#include "platform/net_protocol/room_protocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace engine::room {

namespace msg {

// ---- client to server

struct Join {
  static constexpr MessageType kType = MessageType::Join;
  uint16_t version = kProtocolVersion;
  std::string roomId;
  std::string token;  // empty, or the session token of a seat to take back
  // Empty for a guest; else the secret that makes its holder the room's host: the first key a
  // room hears is its host's, and only that key takes the host's place again.
  std::string hostKey;
  template <class C> void Fields(C& c) {
    c.U16(version); c.Str(roomId, kMaxRoomIdBytes); c.Str(token, kMaxTokenBytes); c.Str(hostKey, kMaxTokenBytes);
  }
};
struct Leave {
  static constexpr MessageType kType = MessageType::Leave;
  template <class C> void Fields(C&) {}
};
struct ClaimSceneObject {
  static constexpr MessageType kType = MessageType::ClaimSceneObject;
  std::string key;
  uint16_t slotCount = 0;
  template <class C> void Fields(C& c) { c.Str(key, kMaxSceneKeyBytes); c.U16(slotCount); }
};
struct CreateObject {
  static constexpr MessageType kType = MessageType::CreateObject;
  ObjectState object;
  template <class C> void Fields(C& c) { c.Object(object); }
};
struct DestroyObject {
  static constexpr MessageType kType = MessageType::DestroyObject;
  uint32_t id = 0;
  template <class C> void Fields(C& c) { c.U32(id); }
};
struct SetProperty {
  static constexpr MessageType kType = MessageType::SetProperty;
  uint32_t object = 0;
  uint16_t slot = 0;
  uint16_t id = 0;
  PropertyValue value;
  template <class C> void Fields(C& c) { c.U32(object); c.U16(slot); c.U16(id); c.Value(value); }
};
struct RequestOwnership {
  static constexpr MessageType kType = MessageType::RequestOwnership;
  uint32_t object = 0;
  uint16_t slot = 0;
  int32_t knownOwner = kNobody;  // the owner the sender knew of
  template <class C> void Fields(C& c) { c.U32(object); c.U16(slot); c.I32(knownOwner); }
};
struct ClearOwnership {
  static constexpr MessageType kType = MessageType::ClearOwnership;
  uint32_t object = 0;
  uint16_t slot = 0;
  template <class C> void Fields(C& c) { c.U32(object); c.U16(slot); }
};
struct SetLock {
  static constexpr MessageType kType = MessageType::SetLock;
  uint32_t object = 0;
  uint16_t slot = 0;
  bool lock = false;
  template <class C> void Fields(C& c) { c.U32(object); c.U16(slot); c.Bool(lock); }
};
struct PoseBatch {
  static constexpr MessageType kType = MessageType::PoseBatch;
  uint16_t sequence = 0;
  std::vector<PoseEntry> poses;  // at most kMaxPosesPerBatch
  template <class C> void Fields(C& c) { c.U16(sequence); c.Poses(poses); }
};

// ---- server to client

struct JoinAccepted {
  static constexpr MessageType kType = MessageType::JoinAccepted;
  uint16_t client = 0;
  std::string token;
  bool resumed = false;  // the seat was taken back
  bool host = false;     // this client is the room's host
  template <class C> void Fields(C& c) { c.U16(client); c.Str(token, kMaxTokenBytes); c.Bool(resumed); c.Bool(host); }
};
struct JoinRefused {
  static constexpr MessageType kType = MessageType::JoinRefused;
  uint8_t reason = 0;  // a RefuseReason
  std::string text;
  template <class C> void Fields(C& c) { c.U8(reason); c.Str(text, kMaxRefusalTextBytes); }
};
struct ObjectCreated {
  static constexpr MessageType kType = MessageType::ObjectCreated;
  ObjectState object;
  template <class C> void Fields(C& c) { c.Object(object); }
};
struct SnapshotDone {
  static constexpr MessageType kType = MessageType::SnapshotDone;
  template <class C> void Fields(C&) {}
};
struct ObjectDestroyed {
  static constexpr MessageType kType = MessageType::ObjectDestroyed;
  uint32_t id = 0;
  template <class C> void Fields(C& c) { c.U32(id); }
};
struct PropertyChanged {
  static constexpr MessageType kType = MessageType::PropertyChanged;
  uint32_t object = 0;
  uint16_t slot = 0;
  uint16_t id = 0;
  PropertyValue value;
  template <class C> void Fields(C& c) { c.U32(object); c.U16(slot); c.U16(id); c.Value(value); }
};
struct OwnerChanged {
  static constexpr MessageType kType = MessageType::OwnerChanged;
  uint32_t object = 0;
  uint16_t slot = 0;
  int32_t owner = kNobody;
  bool lock = false;
  template <class C> void Fields(C& c) { c.U32(object); c.U16(slot); c.I32(owner); c.Bool(lock); }
};
struct OwnershipRefused {
  static constexpr MessageType kType = MessageType::OwnershipRefused;
  uint32_t object = 0;
  uint16_t slot = 0;
  int32_t owner = kNobody;  // the current owner
  bool lock = false;
  template <class C> void Fields(C& c) { c.U32(object); c.U16(slot); c.I32(owner); c.Bool(lock); }
};
struct SceneObjectClaimed {
  static constexpr MessageType kType = MessageType::SceneObjectClaimed;
  std::string key;
  uint32_t id = 0;     // 0: refused (only the room's host brings a scene object into the room)
  bool fresh = false;  // the claimer created it
  template <class C> void Fields(C& c) { c.Str(key, kMaxSceneKeyBytes); c.U32(id); c.Bool(fresh); }
};
struct PoseRelay {
  static constexpr MessageType kType = MessageType::PoseRelay;
  uint16_t sender = 0;
  uint16_t sequence = 0;
  std::vector<PoseEntry> poses;
  template <class C> void Fields(C& c) { c.U16(sender); c.U16(sequence); c.Poses(poses); }
};
struct JoinRedirect {
  static constexpr MessageType kType = MessageType::JoinRedirect;
  uint16_t port = 0;
  template <class C> void Fields(C& c) { c.U16(port); }
};
// A refused property set: the room's value goes back to the sender (none: the room has no value
// yet, so the sender returns to the property's declared initial value).
struct PropertyRefused {
  static constexpr MessageType kType = MessageType::PropertyRefused;
  uint32_t object = 0;
  uint16_t slot = 0;
  uint16_t id = 0;
  bool hasValue = false;
  PropertyValue value;
  template <class C> void Fields(C& c) {
    c.U32(object); c.U16(slot); c.U16(id); c.Bool(hasValue);
    if (hasValue) c.Value(value);
  }
};

}  // namespace msg

using ClientBody = std::variant<msg::Join, msg::Leave, msg::ClaimSceneObject, msg::CreateObject,
                                msg::DestroyObject, msg::SetProperty, msg::RequestOwnership,
                                msg::ClearOwnership, msg::SetLock, msg::PoseBatch>;
using ServerBody = std::variant<msg::JoinAccepted, msg::JoinRefused, msg::ObjectCreated,
                                msg::SnapshotDone, msg::ObjectDestroyed, msg::PropertyChanged,
                                msg::OwnerChanged, msg::OwnershipRefused, msg::SceneObjectClaimed,
                                msg::PoseRelay, msg::JoinRedirect, msg::PropertyRefused>;

// Why a message could not be decoded.
enum class DecodeError {
  None,
  Malformed,    // short, trailing bytes, a bad tag or flag
  Oversized,    // a count above its bound
  UnknownType,  // a type byte this side does not read
};

struct ClientMessage {
  DecodeError error = DecodeError::None;
  MessageType type{};
  uint16_t sender = kNoSender;  // kNoSender for Join
  ClientBody body;
  bool ok() const { return error == DecodeError::None; }
};

struct ServerMessage {
  DecodeError error = DecodeError::None;
  MessageType type{};
  ServerBody body;
  bool ok() const { return error == DecodeError::None; }
};

ClientMessage DecodeClientMessage(std::span<const uint8_t> bytes);
ServerMessage DecodeServerMessage(std::span<const uint8_t> bytes);

// ---- encoding

// Visits a message's fields into a Writer.
class FieldWriter {
 public:
  explicit FieldWriter(Writer& w) : w_(w) {}
  void U8(const uint8_t& v) { w_.U8(v); }
  void U16(const uint16_t& v) { w_.U16(v); }
  void U32(const uint32_t& v) { w_.U32(v); }
  void I32(const int32_t& v) { w_.I32(v); }
  void Bool(const bool& v) { w_.U8(v ? 1 : 0); }
  void Str(const std::string& s, size_t) { w_.Str(s); }
  void Value(const PropertyValue& v) { w_.Value(v); }
  void Object(const ObjectState& o) { w_.Object(o); }
  void Poses(const std::vector<PoseEntry>& poses);

 private:
  Writer& w_;
};

template <class M>
void WriteFields(Writer& w, const M& m) {
  FieldWriter fw(w);
  const_cast<M&>(m).Fields(fw);  // Fields only reads through a FieldWriter
}

// A server message.
template <class M>
std::vector<uint8_t> Encode(const M& m) {
  Writer w = Begin(M::kType);
  WriteFields(w, m);
  return std::move(w.bytes());
}

// A client message (Join has no sender: use Encode).
template <class M>
std::vector<uint8_t> EncodeFrom(uint16_t sender, const M& m) {
  Writer w = BeginFrom(M::kType, sender);
  WriteFields(w, m);
  return std::move(w.bytes());
}

}  // namespace engine::room
