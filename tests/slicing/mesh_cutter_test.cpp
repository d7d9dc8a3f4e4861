/*
 * Checks how one mesh is cut by signed distance functions into a positive remainder and a negative
 * slice. The first tests use small meshes to pin results, undo and the reuse of storage; the
 * property tests cut generated and loaded meshes with random slicers. There the output is held
 * against another measure: surface area, the distance at triangle centroids, a split triangle by
 * triangle through Intersections, or a second cutter working in one pass. The seeds are fixed, but
 * one generator runs through a test's models and trials, so an added draw changes the slicers
 * after it.
 */
#include "slicing/mesh_cutter.h"
#include "slicing/slicer_info.h"

#include "test_meshes.h"

#include <gtest/gtest.h>

#include "platform/engine/task_pool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <cfloat>
#include <random>

namespace gildrave {
namespace {

using engine::Vec3;

// Puts the mesh behind the shared const pointer that MeshCutter takes. A named mesh passed in is
// copied, so a test can go on changing its own afterwards, and the pointer lets a test ask whether
// the cutter returned the very same object.
MeshDataPtr Share(MeshData m) { return std::make_shared<const MeshData>(std::move(m)); }

MeshData TwoPartMesh() {
  // A sphere in sub-mesh 0 and a far-away triangle in sub-mesh 2; sub-mesh 1 is empty.
  MeshData m = test_meshes::NoiseSphere(400, 1.f);
  // Taken before the three vertices are added, so base is the index of the first of them and the
  // new triangle does not refer to the sphere.
  const int32_t base = m.vertexCount();
  for (Vec3 v : {Vec3(5, 0, 0), Vec3(6, 0, 0), Vec3(5, 1, 0)}) {
    m.vertices.push_back(v);
    m.normals.push_back({0, 0, 1});
    m.uv.push_back({0, 0});
  }
  m.subMeshes.push_back({});
  m.subMeshes.push_back({base, base + 1, base + 2});
  return m;
}

// The scale of a sphere volume is its diameter: a ball at x = 0.5 with diameter 0.6 reaches from x
// = 0.2 to 0.8.
SDF Ball(Vec3 centre, float diameter) {
  SlicerVolumeInfo v;
  v.type = "sphere";
  v.position = centre;
  v.scale = Vec3(diameter);
  return v.BuildSDF();
}

TEST(MeshCutterTest, AllPositiveChangesNothing) {
  MeshDataPtr mesh = Share(TwoPartMesh());
  MeshCutter cutter(mesh, 0.1f);
  EXPECT_EQ(cutter.SliceMesh(Ball({20, 0, 0}, 1.f)), SliceResult::AllPositive);
  // Compares pointers: a cut that misses must hand back the caller's own mesh, not an equal copy,
  // and must record nothing to undo. The empty negative side still has all three sub-meshes, so a
  // sub-mesh number means the same on both sides.
  EXPECT_EQ(cutter.PositiveMeshData(), mesh);
  EXPECT_EQ(cutter.undoCount(), 0u);
  EXPECT_TRUE(cutter.NegativeMeshData()->vertices.empty());
  EXPECT_EQ(cutter.NegativeMeshData()->subMeshes.size(), 3u);
  // A refused Undo throws and must leave the current mesh in place.
  EXPECT_THROW(cutter.Undo(), std::logic_error);
  EXPECT_EQ(cutter.PositiveMeshData(), mesh);
}

// The second texture channel and the vertex colours ride through a cut like the first channel:
// given as linear functions of the position, every output vertex, copied or new, still has the
// values of its own position. A mesh without them gets none.
TEST(MeshCutterTest, SecondTextureChannelAndColoursAreInterpolatedThroughTheCut) {
  MeshData m = test_meshes::NoiseSphere(2000, 1.f);
  MeshCutter plain(Share(m), 0.05f);
  ASSERT_EQ(plain.SliceMesh(Ball({0.4f, 0.3f, 0}, 0.9f)), SliceResult::Sliced);
  EXPECT_TRUE(plain.NegativeMeshData()->uv1.empty() && plain.NegativeMeshData()->colors.empty());
  EXPECT_TRUE(plain.PositiveMeshData()->uv1.empty() && plain.PositiveMeshData()->colors.empty());

  // The first cutter holds a copy made by Share, so adding channels to m here does not reach it.
  for (const Vec3& v : m.vertices) {
    m.uv1.push_back({v.x + 2.f, v.y - v.z});
    m.colors.push_back({v.x, v.y, v.z, 1.f});
  }
  MeshCutter cutter(Share(m), 0.05f);
  ASSERT_EQ(cutter.SliceMesh(Ball({0.4f, 0.3f, 0}, 0.9f)), SliceResult::Sliced);
  // This cut works on the remainder of the first, so vertices made by interpolation can be
  // interpolated again, and their values must still agree within 1e-5.
  ASSERT_EQ(cutter.SliceMesh(Ball({-0.5f, 0, 0.2f}, 0.7f)), SliceResult::Sliced);
  for (const MeshDataPtr& out : {cutter.NegativeMeshData(), cutter.PositiveMeshData()}) {
    ASSERT_EQ(out->uv1.size(), out->vertices.size());
    ASSERT_EQ(out->colors.size(), out->vertices.size());
    // Keeps the loop below from passing on a side that has hardly any vertices.
    EXPECT_GT(out->vertices.size(), 100u);
    for (size_t i = 0; i < out->vertices.size(); ++i) {
      const Vec3& v = out->vertices[i];
      EXPECT_NEAR(glm::distance(out->uv1[i], engine::Vec2(v.x + 2.f, v.y - v.z)), 0.f, 1e-5f) << i;
      EXPECT_NEAR(glm::distance(out->colors[i], engine::Vec4(v, 1.f)), 0.f, 1e-5f) << i;
    }
  }
}

TEST(MeshCutterTest, AllNegativeMovesEverythingInside) {
  MeshDataPtr mesh = Share(TwoPartMesh());
  MeshCutter cutter(mesh, 0.1f);
  EXPECT_EQ(cutter.SliceMesh(SDF::FromFunction([](const Vec3&) { return -1.f; })), SliceResult::AllNegative);
  // The same triangles, over vertices renumbered in order of first use.
  const MeshData& inside = *cutter.NegativeMeshData();
  EXPECT_EQ(inside.vertices.size(), mesh->vertices.size());
  ASSERT_EQ(inside.subMeshes.size(), mesh->subMeshes.size());
  for (size_t s = 0; s < mesh->subMeshes.size(); ++s) {
    ASSERT_EQ(inside.subMeshes[s].size(), mesh->subMeshes[s].size());
    for (size_t k = 0; k < mesh->subMeshes[s].size(); ++k)
      ASSERT_EQ(inside.vertices[inside.subMeshes[s][k]], mesh->vertices[mesh->subMeshes[s][k]]);
  }
  EXPECT_TRUE(cutter.PositiveMeshData()->vertices.empty());
  EXPECT_EQ(cutter.PositiveMeshData()->subMeshes.size(), 3u);
  // Nothing is left to cut, so even a ball over the whole sphere reports AllPositive. It adds no
  // undo step either: the count remains 1, and a single Undo brings back the first mesh.
  EXPECT_EQ(cutter.SliceMesh(Ball({0, 0, 0}, 10.f)), SliceResult::AllPositive);
  EXPECT_EQ(cutter.undoCount(), 1u);
  cutter.Undo();
  EXPECT_EQ(cutter.PositiveMeshData(), mesh);
}

TEST(MeshCutterTest, UndoRestoresTheVeryFirstMeshAndKeepsSubMeshCounts) {
  MeshDataPtr mesh = Share(TwoPartMesh());
  MeshCutter cutter(mesh, 0.05f);
  ASSERT_EQ(cutter.SliceMesh(Ball({0.5f, 0, 0}, 0.6f)), SliceResult::Sliced);
  MeshDataPtr afterFirst = cutter.PositiveMeshData();
  MeshDataPtr firstSlice = cutter.NegativeMeshData();  // held by a caller: must not be reused
  // A deep copy of the values, against which the held slice is compared once the cutter has cut
  // again, undone and cut once more.
  const MeshData firstSliceCopy = *firstSlice;
  ASSERT_EQ(cutter.SliceMesh(Ball({-0.5f, 0, 0}, 0.6f)), SliceResult::Sliced);
  for (const MeshDataPtr& side : {cutter.PositiveMeshData(), cutter.NegativeMeshData()}) {
    ASSERT_EQ(side->subMeshes.size(), 3u);
    EXPECT_TRUE(side->subMeshes[1].empty());
  }
  // The balls end at x = 0.8 and the lone triangle starts at x = 5, so it must stay in the
  // remainder through both cuts.
  EXPECT_TRUE(cutter.NegativeMeshData()->subMeshes[2].empty());
  EXPECT_EQ(cutter.PositiveMeshData()->subMeshes[2].size(), 3u);
  cutter.Undo();
  // Undo goes back one cut at a time, newest first, and to the same mesh objects rather than
  // rebuilt ones.
  EXPECT_EQ(cutter.PositiveMeshData(), afterFirst);
  cutter.Undo();
  EXPECT_EQ(cutter.PositiveMeshData(), mesh);
  EXPECT_THROW(cutter.Undo(), std::logic_error);
  // Slicing again after the undos reuses storage without touching what callers hold.
  ASSERT_EQ(cutter.SliceMesh(Ball({0.5f, 0, 0}, 0.6f)), SliceResult::Sliced);
  EXPECT_EQ(firstSlice->vertices, firstSliceCopy.vertices);
  EXPECT_EQ(firstSlice->subMeshes, firstSliceCopy.subMeshes);
  EXPECT_EQ(cutter.NegativeMeshData()->vertices, firstSliceCopy.vertices);
}

TEST(MeshCutterTest, WithoutUndoACutterCutsAlikeAndKeepsOnlyItsCurrentMesh) {
  MeshDataPtr mesh = Share(TwoPartMesh());
  MeshCutter undoing(mesh, 0.05f), plain(mesh, 0.05f);
  plain.keepUndo = false;
  MeshDataPtr held;  // a side a caller keeps: never reused
  MeshData heldCopy;
  const std::pair<Vec3, float> balls[] = {
      {{0.5f, 0, 0}, 0.6f}, {{-0.5f, 0, 0}, 0.6f}, {{0, 0.5f, 0}, 0.5f}, {{0, -0.5f, 0}, 0.5f}, {{0, 0, 0.5f}, 0.5f}};
  for (size_t i = 0; i < std::size(balls); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(undoing.SliceMesh(Ball(balls[i].first, balls[i].second)), SliceResult::Sliced);
    ASSERT_EQ(plain.SliceMesh(Ball(balls[i].first, balls[i].second)), SliceResult::Sliced);
    // Pointers to the two getters, so that one body compares both the remainder and the slice of
    // the two cutters.
    for (auto side : {&MeshCutter::PositiveMeshData, &MeshCutter::NegativeMeshData}) {
      EXPECT_EQ(((undoing).*side)()->vertices, ((plain).*side)()->vertices);
      EXPECT_EQ(((undoing).*side)()->subMeshes, ((plain).*side)()->subMeshes);
    }
    // Held from the second cut on, so three more cuts run while a caller still owns this mesh.
    // Without undo the cutter itself has no further need of it, which makes its storage a
    // candidate for reuse.
    if (i == 1) {
      held = plain.PositiveMeshData();
      heldCopy = *held;
    }
  }
  EXPECT_EQ(undoing.undoCount(), std::size(balls));
  EXPECT_EQ(plain.undoCount(), 0u);
  EXPECT_THROW(plain.Undo(), std::logic_error);
  EXPECT_EQ(held->vertices, heldCopy.vertices);
  EXPECT_EQ(held->subMeshes, heldCopy.subMeshes);
}

TEST(MeshCutterTest, RejectsBrokenMeshes) {
  MeshData m = test_meshes::NoiseSphere(50);
  // One extra index leaves an incomplete triangle. The two pushed later complete it, so the second
  // throw must come from the last index, which is one past the last vertex.
  m.subMeshes[0].push_back(0);
  EXPECT_THROW(MeshCutter(Share(m), 0.1f), std::invalid_argument);
  m.subMeshes[0].push_back(1);
  m.subMeshes[0].push_back(m.vertexCount());
  EXPECT_THROW(MeshCutter(Share(m), 0.1f), std::invalid_argument);
}

// ---- properties on real meshes with random slicers ----

struct Model {
  const char* name;
  // Empty if the mesh could not be read; the property tests assert on it before use.
  std::optional<MeshData> mesh;
};

// Filled on the first call and kept for the whole run, since the property tests share the meshes.
// The order counts: the test of cutting in ranges takes the engine by its index, 1. Cutters get
// copies, so these meshes stay unchanged from test to test.
std::vector<Model>& Models() {
  static std::vector<Model> models = [] {
    std::vector<Model> m;
    m.push_back({"noise sphere", test_meshes::NoiseSphere(20000)});
    m.push_back({"2CylinderEngine", test_meshes::LoadGltf(test_meshes::AssimpModel("glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"))});
    m.push_back({"BoxTextured", test_meshes::LoadGltf(test_meshes::AssimpModel("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb"))});
    m.push_back({"Wuson", test_meshes::LoadPly(test_meshes::AssimpModel("PLY/Wuson.ply"))});
    return m;
  }();
  return models;
}

struct Box3 {
  Vec3 min{FLT_MAX}, max{-FLT_MAX};
};
// The box starts inverted, so the first vertex sets both corners; a mesh without vertices gives
// the inverted box back.
Box3 Bounds(const MeshData& m) {
  Box3 b;
  for (const Vec3& v : m.vertices) {
    b.min = glm::min(b.min, v);
    b.max = glm::max(b.max, v);
  }
  return b;
}

// Makes a slicer of volumes centred within the box b. Mixed slicers alternate, beginning with a
// sphere, and stretch each axis separately, so their spheres are in general ellipsoids;
// spheresOnly keeps the scale uniform.
SlicerInfo RandomSlicer(std::mt19937& rng, const Box3& b, int volumes, bool spheresOnly) {
  const Vec3 size = b.max - b.min;
  const float extent = std::max({size.x, size.y, size.z});
  std::uniform_real_distribution<float> u(0.f, 1.f), q(-1.f, 1.f);
  SlicerInfo s;
  for (int i = 0; i < volumes; ++i) {
    SlicerVolumeInfo v;
    v.type = spheresOnly || i % 2 == 0 ? "sphere" : "box";
    v.position = b.min + size * Vec3(u(rng), u(rng), u(rng));
    // Between 0.15 and 0.5 of the largest side: for a mesh 2 wide, 0.3 to 1. In the mixed case
    // each axis is then multiplied by 0.5 to 1.5.
    const float d = extent * (0.15f + 0.35f * u(rng));
    v.scale = spheresOnly ? Vec3(d) : Vec3(d * (0.5f + u(rng)), d * (0.5f + u(rng)), d * (0.5f + u(rng)));
    v.rotation = engine::Normalized(engine::QuatFromXYZW(q(rng), q(rng), q(rng), q(rng)));
    s.volumes.push_back(v);
  }
  return s;
}

// t points at the first of three consecutive indices in a sub-mesh.
float LongestEdge(const MeshData& m, const int32_t* t) {
  return std::max({glm::length(m.vertices[t[0]] - m.vertices[t[1]]), glm::length(m.vertices[t[1]] - m.vertices[t[2]]),
                   glm::length(m.vertices[t[2]] - m.vertices[t[0]])});
}

// The largest distance by which a triangle's centroid lies on the wrong side, relative to the
// triangle's longest edge.
double WorstSide(const MeshData& m, const SDF& sdf, float sign) {
  double worst = 0;
  for (const auto& tris : m.subMeshes)
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const Vec3 c = (m.vertices[tris[i]] + m.vertices[tris[i + 1]] + m.vertices[tris[i + 2]]) / 3.f;
      const float edge = LongestEdge(m, &tris[i]);
      // sign turns the distance so that the wrong side comes out positive for both meshes. In the
      // remainder (sign 1) a centroid at distance -0.02 gives 0.02, which with a longest edge of
      // 0.1 counts as 0.2. Triangles shrunk to a point are left out, as the division needs a
      // length.
      const double wrong = -sign * sdf(c);
      if (edge > 0 && wrong > 0) worst = std::max(worst, wrong / edge);
    }
  return worst;
}

TEST(MeshCutterPropertyTest, AreaIsConservedAndTrianglesLieOnTheirSide) {
  std::mt19937 rng(2026);
  for (Model& model : Models()) {
    ASSERT_TRUE(model.mesh) << model.name << " could not be read";
    const MeshData& mesh = *model.mesh;
    const Box3 b = Bounds(mesh);
    const float extent = glm::length(b.max - b.min);
    const double area = test_meshes::SurfaceArea(mesh);
    for (int trial = 0; trial < 6; ++trial) {
      const bool spheres = trial % 2 == 0;
      // The six trials use 1, 4, 7, 10, 1 and 4 volumes. Even trials have spheres alone and trials
      // 0 to 2 have fine edges, so the strict limit of 0.05 below applies to trial 0 and the
      // others get 0.6.
      const SlicerInfo slicer = RandomSlicer(rng, b, 1 + trial % 4 * 3, spheres);
      const SDF sdf = slicer.BuildSDF();
      // Two percent of the diagonal makes longer triangles near the surface subdivide; ten
      // diagonals exceed every edge the mesh can have, so nothing is refined.
      const float maxEdge = trial < 3 ? extent * 0.02f : 10.f * extent;
      MeshCutter cutter(Share(mesh), maxEdge);
      SliceResult r = cutter.SliceMesh(sdf);
      const MeshData& inside = *cutter.NegativeMeshData();
      const MeshData& rest = *cutter.PositiveMeshData();
      // What the cut takes from one side has to appear on the other, so a lost or doubled triangle
      // shows up in the total.
      const double total = test_meshes::SurfaceArea(inside) + test_meshes::SurfaceArea(rest);
      EXPECT_NEAR(total / area, 1.0, 1e-4) << model.name << " trial " << trial << " " << ToString(r);
      // Every triangle of a side has its corners on that side (or within the bisection's reach),
      // so its centroid can only stray by a fraction of its own size where the surface bends.
      // One refined sphere is convex: only the bend of the sphere over a small triangle remains.
      // Elsewhere (creases of a union, box edges, unrefined triangles) the bound is that a
      // centroid is never farther from the surface than from its triangle's nearest corner.
      const double limit = slicer.volumes.size() == 1 && spheres && maxEdge < extent ? 0.05 : 0.6;
      EXPECT_LE(WorstSide(rest, sdf, 1.f), limit) << model.name << " trial " << trial;
      EXPECT_LE(WorstSide(inside, sdf, -1.f), limit) << model.name << " trial " << trial;
    }
  }
}

// The cutter batches vertex distances and edge crossings over the whole mesh; the result must be
// exactly that of splitting triangle by triangle.
TEST(MeshCutterPropertyTest, BatchedCuttingEqualsTriangleByTriangleSplitting) {
  std::mt19937 rng(77);
  for (Model& model : Models()) {
    ASSERT_TRUE(model.mesh) << model.name;
    MeshDataPtr mesh = Share(*model.mesh);
    const Box3 b = Bounds(*mesh);
    const float extent = glm::length(b.max - b.min);
    for (int trial = 0; trial < 4; ++trial) {
      // The four trials pair 1 and 10 volumes first with fine edges, then with coarse ones.
      const SDF sdf = RandomSlicer(rng, b, trial % 2 ? 10 : 1, false).BuildSDF();
      const float maxEdge = trial < 2 ? extent * 0.02f : 10.f * extent;
      MeshCutter cutter(mesh, maxEdge);
      SliceResult r = cutter.SliceMesh(sdf);

      // The reference: distances one vertex at a time, then the triangles one by one in sub-mesh
      // order into the two sides. The order matters, because vertices are numbered by first use
      // and the comparison includes the indices.
      Intersections in;
      in.maxEdgeLength = maxEdge;
      std::vector<float> d(mesh->vertices.size());
      for (size_t i = 0; i < d.size(); ++i) d[i] = sdf(mesh->vertices[i]);
      TempMesh pos(*mesh), neg(*mesh);
      for (size_t s = 0; s < mesh->subMeshes.size(); ++s)
        for (size_t i = 0; i + 2 < mesh->subMeshes[s].size(); i += 3)
          in.TriangleSDFIntersect(*mesh, static_cast<int>(s), static_cast<int>(i), sdf, d, pos, neg);
      auto refPos = pos.GetMeshData();
      auto refNeg = neg.GetMeshData();
      // Positions and normals are compared by bit pattern, which tells 0 from -0 and leaves no
      // tolerance. Equal indices also require the same vertex order.
      auto same = [](const MeshData& a, const MeshData& b) {
        if (a.vertices.size() != b.vertices.size() || a.subMeshes != b.subMeshes) return false;
        for (size_t i = 0; i < a.vertices.size(); ++i)
          for (int k = 0; k < 3; ++k)
            if (std::bit_cast<uint32_t>(a.vertices[i][k]) != std::bit_cast<uint32_t>(b.vertices[i][k]) ||
                std::bit_cast<uint32_t>(a.normals[i][k]) != std::bit_cast<uint32_t>(b.normals[i][k]))
              return false;
        return a.uv == b.uv;
      };
      EXPECT_TRUE(same(*cutter.NegativeMeshData(), *refNeg)) << model.name << " trial " << trial;
      // When nothing is cut off, the cutter returns its source mesh untouched. The numbering of
      // that mesh need not match the rebuilt reference, so the positive sides are not compared
      // then.
      if (r != SliceResult::AllPositive) {
        EXPECT_TRUE(same(*cutter.PositiveMeshData(), *refPos)) << model.name << " trial " << trial;
      }
    }
  }
}

// A large mesh cut in ranges of its triangles on several threads gives the single pass's sides to
// the bit, cut after cut (with the storage the cuts lend each other), whatever order the ranges
// run in.
TEST(MeshCutterPropertyTest, CuttingInRangesEqualsOnePassToTheBit) {
  // Empty arrays are settled before memcmp, since data() may be null for them and memcmp must not
  // be given a null pointer.
  auto bitsEqual = [](const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0);
  };
  auto same = [&](const MeshData& a, const MeshData& b) {
    return bitsEqual(a.vertices, b.vertices) && bitsEqual(a.normals, b.normals) && a.uv.size() == b.uv.size() &&
           (a.uv.empty() || std::memcmp(a.uv.data(), b.uv.data(), a.uv.size() * sizeof(engine::Vec2)) == 0) &&
           a.subMeshes == b.subMeshes && a.hasTangents == b.hasTangents && a.uv1.size() == b.uv1.size() &&
           (a.uv1.empty() || std::memcmp(a.uv1.data(), b.uv1.data(), a.uv1.size() * sizeof(engine::Vec2)) == 0) &&
           a.colors.size() == b.colors.size() &&
           (a.colors.empty() || std::memcmp(a.colors.data(), b.colors.data(), a.colors.size() * sizeof(engine::Vec4)) == 0);
  };
  // Vertices in random order: every range's vertices are spread over the whole mesh, so ranges
  // share many of them.
  auto shuffled = [](MeshData m) {
    // order[i] is the new place of vertex i. If order[0] is 7, vertex 0 moves with its normal and
    // uv to slot 7, and an index 0 in a triangle becomes 7, so the surface stays the same while
    // the numbering is scattered. This generator is separate from the one that draws the slicers.
    std::mt19937 rng(5);
    std::vector<int32_t> order(m.vertices.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::shuffle(order.begin(), order.end(), rng);
    MeshData out = m;
    for (size_t i = 0; i < order.size(); ++i) {
      out.vertices[static_cast<size_t>(order[i])] = m.vertices[i];
      out.normals[static_cast<size_t>(order[i])] = m.normals[i];
      out.uv[static_cast<size_t>(order[i])] = m.uv[i];
    }
    for (auto& tris : out.subMeshes)
      for (int32_t& t : tris) t = order[static_cast<size_t>(t)];
    return out;
  };
  std::vector<Model> models;
  models.push_back({"two parts", TwoPartMesh()});
  models.push_back({"noise sphere", test_meshes::NoiseSphere(30000)});
  models.push_back({"shuffled sphere", shuffled(test_meshes::NoiseSphere(8000))});
  {
    // The second texture channel and colours, which blend apart from the hot copy.
    MeshData coloured = test_meshes::NoiseSphere(12000);
    for (const Vec3& v : coloured.vertices) {
      coloured.uv1.emplace_back(v.x, v.y);
      coloured.colors.emplace_back(v.x, v.y, v.z, 1.f);
    }
    models.push_back({"coloured sphere", std::move(coloured)});
  }
  models.push_back({"2CylinderEngine", *Models()[1].mesh});

  engine::TaskPool pool(3);
  // Two ways to run the same jobs: the pool may run ranges at the same time and finish them in
  // changing order, while the second runs them one by one from the last to the first, so that a
  // dependence on their order shows up repeatably.
  const std::vector<std::pair<const char*, MeshCutter::ParallelFor>> runners = {
      {"task pool", [&](size_t n, const std::function<void(size_t)>& job) { pool.ParallelFor(n, job); }},
      {"backwards", [](size_t n, const std::function<void(size_t)>& job) {
         // Tests i before lowering it, so the body sees n - 1 down to 0 although the counter is
         // unsigned.
         for (size_t i = n; i-- > 0;) job(i);
       }}};
  std::mt19937 rng(91);
  for (Model& model : models) {
    ASSERT_TRUE(model.mesh) << model.name;
    MeshDataPtr mesh = Share(*model.mesh);
    const Box3 b = Bounds(*mesh);
    const float extent = glm::length(b.max - b.min);
    for (int trial = 0; trial < 4; ++trial) {
      // Fine edges make the cutter subdivide near the surface; coarse ones leave triangles whole.
      const float maxEdge = trial % 2 ? extent * 0.02f : 10.f * extent;
      std::vector<SDF> cuts;
      for (int k = 0; k < 3; ++k) cuts.push_back(RandomSlicer(rng, b, trial < 2 ? 1 : 6, false).BuildSDF());
      cuts.push_back(Ball(b.min - Vec3(extent), 0.1f));  // misses the mesh
      // Its radius is 1.5 diagonals around the centre, while the corners of the box are half a
      // diagonal away.
      cuts.push_back(Ball((b.min + b.max) * 0.5f, 3.f * extent));  // takes all that is left
      for (const auto& [runnerName, runner] : runners) {
        MeshCutter onePass(mesh, maxEdge), ranges(mesh, maxEdge);
        // The four trials cover the combinations of two settings: undo is on in trials 0 and 1,
        // and range storage is kept in trials 0 and 2.
        onePass.keepUndo = ranges.keepUndo = trial < 2;
        ranges.keepRangeStorage = trial % 2 == 0;  // builders reused or made afresh for every cut
        ranges.parallelFor = runner;
        // Gives 37, 237, 437 and 637 triangles per range, so the borders between ranges fall at
        // different places from trial to trial.
        ranges.trianglesPerRange = 37 + 200 * static_cast<size_t>(trial);
        for (size_t k = 0; k < cuts.size(); ++k) {
          const std::string where = std::string(model.name) + " trial " + std::to_string(trial) + " cut " +
                                    std::to_string(k) + " " + runnerName;
          const SliceResult want = onePass.SliceMesh(cuts[k]);
          // An ASSERT, because each cut starts from the remainder of the one before: after a
          // differing result the later comparisons would mean nothing.
          ASSERT_EQ(ranges.SliceMesh(cuts[k]), want) << where;
          EXPECT_TRUE(same(*ranges.NegativeMeshData(), *onePass.NegativeMeshData())) << where;
          EXPECT_TRUE(same(*ranges.PositiveMeshData(), *onePass.PositiveMeshData())) << where;
        }
        // Undo was kept in these trials alone. Both cutters step back one recorded cut and must
        // again hold equal meshes.
        if (trial < 2) {
          ranges.Undo();
          onePass.Undo();
          EXPECT_TRUE(same(*ranges.PositiveMeshData(), *onePass.PositiveMeshData())) << model.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gildrave
