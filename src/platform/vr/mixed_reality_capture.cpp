#include "platform/vr/mixed_reality_capture.h"

#include <fmt/format.h>

namespace engine {

// Mirroring z turns a right-handed frame into the left-handed one: z of a position flips, and a
// rotation keeps its axis' x and y while its sense turns (the same as negating z and w).
Pose RuntimePose::ToEnginePose() const {
  return {Vec3(position.x, position.y, -position.z), QuatFromXYZW(orientation.x, orientation.y, -orientation.z, -orientation.w)};
}

RuntimePose RuntimePose::FromEnginePose(const Pose& pose) {
  return {Vec3(pose.position.x, pose.position.y, -pose.position.z),
          QuatFromXYZW(pose.rotation.x, pose.rotation.y, -pose.rotation.z, -pose.rotation.w)};
}

std::string RuntimeText(const Vec3& v) { return fmt::format("({:.2f}, {:.2f}, {:.2f})", v.x, v.y, v.z); }

std::string RuntimeText(const Quat& q) {
  return fmt::format("({:.2f}, {:.2f}, {:.2f}, {:.2f})", q.x, q.y, q.z, q.w);
}

}  // namespace engine
