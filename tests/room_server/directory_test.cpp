// The room directory's embedded SQLite backend.
#include "room_server/room_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace engine::room;

TEST(RoomDirectory, AssignsRoomsToLiveServersAndKeepsThem) {
  auto dir = std::filesystem::temp_directory_path() / ("gd-dir-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string url = "sqlite:" + (dir / "rooms.db").string();
  {
    auto d = OpenRoomDirectory(url);
    d->Heartbeat({"a", "10.0.0.1:7777", 100, 3, 60, 1000});
    d->Heartbeat({"b", "10.0.0.2:7777", 100, 1, 10, 1000});
    auto first = d->AssignRoom("r1", 1005, 15);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->serverId, "b");  // least loaded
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
  auto d = OpenRoomDirectory(url);  // stored, not just in memory
  EXPECT_EQ(d->ResolveJoinCode("1234", 1999), "r2");
  EXPECT_FALSE(d->ResolveJoinCode("1234", 2000));
  EXPECT_FALSE(d->ResolveJoinCode("' OR 1=1 --", 0));
  d->RemoveServer("a");
  EXPECT_FALSE(d->AssignRoom("r3", 1031, 15));  // nobody live
  std::filesystem::remove_all(dir);

  EXPECT_THROW(OpenRoomDirectory("postgresql://db/rooms"), std::invalid_argument);
  EXPECT_THROW(OpenRoomDirectory("mysql://x"), std::invalid_argument);
  EXPECT_NO_THROW(OpenRoomDirectory("sqlite::memory:"));
}

}  // namespace
