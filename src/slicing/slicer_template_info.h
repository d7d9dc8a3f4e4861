#pragma once
// A slicer shape that the cut editor can place anywhere: volumes in the template's own frame, in
// units of the slicer's world scale.
#include "store/json_record.h"
#include "platform/math/math.h"
#include "slicing/slicer_info.h"
#include "slicing/slicer_volume_info.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace gildrave {

struct SlicerTemplateInfo {
  // Identity of the template, also the base of the names of slicers made from it.
  std::string id;
  // Position in the template list, ascending; templates without one sort last.
  int32_t sortOrder = std::numeric_limits<int32_t>::max();
  std::vector<SlicerVolumeInfo> volumes;

  // The template placed in the world at the given position, rotation and uniform scale, as a new
  // slicer in the local frame of `modelTransform` (any node type with InverseTransformPoint(p),
  // rotation() and lossyScale(), like the engine's Node). Volume offsets are scaled by
  // slicerWorldScale alone; volume sizes are also divided by the model's world scale.
  template <typename NodeT>
  SlicerInfo InverseTransform(const NodeT& modelTransform, const engine::Vec3& slicerWorldPosition,
                              const engine::Quat& slicerWorldRotation, float slicerWorldScale) const {
    return InverseTransform(modelTransform.InverseTransformPoint(slicerWorldPosition),
                            engine::Inverse(modelTransform.rotation()) * slicerWorldRotation,
                            modelTransform.lossyScale(), slicerWorldScale);
  }
  // The same from the slicer's position and rotation already in the model's frame and the
  // model's world scale.
  SlicerInfo InverseTransform(const engine::Vec3& localPosition, const engine::Quat& localRotation,
                              const engine::Vec3& modelWorldScale, float slicerWorldScale) const;

  void Fields(FieldVisitor& v) {
    v.Field("id", id);
    v.Field("sortOrder", sortOrder);
    v.Field("volumes", volumes);
  }
};

}  // namespace gildrave
