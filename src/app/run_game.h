#pragma once
// The game loop, written once: RunGame(world, host, driver) lets the driver begin, starts the
// main scene (the one place that does: StartMainScene), then, frame after frame, lets the driver
// do its part and steps the world at the host's pace until the driver is done or the host ends
// the game; then the host finishes (a screenshot) and the driver gives the exit code. Hosts and
// drivers are told in game_loop/game_host.h and game_loop/game_driver.h.
#include "app/main_scene.h"
#include "game_loop/game_driver.h"
#include "game_loop/game_host.h"
#include "tools/auto_play_driver.h"

#include <functional>
#include <string>

namespace gildrave {

int RunGame(engine::World& world, GameHost& host, GameDriver& driver, const MainSceneOptions& scene = {});

// For tests and benchmarks, on a headless host:
// the main scene started and stepped until the main menu is shown (false after `seconds` of wall
// clock without it);
bool StartGameToMainMenu(engine::World& world, double seconds, const MainSceneOptions& scene = {});
// the auto-play driver's game (up to options.puzzles puzzles) and what it played.
AutoPlayResult AutoPlayThroughMenus(engine::World& world, const AutoPlayOptions& options,
                                            const std::function<void(const std::string&)>& progress,
                                            const MainSceneOptions& scene = {});

}  // namespace gildrave
