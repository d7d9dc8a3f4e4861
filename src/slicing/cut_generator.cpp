#include "slicing/cut_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace gildrave {

CutData GenerateCut(const engine::Bounds& bounds, int slicers, uint64_t seed, const std::string& id) {
  using engine::Vec3;
  CutData cut;
  cut.id = id;
  const Vec3 size = glm::max(bounds.size(), Vec3(1e-3f));
  const float pieceSize = std::cbrt(size.x * size.y * size.z / static_cast<float>(std::max(1, slicers)));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> u01(0.f, 1.f);
  for (int i = 0; i < slicers; ++i) {
    SlicerInfo s;
    s.name = fmt::format("Slicer{0:02}", i);
    const Vec3 centre = bounds.min() + Vec3(u01(rng), u01(rng), u01(rng)) * size;
    const int volumes = 1 + static_cast<int>(u01(rng) * 2.999f);
    for (int k = 0; k < volumes; ++k) {
      SlicerVolumeInfo v;
      v.type = u01(rng) < 0.5f ? "sphere" : "box";
      v.position = centre + (Vec3(u01(rng), u01(rng), u01(rng)) - 0.5f) * pieceSize * 0.6f;
      v.rotation = engine::Euler(u01(rng) * 360.f, u01(rng) * 360.f, u01(rng) * 360.f);
      v.scale = Vec3(pieceSize * (0.5f + u01(rng)), pieceSize * (0.5f + u01(rng)), pieceSize * (0.5f + u01(rng)));
      if (v.type == "sphere") v.scale = Vec3(v.scale.x);
      s.volumes.push_back(v);
    }
    cut.slicers.push_back(std::move(s));
  }
  cut.pieceCount = slicers + 1;
  return cut;
}

}  // namespace gildrave
