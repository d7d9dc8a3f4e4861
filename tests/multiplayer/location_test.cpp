// The shared location of a room: two clients on an in-process room server, each with a stand-in
// for the game's navigation that records what it was asked to do.
#include "multiplayer/location_navigator.h"
#include "multiplayer/multiplayer_location_manager.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/net/realtime_view.h"
#include "room_server/in_process_room_server.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gildrave {
namespace {

// Drives two clients, host and guest, through one room and checks that a change of location on one
// reaches the other's navigator. A test moves the host's navigator, whose LocationChanged event
// leads the manager to write the puzzle id to the room's model; after some steps the guest's
// manager sees the new value and calls JoinPuzzle or ExitPuzzle on its own navigator. Those calls
// end up in a list, and the managers' log lines are counted beside it. A client has to be
// connected before its navigation can reach the model.
class RecordingNavigator : public LocationNavigator {
 public:
  std::string location = kMenu;
  std::vector<std::string> calls;
  std::string GetCurrentTargetLocation() const override { return location; }
  // Changes the location without raising LocationChanged, so a join asked for by the manager is
  // not reported back to it. ExitPuzzle does raise the event.
  void JoinPuzzle(const std::string& id) override {
    calls.push_back("join " + id);
    location = id;
  }
  void ExitPuzzle() override {
    calls.push_back("exit");
    location = kMenu;
    LocationChanged.Invoke(kMenu);
  }
  // The player starts a puzzle as host.
  void Navigate(const std::string& id) {
    // The location is set before the event, so a listener that asks for the current target already
    // gets the new one. Nothing goes into calls, which holds joins and exits alone.
    location = id;
    LocationChanged.Invoke(id);
  }
};

struct Client {
  explicit Client(engine::room::InProcessRoomServer& rooms) : world(testing::QuietWorldOptions(1)) {
    log = std::make_shared<engine::CapturingLogSink>();
    world.log().AddSink(log);
    engine::RoomClientSettings s;
    s.transport = rooms.TransportFactory();
    world.AddSystem<engine::RoomClient>(world, s);
    realtime = world.CreateNode("Realtime")->AddComponent<engine::Realtime>();
    navigator = world.CreateNode("MenuSystem")->AddComponent<RecordingNavigator>();
    engine::Node* n = world.CreateNode("LocationManager");
    // The node stays inactive while it is put together, so the view has its key and the manager
    // its menuSystem by the time they become active.
    n->SetActive(false);
    n->AddComponent<engine::RealtimeView>()->sceneViewKey = "LocationManager";
    manager = n->AddComponent<MultiplayerLocationManager>();
    manager->menuSystem = navigator;
    n->SetActive(true);
    world.Step(1.f / 90.f);
  }
  int Count(const std::string& line) const { return log->Count(line); }
  engine::World world;
  std::shared_ptr<engine::CapturingLogSink> log;
  engine::Realtime* realtime = nullptr;
  RecordingNavigator* navigator = nullptr;
  MultiplayerLocationManager* manager = nullptr;
};

class LocationTest : public ::testing::Test {
 protected:
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      host.world.Step(1.f / 90.f);
      guest.world.Step(1.f / 90.f);
    }
  }
  // Gives up after 200 frames, about 2.2 s of virtual time. A failed ASSERT here only returns from
  // this helper; the calling test goes on.
  void Connect(Client& c) {
    c.realtime->Connect("room");
    for (int i = 0; i < 200 && !c.realtime->connected(); ++i) Step();
    ASSERT_TRUE(c.realtime->connected());
    Step(3);
  }
  // Declared before the clients because they are built from it; members are destroyed in reverse
  // order, so it also outlives them.
  engine::room::InProcessRoomServer rooms;
  Client host{rooms}, guest{rooms};
};

TEST_F(LocationTest, TheRoomFollowsTheHostIntoAPuzzleAndBackToTheMenu) {
  // Navigation before any room changes no model.
  host.navigator->Navigate("early");
  EXPECT_EQ(host.Count("[MultiplayerLocationManager] Navigation detected, changing model puzzleId value to: early"), 0);
  // Set directly, without an event, so that the host is back at the menu when it connects and
  // publishes its location.
  host.navigator->location = LocationNavigator::kMenu;

  Connect(host);  // the first client publishes its own location
  ASSERT_NE(host.manager->model(), nullptr);
  EXPECT_EQ(host.manager->model()->puzzleId(), "menu");
  EXPECT_EQ(host.Count("[MultiplayerLocationManager] Location already matches"), 1);

  host.navigator->Navigate("crate-4");
  EXPECT_EQ(host.Count("[MultiplayerLocationManager] Navigation detected, changing model puzzleId value to: crate-4"), 1);
  Connect(guest);  // a later client adopts the room's location
  EXPECT_EQ(guest.navigator->calls, std::vector<std::string>{"join crate-4"});
  EXPECT_EQ(guest.Count("[MultiplayerLocationManager] Trying to join puzzle: crate-4"), 1);

  // This direct call is recorded on the host too, so the one "exit" expected there at the end is
  // this one; a second would mean the guest's exit had come back.
  host.navigator->ExitPuzzle();
  Step(5);
  EXPECT_EQ(guest.navigator->calls, (std::vector<std::string>{"join crate-4", "exit"}));
  EXPECT_EQ(guest.Count("[MultiplayerLocationManager] LocationModel was updated remotely to menu"), 1);
  EXPECT_EQ(guest.Count("[MultiplayerLocationManager] Requesting to unload puzzle and go back to menu"), 1);
  // The guest's exit wrote "menu" again, which changes nothing for the host.
  EXPECT_EQ(host.navigator->calls, std::vector<std::string>{"exit"});
}

// A subscription left over from the first model would show up here as a second join or a second
// log line for the same change.
TEST_F(LocationTest, ARejoinedRoomIsFollowedOnceAnUpdate) {
  Connect(host);
  Connect(guest);
  guest.realtime->Disconnect();
  Step(3);
  Connect(guest);  // a second model bound: the first one's subscription is gone
  guest.navigator->calls.clear();
  host.navigator->Navigate("totem-3");
  Step(5);
  EXPECT_EQ(guest.navigator->calls, std::vector<std::string>{"join totem-3"});
  EXPECT_EQ(guest.Count("[MultiplayerLocationManager] LocationModel was updated remotely to totem-3"), 1);
}

}  // namespace
}  // namespace gildrave
