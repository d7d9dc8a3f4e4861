// The room directory: the embedded SQLite backend, and PostgreSQL on a throw-away cluster that
// the test starts itself (skipped where the PostgreSQL server binaries are not installed).
#include "room_server/room_directory.h"
#include "support/temp_postgres.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace engine::room;
namespace fs = std::filesystem;

// What both backends must do; `reopen` opens the same directory again.
void CheckDirectory(const std::function<std::unique_ptr<RoomDirectory>()>& reopen) {
  {
    auto d = reopen();
    d->Heartbeat({"a", "10.0.0.1:7777", 100, 3, 60, 1000});
    d->Heartbeat({"b", "10.0.0.2:7777", 100, 1, 10, 1000});
    auto first = d->AssignRoom("r1", 1005, 15);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->serverId, "b");  // least loaded
    EXPECT_EQ(first->address, "10.0.0.2:7777");
    d->Heartbeat({"b", "10.0.0.2:7777", 100, 2, 95, 1006});
    EXPECT_EQ(d->AssignRoom("r1", 1007, 15)->serverId, "b");  // stays where it is
    EXPECT_EQ(d->AssignRoom("r2", 1007, 15)->serverId, "a");
    // b stops beating: its rooms move on the next assignment.
    d->Heartbeat({"a", "10.0.0.1:7777", 100, 4, 61, 1030});
    EXPECT_EQ(d->AssignRoom("r1", 1030, 15)->serverId, "a");
    d->ReleaseRoom("r1");
    EXPECT_FALSE(d->RoomServer("r1"));
    d->PutJoinCode("1234", "r2", 2000);
  }
  auto d = reopen();  // stored, not just in memory
  EXPECT_EQ(d->ResolveJoinCode("1234", 1999), "r2");
  EXPECT_FALSE(d->ResolveJoinCode("1234", 2000));
  EXPECT_FALSE(d->ResolveJoinCode("' OR 1=1 --", 0));
  EXPECT_EQ(d->RoomServer("r2"), "a");
  d->RemoveServer("a");
  EXPECT_FALSE(d->RoomServer("r2"));
  EXPECT_FALSE(d->AssignRoom("r3", 1031, 15));  // nobody live

  // Rows that a broken or hostile room server could write name no live server, and keep no
  // assignment from the good one.
  const RoomServerRecord broken[] = {
      {"no-capacity", "10.0.0.3:7777", 0, 0, -1, 1031},   // clients * 1.0 / capacity divides by zero
      {"negative", "10.0.0.4:7777", -5, 0, -10, 1031},
      {"minus-rooms", "10.0.0.5:7777", 100, -3, 0, 1031},
      {"minus-clients", "10.0.0.6:7777", 100, 0, -1000, 1031},
  };
  for (const RoomServerRecord& s : broken) d->Heartbeat(s);
  d->Heartbeat({"good", "10.0.0.7:7777", 100, 5, 50, 1031});
  const auto live = d->LiveServers(1032, 15);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].serverId, "good");
  EXPECT_EQ(d->AssignRoom("r4", 1032, 15)->serverId, "good");
}

TEST(RoomDirectory, SqliteAssignsRoomsToLiveServersAndKeepsThem) {
  // The process id keeps test runs that overlap out of each other's database.
  auto dir = fs::temp_directory_path() / ("gd-dir-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string url = "sqlite:" + (dir / "rooms.db").string();
  CheckDirectory([&] { return OpenRoomDirectory(url); });
  fs::remove_all(dir);

  // An unknown scheme or an empty path is a bad argument, while a database that cannot be opened
  // is a runtime error. TempPostgres::Start depends on that difference when it retries.
  EXPECT_THROW(OpenRoomDirectory("mysql://x"), std::invalid_argument);
  EXPECT_THROW(OpenRoomDirectory("sqlite:"), std::invalid_argument);
  EXPECT_THROW(OpenRoomDirectory("sqlite:/nonexistent-dir/x/rooms.db"), std::runtime_error);
  EXPECT_NO_THROW(OpenRoomDirectory("sqlite::memory:"));
}

TEST(RoomDirectory, PostgresIsTheSameDirectoryByConfiguration) {
  gildrave::testing::TempPostgres pg;
  std::string why = pg.Start();
  if (!why.empty()) GTEST_SKIP() << why;
  CheckDirectory([&] { return OpenRoomDirectory(pg.url()); });
  EXPECT_THROW(OpenRoomDirectory("postgresql://gildrave@127.0.0.1:1/postgres"), std::runtime_error);
}

}  // namespace
