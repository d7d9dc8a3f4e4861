#pragma once
// The game played through its menus, headless: the main scene starts (catalogues, box textures,
// main menu), then the test helpers' campaign loop grabs the campaign box, the puzzle loads once
// its downloads are there, the auto player solves it, the loop asks for the unload and the menu
// comes back with the next puzzle on the box. A reporter component watches each frame and tells
// per puzzle what the menus showed and what was played. `make run` and `gildrave` run this.
#include "app/headless_campaign.h"
#include "platform/engine/world.h"

#include <functional>
#include <string>
#include <vector>

namespace gildrave {

struct MenuCampaignResult {
  std::vector<PlayedPuzzle> played;
  bool campaignComplete = false;  // the campaign box had nothing left to offer
  std::string error;              // why the run stopped early (empty when it did not)
  double launchToMenuMs = 0.0;    // wall clock from loading the main scene to the main menu shown
};

// Plays up to options.puzzles campaign puzzles (0: until the campaign is done) in `world`,
// whose data folder and content settings are set. Progress lines go to `progress`. When a person
// plays (options.personPlays) the loop is not started: the game runs its menus until keepRunning
// says no. The camera pose listener listens on options.cameraPosePort (-1: none).
MenuCampaignResult PlayCampaignThroughMenus(engine::World& world, const HeadlessCampaignOptions& options,
                                            const std::function<void(const std::string&)>& progress);

// Loads the main scene and steps frames until the main menu is shown (or `seconds` of wall clock
// have passed, or the options' keepRunning says no); returns whether it was shown.
bool StartGameToMainMenu(engine::World& world, double seconds, const HeadlessCampaignOptions& options = {});

}  // namespace gildrave
