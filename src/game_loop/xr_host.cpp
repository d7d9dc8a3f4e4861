/*
 * Lets the XR display pace the game; when it cannot be created, the null display_ makes closed()
 * true, so KeepRunning() is false from the start.
 */
#include "game_loop/xr_host.h"

#include "platform/xr/openxr_session.h"
#include "platform/xr/xr_display.h"

namespace gildrave {

XrHost::XrHost(engine::World& world, int64_t frameLimit) : GameHost(world, frameLimit) {
  try {
    display_ = std::make_unique<engine::xr::XrDisplay>(world);
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

XrHost::~XrHost() = default;

float XrHost::NextFrameDelta() { return display_ ? static_cast<float>(display_->BeginFrame()) : 0.f; }

bool XrHost::closed() const { return !display_ || display_->ended(); }

bool XrHost::Finish() {
  // A display that has already ended is not closed a second time.
  if (display_ && !display_->ended()) display_->Close();
  return ok();
}

std::string XrHost::Summary() const { return display_ ? display_->Summary() : std::string(); }

}  // namespace gildrave
