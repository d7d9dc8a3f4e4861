/*
 * Builds a box face by face, 24 vertices in all, so that corners are not shared and every face
 * keeps its own flat normal.
 */
#include "platform/render_data/box_mesh.h"

#include <utility>
#include <vector>

namespace engine {

MeshPtr BoxMesh(const Vec3& halfExtents, const std::string& name) {
  auto mesh = std::make_shared<Mesh>(name);
  std::vector<Vec3> pos, nrm;
  std::vector<Vec2> uv;
  std::vector<int> tris;
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = -1; sign <= 1; sign += 2) {
      Vec3 n(0.f), u(0.f), v(0.f);
      n[axis] = static_cast<float>(sign);
      u[(axis + 1) % 3] = 1.f;
      v[(axis + 2) % 3] = 1.f;
      const int base = static_cast<int>(pos.size());
      for (auto [a, b] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        // The product is per component: the unit cube corner is stretched to the half extents.
        pos.push_back((n + u * a + v * b) * halfExtents);
        nrm.push_back(n);
        uv.emplace_back(a * 0.5f + 0.5f, b * 0.5f + 0.5f);
      }
      // u x v points along the positive axis, so faces on the negative side swap two indices to
      // keep facing outwards.
      if (sign > 0)
        tris.insert(tris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      else
        tris.insert(tris.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  // Vertices go first because SetTriangles checks its indices against them.
  mesh->SetVertices(std::move(pos));
  mesh->SetNormals(std::move(nrm));
  mesh->SetUVs(0, std::move(uv));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(std::move(tris), 0);
  return mesh;
}

}  // namespace engine
