/*
 * Turns received bytes into typed room messages and writes pose batches. A decoder reads the type
 * byte, ForType finds the matching message type in the body variant, and DecodeInto lets that
 * message visit its own fields through a FieldReader. Failures come back in the envelope's error
 * field, with the body assigned only after a complete decode. The two directions use separate
 * variants, so a type that is not in the receiver's variant is reported as unknown.
 */
#include "platform/net_protocol/room_messages.h"

namespace engine::room {

namespace {

// Visits a message's fields out of a Reader.
class FieldReader {
 public:
  explicit FieldReader(Reader& r) : r_(r) {}
  void U8(uint8_t& v) { v = r_.U8(); }
  void U16(uint16_t& v) { v = r_.U16(); }
  void U32(uint32_t& v) { v = r_.U32(); }
  void I32(int32_t& v) { v = r_.I32(); }
  void Bool(bool& v) {
    uint8_t b = r_.U8();
    // Only 0 and 1 are accepted; a byte of 2 fails the reader and leaves v false.
    if (b > 1) r_.Fail();
    v = b == 1;
  }
  void Str(std::string& s, size_t maxBytes) { s = r_.Str(maxBytes); }
  void Value(PropertyValue& v) { v = r_.Value(); }
  void Object(ObjectState& o) { o = r_.Object(); }
  void Poses(std::vector<PoseEntry>& poses) {
    uint8_t n = r_.U8();
    // Checked before the resize, so an excessive count allocates nothing. The flag lets DecodeInto
    // tell this case from other bad input.
    if (n > kMaxPosesPerBatch) {
      oversized = true;
      r_.Fail();
      return;
    }
    poses.resize(n);
    for (PoseEntry& e : poses) {
      e.object = r_.U32();
      e.slot = r_.U16();
      e.pose = r_.Pose();
      if (!r_.ok()) return;
    }
  }
  bool oversized = false;

 private:
  Reader& r_;
};

template <class M, class Envelope>
void DecodeInto(Reader& r, Envelope& out) {
  M m;
  FieldReader fr(r);
  m.Fields(fr);
  // Oversized is tested first because that path also fails the reader. Bytes left over after the
  // last field make a message malformed.
  if (fr.oversized)
    out.error = DecodeError::Oversized;
  else if (!r.atEnd())
    out.error = DecodeError::Malformed;
  else
    out.body = std::move(m);
}

// Calls f.template operator()<M>() for the message type M of `type`; false when there is none.
template <class Variant, class F, size_t I = 0>
bool ForType(MessageType type, F&& f) {
  // Past the last alternative the recursion ends, and the false becomes UnknownType in the
  // decoders.
  if constexpr (I == std::variant_size_v<Variant>) {
    return false;
  } else {
    using M = std::variant_alternative_t<I, Variant>;
    if (M::kType == type) {
      f.template operator()<M>();
      return true;
    }
    return ForType<Variant, F, I + 1>(type, std::forward<F>(f));
  }
}

}  // namespace

void FieldWriter::Poses(const std::vector<PoseEntry>& poses) {
  // The count and the loop share one limit, so the count matches the entries written; poses beyond
  // it are left out.
  w_.U8(static_cast<uint8_t>(std::min(poses.size(), kMaxPosesPerBatch)));
  for (size_t i = 0; i < poses.size() && i < kMaxPosesPerBatch; ++i) {
    w_.U32(poses[i].object);
    w_.U16(poses[i].slot);
    w_.Pose(poses[i].pose);
  }
}

ClientMessage DecodeClientMessage(std::span<const uint8_t> bytes) {
  ClientMessage out;
  Reader r(bytes);
  out.type = static_cast<MessageType>(r.U8());
  if (!r.ok()) {
    out.error = DecodeError::Malformed;
    return out;
  }
  // Join has no sender field, so its own fields follow the type directly. Every other type carries
  // the sender's number first.
  if (out.type != MessageType::Join) {
    out.sender = r.U16();
    if (!r.ok()) {
      out.error = DecodeError::Malformed;
      return out;
    }
  }
  if (!ForType<ClientBody>(out.type, [&]<class M>() { DecodeInto<M>(r, out); }))
    out.error = DecodeError::UnknownType;
  return out;
}

ServerMessage DecodeServerMessage(std::span<const uint8_t> bytes) {
  ServerMessage out;
  Reader r(bytes);
  out.type = static_cast<MessageType>(r.U8());
  if (!r.ok()) {
    out.error = DecodeError::Malformed;
    return out;
  }
  if (!ForType<ServerBody>(out.type, [&]<class M>() { DecodeInto<M>(r, out); }))
    out.error = DecodeError::UnknownType;
  return out;
}

}  // namespace engine::room
