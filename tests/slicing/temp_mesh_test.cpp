/*
 * Checks the builder that assembles a new mesh from whole and split triangles of a source mesh. A
 * split triangle is given as barycentric points plus index triples into them; the builder turns
 * each point into an output vertex, reusing one where the point is a source corner or an already
 * known point on an edge. GetMeshData then hands over the vertices, their attributes and one index
 * list per source sub-mesh. The tests read exact indices, so they also rely on vertices being
 * numbered in order of first use.
 */
#include "slicing/temp_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gildrave {
namespace {

using engine::Vec2;
using engine::Vec3;

// Two triangles (0, 1, 2) and (2, 1, 3) sharing the edge 1-2, in two sub-meshes sharing vertex 1.
MeshData Quad(bool withUv) {
  MeshData m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Vertex 1 points against the others so that interpolating halfway from vertex 0 gives a zero
  // vector.
  m.normals = {{0, 0, 1}, {0, 0, -1}, {0, 0, 1}, {0, 0, 1}};
  if (withUv) m.uv = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // The third sub-mesh has no triangles, which lets the tests see that empty ones keep their slot.
  m.subMeshes = {{0, 1, 2}, {2, 1, 3}, {}};
  return m;
}

TEST(TempMeshTest, EdgePointsAreSharedOnlyForBitIdenticalWeights) {
  MeshData m = Quad(true);
  struct Case {
    float weightOfVertex1InSecond;
    int expectedVertices;
  };
  // The first triangle adds three vertices. The second reuses corner 1 and adds corner 3, and with
  // weight 0.25 it finds the edge point again: 4 in all. One float step away the point gets a
  // vertex of its own: 5.
  for (Case c : {Case{0.25f, 4}, Case{std::nextafter(0.25f, 1.f), 5}}) {
    TempMesh t(m);
    // On edge 1-2 of the first triangle (x = 0): weight 0.25 on vertex 1.
    const std::vector<Vec3> bary1 = {{1, 0, 0}, {0, 0.25f, 0.75f}, {0, 1, 0}};
    const std::vector<IndexTriple> tris = {{0, 1, 2}};
    t.AddSplitTriangles(0, 0, tris, bary1);
    // The same place seen from (2, 1, 3), the edge in the other order (z = 0).
    const std::vector<Vec3> bary2 = {{1 - c.weightOfVertex1InSecond, c.weightOfVertex1InSecond, 0}, {0, 1, 0}, {0, 0, 1}};
    t.AddSplitTriangles(1, 0, tris, bary2);
    auto out = t.GetMeshData();
    EXPECT_EQ(static_cast<int>(out->vertices.size()), c.expectedVertices);
    EXPECT_EQ(out->subMeshes[0][1] == out->subMeshes[1][0], c.expectedVertices == 4);
  }
}

TEST(TempMeshTest, PointsNearACornerBecomeThatCorner) {
  MeshData m = Quad(true);
  TempMesh t(m);
  // The snapping limit lies between these inputs: a corner weight 2e-6 short of 1 snaps to the
  // corner, one 2e-5 short does not.
  const std::vector<Vec3> bary = {{1 - 2e-6f, 1e-6f, 1e-6f}, {1e-6f, 1 - 2e-6f, 1e-6f}, {0.f, 2e-5f, 1 - 2e-5f}};
  const std::vector<IndexTriple> tris = {{0, 1, 2}};
  t.AddSplitTriangles(0, 0, tris, bary);
  auto out = t.GetMeshData();
  // The first two are the source vertices 0 and 1; the third is too far from vertex 2.
  ASSERT_EQ(out->vertices.size(), 3u);
  EXPECT_EQ(out->vertices[0], m.vertices[0]);
  EXPECT_EQ(out->vertices[1], m.vertices[1]);
  EXPECT_NE(out->vertices[2], m.vertices[2]);
}

TEST(TempMeshTest, InterpolatesAttributesWithUnitNormals) {
  for (bool withUv : {false, true}) {
    MeshData m = Quad(withUv);
    m.normals[2] = {1, 0, 0};
    TempMesh t(m);
    // The midpoint of vertices 0 and 1, whose normals are opposite, and of vertices 0 and 2,
    // whose normals are at a right angle.
    const std::vector<Vec3> bary = {{0.5f, 0.5f, 0.f}, {0.5f, 0, 0.5f}, {0, 0, 1}};
    const std::vector<IndexTriple> tris = {{0, 1, 2}};
    t.AddSplitTriangles(0, 0, tris, bary);
    auto out = t.GetMeshData();
    ASSERT_EQ(out->vertices.size(), 3u);
    EXPECT_EQ(out->vertices[0], Vec3(0.5f, 0, 0));
    EXPECT_EQ(out->normals[0], m.normals[0]) << "opposite normals cancel: the nearest corner's";
    // Halfway between two perpendicular unit normals the plain average has length 0.707, so a
    // length of 1 shows that the result was normalised again.
    EXPECT_NEAR(glm::length(out->normals[1]), 1.f, 1e-6f);
    EXPECT_NEAR(out->normals[1].x, out->normals[1].z, 1e-6f);
    if (withUv) {
      EXPECT_EQ(out->uv[0], Vec2(0.5f, 0.f));
      EXPECT_EQ(out->uv[2], Vec2(0.f, 1.f));
      EXPECT_EQ(out->uv.size(), out->vertices.size());
    } else {
      EXPECT_TRUE(out->uv.empty()) << "a mesh without texture coordinates gets none";
    }
  }
}

TEST(TempMeshTest, SharedSourceVerticesAreCopiedOnceAndEmptyBuildersKeepSubMeshes) {
  MeshData m = Quad(false);
  m.hasTangents = true;
  TempMesh t(m);
  t.AddOriginalTriangle(0, 0);
  t.AddOriginalTriangle(1, 0);
  auto out = t.GetMeshData();
  EXPECT_EQ(out->vertices.size(), 4u);
  // Six corners refer to four source vertices. They are met in the order 0, 1, 2, 3, which is why
  // the output indices equal the source indices.
  EXPECT_EQ(out->subMeshes, (std::vector<std::vector<int32_t>>{{0, 1, 2}, {2, 1, 3}, {}}));
  EXPECT_TRUE(out->hasTangents);

  TempMesh empty(m);
  auto none = empty.GetMeshData();
  EXPECT_TRUE(none->vertices.empty() && none->normals.empty() && none->uv.empty());
  EXPECT_EQ(none->subMeshes.size(), 3u);
  for (const auto& s : none->subMeshes) EXPECT_TRUE(s.empty());
}

TEST(TempMeshTest, SplitVertexKeys) {
  struct Case {
    Vec3 bary;
    int32_t i1, i2, i3;
    bool hasKey;
    TempMesh::SplitVertexKey key;
  };
  // A zero weight puts the point on the edge between the other two corners. The key holds that
  // edge's source indices in ascending order and the weight of the lower one, so both triangles at
  // an edge build the same key. In the first case the corners are 9 and 2 with weights 0.3 and
  // 0.7, giving {2, 9, 0.7}; an interior point has no key.
  const Case cases[] = {
      {{0.f, 0.3f, 0.7f}, 5, 9, 2, true, {2, 9, 0.7f}},
      {{0.f, 0.3f, 0.7f}, 5, 2, 9, true, {2, 9, 0.3f}},
      {{0.4f, 0.f, 0.6f}, 7, 1, 3, true, {3, 7, 0.6f}},
      {{0.4f, 0.6f, 0.f}, 1, 7, 3, true, {1, 7, 0.4f}},
      {{0.2f, 0.3f, 0.5f}, 1, 2, 3, false, {}},
  };
  for (const Case& c : cases) {
    TempMesh::SplitVertexKey key;
    ASSERT_EQ(TempMesh::GetSplitVertexKey(c.bary, c.i1, c.i2, c.i3, key), c.hasKey);
    if (!c.hasKey) continue;
    EXPECT_EQ(key.lo, c.key.lo);
    EXPECT_EQ(key.hi, c.key.hi);
    EXPECT_EQ(key.weight, c.key.weight);
  }
}

}  // namespace
}  // namespace gildrave
