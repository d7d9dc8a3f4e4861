#pragma once
// Picking the host from the command line: --xr, --headless, --frames, --screenshot and --inspect. This
// is the one place where a new host (a headset's) joins: a switch here, a GameHost subclass
// beside DesktopHost, and OpenGameHost choosing it.
#include "game_loop/game_host.h"

#include <memory>
#include <optional>
#include <string>

namespace engine::os {
class CommandLine;
}

namespace gildrave {

struct HostOptions {
  bool headless = false;   // never open a window
  int64_t frames = 0;      // end after this many frames (0: no limit)
  std::string screenshot;  // write the last frame here as a PNG (rendered offscreen)
  bool inspect = false;    // the inspection mode
  bool xr = false;         // on the system's OpenXR runtime (a headset)
  int width = 1280;
  int height = 720;
};

// The host switches of the game's command line; `framesText` takes --frames until
// ParseHostOptions checks it (an error text when it is not a number of 1 or more).
void AddHostOptions(engine::os::CommandLine& cl, HostOptions& options, std::string& framesText);
std::optional<std::string> ParseHostOptions(HostOptions& options, const std::string& framesText);

// The host the options ask for: the headset for --xr (never anything else: without a runtime
// the host is not ok() and says what is missing), offscreen for a screenshot, a window when a
// display is there (headless, logged, when it cannot be opened), else headless. Check the host's ok(). Every host
// gets the focus handling (frozen and muted while the player is away) and the foveation switch.
std::unique_ptr<GameHost> OpenGameHost(engine::World& world, const HostOptions& options);

}  // namespace gildrave
