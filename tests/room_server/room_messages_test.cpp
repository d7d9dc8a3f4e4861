// The typed room messages and their one codec: every message reads back as written, and every
// damaged form of it is refused without reading past its end.
#include "platform/net_protocol/room_messages.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::room;

// Encodes one sample of the messages of both directions, decodes it and encodes it again,
// comparing bytes rather than fields. The sample builders feed EveryMessage, whose rows go through
// RoundTrip in both tests: once whole, then cut short or lengthened. RoundTrip returns no value
// when decoding fails, which is what the damage test expects. A few hand-damaged messages at the
// end check which error is reported.
ObjectState SampleObject() {
  ObjectState o;
  o.id = InstanceIdBase(2) | 7;
  o.templateName = "PuzzlePieceSynchronizer";
  o.creator = 2;
  o.flags = kDestroyWhenOwnerLeaves;
  o.slots.resize(3);
  o.slots[1].owner = 2;
  // One property of each kind, with a negative integer among them. Slot 0 keeps its defaults and
  // slot 2 has a pose but no properties, so differently filled slots are encoded side by side.
  o.slots[1].properties = {{1, int32_t{12}}, {2, int32_t{-1}}, {3, std::string("x")}, {4, true}, {5, 0.5f}};
  o.slots[2].hasPose = true;
  o.slots[2].pose = Quantised({1, 2, 3, 0, 0.7071068f, 0, 0.7071068f});
  return o;
}

// Poses with ids from 1 to n and differing x: three give ids 1, 2, 3 at about 0, 0.1 and 0.2.
std::vector<PoseEntry> SamplePoses(size_t n) {
  std::vector<PoseEntry> v;
  for (size_t i = 0; i < n; ++i) v.push_back({static_cast<uint32_t>(i + 1), 2, Quantised({0.1f * i, 1, -2})});
  return v;
}

struct Encoded {
  const char* name;
  // Picks the decoder in RoundTrip, since each side reads only the other's messages.
  bool fromClient;
  std::vector<uint8_t> bytes;
};

// Both tests loop over this table, so a message type without a row here gets neither check.
// PropertyRefused has two rows because its value is optional.
std::vector<Encoded> EveryMessage() {
  return {
      {"Join", true, Encode(msg::Join{kProtocolVersion, "room-1", "00112233445566778899aabbccddeeff", "0123456789abcdef0123456789abcdef"})},
      {"Leave", true, EncodeFrom(3, msg::Leave{})},
      {"ClaimSceneObject", true, EncodeFrom(3, msg::ClaimSceneObject{"LocationModel", 2})},
      {"CreateObject", true, EncodeFrom(3, msg::CreateObject{SampleObject()})},
      {"DestroyObject", true, EncodeFrom(3, msg::DestroyObject{42})},
      {"SetProperty", true, EncodeFrom(3, msg::SetProperty{42, 1, 2, std::string("cut-7")})},
      {"RequestOwnership", true, EncodeFrom(3, msg::RequestOwnership{42, 1, -1})},
      {"ClearOwnership", true, EncodeFrom(3, msg::ClearOwnership{42, 1})},
      {"SetLock", true, EncodeFrom(3, msg::SetLock{42, 1, true})},
      {"PoseBatch", true, EncodeFrom(3, msg::PoseBatch{9, SamplePoses(3)})},
      {"JoinAccepted", false, Encode(msg::JoinAccepted{3, "token", true, true})},
      {"JoinRefused", false, Encode(msg::JoinRefused{2, "room ticket refused"})},
      {"ObjectCreated", false, Encode(msg::ObjectCreated{SampleObject()})},
      {"SnapshotDone", false, Encode(msg::SnapshotDone{})},
      {"ObjectDestroyed", false, Encode(msg::ObjectDestroyed{42})},
      {"PropertyChanged", false, Encode(msg::PropertyChanged{42, 1, 2, 1.25f})},
      {"OwnerChanged", false, Encode(msg::OwnerChanged{42, 1, 3, false})},
      {"OwnershipRefused", false, Encode(msg::OwnershipRefused{42, 1, 0, true})},
      {"SceneObjectClaimed", false, Encode(msg::SceneObjectClaimed{"LocationModel", 1, true})},
      {"PoseRelay", false, Encode(msg::PoseRelay{3, 9, SamplePoses(64)})},
      {"JoinRedirect", false, Encode(msg::JoinRedirect{7001})},
      {"PropertyRefused with value", false, Encode(msg::PropertyRefused{42, 1, 2, true, int32_t{5}})},
      {"PropertyRefused without", false, Encode(msg::PropertyRefused{42, 1, 2, false, {}})},
  };
}

// Decodes and writes the body again: the same bytes come out when nothing was lost.
std::optional<std::vector<uint8_t>> RoundTrip(const Encoded& e, std::span<const uint8_t> bytes) {
  if (e.fromClient) {
    ClientMessage m = DecodeClientMessage(bytes);
    if (!m.ok()) return std::nullopt;
    return std::visit(
        [&](const auto& body) {
          using M = std::decay_t<decltype(body)>;
          // Join is written without a sender; the other client messages get back the sender that
          // was decoded, so a lost or altered one would show up as different bytes.
          return M::kType == MessageType::Join ? Encode(body) : EncodeFrom(m.sender, body);
        },
        m.body);
  }
  ServerMessage m = DecodeServerMessage(bytes);
  if (!m.ok()) return std::nullopt;
  return std::visit([](const auto& body) { return Encode(body); }, m.body);
}

TEST(RoomMessages, EveryMessageReadsBackAsWritten) {
  for (const Encoded& e : EveryMessage()) {
    SCOPED_TRACE(e.name);
    auto again = RoundTrip(e, e.bytes);
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, e.bytes);
  }
}

TEST(RoomMessages, DamagedMessagesAreRefused) {
  for (const Encoded& e : EveryMessage()) {
    SCOPED_TRACE(e.name);
    // Every proper prefix is tried, from no bytes at all to one byte short.
    for (size_t n = 0; n < e.bytes.size(); ++n)
      EXPECT_FALSE(RoundTrip(e, std::span(e.bytes).first(n))) << "cut to " << n << " bytes";
    std::vector<uint8_t> longer = e.bytes;
    // Even a harmless zero after a complete message must make decoding fail.
    longer.push_back(0);
    EXPECT_FALSE(RoundTrip(e, longer)) << "a trailing byte";
  }
  // The other side's messages and unknown types are not read.
  EXPECT_EQ(DecodeClientMessage(Encode(msg::ObjectDestroyed{42})).error, DecodeError::UnknownType);
  EXPECT_EQ(DecodeServerMessage(EncodeFrom(0, msg::Leave{})).error, DecodeError::UnknownType);
  // A pose count above the bound is oversized, whatever follows.
  std::vector<uint8_t> batch = EncodeFrom(0, msg::PoseBatch{1, {}});
  // The batch is empty, so its last byte is the pose count. Raising it past the bound with no
  // poses behind it must report the count, not the missing data.
  batch.back() = kMaxPosesPerBatch + 1;
  EXPECT_EQ(DecodeClientMessage(batch).error, DecodeError::Oversized);
  // A bool is 0 or 1.
  std::vector<uint8_t> lock = EncodeFrom(0, msg::SetLock{1, 0, true});
  // The lock flag is the message's last byte, so this changes nothing else.
  lock.back() = 2;
  EXPECT_EQ(DecodeClientMessage(lock).error, DecodeError::Malformed);
}

}  // namespace
