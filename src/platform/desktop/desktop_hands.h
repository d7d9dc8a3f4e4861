#pragma once
// DesktopHands: a VR runtime backend driven by the mouse and keyboard (and a gamepad), so that
// the whole game can be played without a headset.
//   head        stands at headPosition; the right mouse button held and dragged turns it while
//               the hand holds nothing
//   right hand  follows the mouse: it sits where the ray from the eye through the pointer first
//               meets a collider (a piece, a menu item) or the floor, so that the grip takes what
//               is under the pointer; with nothing there it stays freeHandDistance along the ray
//   grip        left mouse button: grabs what the hand touches (the pointed grabbable), or pulls
//               in what the beam hits; while it is held the hand keeps its depth and carries the
//               piece along the ray through the pointer
//   wheel       brings a held piece nearer or farther
//   right drag  while holding: turns the held piece like a trackball about its own centre
//   edges       while holding: the pointer at the window's edge turns the view that way
//   W/S A/D Q/E while holding: turn the held piece in steps of turnStepDegrees about the view's
//               horizontal axis, the vertical and the view's forward axis (level with the floor);
//               the piece turns about its own centre and stays where it is on screen
//   Escape      the menu button
//   Space       the right index trigger (slice in the cut editor)
//   Z, Y        undo and redo (the left controller's first and second buttons)
//   T, G        next and previous slicer template (the right controller's buttons)
//   , .         the right thumbstick left and right (slicer scale)
// Window focus is the input focus; a minimised window is a paused application. Each frame the
// hands also publish what the pointer meets (pointer()), which the cursor draws and highlights.
#include "platform/engine/object.h"
#include "platform/math/math.h"
#include "platform/vr/vr_runtime.h"

#include <cstdint>

namespace engine {

class Component;
class DesktopPlatform;
class Grabbable;

// Where the pointer's ray meets the scene, in world space.
struct DesktopPointer {
  bool onSurface = false;  // the ray met a collider or the floor within reach
  bool onFloor = false;    // what it met is the floor
  Vec3 point{0.f};
  Vec3 normal{0.f, 1.f, 0.f};
  float distance = 0.f;        // from the eye
  Ref<Component> collider;     // the collider met (none for the floor)
  Ref<Grabbable> grabbable;    // the grabbable that collider belongs to, if any
};

class DesktopHands : public VrBackend {
 public:
  DesktopHands(World& world, DesktopPlatform& platform);

  // The controls as shown on screen.
  static const char* ControlsText();

  // The view of a seated player a little behind where a standing one would be, looking slightly
  // down at the menus, through a narrower field than a headset's: a window has fewer pixels per
  // degree, and the menus' text must stay readable at 1280x720.
  Vec3 headPosition{0.f, 1.6f, -0.15f};
  float yaw = 0.f;      // degrees, about the vertical
  float pitch = 22.f;   // degrees, positive looks down
  float fieldOfView = 60.f;  // vertical, degrees; given to the main camera
  float floorHeight = 0.f;       // world height of the floor the pointer can rest on
  float freeHandDistance = 0.6f; // where the hand floats when the pointer meets nothing
  float minHandDistance = 0.15f;
  float maxHandDistance = 6.f;
  float wheelStep = 0.08f;        // metres per wheel notch
  float lookSpeed = 0.2f;         // degrees per pixel of dragging
  float trackballSpeed = 0.5f;    // degrees per pixel of dragging a held piece
  float turnStepDegrees = 15.f;   // one press of a turning key
  // While a piece is held, the pointer within this fraction of the window's size from an edge
  // turns the view that way, up to edgeTurnSpeed degrees per second at the edge itself.
  float edgeBand = 0.03f;
  float edgeTurnSpeed = 45.f;
  bool gripping() const { return gripping_; }
  float handDistance() const { return handDistance_; }
  const DesktopPointer& pointer() const { return pointer_; }

  void Poll(VrInputState& state) override;
  void SetVibration(Hand, float, float) override {}

 private:
  // Casts the pointer's ray (world space) and fills pointer_.
  void CastPointer(const Vec3& origin, const Vec3& direction);
  // Turns the held piece by `turn` (tracking space), about its centre.
  void TurnHeld(const Quat& turn);
  // The grip as the hands report it: a press made where the hand does not stand yet (the pointer
  // moved there within the frame) waits until a physics step has put the hand where the button
  // went down, so that it takes what was under the pointer then, not what the hand touched where
  // it was before.
  bool GripAfterAStep(bool button, const Vec2& pressPixel);
  static constexpr int kGripWaitFrames = 8;  // at most, when no physics step runs (time stands still)

  World& world_;
  DesktopPlatform& platform_;
  DesktopPointer pointer_;
  float handDistance_ = 0.6f;
  bool gripping_ = false;
  int releaseFrames_ = 0;
  int64_t polledFrame_ = -1;  // the frame whose key presses were taken
  bool buttonBefore_ = false;
  Vec2 castPixel_{-1.f};  // the pixel the pointer's ray went through in the latest cast
  bool gripWaiting_ = false;
  int gripWaitFrames_ = 0;
  int closedPolls_ = 0;  // polls since the grip closed
  double gripWaitFrom_ = 0.0, gripHeldFrom_ = 0.0;  // physics step times
  Quat heldRotation_ = QuatIdentity();      // the hand's orientation while the grip is held
  Quat grabRotation_ = QuatIdentity();      // ... when the grip closed
  Vec3 centreFromHand_{0.f};                // the held piece's centre from the hand at the grip (tracking space)
  Vec3 heldPosition_{0.f};                  // the hand's position in the latest held poll
};

}  // namespace engine
