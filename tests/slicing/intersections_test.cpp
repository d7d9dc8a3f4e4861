#include "slicing/intersections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>

namespace gildrave {
namespace {

using engine::Vec3;

struct CountingSDF {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  SDF sdf;
  explicit CountingSDF(std::function<float(const Vec3&)> f) {
    auto c = calls;
    sdf = SDF::FromFunction([c, f](const Vec3& p) {
      ++*c;
      return f(p);
    });
  }
};

MeshData Triangle(Vec3 a, Vec3 b, Vec3 c) {
  MeshData m;
  m.vertices = {a, b, c};
  m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  m.subMeshes = {{0, 1, 2}};
  return m;
}

struct CutResult {
  bool split;
  std::shared_ptr<MeshData> pos, neg;
};

CutResult Cut(Intersections& in, const MeshData& m, const SDF& sdf, std::vector<float> distances = {}) {
  if (distances.empty())
    for (const Vec3& v : m.vertices) distances.push_back(sdf(v));
  TempMesh pos(m), neg(m);
  bool split = in.TriangleSDFIntersect(m, 0, 0, sdf, distances, pos, neg);
  return {split, pos.GetMeshData(), neg.GetMeshData()};
}

TEST(IntersectionsTest, WholeTrianglesNeedNoSDFCalls) {
  const MeshData m = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  struct Case {
    std::vector<float> distances;
    bool positive;
  };
  const Case cases[] = {{{0.f, 0.f, 0.f}, true}, {{5.f, 0.1f, 0.f}, true}, {{-1.f, -0.5f, -1e-30f}, false}};
  for (const Case& c : cases) {
    CountingSDF f([](const Vec3&) { return 1.f; });
    Intersections in;
    in.maxEdgeLength = 10.f;
    CutResult r = Cut(in, m, f.sdf, c.distances);
    EXPECT_FALSE(r.split);
    EXPECT_EQ(*f.calls, 0);
    EXPECT_EQ((c.positive ? r.pos : r.neg)->subMeshes[0], (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE((c.positive ? r.neg : r.pos)->subMeshes[0].empty());
  }
}

TEST(IntersectionsTest, ASmallVolumeInsideALongTriangleIsFoundBySubdivision) {
  const MeshData m = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // A small sphere around (0.3, 0.3, 0): every corner is well outside.
  SDF sdf = SDF::FromFunction([](const Vec3& p) { return glm::length(p - Vec3(0.3f, 0.3f, 0.f)) - 0.05f; });
  Intersections in;
  in.maxEdgeLength = 0.05f;
  CutResult r = Cut(in, m, sdf);
  EXPECT_TRUE(r.split);
  EXPECT_FALSE(r.neg->subMeshes[0].empty());
  for (const Vec3& v : r.neg->vertices) EXPECT_LT(glm::length(v - Vec3(0.3f, 0.3f, 0.f)), 0.1f);
  // Without subdivision the triangle goes whole to the outside.
  Intersections coarse;
  coarse.maxEdgeLength = 10.f;
  EXPECT_FALSE(Cut(coarse, m, sdf).split);
}

TEST(IntersectionsTest, AZeroCornerIsPositiveAndCrossingsMayLandOnIt) {
  const MeshData m = Triangle({0, 0, 0}, {-1, 0, 0}, {-1, 1, 0});
  SDF plane = SDF::FromFunction([](const Vec3& p) { return p.x; });
  Intersections in;
  in.maxEdgeLength = 10.f;
  CutResult r = Cut(in, m, plane);
  EXPECT_TRUE(r.split);
  // (L, XN, XP) with both crossings at L itself, and the two negative triangles.
  EXPECT_EQ(r.pos->subMeshes[0], (std::vector<int32_t>{0, 0, 0}));
  ASSERT_EQ(r.neg->subMeshes[0].size(), 6u);
  const auto& n = r.neg->subMeshes[0];
  EXPECT_EQ(n[0], n[2]);                         // (XN, N, XP): XN = XP = L
  EXPECT_EQ(r.neg->vertices[n[0]], Vec3(0.f));   // which is the zero corner
  EXPECT_EQ(r.neg->vertices[n[5]], m.vertices[2]);
}

TEST(IntersectionsTest, SubdivisionStopsAtTheEdgeLimit) {
  // Longest edge 0.4 with maxEdgeLength 0.1: at most two levels (0.4 -> 0.2 -> 0.1).
  const MeshData m = Triangle({0, 0, 0}, {0.4f, 0, 0}, {0.2f, 0.3f, 0});
  const float c = 0.13f;
  SDF plane = SDF::FromFunction([c](const Vec3& p) { return p.x - c; });
  Intersections in;
  in.maxEdgeLength = 0.1f;
  CutResult r = Cut(in, m, plane);
  ASSERT_TRUE(r.split);
  bool quarter = false;
  for (const Vec3& b : in.baryVertices) {
    const bool onGrid = std::fmod(b.x * 4.f, 1.f) == 0.f && std::fmod(b.y * 4.f, 1.f) == 0.f && std::fmod(b.z * 4.f, 1.f) == 0.f;
    const bool onPlane = std::fabs(in.PositionFromBary(b).x - c) < 1e-4f;
    EXPECT_TRUE(onGrid || onPlane) << b.x << " " << b.y << " " << b.z;
    quarter = quarter || (onGrid && std::fmod(b.x * 2.f, 1.f) != 0.f);
  }
  EXPECT_TRUE(quarter);  // the second level was reached
  // Every output triangle lies on its side of the plane.
  for (const auto& [mesh, sign] : {std::pair{r.pos, 1.f}, std::pair{r.neg, -1.f}}) {
    const auto& t = mesh->subMeshes[0];
    for (size_t i = 0; i < t.size(); i += 3) {
      Vec3 centroid = (mesh->vertices[t[i]] + mesh->vertices[t[i + 1]] + mesh->vertices[t[i + 2]]) / 3.f;
      EXPECT_GE(sign * (centroid.x - c), -1e-4f);
    }
  }
}

TEST(IntersectionsTest, AFarFirstCornerPreventsSubdivision) {
  // The first corner is 1.5 from the plane, longer than the longest edge (about 1.41); the other
  // corners are close to it. An SDF that overstates would still not be subdivided.
  const MeshData m = Triangle({1.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0});
  CountingSDF f([](const Vec3& p) { return p.x; });
  Intersections in;
  in.maxEdgeLength = 0.01f;
  CutResult r = Cut(in, m, f.sdf);
  EXPECT_FALSE(r.split);
  EXPECT_EQ(in.baryVertices.size(), 3u);
  EXPECT_EQ(*f.calls, 3);  // only the caller's own per-vertex distances
}

TEST(IntersectionsTest, UncrossedSubdivisionEmitsTheSourceTriangleAndSharesMidpoints) {
  const MeshData m = Triangle({0.1f, 0, 0}, {1, 0, 0}, {0.1f, 1, 0});
  SDF plane = SDF::FromFunction([](const Vec3& p) { return p.x; });  // close, but not crossing
  Intersections in;
  in.maxEdgeLength = 0.3f;
  CutResult r = Cut(in, m, plane);
  EXPECT_FALSE(r.split);
  EXPECT_GT(in.baryVertices.size(), 6u);  // it was subdivided
  EXPECT_EQ(r.pos->subMeshes[0], (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(r.pos->vertices, m.vertices);
  // No two entries are bit-identical: shared midpoints were found again.
  for (size_t i = 0; i < in.baryVertices.size(); ++i)
    for (size_t j = i + 1; j < in.baryVertices.size(); ++j)
      EXPECT_NE(in.baryVertices[i], in.baryVertices[j]);
}

TEST(IntersectionsTest, EdgeBisectionKeepsThePositiveSide) {
  Intersections in;
  SDF plane = SDF::FromFunction([](const Vec3& p) { return p.x - 0.3f; });
  in.sdf = &plane;
  struct Case {
    Vec3 a, b;
  };
  for (Case c : {Case{{0, 0, 0}, {1, 0, 0}}, Case{{1, 0, 0}, {0, 0, 0}}, Case{{-2, 0, 0}, {0.9f, 0, 0}}}) {
    float s = in.EdgeSDFIntersect(c.a, c.b);
    Vec3 p = c.a + (c.b - c.a) * s;
    EXPECT_GE(plane(p), 0.f);
    EXPECT_LE(plane(p), glm::length(c.b - c.a) / 65536.f * 1.01f);
  }
  in.sdf = nullptr;
}

}  // namespace
}  // namespace gildrave
