#include "game_loop/desktop_host.h"

#include "interaction/camera_orbit.h"
#include "interaction/mouse_interaction.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"

#include <algorithm>
#include <chrono>

namespace gildrave {

DesktopHost::DesktopHost(engine::World& world, const HostOptions& options)
    : GameHost(world, options.frames), options_(options) {
  engine::DesktopOptions desktop;
  desktop.width = options.width;
  desktop.height = options.height;
  desktop.hands = !options.inspect;
  desktop.signalsClose = true;  // Ctrl+C or a TERM ends the game like closing its window
  offscreen_ = !options.screenshot.empty();
  if (offscreen_) {
    desktop.surface = engine::DesktopOptions::Surface::Offscreen;
    desktop.audio = false;
    desktop.hands = false;
    desktop.controlsKey = false;
  }
  std::string why;
  platform_ = engine::DesktopPlatform::Open(world, desktop, &why);
  if (!platform_) {
    error_ = offscreen_ ? "cannot render the screenshot: " + why : why;
    return;
  }
  // Without desktop hands nothing moves the head: the view is taken from where a standing
  // player's eyes are (the inspection mode's orbit takes over once a puzzle is there).
  if (auto* scripted = engine::VrRuntime::Of(world).scripted(); scripted && !scripted->state.headTracked)
    scripted->SetHeadPose(engine::Vec3(0.f, 1.6f, 0.f), engine::QuatIdentity());
}

bool DesktopHost::closed() const { return platform_ && platform_->window().quitRequested; }

float DesktopHost::NextFrameDelta() {
  if (!windowed()) return 1.f / 90.f;
  // Long stalls count as a tenth of a second so that nothing jumps.
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const float dt = lastFrame_ < 0.0 ? 1.f / 60.f : static_cast<float>(now - lastFrame_);
  lastFrame_ = now;
  return std::clamp(dt, 1.f / 1000.f, 0.1f);
}

void DesktopHost::PuzzleReady(engine::Node& pieces) {
  if (!options_.inspect) return;
  engine::Node* camera = engine::CameraRig::MainCameraNode(world_);
  if (!camera || camera->GetComponent<CameraOrbit>()) return;
  auto* orbit = camera->AddComponent<CameraOrbit>();
  orbit->target = &pieces;
  orbit->distance = 4.f;
  if (!world_.FindFirst<MouseInteraction>()) world_.CreateNode("MouseInteraction")->AddComponent<MouseInteraction>();
}

bool DesktopHost::Finish() {
  if (options_.screenshot.empty()) return ok();
  if (!platform_) return false;
  std::string why;
  if (!platform_->renderer().WritePng(options_.screenshot, &why)) {
    error_ = why;
    return false;
  }
  return true;
}

}  // namespace gildrave
