/*
 * Turns values, poses, slots and objects into bytes and back. A Writer appends to its own growing
 * buffer; a Reader moves a cursor over bytes it does not own and keeps a failure flag that is
 * never reset, so a caller can read a whole structure and test ok() once at the end. The bytes
 * carry no field names, so methods of the same name in the two classes must agree on field order
 * and widths, and a change to one needs the same change in the other.
 */
#include "platform/net_protocol/room_protocol.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace engine::room {

static_assert(std::endian::native == std::endian::little, "the codec writes host order");

namespace {
constexpr float kRotationScale = 32767.f * 1.41421356f;  // components of the smallest three
int16_t QuantiseComponent(float c) {
  float v = std::round(c * kRotationScale);
  return static_cast<int16_t>(std::clamp(v, -32767.f, 32767.f));
}
// Rounds to the nearest unit, so 1.23456 m becomes 12346. NaN and infinities become 0 first,
// because clamp would let a NaN through and converting that to an integer is undefined.
int32_t QuantisePosition(float m) {
  double v = std::round(static_cast<double>(m) * kPositionUnitsPerMetre);
  if (!std::isfinite(v)) v = 0;
  return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}
}  // namespace

void Writer::Raw(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
}

void Writer::Str(std::string_view s) {
  // Cutting at 65535 bytes keeps the length prefix equal to the number of bytes that follow.
  size_t n = std::min<size_t>(s.size(), 0xFFFF);
  U16(static_cast<uint16_t>(n));
  Raw(s.data(), n);
}

void Writer::Value(const PropertyValue& v) {
  // The tag is the variant index plus one, so the order of the alternatives in PropertyValue is
  // part of the wire format; Reader::Value spells out the same tags.
  U8(static_cast<uint8_t>(v.index() + 1));
  switch (v.index()) {
    case 0: I32(std::get<int32_t>(v)); break;
    case 1: F32(std::get<float>(v)); break;
    case 2: Str(std::get<std::string>(v)); break;
    default: U8(std::get<bool>(v) ? 1 : 0); break;
  }
}

void Writer::Pose(const NetPose& p) {
  I32(QuantisePosition(p.px));
  I32(QuantisePosition(p.py));
  I32(QuantisePosition(p.pz));
  float q[4] = {p.qx, p.qy, p.qz, p.qw};
  float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // A zero, tiny or non-finite quaternion is sent as the identity. The negated comparison also
  // catches a NaN length, and len becomes 1 for the division below.
  if (!(len > 1e-6f) || !std::isfinite(len)) {
    q[0] = q[1] = q[2] = 0;
    q[3] = len = 1;
  }
  int largest = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(q[i]) > std::fabs(q[largest])) largest = i;
  // q and -q are the same rotation, so flipping the signs to make the largest component positive
  // lets Reader::Pose take the positive root without a sign on the wire.
  float sign = q[largest] < 0 ? -1.f : 1.f;
  U8(static_cast<uint8_t>(largest));
  for (int i = 0; i < 4; ++i)
    if (i != largest) U16(static_cast<uint16_t>(QuantiseComponent(sign * q[i] / len)));
}

void Writer::Slot(const SlotState& s) {
  I32(s.owner);
  U8(s.lock ? 1 : 0);
  U8(s.hasPose ? 1 : 0);
  if (s.hasPose) Pose(s.pose);
  U16(static_cast<uint16_t>(s.properties.size()));
  for (auto& [id, v] : s.properties) {
    U16(id);
    Value(v);
  }
}

void Writer::Object(const ObjectState& o) {
  U32(o.id);
  Str(o.templateName);
  Str(o.sceneKey);
  I32(o.creator);
  U8(o.flags);
  U16(static_cast<uint16_t>(o.slots.size()));
  for (auto& s : o.slots) Slot(s);
}

// The subtraction cannot wrap, because pos_ only advances after this check and so never passes the
// end. After a failure even Need(0) is false.
bool Reader::Need(size_t n) {
  if (!ok_ || bytes_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t Reader::U8() {
  if (!Need(1)) return 0;
  return bytes_[pos_++];
}

uint16_t Reader::U16() {
  if (!Need(2)) return 0;
  uint16_t v;
  std::memcpy(&v, bytes_.data() + pos_, 2);
  pos_ += 2;
  return v;
}

uint32_t Reader::U32() {
  if (!Need(4)) return 0;
  uint32_t v;
  std::memcpy(&v, bytes_.data() + pos_, 4);
  pos_ += 4;
  return v;
}

float Reader::F32() {
  uint32_t u = U32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

std::string Reader::Str(size_t maxBytes) {
  uint16_t n = U16();
  // Failing before Need means that a string above its bound is never copied.
  if (n > maxBytes) ok_ = false;
  if (!Need(n)) return {};
  std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
  pos_ += n;
  return s;
}

PropertyValue Reader::Value() {
  switch (U8()) {
    case 1: return I32();
    case 2: return F32();
    case 3: return Str(kMaxStringPropertyBytes);
    case 4: {
      uint8_t b = U8();
      if (b > 1) ok_ = false;
      return b == 1;
    }
    default: ok_ = false; return int32_t{0};
  }
}

NetPose Reader::Pose() {
  NetPose p;
  p.px = static_cast<float>(I32()) / kPositionUnitsPerMetre;
  p.py = static_cast<float>(I32()) / kPositionUnitsPerMetre;
  p.pz = static_cast<float>(I32()) / kPositionUnitsPerMetre;
  uint8_t largest = U8();
  // The value indexes q below, so it must be checked first.
  if (largest > 3) {
    ok_ = false;
    return {};
  }
  float q[4];
  float sum = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    q[i] = static_cast<float>(static_cast<int16_t>(U16())) / kRotationScale;
    sum += q[i] * q[i];
  }
  // Rebuilds the omitted component from the unit length: three components of 0.5 sum to 0.75 and
  // give 0.5. The max avoids the root of a negative number when the received components sum to
  // more than 1.
  q[largest] = std::sqrt(std::max(0.f, 1.f - sum));
  p.qx = q[0];
  p.qy = q[1];
  p.qz = q[2];
  p.qw = q[3];
  return p;
}

SlotState Reader::Slot() {
  SlotState s;
  s.owner = I32();
  s.lock = U8() != 0;
  s.hasPose = U8() != 0;
  if (s.hasPose) s.pose = Pose();
  uint16_t n = U16();
  if (n > kMaxPropertiesPerSlot) ok_ = false;
  // Testing ok_ stops at the first bad property and skips the loop for an excessive count. A
  // repeated id replaces the earlier value.
  for (uint16_t i = 0; i < n && ok_; ++i) {
    uint16_t id = U16();
    s.properties[id] = Value();
  }
  return s;
}

ObjectState Reader::Object() {
  ObjectState o;
  o.id = U32();
  o.templateName = Str(kMaxTemplateNameBytes);
  o.sceneKey = Str(kMaxSceneKeyBytes);
  o.creator = I32();
  o.flags = U8();
  uint16_t n = U16();
  if (n > kMaxSlotsPerObject) ok_ = false;
  for (uint16_t i = 0; i < n && ok_; ++i) o.slots.push_back(Slot());
  return o;
}

Writer Begin(MessageType type) {
  Writer w;
  w.U8(static_cast<uint8_t>(type));
  return w;
}

Writer BeginFrom(MessageType type, uint16_t sender) {
  Writer w = Begin(type);
  w.U16(sender);
  return w;
}

// Runs the pose through the real codec, so the result is what a receiver would decode; a position
// of 0.00004 m comes back as 0.
NetPose Quantised(const NetPose& p) {
  Writer w;
  w.Pose(p);
  Reader r(w.bytes());
  return r.Pose();
}

// Exact comparison: q and -q differ here until Quantised has given both the same sign.
bool operator==(const NetPose& a, const NetPose& b) {
  return a.px == b.px && a.py == b.py && a.pz == b.pz && a.qx == b.qx && a.qy == b.qy &&
         a.qz == b.qz && a.qw == b.qw;
}

}  // namespace engine::room
