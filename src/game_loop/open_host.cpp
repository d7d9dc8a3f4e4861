/*
 * Binds the command-line switches to HostOptions, checks the values that arrive as text, then
 * builds one host from the result. The switches are not exclusive, so the order of the tests in
 * OpenGameHost decides between them. A host that fails to open reports it through ok() instead of
 * throwing, which lets a failed window be swapped for a headless host.
 */
#include "game_loop/open_host.h"

#include "game_loop/desktop_host.h"
#include "game_loop/xr_host.h"
#include "interaction/controller_models.h"
#include "interaction/focus_handler.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/os/command_line.h"

#include <cstdlib>
#include <filesystem>

namespace gildrave {

void AddHostOptions(engine::os::CommandLine& cl, HostOptions& options, std::string& framesText) {
  cl.Switch("--headless", options.headless, "never open a window, even with a display")
      .Option("--frames", framesText, "N", "end the game after N frames")
      .Option("--screenshot", options.screenshot, "FILE.png",
              "render offscreen (no display needed) and write the last frame as a PNG")
      .Switch("--inspect", options.inspect, "inspection mode: the mouse orbits the camera and highlights pieces")
      .Switch("--xr", options.xr, "play on the system's OpenXR runtime (a headset; XR_RUNTIME_JSON picks one)");
}

std::optional<std::string> ParseHostOptions(HostOptions& options, const std::string& framesText) {
  if (!framesText.empty()) {
    int64_t n = 0;
    // Zero is refused because frames == 0 already means no limit: "--frames 0" gives the error
    // text, while leaving the switch out keeps 0.
    if (!engine::os::ParseInteger(framesText, n, 1, INT64_MAX)) return "--frames takes a number of 1 or more";
    options.frames = n;
  }
  if (!options.screenshot.empty() && options.screenshot.find('\0') != std::string::npos)
    return "--screenshot takes a file name";
  return std::nullopt;
}

namespace {

// The application's built-in assets that the build makes (the controller models among them).
std::filesystem::path BuiltInAssetFolder() {
  // A variable that is set but empty counts as unset, so the compiled-in folder is used.
  if (const char* d = std::getenv("GILDRAVE_BUILT_ASSET_DIR"); d && *d) return d;
  return GILDRAVE_BUILT_ASSET_DIR;
}

}  // namespace

std::unique_ptr<GameHost> OpenGameHost(engine::World& world, const HostOptions& options) {
  std::unique_ptr<GameHost> host;
  // --xr wins over --screenshot, and --screenshot over --headless: with the last two together a
  // DesktopHost still renders offscreen.
  if (options.xr) {
    host = std::make_unique<XrHost>(world, options.frames);
    engine::Node* controllers = world.CreateNode("ControllerModels");
    world.scenes().DontDestroyOnLoad(*controllers);
    controllers->AddComponent<ControllerModels>()->folder = BuiltInAssetFolder() / "controllers";
  } else if (!options.screenshot.empty()) {
    host = std::make_unique<DesktopHost>(world, options);
  } else if (!options.headless && engine::DesktopPlatform::DisplayAvailable()) {
    host = std::make_unique<DesktopHost>(world, options);
    if (!host->ok()) {
      // The error text belongs to the host, so it is logged before reset() destroys it. XR and
      // screenshot failures are kept for the caller to see.
      world.log().Warning("[GameHost] No window ({0}); the game plays headless", host->error());
      host.reset();
    }
  }
  if (!host) host = std::make_unique<HeadlessHost>(world, options.frames);
  engine::Node* focus = world.CreateNode("FocusHandler");
  world.scenes().DontDestroyOnLoad(*focus);
  focus->AddComponent<FocusHandler>();
  focus->AddComponent<FoveationEnabler>();
  return host;
}

}  // namespace gildrave
