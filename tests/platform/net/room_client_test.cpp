// Room client against an in-process room server: two and three worlds in one process.
#include "platform/net/net_test_world.h"

#include "platform/net_protocol/room_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace nettest;
using engine::room::InProcessRoomServer;

// GoogleTest builds a new fixture for each test, so every test starts with an empty server. The
// server is a member and the clients are locals of the test body, so the clients are destroyed
// first.
class Rooms : public ::testing::Test {
 protected:
  InProcessRoomServer server;
  RoomClientSettings settings() {
    RoomClientSettings s;
    s.transport = server.TransportFactory();
    return s;
  }
  Client Join(const std::string& room = "room-1", bool withLocation = true) {
    Client c = MakeClient(settings(), withLocation);
    c.client->Connect(room);
    EXPECT_TRUE(StepAllUntil({&c}, [&] { return c.client->connected(); }));
    StepAll({&c}, 2);  // scene claims answered
    return c;
  }
  uint64_t accepted() { return server.core().messagesAccepted(); }
};

TEST_F(Rooms, PropertiesReplicateAndOnlyRemoteChangesRaiseReceived) {
  Client a = Join();
  EXPECT_EQ(a.client->clientID(), 0);
  ASSERT_TRUE(a.location->model());
  EXPECT_TRUE(a.location->sawFresh);  // first in the room: seeds the location
  EXPECT_EQ(a.location->model()->puzzleId(), "menu");

  Client b = Join();
  Client c = Join();
  std::vector<Client*> all{&a, &b, &c};
  EXPECT_EQ(b.client->clientID(), 1);
  EXPECT_EQ(c.client->clientID(), 2);
  for (Client* x : {&b, &c}) {
    ASSERT_TRUE(x->location->model());
    EXPECT_FALSE(x->location->sawFresh);
    EXPECT_FALSE(x->location->model()->freshModel());
    EXPECT_EQ(x->location->model()->puzzleId(), "menu");
    // Exactly one replacement, from none to the room's model: a late client is not given a
    // temporary model first.
    ASSERT_EQ(x->location->replacements.size(), 1u);
    EXPECT_EQ(x->location->replacements[0].first, nullptr);
  }

  a.location->model()->SetPuzzleId("cut-7");
  ASSERT_TRUE(StepAllUntil(all, [&] {
    return b.location->model()->puzzleId() == "cut-7" && c.location->model()->puzzleId() == "cut-7";
  }));
  // A client's own write raises no received event on it; the other two hear of it once each.
  EXPECT_EQ(a.location->received, 0);
  EXPECT_EQ(b.location->received, 1);
  EXPECT_EQ(c.location->received, 1);

  // The same value again sends nothing.
  uint64_t before = accepted();
  // SetString is called directly because SetPuzzleId drops the result; false means the value was
  // unchanged, and the server's count confirms that no message went out.
  EXPECT_FALSE(a.location->model()->SetString(LocationModel::PuzzleId, "cut-7"));
  StepAll(all, 3);
  EXPECT_EQ(accepted(), before);
  EXPECT_EQ(b.location->received, 1);

  // Leaving replaces the model by none.
  b.client->Disconnect();
  // Read without a step in between: Disconnect takes the model away before it returns.
  EXPECT_EQ(b.location->model(), nullptr);
  EXPECT_EQ(b.location->replacements.back().second, nullptr);
  EXPECT_EQ(b.client->state(), RoomConnectionState::NotConnected);
}

TEST_F(Rooms, ConnectionStatesAndNotifications) {
  Client a = MakeClient(settings());
  // Goes through the Realtime component instead of a.client, to check that states, client number
  // and events are passed on by it.
  auto* rt = a.world->CreateNode("Realtime")->AddComponent<Realtime>();
  int started = 0, ended = 0;
  engine::Subscription onStarted = rt->didConnectToRoom.Subscribe([&](Realtime&) { ++started; });
  engine::Subscription onEnded = rt->didDisconnectFromRoom.Subscribe([&](Realtime&) { ++ended; });
  EXPECT_EQ(rt->clientID(), -1);
  rt->Connect("room-1");
  EXPECT_TRUE(rt->connecting());
  ASSERT_TRUE(StepAllUntil({&a}, [&] { return rt->connected(); }));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(rt->clientID(), 0);
  rt->Disconnect();
  // No step has run since Disconnect, so the event is raised inside that call.
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(rt->state(), RoomConnectionState::NotConnected);
  StepAll({&a}, 2);
  EXPECT_EQ(server.core().roomCount(), 0u);  // dropped when empty
}

// Each world's clock starts with the world: one that has run longer than the join timeout
// before it connects still joins, and so does one whose clock is far behind the room's.
TEST_F(Rooms, WorldsWhoseClocksDifferFromTheServersJoin) {
  Client late = MakeClient(settings());
  // 2700 frames put this world's clock at 30 s before it connects; a join timer that counted from
  // the world's start would already have run out.
  StepAll({&late}, 90 * 30);
  late.client->Connect("room-1");
  ASSERT_TRUE(StepAllUntil({&late}, [&] { return late.client->connected(); }));
  Client fresh = MakeClient(settings());
  fresh.client->Connect("room-1");
  ASSERT_TRUE(StepAllUntil({&late, &fresh}, [&] { return fresh.client->connected(); }));
  // Two more seconds catch a client that joins and is then dropped because its clock disagrees
  // with the room's.
  StepAll({&late, &fresh}, 90 * 2);
  EXPECT_TRUE(late.client->connected());
  EXPECT_TRUE(fresh.client->connected());
}

TEST_F(Rooms, RacingOwnershipRequestsHaveExactlyOneWinner) {
  Client a = Join(), b = Join(), c = Join();
  std::vector<Client*> all{&a, &b, &c};
  // All three ask before any world is stepped, so each request is made while its sender still sees
  // an unowned model.
  for (Client* x : all) x->location->model()->RequestOwnership();
  ASSERT_TRUE(StepAllUntil(all, [&] {
    for (Client* x : all)
      if (x->location->model()->ownershipRequestPending()) return false;
    return true;
  }));
  StepAll(all, 2);
  int winners = 0;
  for (Client* x : all) winners += x->location->model()->isOwnedLocally() ? 1 : 0;
  EXPECT_EQ(winners, 1);
  int owner = a.location->model()->ownerID();
  EXPECT_GE(owner, 0);
  for (Client* x : all) EXPECT_EQ(x->location->model()->ownerID(), owner);
  // Three requests less one winner; the refusals are counted rather than silently dropped.
  EXPECT_EQ(server.core().ownershipRefused(), 2u);
}

TEST_F(Rooms, LockedModelRefusesTakeoverUntilUnlocked) {
  Client a = Join(), b = Join();
  std::vector<Client*> all{&a, &b};
  // A guest's own object (the host's objects cannot be locked at all).
  Node* na = b.client->Instantiate("Piece", InstantiateOptions{true, false, false});
  ASSERT_TRUE(StepAllUntil(all, [&] { return FindInstance(a, "Piece") != nullptr; }));
  // mb is the owner's copy in b's world, ma the host's copy of the same model in a's world.
  PieceModel* mb = na->GetComponent<PieceComponent>()->model();
  PieceModel* ma = FindInstance(a, "Piece")->GetComponent<PieceComponent>()->model();
  // Owned by client 1 without any request: the ownership came with the creation.
  ASSERT_EQ(ma->ownerID(), 1);
  mb->SetPreventOwnershipTakeover(true);
  // The lock must have reached the room before a asks, or the request could win.
  ASSERT_TRUE(StepAllUntil(all, [&] { return ma->preventOwnershipTakeover(); }));

  ma->RequestOwnership();
  // Pending ends with a refusal as well as with a grant, so ownership is checked separately.
  ASSERT_TRUE(StepAllUntil(all, [&] { return !ma->ownershipRequestPending(); }));
  StepAll(all, 2);
  EXPECT_TRUE(mb->isOwnedLocally());
  EXPECT_FALSE(ma->isOwnedLocally());
  // Writes of a non-owner are refused and the room's value is put back.
  ma->SetInt(PieceModel::PieceIndex, 99);
  StepAll(all, 3);
  EXPECT_EQ(ma->pieceIndex(), 0);
  EXPECT_EQ(mb->pieceIndex(), 0);
  EXPECT_EQ(server.core().refused("not_owner"), 1u);

  mb->SetPreventOwnershipTakeover(false);
  ASSERT_TRUE(StepAllUntil(all, [&] { return !ma->preventOwnershipTakeover(); }));
  ma->RequestOwnership();
  // Unlocked, the piece can be taken from an owner that does nothing to give it up.
  ASSERT_TRUE(StepAllUntil(all, [&] { return ma->isOwnedLocally() && mb->ownerID() == 0; }));
  ma->ClearOwnership();
  ASSERT_TRUE(StepAllUntil(all, [&] { return ma->isUnowned() && mb->isUnowned(); }));
}

TEST_F(Rooms, ForgedMessagesAreRefusedAndCounted) {
  Client a = Join(), b = Join();
  std::vector<Client*> ab{&a, &b};
  LocationModel* ma = a.location->model();
  // Client 0 must own both the location and the piece's transform, or a write by another client
  // would not be refused for lack of ownership.
  ma->RequestOwnership();
  Node* piece = a.client->Instantiate("Piece");
  piece->GetComponent<RealtimeTransform>()->RequestOwnership();
  ASSERT_TRUE(StepAllUntil(ab, [&] { return ma->isOwnedLocally() && FindInstance(b, "Piece"); }));
  uint32_t location = a.location->realtimeView()->objectId();
  uint32_t pieceId = piece->GetComponent<RealtimeView>()->objectId();

  // b's client number is 1; a raw connection as client 2 forges messages.
  auto link = server.Connect();
  using namespace engine::room;
  {
    // The join is written by hand, so no RoomClient stands between the test and the wire. As the
    // third to join, this link becomes client 2.
    Writer w = Begin(MessageType::Join);
    w.U16(kProtocolVersion);
    w.Str("room-1");
    w.Str("");
    w.Str("");
    link->Send(kReliableChannel, w.bytes());
  }
  auto setLocation = [&](uint16_t sender, const std::string& value) {
    Writer w = BeginFrom(MessageType::SetProperty, sender);
    w.U32(location);
    w.U16(1);
    w.U16(LocationModel::PuzzleId);
    w.Value(value);
    link->Send(kReliableChannel, w.bytes());
  };
  // The first call names its true number 2, which does not own the location. The second names the
  // owner, so an ownership check alone would pass it; it is refused because the link belongs to
  // client 2.
  setLocation(2, "forged-by-non-owner");
  setLocation(0, "forged-as-client-0");
  {
    Writer w = BeginFrom(MessageType::SetProperty, 2);
    w.U32(location);
    w.U16(1);
    w.U16(2);
    w.Value(std::string(kMaxMessageBytes, 'x'));
    link->Send(kReliableChannel, w.bytes());
  }
  // The first byte is the message type, and 200 is none that the server knows.
  link->Send(kReliableChannel, {200, 2, 0});
  {
    // A pose for a transform owned by client 0, sent on the pose channel: the ownership rule has
    // to hold there too.
    Writer w = BeginFrom(MessageType::PoseBatch, 2);
    w.U16(1);
    w.U8(1);
    w.U32(pieceId);
    w.U16(2);
    w.Pose(NetPose{5, 5, 5});
    link->Send(kPoseChannel, w.bytes());
  }
  {
    Writer w = BeginFrom(MessageType::CreateObject, 2);
    ObjectState o;
    // Object numbers are split by client, and this one lies in client 0's range while the sender
    // is 2.
    o.id = InstanceIdBase(0) | 999;  // client 0's numbers
    o.templateName = "Piece";
    o.slots.resize(3);
    w.Object(o);
    link->Send(kReliableChannel, w.bytes());
  }
  {
    Writer w = BeginFrom(MessageType::RequestOwnership, 2);
    w.U32(location);
    w.U16(1);  // truncated: no expected owner
    link->Send(kReliableChannel, w.bytes());
  }
  StepAll(ab, 5);
  // The seven bad messages above give seven counts in all, each under one reason: 2 here, then 1
  // for each of the five below.
  EXPECT_EQ(server.core().refused("not_owner"), 2u);  // the property and the pose
  EXPECT_EQ(server.core().refused("wrong_sender"), 1u);
  EXPECT_EQ(server.core().refused("oversized"), 1u);
  EXPECT_EQ(server.core().refused("unknown_message"), 1u);
  EXPECT_EQ(server.core().refused("bad_object_id"), 1u);
  EXPECT_EQ(server.core().refused("malformed"), 1u);
  EXPECT_EQ(a.location->model()->puzzleId(), "menu");
  EXPECT_EQ(b.location->model()->puzzleId(), "menu");
  EXPECT_NEAR(FindInstance(b, "Piece")->localPosition().x, 0.f, 1e-6f);
  EXPECT_EQ(CountInstances(b, "Piece"), 1u);

  // Floods are cut off by the rate bound.
  for (int i = 0; i < 6000; ++i) setLocation(2, "x");
  EXPECT_GT(server.core().refused("rate_limited"), 0u);

  // A connection that never joins is closed after the join timeout.
  auto idle = server.Connect();
  // A message before the join is refused and does not count as joining, so the timeout still
  // applies to this link.
  idle->Send(kReliableChannel, BeginFrom(MessageType::SetProperty, 0).bytes());
  EXPECT_EQ(server.core().refused("not_joined"), 1u);
  auto idleClosed = [&] {
    for (auto& e : idle->Poll(server.now()))
      if (e.kind == LinkEvent::Disconnected) return true;
    return false;
  };
  double start = server.now();
  bool closed = false;
  // closed is latched: once the disconnection was seen, the link is not polled again. 1080 frames
  // give the server 12 s to close it.
  StepAllUntil(ab, [&] { return (closed = closed || idleClosed()); }, 90 * 12);
  EXPECT_TRUE(closed);
  EXPECT_GE(server.now() - start, 4.9);
  EXPECT_TRUE(link->open());  // the joined forger stays (its messages were only dropped)
}

TEST_F(Rooms, DestroyingAnotherClientsObjectIsUndone) {
  Client a = Join(), b = Join();
  std::vector<Client*> ab{&a, &b};
  Node* mine = a.client->Instantiate("Piece", InstantiateOptions{true, false, false});
  mine->GetComponent<PieceComponent>()->model()->SetInt(PieceModel::PieceIndex, 4);
  ASSERT_TRUE(StepAllUntil(ab, [&] { return FindInstance(b, "Piece"); }));
  StepAll(ab, 2);
  b.client->Destroy(FindInstance(b, "Piece"));
  StepAll(ab, 3);
  EXPECT_EQ(server.core().refused("not_owner"), 1u);
  // Looked up again rather than reusing the destroyed node. The object must come back with the
  // room's state: index 4, not the declared 0.
  Node* back = FindInstance(b, "Piece");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetComponent<PieceComponent>()->model()->pieceIndex(), 4);
  EXPECT_TRUE(FindInstance(a, "Piece"));
}

TEST_F(Rooms, OnlyNetworkedTemplatesAreCreatedForOthers) {
  Client a = Join();
  RoomClientSettings s = settings();
  s.networkedTemplates = {"Piece"};
  Client b = MakeClient(s);
  // Secret is known to b's world, so when b does not create it the cause is the list, not a
  // missing template.
  b.world->templates().Register("Secret", [](World& w, Node* parent) {
    Node* n = w.CreateNode("Secret", parent);
    n->AddComponent<RealtimeView>();
    return n;
  });
  a.world->templates().Register("Secret", [](World& w, Node* parent) {
    Node* n = w.CreateNode("Secret", parent);
    n->AddComponent<RealtimeView>();
    return n;
  });
  b.client->Connect("room-1");
  ASSERT_TRUE(StepAllUntil({&a, &b}, [&] { return b.client->connected(); }));
  // Secret goes first: once Piece has arrived, the absence of Secret is a refusal and not a delay.
  a.client->Instantiate("Secret");
  a.client->Instantiate("Piece");
  ASSERT_TRUE(StepAllUntil({&a, &b}, [&] { return FindInstance(b, "Piece"); }));
  EXPECT_FALSE(FindInstance(b, "Secret"));
  EXPECT_TRUE(b.log->Contains("Refused to create Secret"));
}

TEST_F(Rooms, StoppedServerRaisesDisconnection) {
  Client a = Join(), b = Join();
  a.client->Instantiate("Piece");
  StepAll({&a, &b}, 3);
  int ended = 0;
  engine::Subscription onEnded = b.client->disconnectedFromRoom.Subscribe([&] { ++ended; });
  server.Shutdown();
  StepAll({&a, &b}, 2);
  // One event for one loss; and below, the instance and the model are gone though no client
  // destroyed them.
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(b.client->connected());
  EXPECT_EQ(b.client->clientID(), -1);
  EXPECT_FALSE(FindInstance(b, "Piece"));
  EXPECT_EQ(b.location->model(), nullptr);
  // Connecting again fails cleanly while there is no server.
  b.client->Connect("room-1");
  StepAll({&b}, 2);
  EXPECT_EQ(b.client->state(), RoomConnectionState::NotConnected);
}

TEST_F(Rooms, EveryClientHasAnAvatarThatFollowsItsRig) {
  // The rig nodes are plain local nodes without a RealtimeView; the manager is given them as the
  // source its avatar follows. Called before Connect, so the manager is there when the client
  // joins.
  auto withAvatars = [&](Client& c) {
    Node* rig = c.world->CreateNode("Rig");
    auto* mgr = c.world->CreateNode("Avatars")->AddComponent<RealtimeAvatarManager>();
    mgr->localHead = c.world->CreateNode("CenterEye", rig);
    mgr->localLeftHand = c.world->CreateNode("LeftHandAnchor", rig);
    mgr->localRightHand = c.world->CreateNode("RightHandAnchor", rig);
    return mgr;
  };
  Client a = MakeClient(settings()), b = MakeClient(settings());
  auto* ma = withAvatars(a);
  auto* mb = withAvatars(b);
  a.client->Connect("room-1");
  b.client->Connect("room-1");
  std::vector<Client*> ab{&a, &b};
  ASSERT_TRUE(StepAllUntil(ab, [&] { return ma->avatars().size() == 2 && mb->avatars().size() == 2; }));
  ASSERT_TRUE(ma->localAvatar());
  EXPECT_EQ(ma->localAvatar()->ownerID(), a.client->clientID());
  EXPECT_TRUE(ma->localAvatar()->isOwnedLocally());
  RealtimeAvatar* aOnB = mb->avatars().at(a.client->clientID()).get();
  ASSERT_TRUE(aOnB);
  EXPECT_FALSE(aOnB->isOwnedLocally());

  // Moves only a's rig; b's copy can reach these values only through the room.
  ma->localHead->SetPosition(Vec3(0.f, 1.7f, 0.2f));
  ma->localRightHand->SetPosition(Vec3(0.3f, 1.1f, 0.4f));
  ASSERT_TRUE(StepAllUntil(ab, [&] {
    return std::abs(aOnB->head->position().y - 1.7f) < 1e-3f &&
           std::abs(aOnB->rightHand->position().x - 0.3f) < 1e-3f;
  }));

  // The voice component can go; the avatar goes on.
  auto* voice = ma->localAvatar()->node().GetComponent<RealtimeAvatarVoice>();
  ASSERT_TRUE(voice);
  a.world->Destroy(voice);
  // A different height than before, so the pose already on b cannot satisfy the wait.
  ma->localHead->SetPosition(Vec3(0.f, 1.6f, 0.2f));
  ASSERT_TRUE(StepAllUntil(ab, [&] { return std::abs(aOnB->head->position().y - 1.6f) < 1e-3f; }));
  EXPECT_FALSE(ma->localAvatar()->node().GetComponent<RealtimeAvatarVoice>());

  // Leaving takes the avatar away from the others.
  a.client->Disconnect();
  ASSERT_TRUE(StepAllUntil(ab, [&] { return mb->avatars().size() == 1; }));
  EXPECT_TRUE(mb->avatars().count(b.client->clientID()));
}

}  // namespace

namespace {

using namespace nettest;
using engine::room::InProcessRoomServer;

// Clients here have no Location, so the server's object count and the component search cover
// spawned pieces alone.
class SeatReuse : public ::testing::Test {
 protected:
  InProcessRoomServer server;
  Client Join() {
    RoomClientSettings s;
    s.transport = server.TransportFactory();
    Client c = MakeClient(s, false);
    c.client->Connect("room-1");
    EXPECT_TRUE(StepAllUntil({&c}, [&] { return c.client->connected(); }));
    return c;
  }
};

TEST_F(SeatReuse, ANewcomerInAHandedOnSeatNeverReusesTheLeaversObjectIds) {
  // c joins first and stays, because an empty room is dropped and its seats and objects would go
  // with it.
  Client c = Join();
  Client a = Join();
  // Seat 1, since c holds 0. When b is given the same number, object ids that started over would
  // collide with the piece a left behind.
  const int seat = a.client->clientID();
  a.client->Instantiate("Piece", InstantiateOptions{true, false, false});  // stays after its creator leaves
  StepAll({&a, &c}, 5);
  a.client->Disconnect();
  StepAll({&a, &c}, 5);
  Client b = Join();
  EXPECT_EQ(b.client->clientID(), seat) << "the seat is handed on";
  b.client->Instantiate("Piece", InstantiateOptions{true, false, false});
  ASSERT_TRUE(StepAllUntil({&b, &c}, [&] { return server.core().objectCount("room-1") == 2u; }));
  int pieces = 0;
  StepAll({&b, &c}, 5);
  for (Node* r : c.world->scenes().active().roots())
    for (auto* comp : r->GetComponentsInChildren<PieceComponent>()) pieces += comp != nullptr;
  EXPECT_EQ(pieces, 2) << "the other client sees both objects";
}

}  // namespace

namespace {

TEST_F(SeatReuse, AnObjectsStateStaysSmallEnoughToReachLateJoiners) {
  Client a = Join();
  Node* piece = a.client->Instantiate("Piece");
  auto* model = piece->GetComponent<PieceComponent>()->model();
  StepAll({&a}, 3);
  // Text properties of the largest size: three fit in one message, the fourth is refused.
  for (uint16_t id = 10; id < 14; ++id) model->SetString(id, std::string(engine::room::kMaxStringPropertyBytes, 'x'));
  StepAll({&a}, 5);
  EXPECT_EQ(server.core().refused("oversized"), 1u);
  // Joins only after the writes, so it has to get the piece together with its stored text; an
  // object too large for a message could not be sent to it.
  Client late = Join();
  StepAll({&a, &late}, 5);
  int pieces = 0;
  for (Node* r : late.world->scenes().active().roots())
    pieces += static_cast<int>(r->GetComponentsInChildren<PieceComponent>().size());
  EXPECT_EQ(pieces, 1) << "the late joiner received the object";
}

}  // namespace
