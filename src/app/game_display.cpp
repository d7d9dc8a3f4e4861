/*
 * Opens at most one display when GameDisplay is built and lets the frame loop follow from the
 * result. AddDisplayOptions binds the switches, and ParseDisplayOptions has to run once the
 * command line has been read, because --frames arrives as text. The constructor leaves platform_
 * null when nothing renders and sets offscreen_ for a screenshot; KeepRunning and NextFrameDelta
 * go by these. Finish comes last, as it writes what the renderer holds by then.
 */
#include "app/game_display.h"

#include "interaction/camera_orbit.h"
#include "interaction/focus_handler.h"
#include "interaction/mouse_interaction.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/os/command_line.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"

#include <algorithm>
#include <chrono>

namespace gildrave {

void AddDisplayOptions(engine::os::CommandLine& cl, DisplayOptions& options, std::string& framesText) {
  cl.Switch("--headless", options.headless, "never open a window, even with a display")
      .Option("--frames", framesText, "N", "end the game after N frames")
      .Option("--screenshot", options.screenshot, "FILE.png",
              "render offscreen (no display needed) and write the last frame as a PNG")
      .Switch("--inspect", options.inspect, "inspection mode: the mouse orbits the camera and highlights pieces");
}

// Empty text leaves options.frames alone, so no limit is asked for by leaving the switch out,
// while a typed 0 is refused.
std::optional<std::string> ParseDisplayOptions(DisplayOptions& options, const std::string& framesText) {
  if (!framesText.empty()) {
    int64_t n = 0;
    if (!engine::os::ParseInteger(framesText, n, 1, INT64_MAX)) return "--frames takes a number of 1 or more";
    options.frames = n;
  }
  if (!options.screenshot.empty() && options.screenshot.find('\0') != std::string::npos)
    return "--screenshot takes a file name";
  return std::nullopt;
}

GameDisplay::GameDisplay(engine::World& world, const DisplayOptions& options) : world_(world), options_(options) {
  engine::DesktopOptions desktop;
  desktop.width = options.width;
  desktop.height = options.height;
  desktop.hands = !options.inspect;
  // A screenshot is decided first and wins over --headless, which the offscreen branch does not
  // look at.
  offscreen_ = !options.screenshot.empty();
  if (offscreen_) {
    desktop.surface = engine::DesktopOptions::Surface::Offscreen;
    desktop.audio = false;
    desktop.hands = false;
    desktop.controlsKey = false;
    std::string why;
    platform_ = engine::DesktopPlatform::Open(world, desktop, &why);
    if (!platform_) error_ = "cannot render the screenshot: " + why;
  } else if (!options.headless && engine::DesktopPlatform::DisplayAvailable()) {
    std::string why;
    platform_ = engine::DesktopPlatform::Open(world, desktop, &why);
    // Unlike a failed screenshot this leaves error_ empty, so ok() stays true.
    if (!platform_) world.log().Warning("[GameDisplay] No window ({0}); the game plays headless", why);
  }
  // Without desktop hands nothing moves the head: the view is taken from where a standing
  // player's eyes are (the inspection mode's orbit takes over once a puzzle is there).
  if (platform_)
    if (auto* scripted = engine::VrRuntime::Of(world).scripted(); scripted && !scripted->state.headTracked)
      scripted->SetHeadPose(engine::Vec3(0.f, 1.6f, 0.f), engine::QuatIdentity());
  engine::Node* focus = world.CreateNode("FocusHandler");
  // Loading a scene must not take the focus handling away, so the node is kept across loads.
  world.scenes().DontDestroyOnLoad(*focus);
  focus->AddComponent<FocusHandler>();
  focus->AddComponent<FFREnabler>();
}

bool GameDisplay::KeepRunning() const {
  if (options_.frames > 0 && world_.time().frameCount >= options_.frames) return false;
  if (platform_ && platform_->window().quitRequested) return false;
  return true;
}

float GameDisplay::NextFrameDelta() {
  if (!windowed()) return 1.f / 90.f;
  // A window follows the wall clock (its swaps wait for the screen); long stalls count as a
  // tenth of a second so that nothing jumps.
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // lastFrame_ starts at -1, so the first call, with no earlier time to subtract, counts as 1/60
  // s. Later a gap of 0.5 s is cut to 0.1 s and one of 0.2 ms is raised to 1 ms.
  const float dt = lastFrame_ < 0.0 ? 1.f / 60.f : static_cast<float>(now - lastFrame_);
  lastFrame_ = now;
  return std::clamp(dt, 1.f / 1000.f, 0.1f);
}

void GameDisplay::StartInspection(engine::Node& target) {
  if (!options_.inspect) return;
  engine::Node* camera = engine::CameraRig::MainCameraNode(world_);
  // A camera that already orbits is left as it is, so a second call keeps the first target.
  if (!camera || camera->GetComponent<CameraOrbit>()) return;
  auto* orbit = camera->AddComponent<CameraOrbit>();
  orbit->target = &target;
  orbit->distance = 4.f;
  if (!world_.FindFirst<MouseInteraction>()) world_.CreateNode("MouseInteraction")->AddComponent<MouseInteraction>();
}

bool GameDisplay::Finish() {
  if (options_.screenshot.empty()) return ok();
  // Here the constructor has failed to open the offscreen platform, so error_ already says why.
  if (!platform_) return false;
  std::string why;
  if (!platform_->renderer().WritePng(options_.screenshot, &why)) {
    error_ = why;
    return false;
  }
  return true;
}

}  // namespace gildrave
