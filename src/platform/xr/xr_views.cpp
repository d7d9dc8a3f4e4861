#include "platform/xr/xr_views.h"

#include <cmath>

namespace engine::xr {

Mat4 ProjectionFromFov(const FovAngles& fov, float nearClip, float farClip) {
  // Mirroring z keeps x and y, so left, right, up and down mean the same on both sides.
  return glm::frustumLH_NO(nearClip * std::tan(fov.left), nearClip * std::tan(fov.right),
                           nearClip * std::tan(fov.down), nearClip * std::tan(fov.up), nearClip, farClip);
}

Pose RelativeTo(const Pose& head, const Pose& pose) {
  const Quat inverse = glm::inverse(head.rotation);
  return {inverse * (pose.position - head.position), glm::normalize(inverse * pose.rotation)};
}

}  // namespace engine::xr
