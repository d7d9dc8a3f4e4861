/*
 * Builds in code the scene parts that puzzles are played on: a floor environment, a loader node
 * and spawn points. The environment is registered as a function, so its nodes exist only once that
 * function runs for a scene. CreatePuzzleLoader registers what a load needs, then returns a loader
 * that is still disabled; the caller can fill it in, for instance through AddSpawnPoints, before
 * enabling it.
 */
#include "app/puzzle_stage.h"

#include "app/puzzle_container.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"
#include "platform/vr/camera_rig.h"
#include "puzzle_loader/puzzle_loader.h"

namespace gildrave {

namespace {

// A square floor `size` metres across at height 0, facing up.
engine::MeshPtr Floor(float size) {
  auto mesh = std::make_shared<engine::Mesh>("StudioFloor");
  const float h = size / 2.f;
  mesh->SetVertices({{-h, 0.f, -h}, {-h, 0.f, h}, {h, 0.f, h}, {h, 0.f, -h}});
  mesh->SetNormals(std::vector<engine::Vec3>(4, engine::Vec3(0.f, 1.f, 0.f)));
  mesh->SetUVs(0, {{0.f, 0.f}, {0.f, 1.f}, {1.f, 1.f}, {1.f, 0.f}});
  mesh->SetSubMeshCount(1);
  // Both triangles go round the corners in the same sense, so the cross product of their edges
  // points to +y like the normals. Swapping two indices would turn that triangle's face downwards.
  mesh->SetTriangles({0, 1, 2, 0, 2, 3}, 0);
  return mesh;
}

}  // namespace

void RegisterBuiltInEnvironments(engine::World& world) {
  // CreatePuzzleLoader comes through here on every call, so a name that is already registered is
  // left as it is.
  if (world.scenes().IsRegistered(kStudioEnvironment)) return;
  world.scenes().Register(kStudioEnvironment, [](engine::World& w, engine::Scene&) {
    engine::Node* root = w.CreateNode(kStudioEnvironment);
    engine::Node* floor = w.CreateNode("Floor", root);
    floor->AddComponent<engine::MeshFilter>()->mesh = Floor(8.f);
    auto material = std::make_shared<engine::Material>("Standard");
    material->name = "StudioFloor";
    material->SetColor(engine::Material::kColor, engine::Vec4(0.35f, 0.36f, 0.4f, 1.f));
    floor->AddComponent<engine::MeshRenderer>()->SetMaterial(material);
  });
}

void AddSpawnPoints(engine::World& world, PuzzleLoader& loader) {
  engine::Node* spawns = world.CreateNode("SpawnPoints");
  for (int i = 0; i < 4; ++i) {
    engine::Node* point = world.CreateNode("SpawnPoint" + std::to_string(i), spawns);
    // The offset of 1.8 is half the row's length (3 gaps of 1.2), which centres it: x is -1.8,
    // -0.6, 0.6 and 1.8.
    point->SetLocalPosition({static_cast<float>(i) * 1.2f - 1.8f, 0.f, 0.f});
    loader.spawnPoints.push_back(point);
  }
}

PuzzleLoader* CreatePuzzleLoader(engine::World& world, engine::Node* parent) {
  RegisterPuzzleTemplates(world);
  RegisterBuiltInEnvironments(world);
  // Built inactive so that the component is disabled before it could start a load.
  engine::Node* node = world.CreateNode("PuzzleLoader", parent);
  node->SetActive(false);
  auto* loader = node->AddComponent<PuzzleLoader>();
  loader->SetEnabled(false);
  loader->PuzzleContainerTemplate = kPuzzleContainerTemplate;
  if (engine::CameraRig* rig = engine::CameraRig::Find(world)) loader->cameraRig = &rig->node();
  node->SetActive(true);
  return loader;
}

}  // namespace gildrave
