/*
 * Re-expresses a pose in the head's frame.
 */
#include "platform/xr/xr_views.h"

namespace engine::xr {

// Equal poses give zero position and identity rotation.
Pose RelativeTo(const Pose& head, const Pose& pose) {
  const Quat inverse = glm::inverse(head.rotation);
  return {inverse * (pose.position - head.position), glm::normalize(inverse * pose.rotation)};
}

}  // namespace engine::xr
