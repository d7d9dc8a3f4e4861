/*
 * Builds a flat ring as pairs of inner and outer vertices on spokes, joined by two-sided quads.
 */
#include "platform/render_data/ring_mesh.h"

#include <algorithm>
#include <cmath>

namespace engine {

MeshPtr RingMesh(const std::string& name, float inner, float fraction) {
  fraction = std::clamp(fraction, 0.f, 1.f);
  const bool closed = fraction >= 1.f;
  // A full turn has 48 segments and a quarter has 12; very small fractions still get 2.
  const int segments = std::max(2, static_cast<int>(std::ceil(48.f * fraction)));
  // A closed ring reuses its first spoke through the modulo below. An open one needs an end spoke,
  // so a quarter has 13 and the modulo never wraps.
  const int spokes = closed ? segments : segments + 1;
  auto mesh = std::make_shared<Mesh>(name);
  std::vector<Vec3> v, n;
  std::vector<int> t;
  for (int i = 0; i < spokes; ++i) {
    const float a = 6.2831853f * fraction * static_cast<float>(i) / static_cast<float>(segments);
    const Vec3 d(std::sin(a), 0.f, std::cos(a));
    v.push_back(d * inner);
    v.push_back(d);
    n.insert(n.end(), 2, Vec3(0.f, 1.f, 0.f));
  }
  for (int i = 0; i < segments; ++i) {
    const int a0 = 2 * i, a1 = 2 * ((i + 1) % spokes);
    // Both faces, so that the ring shows from either side.
    t.insert(t.end(), {a0, a0 + 1, a1 + 1, a0, a1 + 1, a1, a0, a1 + 1, a0 + 1, a0, a1, a1 + 1});
  }
  mesh->SetVertices(std::move(v));
  mesh->SetNormals(std::move(n));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(std::move(t), 0);
  mesh->RecalculateBounds();
  return mesh;
}

}  // namespace engine
