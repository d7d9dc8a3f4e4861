#pragma once
// DesktopHost: the game shown on the desktop, in a window when a display is there, or offscreen
// when a screenshot is asked for (no display needed). A window follows the wall clock (its
// swaps wait for the screen) and a person plays with the mouse and keyboard; offscreen frames
// are 1/90 s and the auto player plays. At the end it writes the screenshot of the last frame.
// In the inspection mode the mouse orbits the camera and highlights the piece under the pointer
// instead of driving the hands.
#include "game_loop/game_host.h"
#include "game_loop/open_host.h"

namespace engine {
class DesktopPlatform;
}

namespace gildrave {

class DesktopHost : public GameHost {
 public:
  // Opens what the options ask for: check ok(). A window that cannot be opened is an error here
  // (OpenGameHost falls back to headless); so is a screenshot that cannot be rendered.
  DesktopHost(engine::World& world, const HostOptions& options);

  float NextFrameDelta() override;
  bool closed() const override;
  bool rendering() const override { return platform_ != nullptr; }
  bool personCanPlay() const override { return windowed() && !options_.inspect; }
  void PuzzleReady(engine::Node& pieces) override;
  bool Finish() override;

  bool windowed() const { return platform_ && !offscreen_; }
  engine::DesktopPlatform* platform() const { return platform_; }

 private:
  HostOptions options_;
  engine::DesktopPlatform* platform_ = nullptr;
  bool offscreen_ = false;
  double lastFrame_ = -1.0;
};

}  // namespace gildrave
