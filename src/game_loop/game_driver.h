#pragma once
// A driver decides what plays in the game loop (game_host.h tells the seams, app/run_game.h runs
// the loop): PersonDriver lets the person at the host play; the auto-play driver
// (tools/auto_play_driver.h) plays the campaign with the auto player for `make run`; the script
// driver (app/game_script.h) runs a game script. Each owns its own exit rules.
#include "platform/engine/world.h"

#include <string>

namespace gildrave {

class GameHost;

// How the loop ended, as the driver's End sees it.
struct GameOutcome {
  bool hostClosed = false;  // the host ended the game (a frame limit, the window closed)
  std::string hostError;    // the host could not finish (a screenshot not written), else empty
};

class GameDriver {
 public:
  virtual ~GameDriver() = default;
  // Once, before the main scene loads.
  virtual void Begin(engine::World& /*world*/, GameHost& /*host*/) {}
  // Before each frame: does this frame's part; false when the driver is done (the loop ends
  // before stepping again).
  virtual bool Frame(engine::World& world) = 0;
  // Once, after the last frame: the program's exit code.
  virtual int End(engine::World& world, const GameOutcome& outcome) = 0;
};

// A person plays until they close the host: nothing to decide, nothing that fails but the host.
class PersonDriver : public GameDriver {
 public:
  bool Frame(engine::World&) override { return true; }
  int End(engine::World&, const GameOutcome& outcome) override { return outcome.hostError.empty() ? 0 : 1; }
};

}  // namespace gildrave
