#pragma once
// OpenXrSession: the game's connection to an OpenXR runtime through the Khronos loader: the
// instance (XR_KHR_opengl_es_enable, and XR_MNDX_egl_enable to bind the renderer's surfaceless EGL
// context), the head-mounted system's two stereo views, the session and its lifecycle, the
// tracking spaces (STAGE, else LOCAL lowered to the floor; the head from VIEW), one colour (sRGB)
// and one depth swapchain per eye, and the frame loop that the runtime paces:
//
//   session.PollEvents();                      // state changes, presence, profile changes
//   if (session.BeginFrame(frame)) {           // xrWaitFrame (blocks), xrBeginFrame, xrLocateViews
//     if (frame.shouldRender) draw frame.eyes[i] into frame.eyes[i].colorTexture / depthTexture;
//     session.EndFrame(frame);                 // one projection layer, or none
//   }
//
// The controllers come through one action set (openxr_input.h). Optional extensions are used
// where the runtime offers them and logged once where it does not. The OpenXR headers stay in the
// .cpp files.
#include "platform/log/log.h"
#include "platform/vr/mixed_reality_capture.h"
#include "platform/vr/vr_runtime.h"
#include "platform/xr/xr_views.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace engine::xr {

class SurfacelessEgl;
class OpenXrInput;

// The runtime or something the game needs of it is missing; what() is one line naming it.
class XrUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EyeFrame {
  Pose pose;  // in the tracking space, the engine's frame
  FovAngles fov;
  unsigned colorTexture = 0;  // GL textures of this frame's swapchain images
  unsigned depthTexture = 0;  // 0 when the runtime gave no depth swapchain
};

struct XrFrame {
  bool shouldRender = false;
  int64_t displayTime = 0;      // the predicted display time (ns, the runtime's clock)
  int64_t displayPeriod = 0;    // ns
  Pose head;                    // tracking space, engine frame (VIEW located at displayTime)
  bool headTracked = false;
  std::array<EyeFrame, 2> eyes;
  float nearClip = 0.05f;       // what the eyes are drawn with (the depth layers say it)
  float farClip = 1000.f;
};

enum class XrSessionPhase { Idle, Ready, Synchronized, Visible, Focused, Stopping, LossPending, Exiting };

class OpenXrSession {
 public:
  // Opens the runtime and the session on `egl` (current on this thread, outliving the session).
  // Throws XrUnavailable when there is no runtime, no head-mounted system, or the runtime lacks an
  // extension the game needs.
  OpenXrSession(Log& log, SurfacelessEgl& egl);
  ~OpenXrSession();
  OpenXrSession(const OpenXrSession&) = delete;
  OpenXrSession& operator=(const OpenXrSession&) = delete;

  const std::string& runtimeName() const;
  int viewWidth() const;
  int viewHeight() const;
  int64_t framesSubmitted() const;
  bool submitsDepth() const;
  // The eyes' colour images are sRGB (the renderer writes linear colour into them).
  bool colorIsSrgb() const;
  // Fixed foveated rendering (XR_FB_foveation with its configuration and swapchain state).
  bool foveationSupported() const;
  void SetFoveation(FoveationLevel level, bool dynamic);

  // Reads the runtime's events: begins the session when it is READY, ends it when STOPPING.
  void PollEvents();
  XrSessionPhase phase() const;
  bool running() const;  // between xrBeginSession and xrEndSession
  bool visible() const;  // VISIBLE or FOCUSED
  bool focused() const;
  bool userPresent() const;  // the user wears the headset (true without XR_EXT_user_presence)
  // The session is over for good (EXITING, LOSS_PENDING or the instance lost): the program ends.
  bool ended() const;
  // Asks the runtime to end the session (it goes STOPPING, then EXITING).
  void RequestExit();

  // Waits for the runtime's next frame and begins it; false when the session is not running.
  // With frame.shouldRender the eyes are located and their images acquired.
  bool BeginFrame(XrFrame& frame);
  // Releases the eyes' images and submits the frame (a projection layer when it rendered).
  void EndFrame(const XrFrame& frame);

  OpenXrInput& input();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine::xr
