/*
 * Drives a game as a conversation between a host, which sets the pace and may close, and a driver,
 * which decides when the game is over and what the exit code is. RunGame owns the order of these
 * calls, and the two functions at the end run it on a headless host with a driver of their own.
 */
#include "app/run_game.h"

#include "menus/menu_system.h"

#include <chrono>
#include <thread>

namespace gildrave {

int RunGame(engine::World& world, GameHost& host, GameDriver& driver, const MainSceneOptions& scene) {
  driver.Begin(world, host);
  StartMainScene(world, scene);
  GameOutcome outcome;
  while (driver.Frame(world)) {
    // The host is asked only after the driver wants another frame, so a driver that is done never
    // sees hostClosed set. A closing host skips this frame's step.
    if (!host.KeepRunning()) {
      outcome.hostClosed = true;
      break;
    }
    world.Step(host.NextFrameDelta());
    // Downloads and workers run on the wall clock while headless frames are virtual.
    std::this_thread::yield();
  }
  // Finish comes before End on both ways out, so the driver can weigh a host error in its exit
  // code.
  if (!host.Finish()) outcome.hostError = host.error();
  return driver.End(world, outcome);
}

namespace {

// Done once the main menu is shown, or after its time.
class MainMenuDriver : public GameDriver {
 public:
  // The time starts here, before RunGame starts the main scene, so building the scene counts
  // against it.
  explicit MainMenuDriver(double seconds)
      : deadline_(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(seconds))) {}
  bool Frame(engine::World& world) override {
    MenuSystem* menus = FindMenuSystem(world);
    // Stored before the clock is read: a menu first seen after the deadline still counts as shown,
    // and End gives 0.
    shown_ = menus && menus->started() && menus->menuVisible();
    return !shown_ && std::chrono::steady_clock::now() <= deadline_;
  }
  int End(engine::World&, const GameOutcome&) override { return shown_ ? 0 : 1; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  bool shown_ = false;
};

}  // namespace

bool StartGameToMainMenu(engine::World& world, double seconds, const MainSceneOptions& scene) {
  HeadlessHost host(world);
  MainMenuDriver driver(seconds);
  return RunGame(world, host, driver, scene) == 0;
}

AutoPlayResult AutoPlayThroughMenus(engine::World& world, const AutoPlayOptions& options,
                                            const std::function<void(const std::string&)>& progress,
                                            const MainSceneOptions& scene) {
  HeadlessHost host(world);
  AutoPlayDriver driver(options, progress);
  RunGame(world, host, driver, scene);
  return driver.result();
}

}  // namespace gildrave
