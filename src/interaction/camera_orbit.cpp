/*
 * Takes the starting angles and the pivot once in Start, then in each LateUpdate turns mouse input
 * into two angles and a distance and rebuilds the whole camera pose from them. The node's current
 * pose is not read again, so while a target is set, moves made elsewhere are overwritten.
 */
#include "interaction/camera_orbit.h"

#include "platform/engine/node.h"
#include "platform/input/input.h"
#include "platform/physics/rigidbody.h"

#include <algorithm>

namespace gildrave {

float CameraOrbit::ClampAngle(float angle, float min, float max) {
  // A single turn is added or removed: 370 becomes 10, but 800 becomes 440 and then clamps to max.
  if (angle < -360.f) angle += 360.f;
  if (angle > 360.f) angle -= 360.f;
  return std::clamp(angle, min, max);
}

void CameraOrbit::Start() {
  engine::Vec3 angles = node().eulerAngles();
  rotationYAxis = angles.y;
  // Euler angles come back in [0, 360): a camera tilted slightly up (350) has a pitch of -10, not
  // one that the limits would clamp to straight down.
  rotationXAxis = angles.x > 180.f ? angles.x - 360.f : angles.x;
  if (auto* body = node().GetComponent<engine::Rigidbody>()) body->SetFreezeRotation(true);
  if (target) fixedPosition = target->position();
}

void CameraOrbit::LateUpdate() {
  if (!target) return;
  engine::Input& input = engine::Input::Of(world());
  if (input.GetMouseButton(engine::MouseButton::Right)) {
    rotationYAxis += xSpeed * input.GetAxis("Mouse X") * distance;
    rotationXAxis -= ySpeed * input.GetAxis("Mouse Y");
    rotationXAxis = ClampAngle(rotationXAxis, yMinLimit, yMaxLimit);
  }
  const engine::Quat rotation = engine::Euler(rotationXAxis, rotationYAxis, 0.f);
  // Scrolling by 0.1 at distance 4 gives 3.5. The new distance places the camera now and scales
  // the horizontal turn from the next frame on.
  distance = std::clamp(distance - 5.f * input.GetAxis("Mouse ScrollWheel"), distanceMin, distanceMax);
  node().SetRotation(rotation);
  node().SetPosition(fixedPosition + rotation * engine::Vec3(0.f, 0.f, -distance));
}

}  // namespace gildrave
