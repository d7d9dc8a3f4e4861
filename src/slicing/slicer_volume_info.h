#pragma once
// One volume of a slicer: a sphere or a box with its own position, rotation and non-uniform
// scale, in the slicer's frame (metres).
#include "store/json_record.h"
#include "platform/math/math.h"
#include "slicing/sdf.h"

#include <string>

namespace gildrave {

struct SlicerVolumeInfo {
  // "sphere" or "box"; anything else fails when the SDF is built, not when the file is read.
  std::string type;
  engine::Vec3 position{0.f, 0.f, 0.f};
  engine::Quat rotation = engine::QuatIdentity();
  // The sphere's diameter, or the box's edge lengths, along the volume's own axes.
  engine::Vec3 scale{1.f, 1.f, 1.f};

  // The volume's SDF in the slicer's frame: the unit shape seen through translation(position) ×
  // rotation(rotation) × scale(scale). A volume with a zero or non-finite scale contains nothing.
  // Throws std::invalid_argument "Unknown volume type <type>".
  SDF BuildSDF() const;
  // The unit shape for `type`; throws as above for any other type.
  SDF BuildLocalSDF() const;
  // The unit sphere and unit box; each is created once per process and shared.
  static SDF BuildSphereSDF();
  static SDF BuildBoxSDF();

  void Fields(FieldVisitor& v) {
    v.Field("type", type);
    v.Field("position", position);
    v.Field("rotation", rotation);
    v.Field("scale", scale);
  }
  // A stored rotation is made unit length after reading (a zero one becomes the identity).
  void OnDeserialized();
};

}  // namespace gildrave
