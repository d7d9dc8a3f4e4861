// Piece synchronisation between players of one shared puzzle, over an in-process room server.
#include "multiplayer/piece_name_model.h"
#include "shared_puzzle.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

using engine::Vec3;

class PieceSync : public ::testing::Test {
 protected:
  TempDir dir{"piece-sync"};
  // Its initialiser uses dir, so it has to stay below it.
  std::filesystem::path cut = WriteSlabCut(dir.path());
  engine::room::InProcessRoomServer server;

  std::unique_ptr<SharedPlayer> Make(MultiplayerMode mode, uint64_t seed, float interval = 0.f,
                                     LossyTransport::Filter loss = nullptr) {
    auto transport = server.TransportFactory();
    if (loss) transport = LossyTransport::Wrap(transport, loss);
    auto p = std::make_unique<SharedPlayer>(transport, cut, mode, seed, interval);
    p->realtime->Connect("room-1");
    return p;
  }
  // The host with its puzzle ready and one synchroniser per piece in the room.
  std::unique_ptr<SharedPlayer> ReadyHost(LossyTransport::Filter loss = nullptr) {
    auto host = Make(MultiplayerMode::Host, 1, 0.f, loss);
    EXPECT_TRUE(host->puzzle->StepUntilDone());
    EXPECT_TRUE(StepPlayersUntil({host.get()}, [&] { return host->Synchronizers().size() == 4; }));
    return host;
  }
  // Once the guest's puzzle is bound to the room's synchronisers, it takes the model of `piece`
  // over (as grabbing the piece would).
  static ::testing::AssertionResult GuestTakesOver(SharedPlayer& host, SharedPlayer& guest, int piece) {
    std::vector<SharedPlayer*> both{&host, &guest};
    if (!StepPlayersUntil(both, [&] { return guest.Synchronizers().size() == 4 && guest.manager().Done(); }, 5000))
      return ::testing::AssertionFailure() << "the guest's puzzle was never bound";
    StepPlayers(both, 5);
    guest.SynchronizerOf(piece)->model()->RequestOwnership();
    if (!StepPlayersUntil(both, [&] { return guest.Piece(piece)->isOwned; }))
      return ::testing::AssertionFailure() << "the guest never owned piece " << piece;
    return ::testing::AssertionSuccess();
  }
  static std::vector<int> Parents(SharedPlayer& p) {
    std::vector<int> parents;
    for (int i = 0; i < 4; ++i) parents.push_back(p.Piece(i)->parentIndex());
    return parents;
  }
  static void ExpectSamePoses(SharedPlayer& a, SharedPlayer& b) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("piece " + std::to_string(i) + (a.Piece(i)->enabled() ? "" : " (snapped)"));
      EXPECT_LT(glm::distance(a.Piece(i)->node().position(), b.Piece(i)->node().position()), 1e-3f);
      EXPECT_GT(std::fabs(glm::dot(a.Piece(i)->node().rotation(), b.Piece(i)->node().rotation())), 0.9999f);
    }
  }
};

TEST_F(PieceSync, AGuestStillSlicingBindsNothingThenTakesTheSharedPoses) {
  auto host = ReadyHost();
  auto guest = Make(MultiplayerMode::Guest, 2, /*interval=*/1.f);  // its own layout, slowly cut
  std::vector<SharedPlayer*> both{host.get(), guest.get()};
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->Synchronizers().size() == 4; }));
  EXPECT_EQ(host->log->Count("[MultiplayerPieceManager] Creating PuzzlePieceSynchronizers"), 1);
  EXPECT_EQ(guest->log->Count("[MultiplayerPieceManager] Enabling, multiplayerMode = Guest"), 1);
  EXPECT_EQ(guest->log->CountContaining("[MultiplayerPieceManager] Waiting"), 0) << "guests create nothing";

  // The host moves a piece while the guest is still cutting: nothing is bound there.
  host->Piece(2)->node().SetPose(Vec3(0.3f, 1.2f, -0.7f), engine::Euler(Vec3(0, 40, 0)));
  StepPlayers(both, 10);
  // Makes sure the guest really is still cutting; had it finished, the checks for unbound
  // synchronisers below would test nothing.
  ASSERT_FALSE(guest->manager().Done());
  for (auto* s : guest->Synchronizers()) {
    EXPECT_FALSE(s->pieceWasFound);
    EXPECT_EQ(s->node().name, kPuzzlePieceSynchronizerTemplate);
  }
  for (auto* s : host->Synchronizers()) EXPECT_EQ(s->node().name, host->Piece(s->pieceIndex())->node().name + "_Synchronizer");

  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->manager().Done(); }, 5000));
  StepPlayers(both, 5);
  // Piece 2 was moved before the guest could bind it, so this also shows that binding takes over
  // the current pose and not just later changes.
  ExpectSamePoses(*host, *guest);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(host->Piece(i)->isOwned) << "the host owns every model at the start";
    EXPECT_FALSE(guest->Piece(i)->isOwned);
  }
}

// Pieces are named by index between players, so a snap needs no more than the index of the piece
// snapped into; the guests then carry out the snap on their own pieces.
TEST_F(PieceSync, TheOwnersSnapTravelsAsParentIndexAndSnapsTheOthers) {
  auto host = ReadyHost();
  auto guest = Make(MultiplayerMode::Guest, 2);
  auto third = Make(MultiplayerMode::Guest, 3);
  std::vector<SharedPlayer*> all{host.get(), guest.get(), third.get()};
  ASSERT_TRUE(StepPlayersUntil(all, [&] { return guest->manager().Done() && third->manager().Done(); }, 5000));
  StepPlayers(all, 5);

  // Piece 1 snaps into piece 0 on the host (its owner), then piece 2 into piece 1's group.
  host->Piece(1)->SnapInto(*host->Piece(0), true);
  StepPlayers(all, 10);
  host->Piece(2)->SnapInto(*host->Piece(0), true);
  StepPlayers(all, 30);
  EXPECT_EQ(host->log->CountContaining("[Multiplayer.PuzzlePieceSynchronizer] Local piece"), 2) << "once per snap";
  EXPECT_EQ(host->SynchronizerOf(1)->model()->parentIndex(), 0);
  for (SharedPlayer* g : {guest.get(), third.get()}) {
    EXPECT_EQ(g->log->CountContaining("was remotely snapped"), 2);
    EXPECT_EQ(g->log->Count("Snapping " + g->Piece(1)->node().name + " into " + g->Piece(0)->node().name), 1);
    EXPECT_EQ(g->Piece(1)->parentIndex(), 0);
    EXPECT_EQ(g->Piece(2)->parentIndex(), 0);
    // Of four pieces, 0, 1 and 2 are now one group and 3 is still loose, which makes two.
    EXPECT_EQ(g->LooseGroups(), 2);
    EXPECT_FALSE(g->Piece(1)->enabled());
    ExpectSamePoses(*host, *g);
  }
}

// The host snaps a piece in the frame in which a guest takes that piece over: the host's set of
// parentIndex reaches the room after the takeover and is refused. The host then takes the model
// back to publish the join, so every client ends with it.
TEST_F(PieceSync, ASnapRefusedDuringATakeoverIsPublishedAgain) {
  auto host = ReadyHost();
  auto guest = Make(MultiplayerMode::Guest, 2);
  std::vector<SharedPlayer*> both{host.get(), guest.get()};
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->manager().Done(); }, 5000));
  StepPlayers(both, 5);
  // The takeover reaches the room before the host's set, which the host sends while it still
  // believes it owns the model (as its frame would between its poll and its snap).
  guest->SynchronizerOf(1)->model()->RequestOwnership();
  host->Piece(1)->SnapInto(*host->Piece(0), true);
  ASSERT_TRUE(host->SynchronizerOf(1)->model()->isOwnedLocally());
  host->SynchronizerOf(1)->model()->SetParentIndex(0);
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->Piece(1)->parentIndex() == 0; }));
  EXPECT_GE(server.core().refused("not_owner"), 1u) << "the first set was refused";
  EXPECT_EQ(host->SynchronizerOf(1)->model()->parentIndex(), 0);
  EXPECT_EQ(host->LooseGroups(), 3);
  EXPECT_EQ(guest->LooseGroups(), 3);
}

// Two players join pieces in the same frame, each with a piece it owns; each hears of the
// other's join after making its own. Both end with the same parent table (the room's joins, a
// pair joined each way at once rooted at its lower piece), the same groups where they stand.
TEST_F(PieceSync, JoinsMadeAtOnceEndWithOneParentTableEverywhere) {
  struct Join {
    int piece, into;
  };
  struct Case {
    const char* name;
    Join host, guest;  // the host owns the host's piece, the guest takes the guest's over
    std::vector<int> parents;
  };
  const Case cases[] = {
      {"one chain heard in two orders", {1, 2}, {2, 3}, {-1, 2, 3, -1}},
      {"one pair joined each way", {2, 1}, {1, 2}, {-1, -1, 1, -1}},
      {"one pair joined each way, the lower piece the host's", {0, 3}, {3, 0}, {-1, -1, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::room::InProcessRoomServer room;
    auto make = [&](MultiplayerMode mode, uint64_t seed) {
      auto p = std::make_unique<SharedPlayer>(room.TransportFactory(), cut, mode, seed);
      p->realtime->Connect("room-1");
      return p;
    };
    auto host = make(MultiplayerMode::Host, 1);
    auto guest = make(MultiplayerMode::Guest, 2);
    std::vector<SharedPlayer*> both{host.get(), guest.get()};
    ASSERT_TRUE(GuestTakesOver(*host, *guest, c.guest.piece));
    ASSERT_TRUE(host->Piece(c.host.piece)->isOwned);

    host->Piece(c.host.piece)->SnapInto(*host->Piece(c.host.into), true);
    guest->Piece(c.guest.piece)->SnapInto(*guest->Piece(c.guest.into), true);
    StepPlayers(both, 60);
    for (SharedPlayer* p : both) {
      EXPECT_EQ(Parents(*p), c.parents) << (p == host.get() ? "host" : "guest");
      for (int i = 0; i < 4; ++i) EXPECT_EQ(p->Piece(i)->enabled(), c.parents[static_cast<size_t>(i)] < 0) << i;
    }
    // A group stands where its root stands (a snapped piece's own node is left where it was
    // snapped in).
    for (int i = 0; i < 4; ++i)
      if (c.parents[static_cast<size_t>(i)] < 0) {
        EXPECT_LT(glm::distance(host->Piece(i)->node().position(), guest->Piece(i)->node().position()), 1e-3f) << i;
        EXPECT_GT(std::fabs(glm::dot(host->Piece(i)->node().rotation(), guest->Piece(i)->node().rotation())), 0.9999f) << i;
      }
  }
}

// The root of a pair joined each way keeps the ring's parent in its model; joined again, it
// publishes that join, so the other client gets it too.
TEST_F(PieceSync, TheRootOfAPairJoinedEachWayPublishesItsNextJoin) {
  auto host = ReadyHost();
  auto guest = Make(MultiplayerMode::Guest, 2);
  std::vector<SharedPlayer*> both{host.get(), guest.get()};
  ASSERT_TRUE(GuestTakesOver(*host, *guest, 1));
  host->Piece(2)->SnapInto(*host->Piece(1), true);
  guest->Piece(1)->SnapInto(*guest->Piece(2), true);
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->Piece(1)->enabled() && host->Piece(1)->enabled(); }));
  ASSERT_EQ(guest->SynchronizerOf(1)->model()->parentIndex(), 2) << "the ring's parent stays in the room";

  guest->Piece(1)->SnapInto(*guest->Piece(3), true);
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return host->LooseGroups() == 2; }));
  StepPlayers(both, 10);
  for (SharedPlayer* p : both) EXPECT_EQ(Parents(*p), (std::vector<int>{-1, 3, 1, -1})) << (p == host.get() ? "host" : "guest");
}

TEST_F(PieceSync, DisablingTheHostsManagerDestroysEverySynchronizerEverywhere) {
  auto host = ReadyHost();
  auto guest = Make(MultiplayerMode::Guest, 2);
  std::vector<SharedPlayer*> both{host.get(), guest.get()};
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->manager().Done() && guest->Synchronizers().size() == 4; }, 5000));
  guest->pieces->SetEnabled(false);  // a guest's leaves the room's objects alone
  StepPlayers(both, 3);
  EXPECT_EQ(host->Synchronizers().size(), 4u);
  host->pieces->SetEnabled(false);
  // The host's list is empty at once, while the objects themselves disappear over the following
  // steps, on both players.
  EXPECT_TRUE(host->pieces->synchronizers.empty());
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->Synchronizers().empty() && host->Synchronizers().empty(); }));
  EXPECT_EQ(server.core().objectCount("room-1"), 2u) << "the two avatars only";
  EXPECT_EQ(host->log->CountContaining("Failed to destroy"), 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(guest->Piece(i)->isOwned) << "alone again, the guest may snap";
}

TEST_F(PieceSync, TwoGuestsGrabbingOnePieceInOneFrameEndWithOneOwnerAndOnePose) {
  auto host = ReadyHost();
  auto a = Make(MultiplayerMode::Guest, 2), b = Make(MultiplayerMode::Guest, 3);
  std::vector<SharedPlayer*> all{host.get(), a.get(), b.get()};
  ASSERT_TRUE(StepPlayersUntil(all, [&] { return a->manager().Done() && b->manager().Done(); }, 5000));
  StepPlayers(all, 5);
  // Both claim the piece in the same frame, as a grab does, and each moves it its own way.
  for (SharedPlayer* p : {a.get(), b.get()}) {
    auto* s = p->SynchronizerOf(3);
    // The model, which holds the parent index, and the transform are owned separately, so a grab
    // has to claim both.
    s->model()->RequestOwnership();
    s->_realtimeTransform->RequestOwnership();
  }
  // The two copies are driven apart, to x = 1 and x = -1, ending at heights 1.19 and 0.81, so the
  // later comparison cannot pass unless one side gave way.
  for (int f = 0; f < 20; ++f) {
    a->Piece(3)->node().SetPosition(Vec3(1.f, 1.f + 0.01f * f, 0));
    b->Piece(3)->node().SetPosition(Vec3(-1.f, 1.f - 0.01f * f, 0));
    StepPlayers(all, 1);
  }
  StepPlayers(all, 20);
  int owner = host->SynchronizerOf(3)->model()->ownerID();
  // Either guest may win the race; what matters is that the players agree on the winner, which is
  // why the checks below go by owner and not by a fixed guest.
  EXPECT_TRUE(owner == a->realtime->clientID() || owner == b->realtime->clientID());
  for (SharedPlayer* p : all) {
    EXPECT_EQ(p->SynchronizerOf(3)->model()->ownerID(), owner);
    EXPECT_LT(glm::distance(p->Piece(3)->node().position(), host->Piece(3)->node().position()), 1e-3f);
  }
  EXPECT_EQ((owner == a->realtime->clientID() ? a : b)->Piece(3)->isOwned, true);
  EXPECT_EQ((owner == a->realtime->clientID() ? b : a)->Piece(3)->isOwned, false);
}

TEST_F(PieceSync, WhenTheRoomServerGoesEveryonePlaysOnAloneWherePiecesWere) {
  auto host = ReadyHost();
  auto guest = Make(MultiplayerMode::Guest, 2);
  std::vector<SharedPlayer*> both{host.get(), guest.get()};
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->manager().Done(); }, 5000));
  StepPlayers(both, 5);
  int ended = 0;
  engine::Subscription onEnded = guest->realtime->didDisconnectFromRoom.Subscribe([&](engine::Realtime&) { ++ended; });
  std::vector<Vec3> before;
  for (int i = 0; i < 4; ++i) before.push_back(guest->Piece(i)->node().position());
  server.Shutdown();
  StepPlayers(both, 3);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(guest->Synchronizers().empty());
  for (int i = 0; i < 4; ++i) {
    // Compared exactly, without a tolerance: losing the room must not move a piece at all.
    EXPECT_EQ(guest->Piece(i)->node().position(), before[static_cast<size_t>(i)]);
    EXPECT_TRUE(guest->Piece(i)->isOwned);
    EXPECT_TRUE(host->Piece(i)->isOwned);
  }
  // Alone, the guest's own snaps count.
  guest->Piece(1)->SnapInto(*guest->Piece(0), true);
  StepPlayers(both, 2);
  // Four pieces and one snap leave three groups: 0 with 1, then 2, then 3.
  EXPECT_EQ(guest->LooseGroups(), 3);
}

TEST_F(PieceSync, AGuestThatDropsAndComesBackGetsTheCurrentPosesAndSnaps) {
  auto host = ReadyHost();
  auto guest = Make(MultiplayerMode::Guest, 2);
  std::vector<SharedPlayer*> both{host.get(), guest.get()};
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->manager().Done(); }, 5000));
  StepPlayers(both, 5);
  // Seat 1 is the guest's, because the host connected first and has seat 0.
  ASSERT_TRUE(server.DropClient("room-1", 1));
  StepPlayers(both, 2);
  ASSERT_FALSE(guest->realtime->connected());

  // While it is away the host moves one piece and snaps another.
  host->Piece(3)->node().SetPose(Vec3(0.2f, 1.5f, -0.4f), engine::Euler(Vec3(10, 20, 30)));
  host->Piece(2)->SnapInto(*host->Piece(1), true);
  // Lets the move and the snap pass through the room while the guest is away, so that it can learn
  // of them only from the state it receives on its return.
  StepPlayers(both, 30);
  guest->realtime->Connect("room-1");
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->realtime->connected() && guest->Synchronizers().size() == 4; }));
  StepPlayers(both, 10);
  EXPECT_EQ(guest->log->Count("[RoomClient] Took seat 1 back in room room-1"), 1);
  // The snap happened during the absence, so the parent index has to be applied from the model's
  // current value, not from a change seen live.
  EXPECT_EQ(guest->Piece(2)->parentIndex(), 1);
  ExpectSamePoses(*host, *guest);
}

TEST_F(PieceSync, WithTenPercentOfDatagramsLostEveryoneSeesTheSameSolvedPuzzle) {
  auto host = ReadyHost(LossyTransport::DatagramLoss(0.1, 11));
  auto guest = Make(MultiplayerMode::Guest, 2, 0.f, LossyTransport::DatagramLoss(0.1, 12));
  std::vector<SharedPlayer*> both{host.get(), guest.get()};
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return guest->manager().Done(); }, 5000));
  StepPlayers(both, 5);
  // The guest takes piece 3 and moves it around, then the host solves the rest by snaps and
  // the guest snaps its piece last.
  auto* s3 = guest->SynchronizerOf(3);
  s3->model()->RequestOwnership();
  s3->_realtimeTransform->RequestOwnership();
  for (int f = 0; f < 60; ++f) {
    guest->Piece(3)->node().SetPosition(Vec3(0.5f, 1.f + 0.01f * f, -1.f));
    StepPlayers(both, 1);
  }
  host->Piece(1)->SnapInto(*host->Piece(0), true);
  host->Piece(2)->SnapInto(*host->Piece(0), true);
  // Time for the host's two snaps to reach the guest, so that the guest's snap is the one that
  // finishes the puzzle.
  StepPlayers(both, 30);
  // A precondition of the next line: a snap is passed on by the piece's owner, so without
  // ownership the host would never see it.
  ASSERT_TRUE(guest->Piece(3)->isOwned);
  guest->Piece(3)->SnapInto(*guest->Piece(0), true);
  ASSERT_TRUE(StepPlayersUntil(both, [&] { return host->LooseGroups() == 1 && guest->LooseGroups() == 1; }));
  // Goes on well past the solution, so that a completion reported twice would be counted and the
  // last poses have time to arrive despite the losses.
  StepPlayers(both, 60);
  EXPECT_EQ(host->puzzle->completions(), 1);
  EXPECT_EQ(guest->puzzle->completions(), 1);
  ExpectSamePoses(*host, *guest);
}

}  // namespace
}  // namespace gildrave::testing
