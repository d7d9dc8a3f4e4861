/*
 * Rotation, vector, matrix and box helpers on top of glm. Angles are degrees at the interface and
 * radians inside, and matrices are indexed column first. Euler and ToEuler share one rotation
 * order, as TRS and Decompose share one layout, so each pair has to change together. Bounds stores
 * a centre and half extents and converts to corners when it grows.
 */
#include "platform/math/math.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <algorithm>

namespace engine {

Quat AngleAxis(float degrees, const Vec3& axis) {
  float len = glm::length(axis);
  if (len < 1e-12f) return QuatIdentity();
  return glm::angleAxis(degrees * kDeg2Rad, axis / len);
}

// Applied to a vector, this turns about z first, then x, then y.
Quat Euler(const Vec3& d) {
  Quat qx = glm::angleAxis(d.x * kDeg2Rad, vec3::right);
  Quat qy = glm::angleAxis(d.y * kDeg2Rad, vec3::up);
  Quat qz = glm::angleAxis(d.z * kDeg2Rad, vec3::forward);
  return qy * qx * qz;
}

// fmod keeps the sign, so -90 becomes 270. The last check catches a tiny negative angle, for which
// adding 360 rounds to exactly 360.
static float Wrap360(float a) {
  a = std::fmod(a, 360.f);
  if (a < 0.f) a += 360.f;
  if (a >= 360.f) a -= 360.f;
  return a;
}

Vec3 ToEuler(const Quat& qIn) {
  // R = Ry * Rx * Rz. Row 1, column 2 of R is -sin(x); the rest follows from the two
  // remaining rows and columns.
  Quat q = glm::normalize(qIn);
  glm::mat3 m = glm::mat3_cast(q);  // column-major: m[col][row]
  float sx = -m[2][1];
  // Rounding can push the value just past 1, where asin would return NaN.
  sx = std::clamp(sx, -1.f, 1.f);
  float x, y, z;
  if (std::abs(sx) < 0.99999f) {
    x = std::asin(sx);
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Gimbal lock: x is +-90 degrees, only y - z (or y + z) is determined; put it all in y.
    x = sx > 0 ? glm::half_pi<float>() : -glm::half_pi<float>();
    // With z taken as 0, column 0 of R is (cos y, 0, -sin y), which gives y directly.
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0.f;
  }
  return Vec3(Wrap360(x * kRad2Deg), Wrap360(y * kRad2Deg), Wrap360(z * kRad2Deg));
}

// Builds the rotation that takes +z to the forward direction and +y as close to up as possible. A
// near-zero forward yields identity.
Quat LookRotation(const Vec3& forwardIn, const Vec3& upIn) {
  float flen = glm::length(forwardIn);
  if (flen < 1e-12f) return QuatIdentity();
  Vec3 f = forwardIn / flen;
  Vec3 r = glm::cross(upIn, f);
  if (glm::length(r) < 1e-6f) {
    // Forward parallel to up: any perpendicular will do.
    r = glm::cross(std::abs(f.x) < 0.9f ? vec3::right : vec3::up, f);
    // For f = +y the first cross product gives +z and this one -x, so the resulting up is +z. A
    // zero up vector takes this path too.
    r = glm::cross(r, f);
  }
  r = glm::normalize(r);
  Vec3 u = glm::cross(f, r);
  glm::mat3 m(r, u, f);
  return glm::normalize(glm::quat_cast(m));
}

// q and -q are the same rotation, hence the absolute value. Angles below roughly 0.16 degrees come
// out as exactly 0, which RotateTowards uses to finish on its target.
float Angle(const Quat& a, const Quat& b) {
  float d = std::min(std::abs(glm::dot(a, b)), 1.f);
  return d > 1.f - 1e-6f ? 0.f : std::acos(d) * 2.f * kRad2Deg;
}

float Angle(const Vec3& from, const Vec3& to) {
  float denom = std::sqrt(glm::dot(from, from) * glm::dot(to, to));
  if (denom < 1e-15f) return 0.f;
  float d = std::clamp(glm::dot(from, to) / denom, -1.f, 1.f);
  return std::acos(d) * kRad2Deg;
}

// With 90 degrees to go and a limit of 30, t is 1/3. A negative limit makes t negative and turns
// away from the target.
Quat RotateTowards(const Quat& from, const Quat& to, float maxDegrees) {
  float angle = Angle(from, to);
  if (angle == 0.f) return to;
  return SlerpUnclamped(from, to, std::min(1.f, maxDegrees / angle));
}

Vec3 MoveTowards(const Vec3& current, const Vec3& target, float maxDistance) {
  Vec3 d = target - current;
  float len = glm::length(d);
  if (len == 0.f || (maxDistance >= 0 && len <= maxDistance)) return target;
  return current + d / len * maxDistance;
}

float MoveTowards(float current, float target, float maxDelta) {
  if (std::abs(target - current) <= maxDelta) return target;
  return current + (target > current ? maxDelta : -maxDelta);
}

// Flips b when needed so that the turn takes the shorter arc; t outside 0 to 1 extrapolates.
Quat SlerpUnclamped(const Quat& a, const Quat& bIn, float t) {
  Quat b = glm::dot(a, bIn) < 0.f ? -bIn : bIn;
  return glm::normalize(glm::slerp(a, b, t));
}

Quat Slerp(const Quat& a, const Quat& b, float t) { return SlerpUnclamped(a, b, Clamp01(t)); }
Vec3 Lerp(const Vec3& a, const Vec3& b, float t) { return a + (b - a) * Clamp01(t); }
float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
// Also works for a descending range: (10, 0, 2.5) gives 0.75. Equal ends give 0 instead of a
// division by zero.
float InverseLerp(float a, float b, float v) { return a == b ? 0.f : Clamp01((v - a) / (b - a)); }
float Clamp01(float v) { return std::clamp(v, 0.f, 1.f); }

Quat FromToRotation(const Vec3& from, const Vec3& to) {
  float lf = glm::length(from), lt = glm::length(to);
  if (lf < 1e-12f || lt < 1e-12f) return QuatIdentity();
  return glm::rotation(from / lf, to / lt);
}

Quat Normalized(const Quat& q) {
  float len = glm::length(q);
  return len < 1e-12f ? QuatIdentity() : q / len;
}

Quat Inverse(const Quat& q) { return glm::inverse(q); }

// Scaling the columns of the rotation means a point is scaled first, then rotated, then moved.
Mat4 TRS(const Vec3& p, const Quat& r, const Vec3& s) {
  Mat4 m = glm::mat4_cast(r);
  m[0] *= s.x;
  m[1] *= s.y;
  m[2] *= s.z;
  m[3] = Vec4(p, 1.f);
  return m;
}

Vec3 TransformPoint(const Mat4& m, const Vec3& p) { return Vec3(m * Vec4(p, 1.f)); }
Vec3 TransformVector(const Mat4& m, const Vec3& v) { return Vec3(m * Vec4(v, 0.f)); }

// Expects a matrix without shear, which the three outputs cannot express. A mirrored matrix has
// its sign put on x whichever axis was flipped: scale (1, -2, 1) returns as (-1, 2, 1) with a half
// turn about z. A zero scale borrows the standard axis to avoid dividing by zero.
void Decompose(const Mat4& m, Vec3& position, Quat& rotation, Vec3& scale) {
  position = Vec3(m[3]);
  Vec3 c0(m[0]), c1(m[1]), c2(m[2]);
  scale = Vec3(glm::length(c0), glm::length(c1), glm::length(c2));
  if (glm::dot(glm::cross(c0, c1), c2) < 0.f) scale.x = -scale.x;
  glm::mat3 r(scale.x != 0 ? c0 / scale.x : vec3::right, scale.y != 0 ? c1 / scale.y : vec3::up,
              scale.z != 0 ? c2 / scale.z : vec3::forward);
  rotation = glm::normalize(glm::quat_cast(r));
}

// Lengths carry no sign, so mirroring is lost here, unlike in Decompose.
Vec3 LossyScale(const Mat4& m) {
  return Vec3(glm::length(Vec3(m[0])), glm::length(Vec3(m[1])), glm::length(Vec3(m[2])));
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundToInt(float v) { return static_cast<int>(std::nearbyint(v)); }
float Round(float v) { return std::nearbyint(v); }

// The tolerance is relative: near 1000 it is about 0.001. Close to zero it all but disappears, so
// 0 and 1e-7 are not approximately equal.
bool Approximately(float a, float b) {
  return std::abs(b - a) < std::max(1e-6f * std::max(std::abs(a), std::abs(b)), 1e-45f * 8.f);
}

Bounds Bounds::FromMinMax(const Vec3& min, const Vec3& max) {
  return Bounds{(min + max) * 0.5f, (max - min) * 0.5f};
}

void Bounds::Encapsulate(const Vec3& p) {
  Vec3 lo = glm::min(min(), p), hi = glm::max(max(), p);
  *this = FromMinMax(lo, hi);
}

void Bounds::Encapsulate(const Bounds& o) {
  Vec3 lo = glm::min(min(), o.min()), hi = glm::max(max(), o.max());
  *this = FromMinMax(lo, hi);
}

bool Bounds::Contains(const Vec3& p) const {
  Vec3 d = glm::abs(p - center);
  return d.x <= extents.x && d.y <= extents.y && d.z <= extents.z;
}

// Sums the absolute contributions of each axis, so the result encloses the transformed box without
// visiting its corners. Half extents of 1 turned 45 degrees about z become about 1.41 in x and y.
Bounds Bounds::Transformed(const Mat4& m) const {
  Vec3 c = TransformPoint(m, center);
  glm::mat3 a = glm::mat3(m);
  Vec3 e(0.f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) e[i] += std::abs(a[j][i]) * extents[j];
  return Bounds{c, e};
}

}  // namespace engine
