#pragma once
// CameraOrbit: the inspection view without a headset. The camera turns about a fixed point while
// the right mouse button is held and dragged (faster the farther it is) and zooms with the wheel,
// always looking at the point. The point is where `target` stood at start; without a target the
// camera is not moved. Angles in degrees, distances in metres; the mouse comes from the input
// axes "Mouse X", "Mouse Y" and "Mouse ScrollWheel".
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"

namespace engine {
class Node;
}

namespace gildrave {

class CameraOrbit : public engine::Component {
 public:
  engine::Ref<engine::Node> target;
  engine::Vec3 fixedPosition{0.f};
  float distance = 2.f;
  float xSpeed = 5.f;
  float ySpeed = 5.f;
  float yMinLimit = -90.f;
  float yMaxLimit = 90.f;
  float distanceMin = 2.f;
  float distanceMax = 10.f;
  float rotationYAxis = 0.f;
  float rotationXAxis = 0.f;

  // Wraps an angle once into [-360, 360] and clamps it to [min, max].
  static float ClampAngle(float angle, float min, float max);

  void Start() override;
  void LateUpdate() override;
};

}  // namespace gildrave
