#pragma once
// The game played through its menus, headless: the main scene starts (catalogues, box textures,
// main menu), then the test helpers' campaign loop grabs the campaign box, the puzzle loads once
// its downloads are there, the auto player solves it, the loop asks for the unload and the menu
// comes back with the next puzzle on the box. A reporter component watches each frame and tells
// per puzzle what the menus showed and what was played. `make run` and `gildrave` run this.
#include "platform/engine/world.h"

#include <functional>
#include <string>
#include <vector>

namespace gildrave {

struct CampaignOptions {
  int puzzles = 1;             // campaign puzzles to play; 0: every one left
  bool useDirectGrab = false;  // the auto player grabs by direct calls instead of the grip
  double stepTimeoutSeconds = 120.0;  // wall-clock limit of each download and of the cutting
  // Where the main scene's camera pose listener listens (0: a free port; -1: none). The game
  // listens on CameraPoseListener::PORT unless told otherwise.
  int cameraPosePort = -1;
  std::string cameraPoseAddress = "127.0.0.1";  // the capture device's network, loopback by default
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
  float timeTaken = 0.f;   // play time the piece manager reported (game seconds)
  double slicingMs = 0.0;  // wall clock from the start of the puzzle to Done
  long long frames = 0;    // frames of the solve
};

struct MenuCampaignResult {
  std::vector<PlayedPuzzle> played;
  bool campaignComplete = false;  // the campaign box had nothing left to offer
  std::string error;              // why the run stopped early (empty when it did not)
  double launchToMenuMs = 0.0;    // wall clock from loading the main scene to the main menu shown
};

// Plays up to options.puzzles campaign puzzles (0: until the campaign is done) in `world`,
// whose data folder and content settings are set. Progress lines go to `progress`. When a person
// plays (options.personPlays) the loop is not started: the game runs its menus until keepRunning
// says no.
MenuCampaignResult PlayCampaignThroughMenus(engine::World& world, const CampaignOptions& options,
                                            const std::function<void(const std::string&)>& progress);

// Loads the main scene (with a camera pose listener on options.cameraPosePort) and steps frames
// until the main menu is shown (or `seconds` of wall clock have passed, or the options'
// keepRunning says no); returns whether it was shown.
bool StartGameToMainMenu(engine::World& world, double seconds, const CampaignOptions& options = {});

}  // namespace gildrave
