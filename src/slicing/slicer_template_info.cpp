/*
 * Makes a concrete slicer from a template by moving, turning and resizing each volume into the
 * model's frame.
 */
#include "slicing/slicer_template_info.h"

namespace gildrave {

SlicerInfo SlicerTemplateInfo::InverseTransform(const engine::Vec3& localPosition,
                                                const engine::Quat& localRotation,
                                                const engine::Vec3& modelWorldScale,
                                                float slicerWorldScale) const {
  // With a slicer scale of 2 and a model scale of 4 on x, s.x is 0.5.
  const engine::Vec3 s(slicerWorldScale / modelWorldScale.x, slicerWorldScale / modelWorldScale.y,
                       slicerWorldScale / modelWorldScale.z);
  SlicerInfo slicer;
  slicer.name = id;
  slicer.volumes.reserve(volumes.size());
  for (const SlicerVolumeInfo& v : volumes) {
    SlicerVolumeInfo out;
    out.type = v.type;
    // The offset is scaled, then rotated, then moved: offset (1,0,0) at scale 2, unrotated, from
    // (5,0,0) gives (7,0,0).
    out.position = localPosition + localRotation * (slicerWorldScale * v.position);
    out.rotation = localRotation * v.rotation;
    out.scale = s * v.scale;
    slicer.volumes.push_back(std::move(out));
  }
  return slicer;
}

}  // namespace gildrave
