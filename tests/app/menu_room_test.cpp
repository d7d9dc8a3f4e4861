// Two games in one room, driven through their menus: the host creates the room, the guest types
// the join code on the keypad, the host starts a puzzle and the guest follows it as a guest; when
// the host leaves the puzzle both are back in the menu. Over the in-process room server and over
// the real one.
#include "app/main_scene.h"
#include "app/run_game.h"
#include "content/content_settings.h"
#include "menus/main_menu_state.h"
#include "menus/menu_system.h"
#include "platform/net/room_client.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle_loader/puzzle_loader.h"
#include "room_server/in_process_room_server.h"
#include "support/content_server_process.h"
#include "support/quiet_world.h"
#include "support/room_server_process.h"
#include "support/temp_dir.h"
#include "tools/test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace gildrave::testing {
namespace {

namespace fs = std::filesystem;

struct Game {
  Game(const fs::path& data, const std::string& contentUrl, const std::function<void(engine::World&)>& rooms) {
    engine::WorldOptions o = QuietWorldOptions(2);
    o.app.persistentDataPath = data;
    o.app.version = "0.2.0";
    world = std::make_unique<engine::World>(o);
    log = std::make_shared<engine::CapturingLogSink>();
    world->log().AddSink(log);
    ContentSettings::Of(*world).contentServerUrl = contentUrl;
    rooms(*world);
    started = StartGameToMainMenu(*world, 60.0);
    menus = FindMenuSystem(*world);
    loader = FindPuzzleLoader(*world);
  }
  void PressMenuButton() {
    auto* vr = engine::VrRuntime::Of(*world).scripted();
    vr->SetButton(engine::Hand::Left, engine::VrButton::Start, true);
    world->StepFrames(2);
    vr->SetButton(engine::Hand::Left, engine::VrButton::Start, false);
  }
  std::unique_ptr<engine::World> world;
  std::shared_ptr<engine::CapturingLogSink> log;
  bool started = false;
  MenuSystem* menus = nullptr;
  PuzzleLoader* loader = nullptr;
};

// Steps both games until `done` holds (bounded by the wall clock).
bool StepBoth(Game& a, Game& b, const std::function<bool()>& done, double seconds = 60.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    a.world->Step(1.f / 90.f);
    b.world->Step(1.f / 90.f);
    std::this_thread::yield();
  }
  return true;
}

void PlayTogether(Game& host, Game& guest) {
  ASSERT_TRUE(host.started && guest.started);
  ASSERT_TRUE(TestHelpers::GrabItem(*host.world, "^\\[not connected\\]$"));
  ASSERT_TRUE(TestHelpers::GrabItem(*host.world, "^Create room$"));
  EXPECT_EQ(host.menus->menuDepth(), 1u);  // back to the main menu first
  ASSERT_TRUE(StepBoth(host, guest, [&] { return host.menus->roomStatus().Connected(); }));
  const std::string code = host.menus->roomStatus().joinCode();
  ASSERT_EQ(code.size(), 4u);
  ASSERT_TRUE(StepBoth(host, guest, [&] {
    return TestHelpers::MenuItems(*host.world).size() > 0 &&
           host.log->Count("[MenuSystem] Setting audio levels to 'Multiplayer'") >= 1;
  }));
  // The main menu's entry shows the room by itself.
  host.world->Step(1.f / 90.f);
  EXPECT_TRUE(TestHelpers::GrabItem(*host.world, "^\\[connected\\]\nroom code: " + code + "$"));
  host.menus->ExitMenu();

  ASSERT_TRUE(TestHelpers::GrabItem(*guest.world, "^\\[not connected\\]$"));
  ASSERT_TRUE(TestHelpers::GrabItem(*guest.world, "^Join room$"));
  ASSERT_EQ(guest.menus->menuDepth(), 3u);
  for (char digit : code) ASSERT_TRUE(TestHelpers::GrabItem(*guest.world, std::string("^") + digit + "$"));
  EXPECT_EQ(guest.menus->menuDepth(), 1u);
  ASSERT_TRUE(StepBoth(host, guest, [&] { return guest.menus->roomStatus().Connected(); }));

  // The host starts a puzzle from its menu; the room follows it.
  ASSERT_TRUE(StepBoth(host, guest, [&] { return TestHelpers::GrabItem(*host.world, "Crate in four"); }));
  ASSERT_TRUE(StepBoth(host, guest, [&] { return host.loader->Done() && guest.loader->Done(); }, 120.0));
  EXPECT_EQ(host.loader->multiplayerMode, MultiplayerMode::Host);
  EXPECT_EQ(guest.loader->multiplayerMode, MultiplayerMode::Guest);
  EXPECT_EQ(guest.loader->cutId, "crate-4");
  EXPECT_GE(guest.log->Count("[MultiplayerLocationManager] Trying to join puzzle: crate-4"), 1);
  EXPECT_FALSE(guest.menus->menuVisible());

  // The host leaves the puzzle: both come back to the menu, the guest still in the room.
  host.PressMenuButton();
  ASSERT_TRUE(StepBoth(host, guest, [&] {
    return !host.loader->enabled() && !guest.loader->enabled() && host.menus->menuVisible() && guest.menus->menuVisible();
  }));
  EXPECT_GE(guest.log->Count("[MultiplayerLocationManager] Requesting to unload puzzle and go back to menu"), 1);
  EXPECT_TRUE(guest.menus->roomStatus().Connected());
  EXPECT_EQ(guest.menus->GetCurrentTargetLocation(), "menu");

  // A guest that leaves a running puzzle with the menu button leaves the room as well.
  ASSERT_TRUE(StepBoth(host, guest, [&] { return TestHelpers::GrabItem(*host.world, "Crate in four"); }));
  ASSERT_TRUE(StepBoth(host, guest, [&] { return host.loader->Done() && guest.loader->Done(); }, 120.0));
  guest.PressMenuButton();
  ASSERT_TRUE(StepBoth(host, guest, [&] { return !guest.loader->enabled() && guest.menus->menuVisible(); }));
  ASSERT_TRUE(StepBoth(host, guest, [&] { return !guest.menus->roomStatus().Connected(); }));
  EXPECT_TRUE(host.loader->enabled());  // the host plays on
  EXPECT_EQ(guest.log->Count("[MenuSystem] Multiplayer ended"), 1);
}

TEST(MenuRooms, HostAndGuestFollowEachOtherInProcess) {
  TempDir dir("menu-rooms");
  ContentServerProcess content(GILDRAVE_CONTENT_ROOT_DIR);
  engine::room::InProcessRoomServer rooms;
  auto inProcess = [&](engine::World& w) {
    engine::RoomClientSettings s;
    s.transport = rooms.TransportFactory();
    w.AddSystem<engine::RoomClient>(w, s);
  };
  Game host(dir.path() / "host", content.url(), inProcess);
  Game guest(dir.path() / "guest", content.url(), inProcess);
  PlayTogether(host, guest);
}

TEST(MenuRooms, HostAndGuestFollowEachOtherOverTheRoomServer) {
  TempDir dir("menu-rooms-enet");
  const fs::path secret = dir.path() / "ticket-secret";
  std::ofstream(secret) << "a-secret-the-two-servers-share\n";
  ContentServerProcess content(GILDRAVE_CONTENT_ROOT_DIR, {"--ticket-secret-file", secret.string()});
  RoomServerProcess rooms({"--ticket-secret-file", secret.string()});
  auto overEnet = [&](engine::World& w) { ContentSettings::Of(w).roomServerAddress = rooms.address(); };
  Game host(dir.path() / "host", content.url(), overEnet);
  Game guest(dir.path() / "guest", content.url(), overEnet);
  PlayTogether(host, guest);
}

}  // namespace
}  // namespace gildrave::testing
