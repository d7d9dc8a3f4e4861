#pragma once
// XrHost: the game on a headset, through the system's OpenXR runtime (platform/xr). The runtime
// paces the frames and the game's clock follows its predicted display times; both eyes are drawn
// each frame; a person plays with the controllers (or a driver plays for them). The host closes
// when the runtime ends the session (EXITING, LOSS_PENDING); when the game ends first, Finish()
// asks the runtime to end it. Without a runtime, or without what the game needs of it, ok() is
// false and error() names what is missing: the program says so and stops, it never falls back
// to the window.
#include "game_loop/game_host.h"

#include <memory>

namespace engine::xr {
class XrDisplay;
}

namespace gildrave {

class XrHost : public GameHost {
 public:
  XrHost(engine::World& world, int64_t frameLimit);
  ~XrHost() override;

  float NextFrameDelta() override;
  bool closed() const override;
  bool rendering() const override { return display_ != nullptr; }
  bool personCanPlay() const override { return display_ != nullptr; }
  bool Finish() override;

  // "OpenXR runtime '<name>': <N> frames submitted, 2 views of <W>x<H>" (empty when not open).
  std::string Summary() const;
  engine::xr::XrDisplay* display() const { return display_.get(); }

 private:
  std::unique_ptr<engine::xr::XrDisplay> display_;
};

}  // namespace gildrave
