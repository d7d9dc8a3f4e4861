#pragma once
// The benchmarks' stand-in for a big model part: a UV sphere 1 m across of about `triangles`
// triangles (32-bit indices), optionally with a slight bump so that its faces are not all alike.
#include "platform/render_data/mesh.h"

#include <cmath>
#include <memory>
#include <vector>

namespace gildrave::bench {

inline engine::MeshPtr SphereMesh(int triangles, float bump = 0.f) {
  const int rings = static_cast<int>(std::sqrt(triangles / 2.0));
  const int segments = rings;
  std::vector<engine::Vec3> pos, nrm;
  std::vector<engine::Vec2> uv;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      const float th = static_cast<float>(r) / rings * 3.14159265f;
      const float ph = static_cast<float>(s) / segments * 6.2831853f;
      const engine::Vec3 n(std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph));
      pos.push_back(n * 0.5f * (1.f + bump * std::sin(7 * th) * std::cos(5 * ph)));
      nrm.push_back(n);
      uv.push_back({static_cast<float>(s) / segments, static_cast<float>(r) / rings});
    }
  std::vector<int> tris;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const int a = r * (segments + 1) + s, b = a + segments + 1;
      tris.insert(tris.end(), {a, a + 1, b, a + 1, b + 1, b});
    }
  auto mesh = std::make_shared<engine::Mesh>("Sphere");
  mesh->SetIndexFormat(engine::IndexFormat::UInt32);
  mesh->SetVertices(pos);
  mesh->SetNormals(nrm);
  mesh->SetUVs(0, uv);
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(tris, 0);
  return mesh;
}

}  // namespace gildrave::bench
