#include "slicing/slicer_volume_info.h"

#include <glm/gtc/matrix_inverse.hpp>

#include <cmath>
#include <stdexcept>

namespace gildrave {

SDF SlicerVolumeInfo::BuildSphereSDF() {
  static const SDF sphere = SDF::UnitSphere();
  return sphere;
}

SDF SlicerVolumeInfo::BuildBoxSDF() {
  static const SDF box = SDF::UnitBox();
  return box;
}

SDF SlicerVolumeInfo::BuildLocalSDF() const {
  if (type == "sphere") return BuildSphereSDF();
  if (type == "box") return BuildBoxSDF();
  throw std::invalid_argument("Unknown volume type " + type);
}

SDF SlicerVolumeInfo::BuildSDF() const {
  SDF local = BuildLocalSDF();
  // A volume without size (a zero or non-finite scale, or position) has no inside: its matrix
  // cannot be inverted, and the distances would come out infinite or NaN, which would put the
  // whole model inside it.
  const bool degenerate = !(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z)) ||
                          !(std::isfinite(scale.x) && std::isfinite(scale.y) && std::isfinite(scale.z)) ||
                          scale.x == 0.f || scale.y == 0.f || scale.z == 0.f;
  if (degenerate) return SDF::Union({});
  engine::Mat4 m = engine::TRS(position, rotation, scale);
  return SDFExtensions::Apply(local, glm::inverse(m));
}

void SlicerVolumeInfo::OnDeserialized() {
  float len = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                        rotation.w * rotation.w);
  // A zero (or non-finite) quaternion has no direction to keep: it reads as no rotation.
  if (!(len > 1e-30f) || !std::isfinite(len)) {
    rotation = engine::QuatIdentity();
    return;
  }
  // A rotation that is a unit to float precision is kept as it stands, so that a cut read and
  // written again is the same text rather than drifting by a rounding step each time.
  if (std::fabs(len - 1.f) <= 1e-6f) return;
  rotation = engine::QuatFromXYZW(rotation.x / len, rotation.y / len, rotation.z / len, rotation.w / len);
}

}  // namespace gildrave
