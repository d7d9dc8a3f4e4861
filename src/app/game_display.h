#pragma once
// Where the game is shown: in a desktop window when a display is there, offscreen when a
// screenshot is asked for (no display needed), or nowhere (headless). The frame loop asks it
// whether to go on (a frame limit, the window closed) and how long each frame is (the wall clock
// in a window, 1/90 s otherwise); at the end it writes the screenshot of the last frame. In the
// inspection mode the mouse orbits the camera and highlights the piece under the pointer instead
// of driving the hands. Every mode gets the focus handling (frozen and muted while the window
// has no focus or is minimised) and the foveation switch.
#include "platform/engine/world.h"

#include <optional>
#include <string>

namespace engine {
class DesktopPlatform;
class Node;
namespace os {
class CommandLine;
}
}  // namespace engine

namespace gildrave {

struct DisplayOptions {
  bool headless = false;   // never open a window
  int64_t frames = 0;      // end after this many frames (0: no limit)
  std::string screenshot;  // write the last frame here as a PNG (rendered offscreen)
  bool inspect = false;    // the inspection mode
  int width = 1280;
  int height = 720;
};

// The display switches of the game's command line; `framesText` takes --frames until
// ParseDisplayOptions checks it (an error text when it is not a number of 1 or more).
void AddDisplayOptions(engine::os::CommandLine& cl, DisplayOptions& options, std::string& framesText);
std::optional<std::string> ParseDisplayOptions(DisplayOptions& options, const std::string& framesText);

class GameDisplay {
 public:
  // Opens what the options ask for. A window that cannot be opened leaves the game headless
  // (logged); a screenshot that cannot be rendered is an error (error() is set, ok() false).
  GameDisplay(engine::World& world, const DisplayOptions& options);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool windowed() const { return platform_ && !offscreen_; }
  bool rendering() const { return platform_ != nullptr; }
  // Whether a person plays (a window with the desktop hands), rather than the auto player.
  bool personPlays() const { return windowed() && !options_.inspect; }

  // False once the frame limit is reached or the window was closed.
  bool KeepRunning() const;
  // The length of the next frame in seconds.
  float NextFrameDelta();
  // Orbits the camera around `target` (inspection mode only).
  void StartInspection(engine::Node& target);
  // Writes the screenshot, if one was asked for; false (with error()) when it could not be.
  bool Finish();

 private:
  engine::World& world_;
  DisplayOptions options_;
  engine::DesktopPlatform* platform_ = nullptr;
  bool offscreen_ = false;
  std::string error_;
  double lastFrame_ = -1.0;
};

}  // namespace gildrave
