// The game. main picks where it is shown (the host: a window when a display is there, offscreen
// for --screenshot, else headless) and who plays it (the driver: --script FILE runs a script; a
// person plays in a window; otherwise the campaign's auto player plays), independently, and runs
// the one game loop (app/run_game.h). Headless, the campaign is played through the menus: the
// main scene starts (catalogues from the content server, box textures, main menu), the campaign
// box is grabbed, the puzzle loads after its downloads, the auto player solves it, and the menu
// comes back with the next puzzle, until the campaign is done or --puzzles N were played. --xr
// shows it on the system's OpenXR runtime, where a person plays with the controllers (with
// --puzzles N the auto player plays the campaign there); without a runtime it exits 2.
//
//   gildrave [--content-url URL] [--data-dir DIR] [--puzzles N] [--camera-pose-listen ADDRESS:PORT]
//            [--camera-pose-port PORT] [--direct-grab]
//            [--verbose] [--headless] [--frames N] [--screenshot FILE.png] [--inspect] [--script FILE] [--xr]
#include "app/game_script.h"
#include "app/run_game.h"
#include "content/content_settings.h"
#include "game_loop/open_host.h"
#include "game_loop/xr_host.h"
#include "platform/engine/world.h"
#include "platform/os/command_line.h"
#include "platform/os/files.h"
#include "platform/os/tcp.h"
#include "tools/camera_pose_listener.h"
#include "tools/auto_play_driver.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  engine::WorldOptions options;
  gildrave::AutoPlayOptions campaign;
  campaign.puzzles = 0;
  gildrave::MainSceneOptions scene;
  scene.cameraPosePort = gildrave::CameraPoseListener::PORT;
  std::string scriptFile;
  std::string dataDir, puzzles, contentUrl, webSiteUrl, cameraPosePort, cameraPoseListen;
  bool contentUrlGiven = false, webSiteUrlGiven = false;
  engine::os::CommandLine cl("gildrave", "[options]");
  cl.Option("--content-url", contentUrl, "URL",
            "the content server (also GILDRAVE_CONTENT_URL or the settings file)", &contentUrlGiven)
      .Option("--web-site-url", webSiteUrl, "URL", "the game's web site", &webSiteUrlGiven)
      .Option("--data-dir", dataDir, "DIR", "the persistent data folder (default: under the user's data home)")
      .Option("--puzzles", puzzles, "N", "campaign puzzles to play, 0 for all that are left (default 0)")
      .Option("--camera-pose-listen", cameraPoseListen, "ADDRESS:PORT",
              "where a mixed-reality capture device streams its camera pose (default 127.0.0.1:1337; "
              "0.0.0.0:1337 for every network)")
      .Option("--camera-pose-port", cameraPosePort, "PORT", "the camera pose port on loopback (-1: no listener)")
      .Switch("--direct-grab", campaign.useDirectGrab,
              "the auto player grabs by direct calls instead of the grip")
      .Option("--script", scriptFile, "FILE", "run a game script instead of the campaign (docs/scripts.md)")
      .Switch("--verbose", options.verboseConsole, "print every log line");
  gildrave::HostOptions hostOptions;
  std::string frames;
  gildrave::AddHostOptions(cl, hostOptions, frames);
  if (auto status = cl.Parse(argc, argv)) return *status;
  if (auto error = gildrave::ParseHostOptions(hostOptions, frames)) return cl.Fail(*error);
  if (!puzzles.empty()) {
    int64_t n = 0;
    if (!engine::os::ParseInteger(puzzles, n, 0, 1000000)) return cl.Fail("--puzzles takes a number of 0 or more");
    campaign.puzzles = static_cast<int>(n);
  }
  if (!cameraPosePort.empty()) {
    int64_t port = 0;
    if (!engine::os::ParseInteger(cameraPosePort, port, -1, 65535))
      return cl.Fail("--camera-pose-port takes a port number, or -1");
    scene.cameraPosePort = static_cast<int>(port);
  }
  if (!cameraPoseListen.empty()) {
    uint16_t port = 0;
    if (!engine::os::ParseIPv4Endpoint(cameraPoseListen, scene.cameraPoseAddress, port))
      return cl.Fail("--camera-pose-listen takes ADDRESS:PORT, an IPv4 address and a port");
    scene.cameraPosePort = port;
  }
  if (!dataDir.empty()) options.app.persistentDataPath = dataDir;
  std::vector<std::string> settingsArgs;
  if (contentUrlGiven) settingsArgs.push_back("--content-url=" + contentUrl);
  if (webSiteUrlGiven) settingsArgs.push_back("--web-site-url=" + webSiteUrl);
  std::vector<gildrave::ScriptLine> scriptLines;
  if (!scriptFile.empty()) {
    auto text = engine::os::ReadFile(scriptFile);
    if (!text) return cl.Fail("cannot read " + scriptFile);
    std::string error;
    if (!gildrave::ParseGameScript(*text, scriptLines, error)) {
      std::fprintf(stderr, "gildrave: %s: %s\n", scriptFile.c_str(), error.c_str());
      return 1;
    }
  }

  engine::World world(options);
  engine::LogScope scope(world.log());
  gildrave::ContentSettings::Of(world).Load(gildrave::ContentSettings::DataFolder(world), settingsArgs);
  // Where the game is shown.
  std::unique_ptr<gildrave::GameHost> host = gildrave::OpenGameHost(world, hostOptions);
  if (!host->ok()) {
    std::fprintf(stderr, "gildrave: %s\n", host->error().c_str());
    // No headset: the game does not fall back to the window.
    return hostOptions.xr ? 2 : 1;
  }
  auto say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  auto complain = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // Who plays it.
  std::unique_ptr<gildrave::GameDriver> driver;
  gildrave::ScriptDriver* script = nullptr;
  if (!scriptFile.empty()) {
    auto d = std::make_unique<gildrave::ScriptDriver>(std::move(scriptLines), gildrave::GameScriptOptions{}, say);
    script = d.get();
    driver = std::move(d);
  } else if (host->personCanPlay() && !(hostOptions.xr && !puzzles.empty())) {
    driver = std::make_unique<gildrave::PersonDriver>();
  } else {
    driver = std::make_unique<gildrave::AutoPlayDriver>(campaign, say, say, complain);
  }
  int code = 1;
  try {
    code = gildrave::RunGame(world, *host, *driver, scene);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave: %s\n", e.what());
    return 1;
  }
  if (!host->ok()) std::fprintf(stderr, "gildrave: %s\n", host->error().c_str());
  else if (!hostOptions.screenshot.empty()) std::printf("gildrave: wrote %s\n", hostOptions.screenshot.c_str());
  if (auto* xr = dynamic_cast<gildrave::XrHost*>(host.get())) std::printf("gildrave: %s\n", xr->Summary().c_str());
  if (script) {
    if (!script->result().ok) {
      std::fprintf(stderr, "gildrave: %s: %s\n", scriptFile.c_str(), script->result().message.c_str());
      return 1;
    }
    std::printf("gildrave: %s: every line passed\n", scriptFile.c_str());
  }
  return code;
}
