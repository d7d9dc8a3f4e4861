#pragma once
// The auto-play driver: the campaign played through the menus by the auto player, as `make run`
// plays it. Once the main menu is shown and the campaign box has its label, the test helpers'
// campaign loop grabs the campaign box, the puzzle loads once its downloads are there, the auto
// player solves it, the loop asks for the unload and the menu comes back with the next puzzle on
// the box. A reporter component watches each frame and tells per puzzle what the menus showed
// and what was played. Its exit rules: 0 when every puzzle played was solved (or the host ended
// the game), 1 for a puzzle left unsolved, a failed load, nothing played, or nothing happening
// for stepTimeoutSeconds.
#include "game_loop/game_driver.h"
#include "platform/engine/node.h"
#include "platform/engine/object.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace gildrave {

struct AutoPlayOptions {
  int puzzles = 1;             // campaign puzzles to play; 0: every one left
  bool useDirectGrab = false;  // the auto player grabs by direct calls instead of the grip
  double stepTimeoutSeconds = 120.0;  // wall-clock limit of each download and of the cutting
};

struct PlayedPuzzle {
  std::string cutId;
  std::string modelId;
  int pieces = 0;
  int snaps = 0;
  bool completed = false;
  float timeTaken = 0.f;   // play time the piece manager reported (game seconds)
  double slicingMs = 0.0;  // wall clock from the start of the puzzle to Done
  long long frames = 0;    // frames of the solve
};

struct AutoPlayResult {
  std::vector<PlayedPuzzle> played;
  bool campaignComplete = false;  // the campaign box had nothing left to offer
  std::string error;              // why the run stopped early (empty when it did not)
  double launchToMenuMs = 0.0;    // wall clock from loading the main scene to the main menu shown
};

// Plays up to options.puzzles campaign puzzles (0: until the campaign is done). Progress lines go
// to `progress`; End prints the table of what was played to `report` and the reason of a
// failure to `complain`.
class AutoPlayDriver : public GameDriver {
 public:
  using Print = std::function<void(const std::string&)>;
  AutoPlayDriver(const AutoPlayOptions& options, Print progress, Print report = {}, Print complain = {});
  ~AutoPlayDriver() override;

  void Begin(engine::World& world, GameHost& host) override;
  bool Frame(engine::World& world) override;
  int End(engine::World& world, const GameOutcome& outcome) override;

  const AutoPlayResult& result() const { return result_; }

 private:
  enum class Phase { ToMenu, ToBoxLabel, Playing };
  bool MenuShown(engine::World& world);
  void StopPlaying(engine::World& world);

  AutoPlayOptions options_;
  Print progress_, report_, complain_;
  GameHost* host_ = nullptr;
  AutoPlayResult result_;
  Phase phase_ = Phase::ToMenu;
  std::chrono::steady_clock::time_point launched_, menuDeadline_;
  int boxFrames_ = 0;
  engine::Ref<engine::Node> reporterNode_;  // holds the AutoPlayReporter while playing
};

}  // namespace gildrave
