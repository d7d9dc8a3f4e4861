#pragma once
// A one-part cube model for tests that draw or cut something simple: a root node named "Cube"
// with one child "Part" holding the mesh (half-size `half` metres) in one colour.
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/render_data/box_mesh.h"

#include <memory>

namespace gildrave::testing {

inline engine::Node* CubeModel(engine::World& w, float half = 0.15f,
                               const engine::Vec4& color = engine::Vec4(0.8f, 0.5f, 0.2f, 1.f)) {
  engine::MeshPtr mesh = engine::BoxMesh(engine::Vec3(half), "Cube");
  auto mat = std::make_shared<engine::Material>();
  mat->SetColor(engine::Material::kColor, color);
  engine::Node* root = w.CreateNode("Cube");
  engine::Node* part = w.CreateNode("Part", root);
  part->AddComponent<engine::MeshFilter>()->mesh = mesh;
  part->AddComponent<engine::MeshRenderer>()->SetMaterial(mat);
  return root;
}

}  // namespace gildrave::testing
