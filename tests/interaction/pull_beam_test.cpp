// The pull beam: its quad-row mesh, the quads drawn for a length, and the per-frame fade.
#include "interaction/pull_beam.h"

#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

// Fixture for a beam without a hand: the tests set its length and visibility themselves, step the
// world, and look at the mesh, the draw range and the material. The shared material is kept so
// that a test can tell it from the beam's own.
class PullBeamTest : public ::testing::Test {
 protected:
  static engine::WorldOptions Options() { return gildrave::testing::QuietWorldOptions(1); }
  engine::World world{Options()};
  engine::RenderSystem& render = world.AddSystem<engine::RenderSystem>();
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  engine::MaterialPtr shared = std::make_shared<engine::Material>("Gildrave/PullBeam");
  engine::MeshRenderer* renderer = nullptr;

  // The order counts: the spacing, the mesh filter and the renderer with its material have to be
  // in place before PullBeam first runs, since it builds its quads from them. The step at the end
  // lets that happen, so the returned beam is ready.
  PullBeam* Beam(float interval) {
    world.log().AddSink(log);
    shared->SetFloat("_Interval", interval);
    engine::Node* n = world.CreateNode("Beam");
    n->AddComponent<engine::MeshFilter>();
    renderer = n->AddComponent<engine::MeshRenderer>();
    renderer->SetMaterial(shared);
    auto* beam = n->AddComponent<PullBeam>();
    world.Step(1.f / 90.f);
    return beam;
  }
  int DrawnIndices(const PullBeam& b) const { return b.mesh->subMeshDrawRange(0).indexCount; }
};

TEST_F(PullBeamTest, TheMeshIsARowOfNumberedQuads) {
  PullBeam* beam = Beam(0.25f);
  ASSERT_TRUE(beam->mesh);
  // 40 quads at a spacing of 0.25 cover 10 m. Each has 4 vertices and 6 indices, hence the 160 and
  // 240 below.
  EXPECT_EQ(beam->quadCount, 40);
  EXPECT_EQ(beam->mesh->vertexCount(), 160);
  const std::vector<int>& tris = beam->mesh->GetTriangles(0);
  ASSERT_EQ(tris.size(), 240u);
  EXPECT_EQ(beam->mesh->subMeshCount(), 1);
  // The second quad's indices: the pattern 0, 2, 1, 2, 3, 1 moved up by its first vertex, 4.
  EXPECT_EQ(std::vector<int>(tris.begin() + 6, tris.begin() + 12),
            (std::vector<int>{4, 6, 5, 6, 7, 5}));
  // The z of a vertex holds the number of its quad, not a position along the beam. This is the
  // last corner of the last quad, number 39.
  EXPECT_EQ(beam->mesh->vertices()[39 * 4 + 3], engine::Vec3(0.5f, 0.5f, 39.f));
  EXPECT_EQ(beam->mesh->uv(0)[2], engine::Vec2(0.f, 1.f));
  EXPECT_EQ(world.FindNode("Beam")->GetComponent<engine::MeshFilter>()->mesh, beam->mesh);
  EXPECT_NE(beam->beamMaterial, shared) << "the beam fades its own copy of the material";
  EXPECT_EQ(renderer->material(), beam->beamMaterial);
}

TEST_F(PullBeamTest, DrawsEnoughQuadsForItsLength) {
  PullBeam* beam = Beam(0.25f);
  beam->visible = true;
  struct Case {
    float length;
    int quads;
  } cases[] = {{0.f, 0}, {-1.f, 0}, {0.1f, 1}, {0.25f, 1}, {0.26f, 2}, {9.9f, 40}, {25.f, 40}};
  // The count is the length divided by 0.25, rounded up: 0.26 gives 1.04 and so 2 quads, 9.9 gives
  // 39.6 and so 40. A length of 25 would need 100 and stops at the 40 the mesh has, while zero and
  // negative lengths draw none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    beam->length = c.length;
    world.Step(1.f / 90.f);
    EXPECT_EQ(beam->drawnQuadCount(), c.quads);
    EXPECT_EQ(DrawnIndices(*beam), 6 * c.quads);
  }
  // Only the draw range follows the length. The index list keeps all 40 quads.
  EXPECT_EQ(beam->mesh->GetTriangles(0).size(), 240u) << "the mesh itself is never rebuilt";
}

TEST_F(PullBeamTest, FadesByAShareOfTheRemainderEachFrame) {
  PullBeam* beam = Beam(0.25f);
  EXPECT_FALSE(renderer->enabled()) << "hidden until first shown";
  beam->visible = true;
  world.Step(1.f / 90.f);
  EXPECT_FLOAT_EQ(beam->currentVisibility, 0.1f);
  world.Step(1.f / 90.f);
  // Each frame adds a tenth of what is missing: 0 to 0.1, then 0.1 + 0.1 x 0.9 = 0.19.
  EXPECT_FLOAT_EQ(beam->currentVisibility, 0.19f);
  EXPECT_TRUE(renderer->enabled());
  EXPECT_FLOAT_EQ(beam->beamMaterial->GetFloat("_Visibility"), 0.19f);
  EXPECT_FALSE(shared->HasFloat("_Visibility"));

  beam->visible = false;
  float before = beam->currentVisibility;
  for (int i = 0; i < 5; ++i) {
    world.Step(1.f / 90.f);
    // Fading out takes a tenth off what is left: 0.19, then 0.171, and so on. The renderer has to
    // stay on meanwhile, or the beam would vanish at once.
    EXPECT_FLOAT_EQ(beam->currentVisibility, before * 0.9f);
    EXPECT_TRUE(renderer->enabled()) << "still fading out";
    before = beam->currentVisibility;
  }
  // The null renderer draws what the renderer shows.
  ASSERT_NE(render.nullBackend(), nullptr);
  EXPECT_EQ(render.nullBackend()->lastFrame().size(), 1u);

  // The fade ends: hidden for good once it is out (and fully shown once it is in).
  world.StepFrames(100);
  // Tenths of the remainder alone never get to the end: after 100 frames a full beam would still
  // have 0.9 to the power of 100, about 0.00003. The exact 0 here and the exact 1 below show that
  // the fade closes the last bit itself, which is what allows the renderer to be switched off.
  EXPECT_EQ(beam->currentVisibility, 0.f);
  EXPECT_FALSE(renderer->enabled());
  EXPECT_EQ(render.nullBackend()->lastFrame().size(), 0u) << "nothing is drawn";
  beam->visible = true;
  world.StepFrames(100);
  EXPECT_EQ(beam->currentVisibility, 1.f);
  EXPECT_EQ(beam->beamMaterial->GetFloat("_Visibility"), 1.f);
}

TEST_F(PullBeamTest, AMaterialWithoutSpacingBuildsNoQuads) {
  PullBeam* beam = Beam(0.f);
  EXPECT_EQ(beam->quadCount, 0);
  // A spacing of 0 gives no usable quad count, so it is reported once and the mesh stays empty.
  // Showing the beam at a length of 3 afterwards must still draw nothing.
  EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 1);
  beam->visible = true;
  beam->length = 3.f;
  world.Step(1.f / 90.f);
  EXPECT_EQ(beam->drawnQuadCount(), 0);
}

}  // namespace
}  // namespace gildrave
