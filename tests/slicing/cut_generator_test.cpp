#include "slicing/cut_generator.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

using engine::Vec3;

// A seed gives the very cut on every processor: the figures
// below are what the desktop build has always generated, whatever order a compiler evaluates a
// call's arguments in.
TEST(CutGenerator, ASeedGivesTheSameCutOnEveryProcessor) {
  const CutData cut = GenerateCut(engine::Bounds::FromMinMax(Vec3(-1.f), Vec3(1.f)), 3, 42, "seeded");
  ASSERT_EQ(cut.slicers.size(), 3u);
  const SlicerVolumeInfo& v = cut.slicers[0].volumes.at(0);
  const float expected[][3] = {{0.398528636f, 0.340107799f, 0.172562242f},  // position
                               {1.57717252f, 1.64364243f, 1.4195956f}};      // scale
  const Vec3 got[] = {v.position, v.scale};
  for (int i = 0; i < 2; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(got[i][c], expected[i][c]) << "vector " << i << " component " << c;
  EXPECT_FLOAT_EQ(v.rotation.x, 0.721534967f);
  EXPECT_FLOAT_EQ(v.rotation.y, 0.603339612f);
  EXPECT_FLOAT_EQ(v.rotation.z, 0.232127175f);
  EXPECT_FLOAT_EQ(v.rotation.w, 0.247962892f);
}

}  // namespace
}  // namespace gildrave
