// The game, driven through its menus. With a display it opens its window and the player plays
// with mouse and keyboard; without one (or with --headless) the campaign is played headless: the
// main scene starts (catalogues from the content server, box textures, main menu), the campaign
// box is grabbed, the puzzle loads after its downloads, the auto player solves it, and the menu
// comes back with the next puzzle, until the campaign is done or --puzzles N were played.
//
//   gildrave [--content-url URL] [--data-dir DIR] [--puzzles N] [--camera-pose-port PORT] [--direct-grab]
//            [--verbose] [--headless] [--frames N] [--screenshot FILE.png] [--inspect]
#include "app/game_display.h"
#include "app/game_script.h"
#include "app/menu_campaign.h"
#include "content/content_settings.h"
#include "platform/engine/world.h"
#include "platform/os/command_line.h"
#include "platform/os/files.h"
#include "tools/camera_pose_listener.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  engine::WorldOptions options;
  gildrave::CampaignOptions campaign;
  campaign.puzzles = 0;
  campaign.cameraPosePort = gildrave::CameraPoseListener::PORT;
  std::string scriptFile;
  std::string dataDir, puzzles, contentUrl, webSiteUrl, cameraPosePort;
  bool contentUrlGiven = false, webSiteUrlGiven = false;
  engine::os::CommandLine cl("gildrave", "[options]");
  cl.Option("--content-url", contentUrl, "URL",
            "the content server (also GILDRAVE_CONTENT_URL or the settings file)", &contentUrlGiven)
      .Option("--web-site-url", webSiteUrl, "URL", "the game's web site", &webSiteUrlGiven)
      .Option("--data-dir", dataDir, "DIR", "the persistent data folder (default: under the user's data home)")
      .Option("--puzzles", puzzles, "N", "campaign puzzles to play, 0 for all that are left (default 0)")
      .Option("--camera-pose-port", cameraPosePort, "PORT",
              "where a mixed-reality capture device streams its camera pose (default 1337, -1: not at all)")
      .Switch("--direct-grab", campaign.useDirectGrab,
              "the auto player grabs by direct calls instead of the grip")
      .Option("--script", scriptFile, "FILE", "run a game script instead of the campaign (docs/scripts.md)")
      .Switch("--verbose", options.verboseConsole, "print every log line");
  gildrave::DisplayOptions displayOptions;
  std::string frames;
  gildrave::AddDisplayOptions(cl, displayOptions, frames);
  if (auto status = cl.Parse(argc, argv)) return *status;
  if (auto error = gildrave::ParseDisplayOptions(displayOptions, frames)) return cl.Fail(*error);
  if (!puzzles.empty()) {
    int64_t n = 0;
    if (!engine::os::ParseInteger(puzzles, n, 0, 1000000)) return cl.Fail("--puzzles takes a number of 0 or more");
    campaign.puzzles = static_cast<int>(n);
  }
  if (!cameraPosePort.empty()) {
    int64_t port = 0;
    if (!engine::os::ParseInteger(cameraPosePort, port, -1, 65535))
      return cl.Fail("--camera-pose-port takes a port number, or -1");
    campaign.cameraPosePort = static_cast<int>(port);
  }
  if (!dataDir.empty()) options.app.persistentDataPath = dataDir;
  std::vector<std::string> settingsArgs;
  if (contentUrlGiven) settingsArgs.push_back("--content-url=" + contentUrl);
  if (webSiteUrlGiven) settingsArgs.push_back("--web-site-url=" + webSiteUrl);

  engine::World world(options);
  engine::LogScope scope(world.log());
  gildrave::ContentSettings::Of(world).Load(gildrave::ContentSettings::DataFolder(world), settingsArgs);
  gildrave::GameDisplay display(world, displayOptions);
  if (!display.ok()) {
    std::fprintf(stderr, "gildrave: %s\n", display.error().c_str());
    return 1;
  }
  campaign.personPlays = display.personPlays();
  campaign.keepRunning = [&display] { return display.KeepRunning(); };
  campaign.nextFrameDelta = [&display] { return display.NextFrameDelta(); };
  campaign.puzzleReady = [&display](engine::Node& pieces) { display.StartInspection(pieces); };
  auto say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  if (!scriptFile.empty()) {
    auto text = engine::os::ReadFile(scriptFile);
    if (!text) return cl.Fail("cannot read " + scriptFile);
    std::vector<gildrave::ScriptLine> lines;
    std::string error;
    if (!gildrave::ParseGameScript(*text, lines, error)) {
      std::fprintf(stderr, "gildrave: %s: %s\n", scriptFile.c_str(), error.c_str());
      return 1;
    }
    gildrave::GameScriptOptions scriptOptions;
    scriptOptions.keepRunning = campaign.keepRunning;
    scriptOptions.nextFrameDelta = campaign.nextFrameDelta;
    scriptOptions.cameraPosePort = campaign.cameraPosePort;
    gildrave::ScriptResult result = gildrave::RunGameScript(world, lines, scriptOptions, say);
    if (!display.Finish()) std::fprintf(stderr, "gildrave: %s\n", display.error().c_str());
    if (!result.ok) {
      std::fprintf(stderr, "gildrave: %s: %s\n", scriptFile.c_str(), result.message.c_str());
      return 1;
    }
    std::printf("gildrave: %s: every line passed\n", scriptFile.c_str());
    return 0;
  }
  try {
    gildrave::MenuCampaignResult result = gildrave::PlayCampaignThroughMenus(world, campaign, say);
    const auto& played = result.played;
    const bool endedEarly = !display.KeepRunning();
    if (!display.Finish()) {
      std::fprintf(stderr, "gildrave: %s\n", display.error().c_str());
      return 1;
    }
    int solved = 0;
    for (auto& p : played) {
      solved += p.completed;
      std::printf("%-16s %-14s pieces=%-3d snaps=%-3d completed=%s playTime=%.1fs cut=%.0fms frames=%lld\n",
                  p.cutId.c_str(), p.modelId.c_str(), p.pieces, p.snaps, p.completed ? "yes" : "no", p.timeTaken,
                  p.slicingMs, p.frames);
    }
    std::printf("gildrave: %d of %zu puzzles solved%s\n", solved, played.size(),
                result.campaignComplete ? "; the campaign is complete" : "");
    if (endedEarly) return 0;  // the frame limit or the closed window ended the game
    if (!result.error.empty()) {
      std::fprintf(stderr, "gildrave: %s\n", result.error.c_str());
      return 1;
    }
    // Nothing played is no success when the content server was out of reach with nothing
    // stored; a campaign with nothing left is finished, not failed.
    if (played.empty() && result.campaignComplete) return 0;
    if (played.empty()) {
      std::fprintf(stderr, "gildrave: no puzzle was played\n");
      return 1;
    }
    return solved == static_cast<int>(played.size()) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave: %s\n", e.what());
    return 1;
  }
}
