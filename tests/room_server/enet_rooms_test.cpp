// Worlds talking to the room server over loopback ENet: the server runs on this thread (polled
// between frames) or as a child process.
#include "platform/net/net_test_world.h"

#include "platform/net_protocol/room_ticket.h"
#include "room_server/enet_room_server.h"

#include "support/program_command.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Drives game worlds against a real room server and checks what reaches the other worlds. In the
// fixture's own-server tests nothing runs in the background: PollUntil steps the worlds it is
// given and calls the server's poll between frames, so a world left out of the list stands still.
// Tests start the server first, join worlds one after another, change something in one and wait
// for it in another. The sharded test runs its server on a second thread and the last one in a
// child process, so both pass an empty poll and their own port.
extern char** environ;

namespace {

using namespace nettest;
using namespace engine::room;
using namespace std::chrono_literals;

class EnetRooms : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which settings() reads back from the server. The
  // short peer timeouts let a test see a silent client dropped within a fraction of a second.
  void StartServer(RoomServerOptions room = {}) {
    EnetServerOptions o;
    o.port = 0;
    o.maxClients = 16;
    o.peerTimeoutMinimumMs = 200;
    o.peerTimeoutMaximumMs = 400;
    o.room = std::move(room);
    server = std::make_unique<EnetRoomServer>(o);
  }
  // With port 0 the fixture's server is asked, so StartServer must have run. Tests with a server
  // of their own pass its port, and the null server is then never touched.
  RoomClientSettings settings(uint16_t port = 0) {
    RoomClientSettings s;
    s.port = port ? port : server->port();
    s.timeoutMinimumMs = 300;
    s.timeoutMaximumMs = 600;
    s.connectTimeoutMs = 2000;
    return s;
  }
  std::function<void()> poll() {
    return [this] {
      if (server) server->Poll(0);
    };
  }
  // Connects a new world and waits until it has both a connection and a location model. The worlds
  // already in the room go in others so that they keep running meanwhile; one left out would stop
  // answering and could be dropped after 200 to 400 ms.
  Client Join(std::vector<Client*> others, const std::string& room = "room-1") {
    Client c = MakeClient(settings());
    c.client->Connect(room);
    others.push_back(&c);
    EXPECT_TRUE(PollUntil(others, [&] { return c.client->connected() && c.location->model(); }, poll()));
    return c;
  }
  std::unique_ptr<EnetRoomServer> server;
};

TEST_F(EnetRooms, ThreeWorldsShareModelsObjectsAndPoses) {
  StartServer();
  Client a = Join({});
  EXPECT_TRUE(a.location->model()->freshModel());
  Client b = Join({&a});
  EXPECT_FALSE(b.location->model()->freshModel());
  std::vector<Client*> ab{&a, &b};

  a.location->model()->SetPuzzleId("cut-3");
  ASSERT_TRUE(PollUntil(ab, [&] { return b.location->model()->puzzleId() == "cut-3"; }, poll()));
  // The writer gets no echo of its own change: b counts one, a none.
  EXPECT_EQ(b.location->received, 1);
  EXPECT_EQ(a.location->received, 0);

  // Racing requests: exactly one winner, the host (a guest never holds the host's location).
  a.location->model()->RequestOwnership();
  // Both requests are made before any world is polled, so neither side has seen the other's when
  // it asks.
  b.location->model()->RequestOwnership();
  // Waiting for agreement on the owner matters as well as for no pending request, because the two
  // worlds learn the outcome in different frames.
  ASSERT_TRUE(PollUntil(ab, [&] {
    return !a.location->model()->ownershipRequestPending() &&
           !b.location->model()->ownershipRequestPending() &&
           a.location->model()->ownerID() == b.location->model()->ownerID();
  }, poll()));
  EXPECT_TRUE(a.location->model()->isOwnedLocally());
  EXPECT_FALSE(b.location->model()->isOwnedLocally());

  Node* piece = a.client->Instantiate("Piece");
  piece->GetComponent<PieceComponent>()->model()->SetInt(PieceModel::PieceIndex, 11);
  piece->GetComponent<RealtimeTransform>()->RequestOwnership();
  ASSERT_TRUE(PollUntil(ab, [&] { return FindInstance(b, "Piece") != nullptr; }, poll()));
  piece->SetLocalPosition(Vec3(0.f, 1.f, 2.f));
  ASSERT_TRUE(PollUntil(ab, [&] {
    return std::abs(FindInstance(b, "Piece")->localPosition().z - 2.f) < 1e-3f;
  }, poll()));

  Client c = Join({&a, &b});
  std::vector<Client*> all{&a, &b, &c};
  // Nothing is polled between Join and this lookup, so the piece must already have arrived by the
  // time the late world counts as joined, with its current property and pose.
  Node* late = FindInstance(c, "Piece");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->GetComponent<PieceComponent>()->model()->pieceIndex(), 11);
  EXPECT_NEAR(late->localPosition().z, 2.f, 1e-3f);
  EXPECT_EQ(c.location->model()->puzzleId(), "cut-3");

  a.client->Destroy(piece);
  ASSERT_TRUE(PollUntil(all, [&] { return !FindInstance(b, "Piece") && !FindInstance(c, "Piece"); }, poll()));
  // The total equals this one reason's count, so nothing was refused for any other reason.
  EXPECT_EQ(server->core().refusedTotal(), server->core().refused("host_object"));
}

TEST_F(EnetRooms, UnansweringClientKeepsItsSeatAndRegainsIt) {
  StartServer();
  Client a = Join({});
  Client b = Join({&a});
  a.client->Instantiate("Piece", InstantiateOptions{true, false, false});
  ASSERT_TRUE(PollUntil({&a, &b}, [&] { return FindInstance(b, "Piece") != nullptr; }, poll()));
  int ended = 0;
  // The handle stays in scope to the end of the test, so the counter also covers the reconnection.
  engine::Subscription onEnded = a.client->disconnectedFromRoom.Subscribe([&] { ++ended; });

  // a stops answering (its world does not run); the server drops it and reserves seat 0.
  ASSERT_TRUE(PollUntil({&b}, [&] { return server->core().PeerOf("room-1", 0) == 0; }, poll()));
  // The peer is gone but the seat still counts: two seats, one of them without a connection.
  EXPECT_EQ(server->core().seatCount("room-1"), 2u);
  // Now a runs again, and only then can it notice that its connection has ended.
  ASSERT_TRUE(PollUntil({&a, &b}, [&] { return ended == 1; }, poll()));

  a.client->Connect("room-1");
  ASSERT_TRUE(PollUntil({&a, &b}, [&] { return a.client->connected(); }, poll()));
  // Being client 0 again shows that the reserved seat was handed back rather than a new one given,
  // which is why the piece is still a's own below.
  EXPECT_EQ(a.client->clientID(), 0);
  ASSERT_TRUE(FindInstance(a, "Piece"));
  EXPECT_TRUE(FindInstance(a, "Piece")->GetComponent<RealtimeView>()->isOwnedLocally());
}

TEST_F(EnetRooms, TicketsAreCheckedWhenASecretIsSet) {
  RoomServerOptions room;
  room.ticketSecret = "shared-secret";
  StartServer(room);
  int64_t now = std::time(nullptr);
  Client good = MakeClient(settings());
  std::string ticket = SignRoomTicket("shared-secret", "room-9", now + 600);
  good.client->Connect(ticket);
  ASSERT_TRUE(PollUntil({&good}, [&] { return good.client->connected(); }, poll()));
  EXPECT_EQ(server->core().seatCount("room-9"), 1u);
  EXPECT_TRUE(good.log->Contains("Connected to room room-9 as client 0"));
  EXPECT_FALSE(good.log->Contains(ticket.substr(ticket.size() - 64)));  // no signature in logs

  // Three ways to fail: a bare room name with no ticket, a ticket signed with another secret, and
  // a correctly signed one that expired a second ago. Together they make the three refusals
  // counted below.
  for (std::string id : {std::string("room-9"), SignRoomTicket("guess", "room-9", now + 600),
                         SignRoomTicket("shared-secret", "room-9", now - 1)}) {
    Client bad = MakeClient(settings());
    bad.client->Connect(id);
    ASSERT_TRUE(PollUntil({&bad}, [&] {
      return bad.client->state() == RoomConnectionState::NotConnected;
    }, poll()));
    EXPECT_TRUE(bad.log->Contains("refused to join"));
  }
  EXPECT_EQ(server->core().refused("bad_ticket"), 3u);
  EXPECT_EQ(server->core().seatCount("room-9"), 1u);
}

TEST_F(EnetRooms, ShardedServerRedirectsJoinsToTheRoomsShard) {
  EnetServerOptions o;
  o.maxClients = 16;
  ShardedRoomServer sharded(o, 2);
  std::string room = "room-0";
  // Tries room-1, room-2 and so on until a name falls on shard 1, so that a join arriving at shard
  // 0 has to be sent on.
  for (int i = 1; ShardedRoomServer::ShardOf(room, 2) != 1; ++i) room = "room-" + std::to_string(i);
  std::atomic<bool> stop{false};
  std::thread serverThread([&] { sharded.Run(stop); });
  Client a = MakeClient(settings(sharded.port()));
  Client b = MakeClient(settings(sharded.port()));
  a.client->Connect(room);
  b.client->Connect(room);
  // The result is kept and asserted only after the thread is joined. An ASSERT here would return
  // from the test and destroy a joinable std::thread, which terminates the process.
  bool joined = PollUntil({&a, &b}, [&] {
    return a.client->connected() && b.client->connected() && a.location->model() &&
           b.location->model();
  }, [] {});
  bool replicated = false;
  if (joined) {
    a.location->model()->SetPuzzleId("cut-5");
    replicated = PollUntil({&a, &b}, [&] { return b.location->model()->puzzleId() == "cut-5"; }, [] {});
  }
  stop = true;
  serverThread.join();
  ASSERT_TRUE(joined);
  EXPECT_TRUE(replicated);
  // The server thread has ended, so reading the shards does not race with it. Both seats are on
  // shard 1, and shard 0 never kept a room for the redirected clients.
  EXPECT_EQ(sharded.shard(1).core().seatCount(room), 2u);
  EXPECT_EQ(sharded.shard(0).core().roomCount(), 0u);
}

// The real executable as a child process, killed without warning.
TEST_F(EnetRooms, KilledServerRaisesDisconnection) {
  std::string exe = GILDRAVE_ROOM_SERVER_EXE;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, where the parent reads the port.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> command = gildrave::testing::ProgramCommand({exe, "--listen", "127.0.0.1:0", "--max-clients", "8"});
  std::vector<char*> argv;
  // These pointers refer to the strings in command, which must stay alive and unchanged until the
  // spawn.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, fgets reports end of file if the child exits
  // early, instead of blocking forever.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512];
  uint16_t port = 0;
  bool sawOpenWarning = false;
  while (!port && std::fgets(line, sizeof line, f)) {
    std::string s = line;
    if (s.find("rooms are open") != std::string::npos) sawOpenWarning = true;
    auto at = s.find("listening on 127.0.0.1:");
    if (at != std::string::npos) port = static_cast<uint16_t>(std::atoi(s.c_str() + at + 23));
  }
  EXPECT_TRUE(sawOpenWarning);
  ASSERT_NE(port, 0);

  Client a = MakeClient(settings(port));
  int ended = 0;
  engine::Subscription onEnded = a.client->disconnectedFromRoom.Subscribe([&] { ++ended; });
  a.client->Connect("room-1");
  ASSERT_TRUE(PollUntil({&a}, [&] { return a.client->connected(); }, [] {}));
  // SIGKILL cannot be caught, so the server sends no goodbye and the client must find out through
  // its own timeout of 300 to 600 ms. waitpid then reaps the child.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fclose(f);
  ASSERT_TRUE(PollUntil({&a}, [&] { return ended == 1; }, [] {}));
  EXPECT_EQ(a.client->state(), RoomConnectionState::NotConnected);
  EXPECT_EQ(a.location->model(), nullptr);
}

}  // namespace
