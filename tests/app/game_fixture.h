#pragma once
// The game's main scene in a headless world against the real content server on loopback, with a
// captured log and helpers to step until something holds.
#include "app/main_scene.h"
#include "app/run_game.h"
#include "content/content_settings.h"
#include "content/cut_db.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "menus/menu_system.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle_loader/puzzle_loader.h"
#include "support/content_server_process.h"
#include "support/quiet_world.h"
#include "support/temp_dir.h"
#include "tools/test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace gildrave::testing {

class GameFixture : public ::testing::Test {
 protected:
  // `beforeStart` runs on the new world before its main scene loads.
  void StartGame(const std::string& contentUrl = "", const std::function<void(engine::World&)>& beforeStart = {}) {
    engine::WorldOptions o = QuietWorldOptions(2);
    o.app.persistentDataPath = data.path();
    o.app.version = "0.2.0";
    o.app.deviceModel = "Test Device";
    world = std::make_unique<engine::World>(o);
    log = std::make_shared<engine::CapturingLogSink>();
    world->log().AddSink(log);
    ContentSettings::Of(*world).contentServerUrl = contentUrl.empty() ? server->url() : contentUrl;
    if (beforeStart) beforeStart(*world);
    ASSERT_TRUE(StartGameToMainMenu(*world, 60.0));
    menus = FindMenuSystem(*world);
    loader = FindPuzzleLoader(*world);
  }

  // Steps 90 Hz frames until `done` holds, bounded by the wall clock (downloads and workers run
  // in real time while frames are virtual).
  template <typename F>
  bool StepUntil(F&& done, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      world->Step(1.f / 90.f);
      std::this_thread::yield();
    }
    return true;
  }
  // One press of the left controller's menu button, as the player makes it.
  void PressMenuButton() {
    auto* vr = engine::VrRuntime::Of(*world).scripted();
    vr->SetButton(engine::Hand::Left, engine::VrButton::Start, true);
    world->StepFrames(2);
    vr->SetButton(engine::Hand::Left, engine::VrButton::Start, false);
    world->StepFrames(2);
  }
  bool Grab(const std::string& pattern) { return TestHelpers::GrabItem(*world, pattern); }
  bool Logged(const std::string& line) const { return log->Count(line) > 0; }
  // The menu is back (a puzzle was unloaded and the top menu rebuilt).
  bool InMenu() const { return !loader->enabled() && menus->menuVisible(); }

  std::unique_ptr<ContentServerProcess> server = std::make_unique<ContentServerProcess>(GILDRAVE_CONTENT_ROOT_DIR);
  TempDir data{"gildrave-game"};
  std::unique_ptr<engine::World> world;
  std::shared_ptr<engine::CapturingLogSink> log;
  MenuSystem* menus = nullptr;
  PuzzleLoader* loader = nullptr;
};

}  // namespace gildrave::testing
