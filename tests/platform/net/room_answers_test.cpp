// What the room answers: every ownership request and every refused property set gets an answer,
// unanswered requests are asked again, a new object's first values travel with its creation, and
// a seat's player comes back after its room ticket has expired.
#include "platform/net/net_test_world.h"

#include "platform/net_protocol/room_messages.h"
#include "platform/net_protocol/room_ticket.h"
#include "support/lossy_transport.h"

#include <gtest/gtest.h>

namespace {

using namespace nettest;
using engine::room::InProcessRoomServer;
using gildrave::testing::LossyTransport;
namespace room = engine::room;

class RoomAnswers : public ::testing::Test {
 protected:
  // The room argument is whatever Connect takes, so the ticket tests pass a signed ticket here.
  // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  Client Join(InProcessRoomServer& server, const std::string& room = "room-1",
              LossyTransport::Filter filter = nullptr) {
    RoomClientSettings s;
    s.transport = server.TransportFactory();
    if (filter) s.transport = LossyTransport::Wrap(s.transport, filter);
    Client c = MakeClient(s);
    c.client->Connect(room);
    EXPECT_TRUE(StepAllUntil({&c}, [&] { return c.client->connected(); }));
    // Time for the claim on the Location scene object to be answered, so that tests find
    // location->model() set.
    StepAll({&c}, 2);
    return c;
  }
  static bool IsType(const std::vector<uint8_t>& bytes, room::MessageType t) {
    return !bytes.empty() && bytes[0] == static_cast<uint8_t>(t);
  }
};

TEST_F(RoomAnswers, EveryOwnershipRequestEndsGrantedOrRefused) {
  struct Case {
    const char* what;
    room::RoomServerOptions options;
    bool loseFirstRequest;
    bool granted;
  };
  room::RoomServerOptions flooded;
  flooded.reliableRate = 0.001;  // the bucket runs dry during the join and the claim
  flooded.reliableBurst = 1;
  const Case cases[] = {
      {"answered at once", {}, false, true},
      {"the request was lost: asked again", {}, true, true},
      {"refused by the rate limit", flooded, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessRoomServer server(c.options);
    // Declared before the client, whose transport keeps a filter that writes it by reference.
    bool lost = false;
    Client a = Join(server, "room-1", [&](bool out, uint8_t, const std::vector<uint8_t>& b) {
      // Returning true drops the message. Only the first outgoing ownership request is swallowed;
      // the assignment below both notes it and returns true, so the repeated request gets through.
      if (!c.loseFirstRequest || lost || !out || !IsType(b, room::MessageType::RequestOwnership)) return false;
      return lost = true;
    });
    LocationModel* m = a.location->model();
    ASSERT_TRUE(m);
    m->RequestOwnership();
    EXPECT_TRUE(m->ownershipRequestPending());
    // 270 frames are 3 s of world time, enough for a lost request to be sent again.
    EXPECT_TRUE(StepAllUntil({&a}, [&] { return !m->ownershipRequestPending(); }, 90 * 3));
    EXPECT_EQ(m->isOwnedLocally(), c.granted);
    // Ties the outcome to its cause: the counter must stay at zero in the two granted cases.
    EXPECT_EQ(server.core().refused("rate_limited") > 0, !c.granted);
  }
}

TEST_F(RoomAnswers, ARefusedPropertySetReturnsTheSenderToTheRoomsValue) {
  InProcessRoomServer server;
  Client a = Join(server), b = Join(server);
  std::vector<Client*> ab{&a, &b};
  Node* piece = a.client->Instantiate("Piece");
  auto* pa = piece->GetComponent<PieceComponent>()->model();
  // Neither the request nor the write waits for an answer: both follow the creation before any
  // world is stepped.
  pa->RequestOwnership();
  pa->SetInt(PieceModel::PieceIndex, 5);
  ASSERT_TRUE(StepAllUntil(ab, [&] { return FindInstance(b, "Piece") && pa->isOwnedLocally(); }));
  StepAll(ab, 2);
  auto* pb = FindInstance(b, "Piece")->GetComponent<PieceComponent>()->model();
  // If b owned the piece, or nobody did, the writes below would be accepted and prove nothing.
  ASSERT_EQ(pb->ownerID(), 0);

  // The room has a value (5) / has none yet (the declared -1): either way b comes back to it.
  pb->SetInt(PieceModel::PieceIndex, 9);
  pb->SetInt(PieceModel::ParentIndex, 3);
  StepAll(ab, 3);
  EXPECT_EQ(pb->pieceIndex(), 5);
  EXPECT_EQ(pb->parentIndex(), -1);
  EXPECT_EQ(pa->pieceIndex(), 5);
  EXPECT_EQ(pa->parentIndex(), -1);
  // One refusal per write, although both concern the same object.
  EXPECT_EQ(server.core().refused("not_owner"), 2u);
}

TEST_F(RoomAnswers, ANewObjectsFirstValuesTravelWithItsCreation) {
  InProcessRoomServer server;
  Client a = Join(server), b = Join(server);
  std::vector<Client*> ab{&a, &b};
  std::vector<int> indexAtBinding;
  engine::Subscription bound = b.client->viewBound.Subscribe([&](RealtimeView& v) {
    // Records the index at the moment of binding: a value that came as a later change would still
    // read as the declared 0 here.
    if (auto* p = v.node().GetComponent<PieceComponent>()) indexAtBinding.push_back(p->model()->pieceIndex());
  });
  // No world is stepped inside the loop, so three creations, requests and writes pile up together,
  // and the values 10, 20 and 30 must stay with their own objects.
  for (int i = 1; i <= 3; ++i) {
    Node* n = a.client->Instantiate("Piece");
    auto* m = n->GetComponent<PieceComponent>()->model();
    m->RequestOwnership();
    m->SetInt(PieceModel::PieceIndex, i * 10);
  }
  ASSERT_TRUE(StepAllUntil(ab, [&] { return CountInstances(b, "Piece") == 3; }));
  StepAll(ab, 2);
  EXPECT_EQ(indexAtBinding, (std::vector<int>{10, 20, 30}));
  for (Node* n : b.hookNode->children()) {
    auto* comp = n->GetComponent<PieceComponent>();
    EXPECT_EQ(comp->received, 0) << "no later change: the index came with the object";
    EXPECT_EQ(comp->model()->ownerID(), 0) << "the queued ownership request went after the creation";
  }
}

TEST_F(RoomAnswers, ASeatsPlayerComesBackAfterItsTicketExpired) {
  int64_t unixNow = 1'000'000;
  room::RoomServerOptions o;
  o.ticketSecret = "shared-secret";
  // The server reads the variable through the reference, so adding to unixNow moves its clock
  // without waiting.
  o.unixNow = [&] { return unixNow; };
  InProcessRoomServer server(o);
  // Valid for 3600 s; the jump of 7200 s below puts the clock 3600 s past the expiry.
  const std::string ticket = room::SignRoomTicket("shared-secret", "room-t", unixNow + 3600);
  Client a = Join(server, ticket), b = Join(server, ticket);
  ASSERT_TRUE(a.client->connected());
  Node* piece = a.client->Instantiate("Piece", InstantiateOptions{true, false, true});
  StepAllUntil({&a, &b}, [&] { return FindInstance(b, "Piece"); });

  unixNow += 2 * 3600;  // the session has long expired
  ASSERT_TRUE(server.DropClient("room-t", 0));
  StepAll({&a, &b}, 2);
  ASSERT_FALSE(a.client->connected());
  // Connects with the same expired ticket: taking a seat back is not held to the expiry.
  a.client->Connect(ticket);
  ASSERT_TRUE(StepAllUntil({&a, &b}, [&] { return a.client->connected(); }));
  EXPECT_EQ(a.client->clientID(), 0);
  // The number 0 alone could also be a newly given seat; the log line shows that the old one was
  // resumed.
  EXPECT_EQ(a.log->Count("[RoomClient] Took seat 0 back in room room-t"), 1);
  EXPECT_TRUE(FindInstance(b, "Piece")) << "the seat kept its objects";
  (void)piece;

  // Newcomers are held to the expiry.
  Client c = MakeClient([&] {
    RoomClientSettings s;
    s.transport = server.TransportFactory();
    return s;
  }());
  // Connected by hand because Join expects the connection to succeed.
  c.client->Connect(ticket);
  StepAll({&c}, 3);
  EXPECT_FALSE(c.client->connected());
  // Exactly one, so the returning player's expired ticket was not counted as bad.
  EXPECT_EQ(server.core().refused("bad_ticket"), 1u);
}

// A player that drops comes back with the fresh ticket its game looked up (a new signature for
// the same room): that is still its room, so it presents its seat token and takes its seat back.
TEST_F(RoomAnswers, AFreshTicketForTheSameRoomTakesTheSeatBack) {
  int64_t unixNow = 1'000'000;
  room::RoomServerOptions o;
  o.ticketSecret = "shared-secret";
  o.unixNow = [&] { return unixNow; };
  InProcessRoomServer server(o);
  Client a = Join(server, room::SignRoomTicket("shared-secret", "room-t", unixNow + 60));
  Client b = Join(server, room::SignRoomTicket("shared-secret", "room-t", unixNow + 60));
  ASSERT_EQ(b.client->clientID(), 1);
  // 30 s into a 60 s ticket: the old one is still valid, and the new one ends 30 s later, so the
  // two tickets differ while the room is the same.
  unixNow += 30;
  ASSERT_TRUE(server.DropClient("room-t", 1));
  StepAll({&a, &b}, 2);
  ASSERT_FALSE(b.client->connected());
  b.client->Connect(room::SignRoomTicket("shared-secret", "room-t", unixNow + 60));
  ASSERT_TRUE(StepAllUntil({&a, &b}, [&] { return b.client->connected(); }));
  EXPECT_EQ(b.client->clientID(), 1);
  EXPECT_EQ(b.log->Count("[RoomClient] Took seat 1 back in room room-t"), 1);
  // Two seats, not three: the return opened no extra one.
  EXPECT_EQ(server.core().seatCount("room-t"), 2u);
}

}  // namespace
