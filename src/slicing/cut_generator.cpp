#include "slicing/cut_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace gildrave {

namespace {

// Three draws for one vector, the last component first. The order in which a call's arguments are
// evaluated is the compiler's choice (x86-64 builds drew them last to first, Arm builds first to
// last), so the draws are made one by one: a seed gives the same cut on every processor, and the
// cuts generated so far stay what they were.
template <typename Draw>
engine::Vec3 DrawVec3(Draw&& draw) {
  const float z = draw();
  const float y = draw();
  const float x = draw();
  return {x, y, z};
}

}  // namespace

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
    auto draw = [&] { return u01(rng); };
    const Vec3 centre = bounds.min() + DrawVec3(draw) * size;
    const int volumes = 1 + static_cast<int>(u01(rng) * 2.999f);
    for (int k = 0; k < volumes; ++k) {
      SlicerVolumeInfo v;
      v.type = u01(rng) < 0.5f ? "sphere" : "box";
      v.position = centre + (DrawVec3(draw) - 0.5f) * pieceSize * 0.6f;
      v.rotation = engine::Euler(DrawVec3([&] { return draw() * 360.f; }));
      v.scale = DrawVec3([&] { return pieceSize * (0.5f + draw()); });
      if (v.type == "sphere") v.scale = Vec3(v.scale.x);
      s.volumes.push_back(v);
    }
    cut.slicers.push_back(std::move(s));
  }
  cut.pieceCount = slicers + 1;
  return cut;
}

}  // namespace gildrave
