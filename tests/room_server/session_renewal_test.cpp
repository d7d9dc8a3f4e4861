// The room server keeps its rooms' join codes alive in the room directory while players are in
// them, and releases them when the room empties (the real server as a child process, its
// directory a SQLite file that the test reads too). A player that leaves over ENet gives its seat
// up at once (its Leave is delivered before the connection closes), so the room empties then.
#include "platform/net/net_test_world.h"

#include "room_server/room_directory.h"
#include "support/room_server_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace nettest;
using namespace engine::room;

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(SessionRenewal, AnOccupiedRoomKeepsItsJoinCodeAndAnEmptyOneGivesItBack) {
  gildrave::testing::TempDir dir("session-renewal");
  const std::string url = "sqlite:" + (dir.path() / "directory.db").string();
  auto directory = OpenRoomDirectory(url);
  const int64_t start = UnixNow();
  directory->PutJoinCode("4321", "room-long", start + 30);  // as the content server hands it out
  gildrave::testing::RoomServerProcess server(
      {"--directory", url, "--heartbeat", "0.2", "--join-code-renewal", "3600"});

  RoomClientSettings s;
  s.port = server.port();
  Client c = MakeClient(s);
  c.client->Connect("room-long");
  ASSERT_TRUE(PollUntil({&c}, [&] { return c.client->connected(); }, [] {}));
  // Renewed by the heartbeats: still valid long after the session's first expiry.
  EXPECT_TRUE(PollUntil({&c}, [&] { return directory->ResolveJoinCode("4321", start + 600) == "room-long"; }, [] {},
                        std::chrono::milliseconds(10000)));

  c.client->Disconnect();
  EXPECT_TRUE(PollUntil({&c}, [&] { return !directory->ResolveJoinCode("4321", start); }, [] {},
                        std::chrono::milliseconds(10000)))
      << "the empty room's code is free again (its player left: no seat is kept)";
}

}  // namespace
