#pragma once
// The game without headset or window: it reads the catalogues from the content server, takes the
// next puzzle of the campaign from the player profile, downloads its cut file and model bundle,
// cuts the model, lets the auto player solve it, and records the completion in the profile (which
// reports it to the content server). It is what `make run` shows until the desktop window exists.
#include "platform/engine/world.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gildrave {

struct HeadlessCampaignOptions {
  int puzzles = 1;            // campaign puzzles to play; 0: every one left
  bool useDirectGrab = false;  // the auto player grabs by direct calls instead of the grip
  double stepTimeoutSeconds = 120.0;  // wall-clock limit of each download and of the cutting
  int cameraPosePort = 1337;  // where the camera pose listener listens (0: a free port; -1: none)
  // A person plays each puzzle (the desktop hands) instead of the auto player.
  bool personPlays = false;
  // Asked before each frame: false ends the campaign where it is (a frame limit, the window
  // closed); what was played so far is returned.
  std::function<bool()> keepRunning;
  // The length of the next frame (default 1/90 s of virtual time).
  std::function<float()> nextFrameDelta;
  // Called with the puzzle's piece container when a puzzle is ready to play.
  std::function<void(engine::Node&)> puzzleReady;
};

struct PlayedPuzzle {
  std::string cutId;
  std::string modelId;
  int pieces = 0;
  int snaps = 0;
  bool completed = false;
  float timeTaken = 0.f;     // play time the piece manager reported (game seconds)
  double slicingMs = 0.0;    // wall clock from the start of the puzzle to Done
  long long frames = 0;      // frames of the solve
  double longestStepMs = 0.0;
};

class CampaignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Plays in `world`, whose persistent data folder and content settings are set. Progress lines go
// to `progress`. Throws CampaignError when the catalogues, a download or the cutting fail.
std::vector<PlayedPuzzle> PlayCampaignHeadless(engine::World& world, const HeadlessCampaignOptions& options,
                                               const std::function<void(const std::string&)>& progress);

}  // namespace gildrave
