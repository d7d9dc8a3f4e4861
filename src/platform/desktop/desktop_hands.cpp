/*
 * Stands in for a headset and two controllers with mouse and keyboard. Each Poll turns the head by
 * right-dragging, places the right hand on the ray through the pointer, and hangs the left hand at
 * a fixed offset from the head. The grip, the held rotation and the release countdown carry over
 * between polls, so the order of the steps around them matters.
 */
#include "platform/desktop/desktop_hands.h"

#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"

#include <algorithm>
#include <cmath>

namespace engine {

DesktopHands::DesktopHands(World& world, DesktopPlatform& platform) : world_(world), platform_(platform) {}

const char* DesktopHands::ControlsText() {
  return "<b>Controls</b>  (F1 hides this)\n"
         "Mouse: right hand    Left button: grab / pull    Wheel: nearer / farther\n"
         "Right drag: look around    W/S A/D Q/E: turn the held piece\n"
         "Esc: menu    Space: slice    Z: undo    Y: redo    T/G: slicer template    , .: slicer scale";
}

void DesktopHands::Poll(VrInputState& state) {
  platform_.Pump();
  const InputFrame& in = platform_.inputFrame();
  const WindowState& window = platform_.window();
  const float dt = world_.time().unscaledDeltaTime;
  auto held = [&](KeyCode k) { return in.keys.count(k) > 0; };

  if (in.mouseButtons & (1u << static_cast<int>(MouseButton::Right))) {
    yaw += in.mouseDelta.x * lookSpeed;
    // The limit keeps the view short of straight up or down.
    pitch = std::clamp(pitch - in.mouseDelta.y * lookSpeed, -89.f, 89.f);
  }
  const Quat head = Euler(pitch, yaw, 0.f);
  handDistance = std::clamp(handDistance + in.wheel * wheelStep, minHandDistance, maxHandDistance);

  // The ray from the eye through the pointer, in tracking space.
  float fov = 90.f;
  // The 90 degrees remain when there is no main camera node or it has no Camera.
  if (Node* cam = CameraRig::MainCameraNode(world_))
    if (auto* c = cam->GetComponent<Camera>()) fov = c->fieldOfView;
  // At least one pixel each way, so that the divisions below never meet a zero size.
  Vec2 size = glm::max(in.screenSize, Vec2(1.f));
  // Maps pixels to -1..1: x = 600 in a width of 800 gives 0.5. Without a pointer the hand points
  // straight ahead.
  Vec2 ndc = in.mousePresent ? in.mousePosition / size * 2.f - 1.f : Vec2(0.f);
  float tanHalf = std::tan(glm::radians(fov) * 0.5f);
  // The field of view is vertical, so only x is scaled by the aspect ratio: at 90 degrees and 1600
  // by 900 the right edge lies at x = 1.78 for z = 1.
  Vec3 dir = glm::normalize(head * Vec3(ndc.x * tanHalf * size.x / size.y, ndc.y * tanHalf, 1.f));

  state.headTracked = true;
  state.headPosition = headPosition;
  state.headRotation = head;

  ControllerState& right = state.controllers[static_cast<int>(Hand::Right)];
  right.connected = true;
  right.tracked = true;
  right.position = headPosition + dir * handDistance;
  const bool grip = (in.mouseButtons & (1u << static_cast<int>(MouseButton::Left))) != 0;
  // Taken only on the frame of the press; from then on pointer moves shift the hand, but only the
  // keys turn it.
  if (grip && !gripping_) heldRotation_ = LookRotation(dir, head * vec3::up);
  // After letting go the hand keeps the held orientation for a few frames, so that the piece is
  // released before the hand turns back to the pointer (it would take the piece with it).
  if (gripping_ && !grip) releaseFrames_ = 3;
  gripping_ = grip;
  const bool keepHeld = grip || releaseFrames_ > 0;
  // Counted down after keepHeld is read, so the 3 covers the release frame and the two after it.
  if (!grip && releaseFrames_ > 0) --releaseFrames_;
  if (grip) {
    // The keys turn the held piece about the view's axes.
    auto turn = [&](KeyCode plus, KeyCode minus, const Vec3& axis) {
      float s = (held(plus) ? 1.f : 0.f) - (held(minus) ? 1.f : 0.f);
      // Multiplying from the left turns about the view's axis, not the piece's own. Opposite keys
      // cancel out, and normalizing stops rounding errors from building up over many frames.
      if (s != 0.f) heldRotation_ = Normalized(AngleAxis(s * turnSpeed * dt, head * axis) * heldRotation_);
    };
    turn('w', 's', vec3::right);
    turn('a', 'd', vec3::up);
    turn('q', 'e', vec3::forward);
  }
  right.rotation = keepHeld ? heldRotation_ : LookRotation(dir, head * vec3::up);
  right.handTrigger = grip ? 1.f : 0.f;
  right.indexTrigger = held(keys::Space) ? 1.f : 0.f;
  right.buttons = (held('t') ? static_cast<uint32_t>(VrButton::One) : 0u) |
                  (held('g') ? static_cast<uint32_t>(VrButton::Two) : 0u);
  right.thumbstick = Vec2((held('.') ? 1.f : 0.f) - (held(',') ? 1.f : 0.f), 0.f);

  ControllerState& left = state.controllers[static_cast<int>(Hand::Left)];
  left.connected = true;
  left.tracked = true;
  left.position = headPosition + head * Vec3(-0.25f, -0.45f, 0.25f);
  left.rotation = head;
  // The state belongs to the caller, so unused inputs are written as zero too and no older value
  // remains.
  left.handTrigger = 0.f;
  left.indexTrigger = 0.f;
  left.buttons = (held('z') ? static_cast<uint32_t>(VrButton::One) : 0u) |
                 (held('y') ? static_cast<uint32_t>(VrButton::Two) : 0u) |
                 (held(keys::Escape) ? static_cast<uint32_t>(VrButton::Start) : 0u);
  left.thumbstick = Vec2(0.f);

  state.inputFocus = window.focused;
  state.paused = window.minimized;
  state.headsetMounted = true;
}

}  // namespace engine
