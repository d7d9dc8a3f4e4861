#include "platform/desktop/desktop_hands.h"

#include "platform/desktop/desktop_cursor.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/physics/colliders.h"
#include "platform/physics/physics_world.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"

#include <algorithm>
#include <cmath>

namespace engine {

DesktopHands::DesktopHands(World& world, DesktopPlatform& platform) : world_(world), platform_(platform) {
  DesktopCursor::Create(world);
}

const char* DesktopHands::ControlsText() {
  return "<b>Controls</b>  (F1 hides this)\n"
         "Mouse: the hand goes where the pointer is    Left button: grab / pull    Wheel: held piece nearer / farther\n"
         "Right drag: look around, or turn the held piece    W/S A/D Q/E: turn the held piece in steps\n"
         "A held piece taken to the window's edge turns the view\n"
         "Esc: menu    Space: slice    Z: undo    Y: redo    T/G: slicer template    , .: slicer scale";
}

void DesktopHands::CastPointer(const Vec3& origin, const Vec3& direction) {
  pointer_ = DesktopPointer{};
  float best = maxHandDistance;
  if (auto* physics = world_.GetSystem<PhysicsWorld>()) {
    RaycastHit hit;
    if (physics->Raycast(origin, direction, hit, maxHandDistance) && hit.collider) {
      best = hit.distance;
      pointer_.onSurface = true;
      pointer_.point = hit.point;
      pointer_.normal = hit.normal;
      pointer_.distance = hit.distance;
      pointer_.collider = hit.collider;
      pointer_.grabbable = Grabber::FindGrabbable(*hit.collider);
    }
  }
  if (direction.y < -1e-4f) {
    const float t = (floorHeight - origin.y) / direction.y;
    if (t > 0.f && t < best) {
      pointer_ = DesktopPointer{};
      pointer_.onSurface = pointer_.onFloor = true;
      pointer_.point = origin + direction * t;
      pointer_.normal = vec3::up;
      pointer_.distance = t;
    }
  }
}

void DesktopHands::TurnHeld(const Quat& turn) { heldRotation_ = Normalized(turn * heldRotation_); }

bool DesktopHands::GripAfterAStep(bool button, const Vec2& pressPixel) {
  const double stepped = world_.time().fixedTime;
  const bool pressed = button && !buttonBefore_ && !gripping_ && !gripWaiting_;
  buttonBefore_ = button;
  if (pressed) {
    closedPolls_ = 0;
    // The hand already stands where the button went down (the pointer rested there): no wait.
    if (glm::distance(pressPixel, castPixel_) < 0.5f) return true;
    gripWaiting_ = true;
    gripWaitFrames_ = 0;
    gripWaitFrom_ = stepped;
  }
  if (gripWaiting_) {
    if (stepped <= gripWaitFrom_ && ++gripWaitFrames_ <= kGripWaitFrames) return false;
    gripWaiting_ = false;
    closedPolls_ = 0;
    return true;
  }
  // A grip that closed after a quick click or drag stays closed for one poll with the hand at
  // the pointer and until a physics step has seen that (the drag made while it waited counts).
  if (gripping_) {
    ++closedPolls_;
    if (closedPolls_ <= 1) gripHeldFrom_ = stepped;
    if (!button && (closedPolls_ <= 1 || stepped <= gripHeldFrom_) && closedPolls_ <= 2 * kGripWaitFrames) return true;
  }
  return button;
}

void DesktopHands::Poll(VrInputState& state) {
  platform_.Pump();
  const InputFrame& in = platform_.inputFrame();
  const WindowState& window = platform_.window();
  auto held = [&](KeyCode k) { return in.keys.count(k) > 0; };
  // Each press counts once, however many come in one frame.
  const bool newFrame = world_.time().frameCount != polledFrame_;
  polledFrame_ = world_.time().frameCount;
  auto presses = [&](KeyCode k) {
    auto it = in.keyPresses.find(k);
    return newFrame && it != in.keyPresses.end() ? it->second : 0;
  };
  const bool grip = GripAfterAStep((in.mouseButtons & (1u << static_cast<int>(MouseButton::Left))) != 0,
                                   in.pressPosition[static_cast<int>(MouseButton::Left)]);
  // Until the grip has closed, the hand stays where the button went down (a quick drag that
  // begins on a piece takes that piece, however far the pointer went in the same frame).
  const bool atPress = gripWaiting_ || (grip && !gripping_);
  const bool rightDrag = (in.mouseButtons & (1u << static_cast<int>(MouseButton::Right))) != 0;

  if (rightDrag && !(grip && gripping_)) {
    yaw += in.dragDelta.x * lookSpeed;
    pitch = std::clamp(pitch - in.dragDelta.y * lookSpeed, -89.f, 89.f);
  }
  // Carrying a piece to the window's edge turns the view that way, so that a piece can be taken
  // to a group out of view (the right drag turns the piece then).
  if (grip && gripping_ && in.mousePresent && edgeBand > 0.f) {
    const Vec2 size = glm::max(in.screenSize, Vec2(1.f));
    const Vec2 at = in.mousePosition / size;  // 0..1 from the bottom-left corner
    auto push = [&](float t) {  // 1 at the very edge, 0 inside the band's inner end
      return std::clamp(1.f - t / edgeBand, 0.f, 1.f);
    };
    const float step = edgeTurnSpeed * world_.time().unscaledDeltaTime;
    yaw += (push(1.f - at.x) - push(at.x)) * step;
    pitch = std::clamp(pitch + (push(at.y) - push(1.f - at.y)) * step, -89.f, 89.f);
  }
  const Quat head = Euler(pitch, yaw, 0.f);
  const Quat level = Euler(0.f, yaw, 0.f);

  // The ray from the eye through the pointer, in tracking space.
  const float fov = fieldOfView;
  if (Node* cam = CameraRig::MainCameraNode(world_))
    if (auto* c = cam->GetComponent<Camera>()) c->fieldOfView = fov;
  Vec2 size = glm::max(in.screenSize, Vec2(1.f));
  const Vec2 pixel = atPress ? in.pressPosition[static_cast<int>(MouseButton::Left)] : in.mousePosition;
  Vec2 ndc = in.mousePresent ? pixel / size * 2.f - 1.f : Vec2(0.f);
  float tanHalf = std::tan(glm::radians(fov) * 0.5f);
  Vec3 dir = glm::normalize(head * Vec3(ndc.x * tanHalf * size.x / size.y, ndc.y * tanHalf, 1.f));

  // The rig's tracking space places the ray in the world.
  Vec3 worldOrigin = headPosition, worldDir = dir;
  Quat spaceRotation = QuatIdentity();
  const Node* space = nullptr;
  if (CameraRig* rig = CameraRig::Find(world_); rig && rig->trackingSpace) {
    space = rig->trackingSpace.get();
    worldOrigin = space->TransformPoint(headPosition);
    spaceRotation = space->rotation();
    worldDir = spaceRotation * dir;
  }

  state.headTracked = true;
  state.headPosition = headPosition;
  state.headRotation = head;

  ControllerState& right = state.controllers[static_cast<int>(Hand::Right)];
  right.connected = true;
  right.tracked = true;
  const Quat aim = LookRotation(dir, head * vec3::up);
  if (grip && !gripping_) {
    // The grip closes: the hand keeps this depth and orientation, and turns move the piece about
    // its own centre.
    heldRotation_ = grabRotation_ = aim;
    const Vec3 hand = headPosition + dir * handDistance_;
    centreFromHand_ = Vec3(0.f);
    if (Grabbable* g = pointer_.grabbable.get(); g && space)
      centreFromHand_ = space->InverseTransformPoint(g->node().position()) - hand;
    else if (Grabbable* g2 = pointer_.grabbable.get())
      centreFromHand_ = g2->node().position() - hand;
  }
  // After letting go the hand keeps the held pose for a few frames, so that the piece is
  // released before the hand turns back to the pointer (it would take the piece with it).
  if (gripping_ && !grip) releaseFrames_ = 3;
  gripping_ = grip;
  if (grip) {
    pointer_ = DesktopPointer{};
    handDistance_ = std::clamp(handDistance_ + in.wheel * wheelStep, minHandDistance, maxHandDistance);
    const float step = turnStepDegrees;
    const Vec3 sideways = level * vec3::right, forward = level * vec3::forward;
    auto turnKey = [&](KeyCode plus, KeyCode minus, const Vec3& axis) {
      if (const int n = presses(plus) - presses(minus); n != 0) TurnHeld(AngleAxis(step * static_cast<float>(n), axis));
    };
    turnKey('w', 's', sideways);
    turnKey('a', 'd', vec3::up);
    turnKey('q', 'e', forward);
    if (rightDrag && in.dragDelta != Vec2(0.f)) {
      // A trackball: the front of the piece follows the drag.
      const Vec3 axis = head * Vec3(in.dragDelta.y, -in.dragDelta.x, 0.f);
      TurnHeld(AngleAxis(glm::length(in.dragDelta) * trackballSpeed, glm::normalize(axis)));
    }
    const Vec3 hand = headPosition + dir * handDistance_;
    const Quat turned = heldRotation_ * Inverse(grabRotation_);
    heldPosition_ = hand + centreFromHand_ - turned * centreFromHand_;
  } else if (releaseFrames_ == 0) {
    CastPointer(worldOrigin, worldDir);
    castPixel_ = pixel;
    // A little inside what the pointer meets, so that the hand touches it.
    handDistance_ = pointer_.onSurface && !pointer_.onFloor
                        ? std::clamp(pointer_.distance + 0.005f, minHandDistance, maxHandDistance)
                        : freeHandDistance;
    if (pointer_.onFloor) handDistance_ = std::min(pointer_.distance, freeHandDistance);
  }
  const bool keepHeld = grip || releaseFrames_ > 0;
  if (!grip && releaseFrames_ > 0) --releaseFrames_;
  right.position = keepHeld ? heldPosition_ : headPosition + dir * handDistance_;
  right.rotation = keepHeld ? heldRotation_ : aim;
  right.handTrigger = grip ? 1.f : 0.f;
  right.indexTrigger = held(keys::Space) ? 1.f : 0.f;
  right.buttons = (held('t') ? static_cast<uint32_t>(VrButton::One) : 0u) |
                  (held('g') ? static_cast<uint32_t>(VrButton::Two) : 0u);
  right.thumbstick = Vec2((held('.') ? 1.f : 0.f) - (held(',') ? 1.f : 0.f), 0.f);

  ControllerState& left = state.controllers[static_cast<int>(Hand::Left)];
  left.connected = true;
  left.tracked = true;
  left.position = headPosition + head * Vec3(-0.25f, -0.45f, 0.25f);
  left.rotation = Euler(90.f, yaw, 0.f);  // at the floor: the idle hand aims its beam at nothing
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
