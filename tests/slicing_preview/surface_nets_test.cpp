/*
 * Checks the mesh that GenerateSurfaceNets builds from sphere templates by its geometry, such as
 * vertex distances and shared edges, not against stored vertices. The fixture gives the component
 * an in-memory template store and a small sampled box. A test then changes the component's
 * settings and calls Show, which marks it dirty, steps one frame and returns the mesh it holds.
 * Show returns a reference, so a value compared across two calls is copied first.
 */
#include "slicing_preview/generate_surface_nets.h"

#include "platform/engine/world.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <map>

namespace gildrave {
namespace {

using engine::Vec3;

struct FixedTemplates : SlicerTemplateSource {
  std::vector<SlicerTemplateInfo> list;
  int refreshes = 0;
  void Refresh() override { ++refreshes; }
  const std::vector<SlicerTemplateInfo>& templates() const override { return list; }
};

// The scale is the diameter, so a sphere made with 1 has the radius 0.5 that the threshold test
// starts from.
SlicerTemplateInfo Sphere(const std::string& id, Vec3 centre, float diameter) {
  SlicerTemplateInfo t;
  t.id = id;
  SlicerVolumeInfo v;
  v.type = "sphere";
  v.position = centre;
  v.scale = Vec3(diameter);
  t.volumes.push_back(v);
  return t;
}

class SurfaceNetsTest : public ::testing::Test {
 protected:
  SurfaceNetsTest() : world(Quiet()) {
    // The order matters: Show(0) picks the ball at the origin, Show(1) the one at x = 50, and
    // index 2 is the first past the end.
    templates->list = {Sphere("ball", Vec3(0.f), 1.f), Sphere("far", Vec3(50.f, 0.f, 0.f), 1.f)};
    nets = world.CreateNode("Preview")->AddComponent<GenerateSurfaceNets>();
    nets->slicerTemplateDB = templates;
    nets->sampleSpace = engine::Bounds{Vec3(0.f), Vec3(1.f)};  // a 2 m box
    nets->samplesPerMeter = 10.f;
    nets->threshold = 0.f;
  }
  static engine::WorldOptions Quiet() { return gildrave::testing::QuietWorldOptions(1); }
  const engine::Mesh& Show(int index) {
    nets->slicerIndex = index;
    nets->isDirty = true;
    world.Step(1.f / 90.f);
    return *nets->fieldMesh();
  }
  // Smallest and largest distance of the mesh's vertices from the origin.
  static std::pair<float, float> Radii(const engine::Mesh& m) {
    // A mesh without vertices gives {1e9, 0}, which no radius check accepts.
    float lo = 1e9f, hi = 0.f;
    for (const Vec3& v : m.vertices()) {
      lo = std::min(lo, glm::length(v));
      hi = std::max(hi, glm::length(v));
    }
    return {lo, hi};
  }

  engine::World world;
  std::shared_ptr<FixedTemplates> templates = std::make_shared<FixedTemplates>();
  GenerateSurfaceNets* nets = nullptr;
};

TEST_F(SurfaceNetsTest, TheTablesListTheTwelveCubeEdgesAndTheirCrossings) {
  world.Step(1.f / 90.f);
  EXPECT_EQ(templates->refreshes, 1) << "the store is refreshed at start";
  // Each pair joins two corners whose numbers differ in one bit; a pair's position in the list is
  // its bit in edgeTable.
  const std::array<int32_t, 24> edges{0, 1, 0, 2, 0, 4, 1, 3, 1, 5, 2, 3, 2, 6, 3, 7, 4, 5, 4, 6, 5, 7, 6, 7};
  EXPECT_EQ(nets->cubeEdges, edges);
  EXPECT_EQ(nets->edgeTable[0], 0);
  // With all eight corners on the same side, no edge is crossed, just as with none.
  EXPECT_EQ(nets->edgeTable[255], 0);
  EXPECT_EQ(nets->edgeTable[1], 0b111) << "corner 0 alone: its x, y and z edges";
  // Corner 7 ends pairs 7 (3-7), 10 (5-7) and 11 (6-7).
  EXPECT_EQ(nets->edgeTable[0b10000000], (1 << 7) | (1 << 10) | (1 << 11)) << "corner 7 alone";
  EXPECT_EQ(nets->fieldMesh()->name, "field mesh");
}

TEST_F(SurfaceNetsTest, TheMeshLiesOnTheThresholdSurfaceAndGrowsWithIt) {
  struct Case {
    float threshold;
    float radius;  // of the shown surface: the sphere's 0.5 plus the threshold
  } cases[] = {{0.f, 0.5f}, {0.25f, 0.75f}};
  for (const Case& c : cases) {
    nets->threshold = c.threshold;
    const engine::Mesh& m = Show(0);
    ASSERT_GT(m.triangleCount(), 100) << c.threshold;
    auto [lo, hi] = Radii(m);
    // Averaged edge crossings stand within a cell (0.1 m) of the surface.
    EXPECT_NEAR(lo, c.radius, 0.05f) << c.threshold;
    EXPECT_NEAR(hi, c.radius, 0.05f) << c.threshold;
    for (int i : m.triangles()) ASSERT_LT(i, m.vertexCount());
  }
}

TEST_F(SurfaceNetsTest, TheQuadsCloseAroundAShapeInsideTheBox) {
  // Dense enough that the index buffer has to grow past its first 4096 entries.
  for (float density : {10.f, 17.f, 40.f}) {
    nets->samplesPerMeter = density;
    const engine::Mesh& m = Show(0);
    ASSERT_GT(m.triangleCount(), 0) << density;
    // Every edge of a closed surface belongs to exactly two triangles, once in each direction.
    std::map<std::pair<int, int>, int> edges;
    const std::vector<int> t = m.triangles();
    // Triangle (a, b, c) counts a-b, b-c and c-a. A neighbour wound the same way runs along the
    // shared edge as b-a, so a direction counted twice means a flipped or surplus triangle.
    for (size_t i = 0; i < t.size(); i += 3)
      for (int k = 0; k < 3; ++k) ++edges[{t[i + k], t[i + (k + 1) % 3]}];
    for (const auto& [edge, count] : edges) {
      ASSERT_EQ(count, 1) << density << ": edge " << edge.first << "-" << edge.second << " repeated";
      ASSERT_EQ(edges.count({edge.second, edge.first}), 1u) << density << ": open edge";
    }
  }
  // The last density, 40 per metre over 2 m, gives 80 cells and 81 samples along an axis, so two
  // layers need 2 * 81 * 81 = 13122 entries.
  EXPECT_GE(nets->buffer.size(), 2u * 81u * 81u);
}

TEST_F(SurfaceNetsTest, NothingIsShownOutsideTheSampledBoxOrOnAGridWithoutCells) {
  EXPECT_EQ(Show(1).vertexCount(), 0) << "the template lies outside the box";
  nets->sampleSpace = engine::Bounds{Vec3(0.f), Vec3(0.5f)};  // 1 m, one sample per metre
  nets->samplesPerMeter = 1.f;
  EXPECT_EQ(Show(0).vertexCount(), 0);
}

TEST_F(SurfaceNetsTest, AnIndexPastTheTemplatesKeepsTheMeshOnDisplay) {
  const int shown = Show(0).vertexCount();
  ASSERT_GT(shown, 0);
  EXPECT_EQ(Show(2).vertexCount(), shown);
  EXPECT_EQ(nets->loadedSlicerIndex, 0);
}

}  // namespace
}  // namespace gildrave
