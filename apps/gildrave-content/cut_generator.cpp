/*
 * Scatters clusters of slicing volumes through a model's bounds, sized from its longest side and
 * the number of pieces. One generator, started from the seed, supplies every random value, so a
 * draw added or removed changes all that follow it. Old slicers are dropped first and the piece
 * count is set last; the cut's other fields stay as the caller left them.
 */
#include "cut_generator.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace gildrave::content_tool {

void GenerateCut(CutData& cut, const engine::Bounds& bounds, int pieces, uint64_t seed) {
  if (pieces < 2) throw std::invalid_argument("a cut needs at least two pieces");
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  // A flat model still gets a thickness of 0.001 here, so no axis has zero size.
  const engine::Vec3 size = glm::max(bounds.size(), engine::Vec3(1e-3f));
  const float span = std::max({size.x, size.y, size.z});
  // Volumes sized so that pieces-1 clusters cover a good share of the model without each one
  // swallowing it whole.
  const float volumeSize = span * std::clamp(1.1f / std::cbrt(static_cast<float>(pieces)), 0.2f, 0.7f);
  cut.slicers.clear();
  for (int i = 0; i + 1 < pieces; ++i) {
    SlicerInfo slicer;
    slicer.name = "piece-" + std::to_string(i + 1);
    engine::Vec3 centre = bounds.min() + size * engine::Vec3(0.1f + 0.8f * unit(rng), 0.1f + 0.8f * unit(rng),
                                                             0.1f + 0.8f * unit(rng));
    int volumes = 1 + static_cast<int>(rng() % 3);
    for (int v = 0; v < volumes; ++v) {
      SlicerVolumeInfo volume;
      volume.type = (rng() % 2) ? "sphere" : "box";
      engine::Vec3 offset(unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f);
      // Each offset component lies within half a unit of zero, so a volume's position strays at
      // most 0.3 of volumeSize from the centre per axis.
      volume.position = centre + offset * volumeSize * 0.6f;
      float s = volumeSize * (0.6f + 0.5f * unit(rng));
      if (volume.type == "sphere") {
        volume.scale = engine::Vec3(s);
      } else {
        volume.scale = engine::Vec3(s * (0.7f + 0.6f * unit(rng)), s * (0.7f + 0.6f * unit(rng)),
                                    s * (0.7f + 0.6f * unit(rng)));
        volume.rotation = engine::Euler(360.f * unit(rng), 360.f * unit(rng), 360.f * unit(rng));
      }
      slicer.volumes.push_back(volume);
    }
    cut.slicers.push_back(std::move(slicer));
  }
  cut.pieceCount = pieces;
}

}  // namespace gildrave::content_tool
