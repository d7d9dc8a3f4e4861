#include "platform/engine/random.h"

#include <gtest/gtest.h>

namespace {

TEST(RandomSource, SeededRepeatableAndInRange) {
  engine::Random a(7), b(7);
  for (int i = 0; i < 1000; ++i) {
    float v = a.Value();
    EXPECT_EQ(v, b.Value());
    EXPECT_GE(v, 0.f);
    EXPECT_LE(v, 1.f);
    int r = a.Range(3, 6);
    b.Range(3, 6);
    EXPECT_GE(r, 3);
    EXPECT_LT(r, 6);
  }
  EXPECT_EQ(a.Range(5, 5), 5);
  // Uniform rotations: the mean forward over many samples is close to zero.
  engine::Vec3 sum(0.f);
  for (int i = 0; i < 4000; ++i) sum += a.RotationUniform() * engine::vec3::forward;
  EXPECT_LT(glm::length(sum / 4000.f), 0.05f);
}

// A seed gives the same directions on every processor (the desktop build's figures), whatever
// order a compiler evaluates a call's arguments in.
TEST(RandomSource, ASeedGivesTheSameDirectionOnEveryProcessor) {
  engine::Random random(7);
  const engine::Vec3 d = random.OnUnitSphere();
  EXPECT_FLOAT_EQ(d.x, 0.386328787f);
  EXPECT_FLOAT_EQ(d.y, -0.686501384f);
  EXPECT_FLOAT_EQ(d.z, 0.616007984f);
}

}  // namespace
