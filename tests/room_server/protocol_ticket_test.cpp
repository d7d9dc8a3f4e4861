// The room protocol's codec and room tickets.
#include "platform/net_protocol/room_protocol.h"
#include "platform/net_protocol/room_ticket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using namespace engine::room;

// Each slot exercises a different part of the encoding: the first has only an owner, the second a
// lock and one property of each of four types, the third a pose turned 90 degrees about y. Two
// calls give equal objects, so a test can compare against a second copy.
ObjectState SampleObject() {
  ObjectState o;
  o.id = InstanceIdBase(3) | 42;
  o.templateName = "PuzzlePieceSynchronizer";
  o.creator = 3;
  o.flags = kOwnedByCreator | kDestroyWhenOwnerLeaves;
  o.slots.resize(3);
  o.slots[0].owner = 3;
  o.slots[1].properties = {{1, int32_t{-7}}, {2, 2.5f}, {3, std::string("cut-12")}, {4, true}};
  o.slots[1].lock = true;
  o.slots[2].hasPose = true;
  o.slots[2].pose = NetPose{1.25f, -0.5f, 100.f, 0.f, 0.70710678f, 0.f, 0.70710678f};
  return o;
}

TEST(RoomProtocol, ObjectsRoundTrip) {
  Writer w;
  w.Object(SampleObject());
  Reader r(w.bytes());
  ObjectState back = r.Object();
  // Reaching the end shows that the reader consumed exactly what the writer produced; a leftover
  // byte would mean the two disagree about the layout.
  ASSERT_TRUE(r.atEnd());
  ObjectState o = SampleObject();
  EXPECT_EQ(back.id, o.id);
  EXPECT_EQ(back.templateName, o.templateName);
  EXPECT_EQ(back.flags, o.flags);
  ASSERT_EQ(back.slots.size(), 3u);
  EXPECT_EQ(back.slots[0].owner, 3);
  EXPECT_EQ(back.slots[1].properties, o.slots[1].properties);
  EXPECT_TRUE(back.slots[1].lock);
  // Poses lose precision when written, so the value read back is compared with the quantised
  // original.
  EXPECT_EQ(back.slots[2].pose, Quantised(o.slots[2].pose));
}

TEST(RoomProtocol, EveryTruncationFailsWithoutOverread) {
  Writer w;
  w.Object(SampleObject());
  const auto& bytes = w.bytes();
  for (size_t n = 0; n < bytes.size(); ++n) {
    // The prefix is copied into a buffer of its own. A read past n then leaves that buffer, where
    // a memory checker can see it, instead of landing on the remaining bytes of the full message.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    Reader r(cut);
    r.Object();
    EXPECT_FALSE(r.ok()) << "prefix of " << n << " bytes";
  }
}

TEST(RoomProtocol, ReadersEnforceBounds) {
  {  // a string longer than its bound
    Writer w;
    // The writer accepts values above the limits, which lets these cases build them; refusing them
    // is the reader's job.
    w.Str(std::string(kMaxTemplateNameBytes + 1, 'a'));
    Reader r(w.bytes());
    r.Str(kMaxTemplateNameBytes);
    EXPECT_FALSE(r.ok());
  }
  {  // too many slots
    Writer w;
    ObjectState o;
    o.slots.resize(kMaxSlotsPerObject + 1);
    w.Object(o);
    Reader r(w.bytes());
    r.Object();
    EXPECT_FALSE(r.ok());
  }
  {  // an unknown value tag and a bool that is neither 0 nor 1
    // The first byte is the value's tag. 9 is no known tag, and 4 is a bool whose value byte is 2
    // here.
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{9, 0, 0, 0, 0},
                                       std::vector<uint8_t>{4, 2}}) {
      Reader r(bytes);
      r.Value();
      EXPECT_FALSE(r.ok());
    }
  }
}

TEST(RoomProtocol, PosesAreQuantisedWithinTolerance) {
  struct Case {
    NetPose pose;
  };
  const float s = std::sqrt(0.5f);
  std::vector<NetPose> cases = {
      {0, 0, 0, 0, 0, 0, 1},
      {-3.14159f, 1.7f, 250.f, 0, 0, 0, -1},  // negative largest component
      {0.00004f, -0.00006f, 0.5f, s, 0, 0, s},
      {1, 2, 3, 0.5f, -0.5f, 0.5f, -0.5f},
      {1, 2, 3, 0.1f, 0.2f, 0.3f, 0.927362f},
      {0, 0, 0, 0, 0, 0, 0},  // degenerate rotation becomes the identity
  };
  for (const NetPose& p : cases) {
    NetPose q = Quantised(p);
    // Rounding to the nearest unit errs by at most half a unit, and the small extra allows for
    // float arithmetic.
    EXPECT_NEAR(q.px, p.px, 0.5f / kPositionUnitsPerMetre + 1e-5f);
    EXPECT_NEAR(q.py, p.py, 0.5f / kPositionUnitsPerMetre + 1e-5f);
    // The allowance is wider for z because one case uses 250, where neighbouring floats are
    // already about 1.5e-5 apart.
    EXPECT_NEAR(q.pz, p.pz, 0.5f / kPositionUnitsPerMetre + 2e-5f);
    float len = std::sqrt(p.qx * p.qx + p.qy * p.qy + p.qz * p.qz + p.qw * p.qw);
    // Dividing by the length allows for inputs that are not exactly unit length. For the zero
    // rotation there is nothing to divide by, so qw itself is checked, which is 1 for the
    // identity.
    float dot = len > 0 ? std::fabs(q.qx * p.qx + q.qy * p.qy + q.qz * p.qz + q.qw * p.qw) / len
                        : q.qw;
    // The dot product is the cosine of half the angle between the rotations: acos(0.99999) is
    // about 0.256 degrees, so the limit is about 0.51.
    EXPECT_GT(dot, 0.99999f);  // same rotation (q and -q alike), within ~0.5 degrees
    EXPECT_NEAR(q.qx * q.qx + q.qy * q.qy + q.qz * q.qz + q.qw * q.qw, 1.f, 1e-4f);
  }
}

TEST(RoomTicket, SignedTicketsCheckAndForgeriesFail) {
  const std::string secret = "s3cret";
  std::string t = SignRoomTicket(secret, "room.with.dots", 2000);
  std::string name;
  // The expiry second itself is already too late: a ticket for 2000 is valid at 1999 and expired
  // at 2000.
  EXPECT_EQ(CheckRoomTicket(secret, t, 1999, &name), TicketCheck::Valid);
  EXPECT_EQ(name, "room.with.dots");

  // Changes exactly one character, including when it is already an a. Both replacements are hex
  // digits, so a changed signature still has the right shape and fails only the signature check.
  auto tamper = [&](size_t at) {
    std::string x = t;
    x[at] = x[at] == 'a' ? 'b' : 'a';
    return x;
  };
  // The forged and malformed cases use time 10, long before expiry, so expiry cannot be why they
  // fail. The last 65 characters of a ticket are a dot and a 64-character signature, so one case
  // joins an old signature to a later expiry of 3000. Cutting off one character leaves 63, which
  // is malformed rather than badly signed.
  struct Case {
    std::string id;
    int64_t now;
    TicketCheck expected;
  } cases[] = {
      {t, 2000, TicketCheck::Expired},
      {tamper(0), 10, TicketCheck::BadSignature},          // another room
      {"room.with.dots.3000" + t.substr(t.size() - 65), 10, TicketCheck::BadSignature},
      {tamper(t.size() - 1), 10, TicketCheck::BadSignature},
      {SignRoomTicket("other", "room.with.dots", 2000), 10, TicketCheck::BadSignature},
      {"plain-room", 10, TicketCheck::Malformed},
      {"room.12x.abc", 10, TicketCheck::Malformed},
      {t.substr(0, t.size() - 1), 10, TicketCheck::Malformed},
      {"." + std::to_string(2000) + t.substr(t.size() - 65), 10, TicketCheck::Malformed},
  };
  // The caller may pass null when it does not need the room name.
  for (const Case& c : cases) EXPECT_EQ(CheckRoomTicket(secret, c.id, c.now, nullptr), c.expected) << c.id;
  EXPECT_THROW(SignRoomTicket("", "r", 1), std::invalid_argument);
}

TEST(RoomTicket, SecretFileIsTrimmedAndMustNotBeEmpty) {
  auto dir = std::filesystem::temp_directory_path() / ("gd-ticket-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "secret";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line reads it.
  std::ofstream(file) << "  abc123\n";
  EXPECT_EQ(ReadTicketSecretFile(file), "abc123");
  std::ofstream(file) << " \n";
  // A file holding only whitespace is an error like a missing one, so a ticket secret can never
  // silently come out empty.
  EXPECT_THROW(ReadTicketSecretFile(file), std::runtime_error);
  EXPECT_THROW(ReadTicketSecretFile(dir / "missing"), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
