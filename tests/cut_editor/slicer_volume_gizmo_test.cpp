/*
 * Checks the guide shapes that show slicer volumes: a volume set on a node reads back unchanged,
 * the sphere and box meshes are one unit across and face outwards, and the right shape is drawn in
 * the right colour. These parts depend on each other, since a unit mesh lets the node's scale
 * alone give a volume its size. Drawing is checked without a window, by reading the frame that the
 * null render backend recorded during a step.
 */
#include "cut_editor/slicer_volume_gizmo.h"

#include "cut_editor/unit_shapes.h"

#include "platform/engine/world.h"
#include "platform/render/render_system.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

namespace gildrave {
namespace {

using engine::Quat;
using engine::Vec3;

engine::WorldOptions Quiet() { return gildrave::testing::QuietWorldOptions(1); }

TEST(SlicerVolumeGizmoTest, AVolumeSetOnANodeReadsBackRelativeToItsParent) {
  engine::World w(Quiet());
  struct Case {
    const char* type;
    Vec3 position;
    Quat rotation;
    Vec3 scale;
  } cases[] = {
      {"sphere", {0.f, 0.f, 0.f}, engine::QuatIdentity(), {1.f, 1.f, 1.f}},
      {"box",
       {0.1f, -2.f, 3.f},
       engine::AngleAxis(70.f, glm::normalize(Vec3(1.f, 2.f, 3.f))),
       {0.2f, 0.5f, 3.f}},
      {"box", {-1.f, 0.f, 0.5f}, engine::AngleAxis(180.f, {0.f, 1.f, 0.f}), {2.f, 2.f, 0.1f}},
      {"sphere", {0.f, 4.f, 0.f}, engine::Euler(10.f, 200.f, -35.f), {0.25f, 0.25f, 0.25f}},
  };
  // The parent is moved, turned and scaled non-uniformly: the volume is read in its frame.
  engine::Node* root = w.CreateNode("TemplateRoot");
  root->SetPose({3.f, -1.f, 2.f}, engine::Euler(0.f, 40.f, 15.f));
  // Read in world space, the first case would come back at (3, -1, 2) with scale (2, 0.5, 1)
  // instead of at the origin with scale 1.
  root->SetLocalScale({2.f, 0.5f, 1.f});
  for (const Case& c : cases) {
    engine::Node* n = w.CreateNode("Volume", root);
    auto* gizmo = n->AddComponent<SlicerVolumeGizmo>();
    SlicerVolumeInfo in;
    in.type = c.type;
    in.position = c.position;
    in.rotation = c.rotation;
    in.scale = c.scale;
    gizmo->SetVolumeInfo(in);
    SlicerVolumeInfo out = gizmo->GetVolumeInfo(*root);
    EXPECT_EQ(out.type, c.type);
    EXPECT_LT(glm::length(out.position - c.position), 1e-4f) << c.type;
    // The abs accepts q and -q, which are the same rotation; the limit allows about half a degree.
    EXPECT_GT(std::abs(glm::dot(out.rotation, c.rotation)), 1.f - 1e-5f) << c.type;
    EXPECT_LT(glm::length(out.scale - c.scale), 1e-4f) << c.type;
  }
}

TEST(UnitShapesTest, TheDisplayMeshesAreUnitSizedAndFaceOutwards) {
  struct Case {
    const char* name;
    engine::MeshPtr mesh;
  } cases[] = {{"sphere", MakeUnitSphereMesh()}, {"box", MakeUnitBoxMesh()}};
  for (const Case& c : cases) {
    const engine::Mesh& m = *c.mesh;
    EXPECT_NEAR(m.bounds().extents.x, 0.5f, 1e-5f) << c.name;
    EXPECT_NEAR(m.bounds().extents.y, 0.5f, 1e-5f) << c.name;
    EXPECT_NEAR(m.bounds().extents.z, 0.5f, 1e-5f) << c.name;
    const std::vector<int> t = m.triangles();
    const auto& v = m.vertices();
    int inward = 0;
    for (size_t i = 0; i < t.size(); i += 3) {
      const Vec3 a = v[t[i]], b = v[t[i + 1]], cc = v[t[i + 2]];
      // The cross product's length is twice the triangle's area, so a collapsed triangle, for
      // instance at a sphere's pole, shows up as nearly zero.
      const Vec3 face = glm::cross(b - a, cc - a);
      ASSERT_GT(glm::length(face), 1e-6f) << c.name << ": a triangle without area";
      // Both shapes are convex around the origin, so an outward normal points the same way as the
      // triangle's centre. On the box's +x side the centre has x = 0.5 and the normal points to
      // +x, giving a positive product.
      inward += glm::dot(face, (a + b + cc) / 3.f) <= 0.f;
    }
    EXPECT_EQ(inward, 0) << c.name << ": triangles facing into the shape";
  }
}

TEST(SlicerVolumeGizmoTest, TheGuideIsDrawnAsTheUnitShapeInBlueOrGreenWhenSelected) {
  engine::World w(Quiet());
  auto& renderer = w.AddSystem<engine::RenderSystem>();
  engine::Node* n = w.CreateNode("Volume");
  n->SetLocalScale({2.f, 2.f, 2.f});
  auto* gizmo = n->AddComponent<SlicerVolumeGizmo>();
  struct Case {
    const char* type;
    bool selected;
    int draws;
    engine::Vec4 color;
  } cases[] = {{"sphere", false, 1, {0.f, 0.f, 1.f, 0.5f}},
               {"box", true, 1, {0.f, 1.f, 0.f, 0.5f}},
               {"cone", false, 0, {}},
               {"", false, 0, {}}};
  // One gizmo goes through all cases, so it must follow changes of type and selection between
  // frames and stop drawing when the type has no shape.
  for (const Case& c : cases) {
    gizmo->volumeType = c.type;
    gizmo->selected = c.selected;
    w.Step(1.f / 90.f);
    const auto& frame = renderer.nullBackend()->lastFrame();
    ASSERT_EQ(static_cast<int>(frame.size()), c.draws) << c.type;
    if (!c.draws) continue;
    // The node's scale of 2 belongs in the matrix alone; a mesh scaled as well would have extents
    // of 1 instead of 0.5 below.
    EXPECT_EQ(frame[0].localToWorld, n->localToWorld());
    EXPECT_EQ(frame[0].material->GetVector(engine::Material::kColor), c.color);
    EXPECT_GE(frame[0].material->renderQueue, 2500) << "drawn with the translucent things";
    const engine::Bounds b = frame[0].mesh->bounds();
    EXPECT_NEAR(b.extents.x, 0.5f, 1e-4f) << "a unit shape: " << c.type;
    EXPECT_NEAR(b.extents.y, 0.5f, 1e-4f) << "a unit shape: " << c.type;
  }
}

}  // namespace
}  // namespace gildrave
