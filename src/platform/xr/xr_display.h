#pragma once
// XrDisplay: a World shown on a headset through OpenXR. It makes the surfaceless GLES context and
// the session, installs the GL renderer with the two eyes as its views (the main camera seen
// through each eye's pose and projection, located at the frame's predicted display time), and the
// session's controllers as the VR runtime's backend. A frame:
//
//   double dt = display.BeginFrame();  // the runtime's pace: waits for the frame, locates the eyes
//   world.Step(dt);                    // draws both eyes; the frame is submitted once drawn
//
// While the session is not visible nothing is drawn and BeginFrame gives 0 s (the game's clock
// stands still). Destroying the display puts the world's scripted VR backend and null renderer
// back.
#include "platform/engine/world.h"

#include <cstdint>
#include <memory>
#include <string>

namespace engine::xr {

class OpenXrSession;

class XrDisplay {
 public:
  // Throws XrUnavailable (openxr_session.h) naming what is missing, or std::runtime_error when
  // no GLES context can be made.
  explicit XrDisplay(World& world);
  ~XrDisplay();
  XrDisplay(const XrDisplay&) = delete;
  XrDisplay& operator=(const XrDisplay&) = delete;

  // Waits for the runtime's next frame and begins it: the seconds since the previous one (0 while
  // the session is not visible).
  double BeginFrame();
  // The session is over (the runtime said EXITING or LOSS_PENDING).
  bool ended() const;
  // Ends the session from the game's side: asks the runtime to exit and runs empty frames until it
  // has (bounded).
  void Close();

  OpenXrSession& session();
  // "OpenXR runtime '<name>': <N> frames submitted, 2 views of <W>x<H>"
  std::string Summary() const;
  // The main thread's milliseconds of the last frame's drawing (both eyes), and its draw calls.
  double lastDrawMilliseconds() const;
  int lastDrawCalls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine::xr
