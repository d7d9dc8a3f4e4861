/*
 * Checks signed distance functions from three sides: the values slicer volumes produce, how
 * matrices and scene nodes move a shape, and whether batch evaluation agrees with the single-point
 * call. A volume's type, position, scale and rotation become an SDF through BuildSDF, a slicer
 * joins several of them, and the result is called with a point; negative values lie inside. The
 * expected numbers rest on unit shapes of diameter or edge 1 centred on the origin, so a scale is
 * a full size, not a radius. Vectorised evaluation is a switch outside the SDF objects, which the
 * batch test flips and then puts back.
 */
#include "slicing/sdf.h"
#include "slicing/slicer_info.h"
#include "slicing/slicer_volume_info.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <atomic>
#include <limits>
#include <random>
#include <thread>

namespace gildrave {
namespace {

using engine::Vec3;

SlicerVolumeInfo Volume(const char* type, Vec3 position, Vec3 scale, engine::Quat rotation = engine::QuatIdentity()) {
  SlicerVolumeInfo v;
  v.type = type;
  v.position = position;
  v.scale = scale;
  v.rotation = rotation;
  return v;
}

TEST(SDFTest, VolumeDistances) {
  struct Case {
    const char* name;
    SlicerVolumeInfo volume;
    Vec3 point;
    float expected;
  };
  // The rotated box shows the whole calculation: turning (1, 0, 0) back by 45 degrees gives
  // coordinates of size 0.7071 on x and y, each 0.2071 beyond the half edge 0.5. The corner
  // distance is 0.2071 * sqrt(2) = 0.2929, which is 1 - sqrt(0.5).
  const Case cases[] = {
      {"sphere centre", Volume("sphere", {0, 0, 0}, {2, 2, 2}), {0, 0, 0}, -1.f},
      {"sphere surface", Volume("sphere", {0, 0, 0}, {2, 2, 2}), {1, 0, 0}, 0.f},
      {"sphere outside", Volume("sphere", {0, 0, 0}, {2, 2, 2}), {0, 2, 0}, 1.f},
      {"moved sphere", Volume("sphere", {1, 2, 3}, {1, 1, 1}), {1, 2, 4}, 0.5f},
      {"box centre", Volume("box", {0, 0, 0}, {2, 1, 1}), {0, 0, 0}, -0.5f},
      // True distance 1, but the smallest scale (1) is used.
      {"stretched box outside", Volume("box", {0, 0, 0}, {2, 1, 1}), {2, 0, 0}, 0.5f},
      {"box corner", Volume("box", {0, 0, 0}, {1, 1, 1}), {1.5f, 1.5f, 0.f}, std::sqrt(2.f)},
      {"rotated box", Volume("box", {0, 0, 0}, {1, 1, 1}, engine::AngleAxis(45.f, {0, 0, 1})), {1, 0, 0},
       1.f - std::sqrt(0.5f)},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.volume.BuildSDF()(c.point), c.expected, 1e-6f) << c.name;
}

// One zero, infinite or NaN scale component is enough to make the volume empty. EXPECT_GT is also
// false for NaN, so the distance has to be a real positive number, even at the volume's own
// centre.
TEST(SDFTest, VolumesWithoutSizeContainNothing) {
  for (Vec3 scale : {Vec3(0, 1, 1), Vec3(1, 1, 0), Vec3(0.f), Vec3(INFINITY, 1, 1), Vec3(NAN, 1, 1)}) {
    for (const char* type : {"sphere", "box"}) {
      SDF sdf = Volume(type, {0, 0, 0}, scale).BuildSDF();
      for (Vec3 p : {Vec3(0.f), Vec3(0.1f, 0.2f, 0.3f), Vec3(5.f, 0.f, 0.f)}) EXPECT_GT(sdf(p), 0.f) << type;
    }
  }
}

// Type names are case-sensitive, and the error comes from BuildSDF itself, before a point is
// evaluated. The valid sphere in front shows that one bad volume fails the whole slicer.
TEST(SDFTest, UnknownVolumeTypeFailsWhenBuilt) {
  for (const char* type : {"cylinder", "Sphere", ""}) {
    SlicerInfo slicer;
    slicer.volumes = {Volume("sphere", {}, {1, 1, 1}), Volume(type, {}, {1, 1, 1})};
    try {
      slicer.BuildSDF();
      ADD_FAILURE() << type;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unknown volume type ") + type);
    }
  }
}

TEST(SDFTest, UnitShapesAreSharedAndSlicersComposeVolumes) {
  EXPECT_TRUE(SlicerVolumeInfo::BuildSphereSDF().SameAs(SlicerVolumeInfo::BuildSphereSDF()));
  EXPECT_TRUE(SlicerVolumeInfo::BuildBoxSDF().SameAs(Volume("box", {}, {1, 1, 1}).BuildLocalSDF()));
  EXPECT_FALSE(SlicerVolumeInfo::BuildBoxSDF().SameAs(SlicerVolumeInfo::BuildSphereSDF()));

  SlicerInfo none;
  // A slicer without volumes is outside everywhere: it gives exactly FLT_MAX, which leaves the
  // other operand unchanged when distances are joined by their minimum.
  EXPECT_EQ(none.BuildSDF()({0, 0, 0}), FLT_MAX);
  SlicerInfo one;
  one.volumes = {Volume("sphere", {0, 0, 0}, {1, 1, 1})};
  EXPECT_EQ(one.BuildSDF()({0.5f, 0.25f, 0}), one.volumes[0].BuildSDF()({0.5f, 0.25f, 0}));
  SlicerInfo two;
  // The union takes the smaller distance. At (-1, 0, 0) the sphere gives -0.5 and the box 1.5, so
  // the result is -0.5; the origin is 0.5 from both surfaces.
  two.volumes = {Volume("sphere", {-1, 0, 0}, {1, 1, 1}), Volume("box", {1, 0, 0}, {1, 1, 1})};
  SDF u = two.BuildSDF();
  EXPECT_FLOAT_EQ(u({-1, 0, 0}), -0.5f);
  EXPECT_FLOAT_EQ(u({1, 0, 0}), -0.5f);
  EXPECT_FLOAT_EQ(u({0, 0, 0}), 0.5f);
}

TEST(SDFTest, ApplyScalesByTheLongestColumn) {
  // Apply evaluates the shape at matrix * point and divides by the longest column length. With
  // scale 0.5, the point (3, 0, 0) is looked up at (1.5, 0, 0), where the unit sphere gives 1, and
  // 1 / 0.5 = 2.
  SDF sphere = SDF::UnitSphere();
  // Uniform scale 2 (a sphere of diameter 2 seen through the inverse matrix): exact distances.
  SDF big = SDFExtensions::Apply(sphere, glm::scale(engine::Mat4(1.f), Vec3(0.5f)));
  EXPECT_FLOAT_EQ(big({3, 0, 0}), 2.f);
  // The bottom row takes part in the column lengths (a projective entry).
  engine::Mat4 m(1.f);
  // The transformed point is (1, 0, 0) with w = 2. The expected numerator 0.5 is the sphere's
  // distance at (1, 0, 0), so w is not divided out; doing so would land on the surface and give 0.
  m[0][3] = 1.f;  // column 0 = (1, 0, 0, 1): length sqrt(2)
  EXPECT_FLOAT_EQ(SDFExtensions::Apply(sphere, m)({1, 0, 0}), 0.5f / std::sqrt(2.f));
}

TEST(SDFTest, TransformThenInverseTransformGivesTheShapeBack) {
  engine::World engineWorld;
  engine::Node& node = *engineWorld.CreateNode("model");
  node.SetLocalPosition({1.f, -2.f, 0.5f});
  node.SetLocalRotation(engine::Euler(10.f, 40.f, -20.f));
  // The scale has to be uniform for the checks below: only then do all distances grow by the same
  // factor, 1.5, and shrink back exactly on the way to local space.
  node.SetLocalScale(Vec3(1.5f));
  SlicerInfo slicer;
  slicer.volumes = {Volume("box", {0.2f, 0, 0}, {1, 2, 1}), Volume("sphere", {0, 1, 0}, {1, 1, 1})};
  SDF local = slicer.BuildSDF();
  SDF world = SDFExtensions::Transform(local, node);
  SDF back = SDFExtensions::InverseTransform(world, node);
  // A fixed seed makes a failing point come up again on the next run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-3.f, 3.f);
  for (int i = 0; i < 200; ++i) {
    Vec3 p(u(rng), u(rng), u(rng));
    EXPECT_NEAR(back(p), local(p), 1e-4f);
    // A world point at the node's transform of p is at the same (scaled) distance.
    EXPECT_NEAR(world(node.TransformPoint(p)), local(p) * 1.5f, 1e-4f);
  }
}

// Random slicers of spheres and boxes, moved into a rotated, scaled frame.
SDF RandomSlicer(std::mt19937& rng, int volumes) {
  std::uniform_real_distribution<float> u(-1.f, 1.f), s(0.1f, 0.8f);
  SlicerInfo slicer;
  for (int i = 0; i < volumes; ++i)
    slicer.volumes.push_back(Volume(i % 2 ? "box" : "sphere", {u(rng), u(rng), u(rng)}, {s(rng), s(rng), s(rng)},
                                    engine::Normalized(engine::QuatFromXYZW(u(rng), u(rng), u(rng), u(rng)))));
  SDF sdf = slicer.BuildSDF();
  // The two matrices cancel for positions, but not necessarily for distances, because each Apply
  // divides by its own longest column. The unequal scale and the rotation thus put two nested
  // matrices and two divisions into the evaluation.
  engine::Mat4 frame = engine::TRS({0.1f, 0.2f, 0.3f}, engine::Euler(15.f, 30.f, 45.f), {1.2f, 0.9f, 1.1f});
  return SDFExtensions::Apply(SDFExtensions::Apply(sdf, frame), glm::inverse(frame));
}

// The vector path that the build chose (AVX2, NEON) and the portable path against each other and
// against the single-point call, bit for bit, on random points and on the inputs where vector
// instructions most easily differ: signed zeros, ties at the shapes' faces, denormals, infinities
// and NaNs.
TEST(SDFTest, BatchPathsMatchTheSinglePointCallBitForBit) {
#if defined(__aarch64__)
  EXPECT_STREQ(SDF::EvaluationPath(), "NEON");
#elif defined(__x86_64__)
  EXPECT_STREQ(SDF::EvaluationPath(), __builtin_cpu_supports("avx2") ? "AVX2" : "portable");
#endif
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-2.f, 2.f);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // The special values come first and random points fill up to 1003. That leaves a remainder of 3
  // for both 4 floats (NEON) and 8 floats (AVX2), so the leftover points after the last full
  // vector are compared too.
  std::vector<Vec3> points = {{0.f, 0.f, 0.f},      {-0.f, 0.5f, -0.f},  {1e30f, -1e30f, 0.f}, {0.5f, -0.5f, 0.5f},
                              {-0.5f, 0.f, 0.25f},  {tiny, -tiny, 0.f},  {inf, 0.f, 0.f},      {-inf, inf, 1.f},
                              {nan, 0.f, 0.f},      {0.f, nan, -nan},    {0.25f, 0.25f, nan},  {nan, inf, -0.f}};
  while (points.size() < 1000 + 3) points.push_back({u(rng), u(rng), u(rng)});  // not a multiple of the batch widths
  // Covers the bare shapes, unions of different sizes, a matrix around a union that itself holds
  // matrices, the empty union, and an arbitrary function, which offers no shape for the vector
  // code to recognise.
  std::vector<SDF> sdfs = {SDF::UnitSphere(), SDF::UnitBox(), RandomSlicer(rng, 1), RandomSlicer(rng, 10),
                           SDFExtensions::Apply(SDF::Union({SDF::UnitBox(), RandomSlicer(rng, 3)}), engine::TRS({0.5f, 0, 0}, engine::Euler(0, 90.f, 0), {2, 2, 2})),
                           SDF::Union({}), SDF::FromFunction([](const Vec3& p) { return p.x - 0.25f; })};
  // The same points as three arrays of coordinates.
  std::vector<float> xs, ys, zs;
  for (const Vec3& p : points) {
    xs.push_back(p.x);
    ys.push_back(p.y);
    zs.push_back(p.z);
  }
  const bool vectorised = SDF::HasVectorisedEvaluation();
  for (size_t k = 0; k < sdfs.size(); ++k) {
    std::vector<float> chosen(points.size()), portable(points.size()), arrays(points.size());
    // The switch applies to whichever SDF is evaluated next, so both overloads run before it is
    // turned off for the portable pass.
    sdf_detail::SetVectorisedEvaluation(true);
    sdfs[k].Evaluate(points, chosen);
    sdfs[k].Evaluate(xs.data(), ys.data(), zs.data(), arrays.data(), points.size());
    sdf_detail::SetVectorisedEvaluation(false);
    EXPECT_STREQ(SDF::EvaluationPath(), "portable");
    sdfs[k].Evaluate(points, portable);
    for (size_t i = 0; i < points.size(); ++i) {
      // Bits are compared because float equality would accept 0 for -0 and would reject a NaN that
      // matches itself.
      const uint32_t single = std::bit_cast<uint32_t>(sdfs[k](points[i]));
      ASSERT_EQ(std::bit_cast<uint32_t>(portable[i]), single) << "sdf " << k << " point " << i << " (portable)";
      ASSERT_EQ(std::bit_cast<uint32_t>(chosen[i]), single) << "sdf " << k << " point " << i << " (" << (vectorised ? "vector" : "portable") << ")";
      ASSERT_EQ(std::bit_cast<uint32_t>(arrays[i]), single) << "sdf " << k << " point " << i << " (coordinate arrays)";
    }
  }
  // Later tests in the same process would otherwise run with the vector path turned off.
  sdf_detail::SetVectorisedEvaluation(vectorised);
}

TEST(SDFTest, CallsFromManyThreadsAgree) {
  std::mt19937 rng(5);
  SDF sdf = RandomSlicer(rng, 10);
  std::vector<Vec3> points(4096);
  std::uniform_real_distribution<float> u(-2.f, 2.f);
  for (Vec3& p : points) p = {u(rng), u(rng), u(rng)};
  std::vector<float> expected(points.size());
  sdf.Evaluate(points, expected);
  std::vector<std::thread> threads;
  // The threads share the SDF, the points and the expected values for reading only. Each has its
  // own output buffer, so this counter is the one thing they all write, and it must be atomic.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      std::vector<float> out(points.size());
      for (int r = 0; r < 20; ++r) {
        sdf.Evaluate(points, out);
        // Vector comparison is exact, without a tolerance: a thread must reproduce the values
        // computed before the threads started.
        if (out != expected) ++mismatches;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace gildrave
