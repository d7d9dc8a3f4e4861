/*
 * Turns each volume of a slicer into an SDF and joins them into one.
 */
#include "slicing/slicer_info.h"

namespace gildrave {

SDF SlicerInfo::BuildSDF() const {
  std::vector<SDF> parts;
  parts.reserve(volumes.size());
  for (const SlicerVolumeInfo& v : volumes) parts.push_back(v.BuildSDF());
  // Returning the part itself avoids a Union node around a single volume.
  if (parts.size() == 1) return parts[0];
  return SDF::Union(std::move(parts));
}

}  // namespace gildrave
