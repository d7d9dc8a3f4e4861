#pragma once
// DesktopHands: a VR runtime backend driven by the mouse and keyboard (and a gamepad), so that
// the whole game can be played without a headset.
//   head        stands at headPosition; the right mouse button held and dragged turns it
//   right hand  follows the mouse: it sits handDistance along the ray from the eye through the
//               mouse pointer and points along that ray (its pull beam aims where the mouse is);
//               while the grip is held it keeps the orientation it had when the grip closed, so
//               that moving the mouse carries a held piece without turning it
//   grip        left mouse button (grabs what the hand touches, or pulls in what the beam hits)
//   wheel       brings the hand, and a held piece, nearer or farther
//   W/S A/D Q/E turn the held piece (the hand) about the view's horizontal, vertical and
//               forward axes
//   Escape      the menu button
//   Space       the right index trigger (slice in the cut editor)
//   Z, Y        undo and redo (the left controller's first and second buttons)
//   T, G        next and previous slicer template (the right controller's buttons)
//   , .         the right thumbstick left and right (slicer scale)
// Window focus is the input focus; a minimised window is a paused application.
#include "platform/math/math.h"
#include "platform/vr/vr_runtime.h"

namespace engine {

class DesktopPlatform;

class DesktopHands : public VrBackend {
 public:
  DesktopHands(World& world, DesktopPlatform& platform);

  // The controls as shown on screen.
  static const char* ControlsText();

  Vec3 headPosition{0.f, 1.6f, 0.f};
  float yaw = 0.f;    // degrees, about the vertical
  float pitch = 0.f;  // degrees, positive looks down
  float handDistance = 0.6f;
  float minHandDistance = 0.15f;
  float maxHandDistance = 6.f;
  float wheelStep = 0.08f;      // metres per wheel notch
  float lookSpeed = 0.2f;       // degrees per pixel of dragging
  float turnSpeed = 90.f;       // degrees per second of a held turning key
  bool gripping() const { return gripping_; }

  void Poll(VrInputState& state) override;
  void SetVibration(Hand, float, float) override {}

 private:
  World& world_;
  DesktopPlatform& platform_;
  bool gripping_ = false;
  int releaseFrames_ = 0;
  Quat heldRotation_ = QuatIdentity();  // the hand's orientation while the grip is held
};

}  // namespace engine
