/*
 * Computes vertex, normal and index arrays for a sphere and a cube, hands them to a new mesh, and
 * makes the material such shapes are drawn with. Each mesh function fills local arrays first,
 * moves them into the mesh with the vertices ahead of the triangles that index them, and asks for
 * the bounds last. Nothing is cached here: each call returns a new object, so a caller that draws
 * every frame should keep the result.
 */
#include "cut_editor/unit_shapes.h"

#include <cmath>
#include <vector>

namespace gildrave {

using engine::Vec3;

// Both counts are divisors and must be at least 1. The defaults give 13 rows of 25 vertices, 325
// in all, and 528 triangles.
engine::MeshPtr MakeUnitSphereMesh(int segments, int rings) {
  auto mesh = std::make_shared<engine::Mesh>("UnitSphere");
  std::vector<Vec3> vertices, normals;
  const float pi = 3.14159265f;
  for (int r = 0; r <= rings; ++r) {
    const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
    // The last column repeats the position of the first, so the index loop can use s + 1 without
    // wrapping round.
    for (int s = 0; s <= segments; ++s) {
      const float phi = 2.f * pi * static_cast<float>(s) / static_cast<float>(segments);
      Vec3 n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
      normals.push_back(n);
      vertices.push_back(n * 0.5f);
    }
  }
  std::vector<int> triangles;
  const int row = segments + 1;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // b lies below a in the next row: with 24 segments, r = 1 and s = 2 give a = 27 and b = 52.
      const int a = r * row + s, b = a + row;
      // The rows at the poles are fans: their other triangle would have no area.
      if (r > 0) triangles.insert(triangles.end(), {a, a + 1, b});
      if (r < rings - 1) triangles.insert(triangles.end(), {a + 1, b + 1, b});
    }
  mesh->SetVertices(std::move(vertices));
  mesh->SetNormals(std::move(normals));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(std::move(triangles), 0);
  mesh->RecalculateBounds();
  return mesh;
}

engine::MeshPtr MakeUnitBoxMesh() {
  auto mesh = std::make_shared<engine::Mesh>("UnitBox");
  std::vector<Vec3> vertices, normals;
  std::vector<int> triangles;
  const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int axis = 0; axis < 3; ++axis)
    for (float sign : {1.f, -1.f}) {
      const Vec3 n = axes[axis] * sign;
      // Only u takes the sign, which keeps cross(u, v) equal to n on both sides: for the -x face,
      // cross(-y, z) = -x. Flipping v too would cancel this and turn that face inward.
      const Vec3 u = axes[(axis + 1) % 3] * sign, v = axes[(axis + 2) % 3];
      const int base = static_cast<int>(vertices.size());
      for (Vec3 corner : {-u - v, u - v, u + v, -u + v}) {
        vertices.push_back((n + corner) * 0.5f);
        normals.push_back(n);
      }
      triangles.insert(triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  mesh->SetVertices(std::move(vertices));
  mesh->SetNormals(std::move(normals));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(std::move(triangles), 0);
  mesh->RecalculateBounds();
  return mesh;
}

engine::MaterialPtr MakeVolumeMaterial(const engine::Vec4& color) {
  // Lit, so that the shape reads in depth, and drawn with the translucent things.
  auto m = std::make_shared<engine::Material>(engine::ShaderRegistry::kDefaultShader);
  m->name = "SlicerVolume";
  m->SetColor(engine::Material::kColor, color);
  m->renderQueue = 3000;
  return m;
}

}  // namespace gildrave
