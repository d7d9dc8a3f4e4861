#pragma once
// What bench_slicing and its CGAL peer both cut: meshes scaled to about 1 m across and centred
// (2CylinderEngine comes in millimetres, so that the same edge limits mean the same thing for
// every mesh), and the two slicers (one sphere; five spheres and five rotated boxes).
#include "slicing/mesh_data.h"
#include "slicing/slicer_volume_info.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace gildrave::bench_inputs {

inline MeshData Centred(MeshData m) {
  engine::Vec3 lo(FLT_MAX), hi(-FLT_MAX);
  for (const engine::Vec3& v : m.vertices) {
    lo = glm::min(lo, v);
    hi = glm::max(hi, v);
  }
  const engine::Vec3 size = hi - lo;
  const float scale = 1.f / std::max({size.x, size.y, size.z});
  const engine::Vec3 centre = (lo + hi) * 0.5f;
  for (engine::Vec3& v : m.vertices) v = (v - centre) * scale;
  return m;
}

inline SlicerVolumeInfo Volume(const char* type, engine::Vec3 position, engine::Vec3 scale,
                               engine::Vec3 euler = engine::Vec3(0.f)) {
  SlicerVolumeInfo v;
  v.type = type;
  v.position = position;
  v.scale = scale;
  v.rotation = engine::Euler(euler);
  return v;
}

inline const char* const kSlicerNames[] = {"oneSphere", "tenVolumes"};

inline std::vector<SlicerVolumeInfo> SlicerVolumes(int which) {
  using engine::Vec3;
  if (which == 0) return {Volume("sphere", {0.35f, 0.1f, 0.05f}, Vec3(0.5f))};
  return {
      Volume("sphere", {0.45f, 0.0f, 0.0f}, Vec3(0.3f)),
      Volume("sphere", {-0.4f, 0.2f, 0.1f}, Vec3(0.25f)),
      Volume("sphere", {0.0f, 0.45f, -0.1f}, Vec3(0.35f)),
      Volume("sphere", {0.1f, -0.45f, 0.2f}, Vec3(0.2f)),
      Volume("sphere", {-0.1f, 0.0f, 0.45f}, Vec3(0.3f)),
      Volume("box", {0.3f, 0.3f, 0.3f}, {0.3f, 0.2f, 0.25f}, {20.f, 35.f, 10.f}),
      Volume("box", {-0.3f, -0.3f, 0.2f}, {0.25f, 0.3f, 0.2f}, {45.f, 0.f, 30.f}),
      Volume("box", {0.2f, -0.2f, -0.4f}, {0.2f, 0.2f, 0.35f}, {0.f, 60.f, 15.f}),
      Volume("box", {-0.35f, 0.3f, -0.25f}, {0.3f, 0.25f, 0.25f}, {10.f, 10.f, 70.f}),
      Volume("box", {0.0f, 0.0f, -0.5f}, {0.4f, 0.15f, 0.2f}, {5.f, 80.f, 0.f}),
  };
}

}  // namespace gildrave::bench_inputs
