#pragma once
// The room protocol: the messages that room clients and the room server exchange, and their
// little-endian codec. docs/room-protocol.md describes the wire format; this file is its
// implementation. Every reader is bounded: a short, overlong or malformed message makes the
// reader fail (ok() false) and never reads past the end of the buffer.
//
// Channels: kReliableChannel carries joins, snapshots, properties, ownership, creation and
// destruction in order; kPoseChannel carries pose batches unreliably and sequenced.
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine::room {

inline constexpr uint16_t kProtocolVersion = 2;
inline constexpr uint8_t kReliableChannel = 0;
inline constexpr uint8_t kPoseChannel = 1;
inline constexpr uint8_t kChannelCount = 2;

// Bounds the server enforces on what it reads (and the client on what it writes).
inline constexpr size_t kMaxMessageBytes = 16 * 1024;
inline constexpr size_t kMaxRoomIdBytes = 256;
inline constexpr size_t kMaxTemplateNameBytes = 128;
inline constexpr size_t kMaxSceneKeyBytes = 128;
inline constexpr size_t kMaxStringPropertyBytes = 4096;
inline constexpr size_t kMaxSlotsPerObject = 64;
inline constexpr size_t kMaxPropertiesPerSlot = 256;
inline constexpr size_t kMaxPosesPerBatch = 64;
inline constexpr size_t kMaxTokenBytes = 64;
inline constexpr size_t kMaxRefusalTextBytes = 1024;
inline constexpr uint16_t kNoSender = 0xFFFF;
inline constexpr int32_t kNobody = -1;

// First byte of every message.
enum class MessageType : uint8_t {
  // client to server; after the type comes the sender's client number (u16)
  Join = 1,
  Leave = 2,
  ClaimSceneObject = 3,
  CreateObject = 4,
  DestroyObject = 5,
  SetProperty = 6,
  RequestOwnership = 7,
  ClearOwnership = 8,
  SetLock = 9,
  PoseBatch = 10,
  // server to client
  JoinAccepted = 64,
  JoinRefused = 65,
  ObjectCreated = 66,
  SnapshotDone = 67,
  ObjectDestroyed = 68,
  PropertyChanged = 69,
  OwnerChanged = 70,
  OwnershipRefused = 71,
  SceneObjectClaimed = 72,
  PoseRelay = 73,
  JoinRedirect = 74,
  PropertyRefused = 75,
};

// Flags of a networked object, fixed at creation.
enum ObjectFlags : uint8_t {
  kOwnedByCreator = 1,
  kPreventOwnershipTakeover = 2,
  kDestroyWhenOwnerLeaves = 4,
  // The room's host's object: only the host creates and destroys it, its view stays the host's
  // for its lifetime and nobody locks its models.
  kHostObject = 8,
};

enum class RefuseReason : uint8_t { BadRequest = 1, Ticket = 2, RoomFull = 3, Version = 4, TooSoon = 5 };

// A property value: 32-bit int, float, string or bool.
using PropertyValue = std::variant<int32_t, float, std::string, bool>;

// A pose as sent: position in metres, rotation as a unit quaternion (x, y, z, w).
struct NetPose {
  float px = 0, py = 0, pz = 0;
  float qx = 0, qy = 0, qz = 0, qw = 1;
};
// Quantised size of a pose on the wire.
inline constexpr size_t kPoseBytes = 19;
// Position resolution: 0.1 mm (positions within +-214 km).
inline constexpr float kPositionUnitsPerMetre = 10000.f;

// One synchronised model of an object: its owner, takeover lock, numbered properties and, for a
// transform synchroniser, the latest pose.
struct SlotState {
  int32_t owner = kNobody;
  bool lock = false;
  std::map<uint16_t, PropertyValue> properties;
  bool hasPose = false;
  NetPose pose;
};

// A networked object: an instance of a named template (or a scene object, by key) and its slots.
// Slot 0 is the object's own view; the others are its components' models in order.
struct ObjectState {
  uint32_t id = 0;
  std::string templateName;  // empty for scene objects
  std::string sceneKey;      // empty for instantiated objects
  int32_t creator = kNobody;
  uint8_t flags = 0;
  std::vector<SlotState> slots;
};

struct PoseEntry {
  uint32_t object = 0;
  uint16_t slot = 0;
  NetPose pose;
};

// Object ids: instantiated objects carry their creator's number + 1 in the top 10 bits, so that
// clients can number them without a round trip; scene objects get server ids below 2^22.
inline constexpr uint32_t kObjectCounterBits = 22;
inline constexpr uint32_t InstanceIdBase(uint16_t client) {
  return (static_cast<uint32_t>(client) + 1u) << kObjectCounterBits;
}

// ---- codec
class Writer {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
  }
  void Str(std::string_view s);  // u16 length, then bytes
  void Value(const PropertyValue& v);
  void Pose(const NetPose& p);
  void Slot(const SlotState& s);
  void Object(const ObjectState& o);
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void Raw(const void* p, size_t n);  // host order is little-endian on every target we build
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32();
  // Fails when longer than maxBytes.
  std::string Str(size_t maxBytes);
  PropertyValue Value();
  NetPose Pose();
  SlotState Slot();
  ObjectState Object();
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && pos_ == bytes_.size(); }
  void Fail() { ok_ = false; }

 private:
  bool Need(size_t n);
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Starts a message: the type and, for client messages, the sender's number.
Writer Begin(MessageType type);
Writer BeginFrom(MessageType type, uint16_t sender);

// Quantisation used by the pose codec (exposed for tests).
NetPose Quantised(const NetPose& p);

bool operator==(const NetPose& a, const NetPose& b);

}  // namespace engine::room
