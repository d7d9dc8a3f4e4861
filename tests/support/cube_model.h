#pragma once
// A one-part cube model for tests that draw or cut something simple: a root node named "Cube"
// with one child "Part" holding the mesh (half-size `half` metres) in one colour.
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"

#include <memory>
#include <utility>
#include <vector>

namespace gildrave::testing {

inline engine::Node* CubeModel(engine::World& w, float half = 0.15f,
                               const engine::Vec4& color = engine::Vec4(0.8f, 0.5f, 0.2f, 1.f)) {
  using engine::Vec2;
  using engine::Vec3;
  auto mesh = std::make_shared<engine::Mesh>("Cube");
  std::vector<Vec3> pos, nrm;
  std::vector<Vec2> uv;
  std::vector<int> tris;
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = -1; sign <= 1; sign += 2) {
      Vec3 n(0.f);
      n[axis] = static_cast<float>(sign);
      Vec3 u(0.f), v(0.f);
      u[(axis + 1) % 3] = 1.f;
      v[(axis + 2) % 3] = 1.f;
      int base = static_cast<int>(pos.size());
      for (auto [a, b] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        pos.push_back((n + u * a + v * b) * half);
        nrm.push_back(n);
        uv.emplace_back(a * 0.5f + 0.5f, b * 0.5f + 0.5f);
      }
      if (sign > 0)
        tris.insert(tris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      else
        tris.insert(tris.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  mesh->SetVertices(pos);
  mesh->SetNormals(nrm);
  mesh->SetUVs(0, uv);
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(tris, 0);
  auto mat = std::make_shared<engine::Material>();
  mat->SetColor(engine::Material::kColor, color);
  engine::Node* root = w.CreateNode("Cube");
  engine::Node* part = w.CreateNode("Part", root);
  part->AddComponent<engine::MeshFilter>()->mesh = mesh;
  part->AddComponent<engine::MeshRenderer>()->SetMaterial(mat);
  return root;
}

}  // namespace gildrave::testing
