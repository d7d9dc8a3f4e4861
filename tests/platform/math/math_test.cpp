/*
 * Pins down the conventions of the maths layer: left-handed axes, the order of Euler turns, angles
 * in degrees, rounding and the handling of bounds. Rotations are compared by the angle between
 * them or by where they send an axis, because different Euler triples, and a quaternion and its
 * negation, can describe the same rotation. Small tolerances absorb float rounding.
 */
#include "platform/math/math.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps) << "x";
  EXPECT_NEAR(a.y, b.y, eps) << "y";
  EXPECT_NEAR(a.z, b.z, eps) << "z";
}

TEST(MathConventions, EulerAnglesTurnTheAxesAsALeftHandedEngineDoes) {
  struct Case {
    Vec3 euler;
    Vec3 input;
    Vec3 expected;
  } cases[] = {
      {{0, 90, 0}, vec3::forward, vec3::right},   // yaw: +z turns towards +x
      {{90, 0, 0}, vec3::forward, vec3::down},    // pitch: +z turns towards -y
      {{0, 0, 90}, vec3::right, vec3::up},        // roll: +x turns towards +y
      {{0, 180, 0}, vec3::right, vec3::left},
      // z first, then x, then y: roll the right axis up, pitch leaves it up... then yaw.
      {{90, 90, 0}, vec3::forward, vec3::down},
      {{0, 90, 90}, vec3::right, vec3::up},
      {{90, 0, 90}, vec3::right, vec3::forward},
  };
  // The combined cases fix the order of turns. For {90, 0, 90} the roll takes right to up, then
  // the pitch takes up to forward; pitching first would leave right alone and end at up.
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.euler.x << "," << c.euler.y << "," << c.euler.z);
    ExpectNear(Euler(c.euler) * c.input, c.expected);
  }
}

TEST(MathConventions, EulerRoundTrip) {
  const Vec3 angles[] = {{10, 20, 30}, {350, 5, 120}, {80, 270, 45}, {0, 0, 0}, {300, 359, 1}};
  for (const Vec3& e : angles) {
    Vec3 back = ToEuler(Euler(e));
    // Compares rotations, not the triples, since the angles that come back may differ from those
    // put in. Each must still lie in [0, 360).
    EXPECT_LT(Angle(Euler(back), Euler(e)), 1e-2f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(back[i], 0.f);
      EXPECT_LT(back[i], 360.f);
    }
  }
  // Pitch of exactly 90 degrees (gimbal lock) still reproduces the rotation.
  Vec3 locked = ToEuler(Euler(90, 30, 40));
  // At this pitch yaw and roll turn about the same axis, so how they are split is arbitrary and
  // only the rotation can be checked.
  EXPECT_LT(Angle(Euler(locked), Euler(90, 30, 40)), 1e-2f);
}

TEST(MathConventions, LookRotationAndAngles) {
  struct Case {
    Vec3 forward, up;
    Vec3 expectedForward, expectedUp;
  } cases[] = {
      {vec3::forward, vec3::up, vec3::forward, vec3::up},
      {vec3::right, vec3::up, vec3::right, vec3::up},
      {{0, 0, -3}, vec3::up, vec3::back, vec3::up},
      {{1, 1, 0}, vec3::up, glm::normalize(Vec3(1, 1, 0)), glm::normalize(Vec3(-1, 1, 0))},
      {vec3::up, vec3::up, vec3::up, Vec3(NAN)},  // degenerate up: forward still holds
  };
  for (auto& c : cases) {
    // The given up is only a hint and is made perpendicular to forward. For forward (1, 1, 0),
    // removing the part of (0, 1, 0) along it leaves (-0.5, 0.5, 0), the expected direction before
    // normalizing.
    Quat q = LookRotation(c.forward, c.up);
    ExpectNear(q * vec3::forward, c.expectedForward);
    // NaN marks a case whose up direction is left open.
    if (!std::isnan(c.expectedUp.x)) ExpectNear(q * vec3::up, c.expectedUp);
  }
  // A zero vector has no direction, so the result is the identity.
  EXPECT_EQ(LookRotation(Vec3(0.f)), QuatIdentity());

  Quat a = Euler(0, 30, 0), b = Euler(0, 75, 0);
  EXPECT_NEAR(Angle(a, b), 45.f, 1e-3f);
  EXPECT_EQ(Angle(a, -a), 0.f) << "a quaternion and its negation are the same rotation";
  EXPECT_NEAR(Angle(a, -b), 45.f, 1e-3f);
  EXPECT_NEAR(Angle(vec3::forward, vec3::right), 90.f, 1e-4f);
  // The rotations are 45 degrees apart, so the turn stops at its 10 degree limit.
  EXPECT_NEAR(Angle(RotateTowards(a, b, 10.f), a), 10.f, 1e-3f);
  EXPECT_LT(Angle(Slerp(a, -b, 1.f), b), 1e-3f);
}

TEST(MathConventions, RoundingHalvesToEvenAndBounds) {
  EXPECT_EQ(RoundToInt(2.5f), 2);
  EXPECT_EQ(RoundToInt(3.5f), 4);
  EXPECT_EQ(RoundToInt(-2.5f), -2);
  EXPECT_EQ(RoundToInt(2.6f), 3);
  Bounds b = Bounds::FromMinMax({-1, -1, -1}, {1, 1, 1});
  // Scaling makes the half sizes (1, 2, 1). Turned 45 degrees about y, x and z each reach cos 45 +
  // sin 45 = sqrt(2), while y stays 2. The box is the axis-aligned one around the turned shape.
  Bounds t = b.Transformed(TRS({1, 0, 0}, Euler(0, 45, 0), {1, 2, 1}));
  ExpectNear(t.center, {1, 0, 0});
  ExpectNear(t.extents, {std::sqrt(2.f), 2.f, std::sqrt(2.f)});
  Vec3 p, s;
  Quat r;
  Decompose(TRS({1, 2, 3}, Euler(10, 20, 30), {2, 3, 4}), p, r, s);
  ExpectNear(p, {1, 2, 3});
  ExpectNear(s, {2, 3, 4});
  EXPECT_LT(Angle(r, Euler(10, 20, 30)), 1e-2f);
}

}  // namespace
