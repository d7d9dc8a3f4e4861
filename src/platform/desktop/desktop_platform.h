#pragma once
// DesktopPlatform: the game on a Linux desktop. It opens an SDL2 window (or, for screenshots and
// tests, an offscreen EGL surface that needs no display) with an OpenGL ES 3.0 context, makes the
// GL renderer the world's render backend, feeds the window's mouse and keyboard to the world's
// Input, lets the mouse and keyboard stand in for the headset's hands (DesktopHands), and plays
// sound through the default audio device when there is one. Window focus and minimising reach
// the VR runtime as input focus and pause. It is a world system: each frame begins by reading the
// window's events.
#include "platform/engine/world.h"
#include "platform/input/input.h"

#include <memory>
#include <set>
#include <string>

namespace engine {

namespace gl {
class GlRenderBackend;
}

struct DesktopOptions {
  enum class Surface { Window, Offscreen };
  Surface surface = Surface::Window;
  int width = 1280;
  int height = 720;
  std::string title = "Gildrave";
  bool audio = true;        // open the default audio device (the null backend stays without one)
  bool hands = true;        // the mouse and keyboard drive the VR runtime
  bool controlsKey = true;  // show the controls on screen (F1 hides and shows them)
  bool vsync = true;
  // SIGINT and SIGTERM close the window as its close button does (the game's own window; a
  // test process keeps the signals' default).
  bool signalsClose = false;
};

// The state of the window, as its events left it.
struct WindowState {
  bool focused = true;
  bool minimized = false;
  bool quitRequested = false;
  int width = 0, height = 0;
};

class DesktopPlatform : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kWindow;
  // Whether a window can be opened here (an X11 or Wayland display is named).
  static bool DisplayAvailable();
  // Opens the window or surface and installs the backends; nullptr (with the reason in `error`)
  // when SDL, the display or the GL context are not there. One platform per process.
  static DesktopPlatform* Open(World& world, const DesktopOptions& options, std::string* error);
  // The world's platform, if one is open.
  static DesktopPlatform* Of(World& world) { return world.GetSystem<DesktopPlatform>(); }

  DesktopPlatform(World& world, const DesktopOptions& options);
  ~DesktopPlatform() override;

  gl::GlRenderBackend& renderer() { return *renderer_; }
  const WindowState& window() const { return window_; }
  const DesktopOptions& options() const { return options_; }
  bool hasAudioDevice() const { return audioDevice_; }

  // Asks the window to close, as its close button does (the game's Quit).
  void RequestQuit();
  // Reads the window's events once per frame (also called by the hands, whichever polls first).
  void Pump();
  void BeginFrame(World&) override { Pump(); }
  // The input of the frame that was pumped last.
  const InputFrame& inputFrame() const { return frame_; }

  // Puts events into the window's queue as if the user made them (scripted tests of the window
  // path). Positions are window pixels from the top-left corner, as SDL counts them.
  void SimulateMouseMove(int x, int y);
  void SimulateMouseButton(MouseButton button, bool down);
  void SimulateWheel(int notches);
  void SimulateKey(KeyCode key, bool down);
  void SimulateFocus(bool focused);
  void SimulateMinimized(bool minimized);

 private:
  struct Sdl;
  // The jobs of Open, one each: the window or offscreen surface with its GL context; showing the
  // renderer's frames in the window; installing the backends the platform feeds.
  static std::unique_ptr<Sdl> OpenSurface(const DesktopOptions& options, std::string& why);
  void Present(gl::GlRenderBackend& renderer);
  void InstallBackends(std::unique_ptr<gl::GlRenderBackend> renderer);

  World& world_;
  DesktopOptions options_;
  std::unique_ptr<Sdl> sdl_;
  gl::GlRenderBackend* renderer_ = nullptr;  // owned by the render system
  WindowState window_;
  InputFrame frame_;
  int mouseX_ = 0, mouseY_ = 0;
  bool mouseSeen_ = false;
  bool padGrip_ = false;
  bool padKeys_[4] = {false, false, false, false};
  int64_t pumpedFrame_ = -1;
  // Pressed and released within one frame: held for that frame, let go at the next.
  static constexpr int kTapFrames = 3;
  uint32_t releaseButtons_ = 0;
  std::set<KeyCode> releaseKeys_;
  int releaseCountdown_ = 0;
  bool audioDevice_ = false;
};

}  // namespace engine
