#pragma once
// The engine's math conventions in one place, on top of GLM.
//
// - Left-handed, y up, z forward: a rotation's forward is rotation * (0, 0, 1). Quaternion algebra
//   is the ordinary one; only the meaning of the axes is left-handed (a positive yaw turns +z
//   towards +x).
// - Quaternions are stored (x, y, z, w) in records and files; glm::quat's constructor takes
//   (w, x, y, z), so use Quat::FromXYZW / ToXYZW at the boundary.
// - Euler angles are in degrees and applied z first, then x, then y: Euler(e) = Ry * Rx * Rz.
// - Lengths are metres, times seconds, angles degrees unless a name says radians.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cmath>

namespace engine {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

inline constexpr float kDeg2Rad = 0.017453292519943295f;
inline constexpr float kRad2Deg = 57.29577951308232f;
inline constexpr float kEpsilon = 1e-5f;

namespace vec3 {
inline constexpr Vec3 zero{0.f, 0.f, 0.f};
inline constexpr Vec3 one{1.f, 1.f, 1.f};
inline constexpr Vec3 up{0.f, 1.f, 0.f};
inline constexpr Vec3 down{0.f, -1.f, 0.f};
inline constexpr Vec3 forward{0.f, 0.f, 1.f};
inline constexpr Vec3 back{0.f, 0.f, -1.f};
inline constexpr Vec3 right{1.f, 0.f, 0.f};
inline constexpr Vec3 left{-1.f, 0.f, 0.f};
}  // namespace vec3

inline Quat QuatIdentity() { return Quat(1.f, 0.f, 0.f, 0.f); }
inline Quat QuatFromXYZW(float x, float y, float z, float w) { return Quat(w, x, y, z); }
inline std::array<float, 4> QuatToXYZW(const Quat& q) { return {q.x, q.y, q.z, q.w}; }

// Rotation of `degrees` about `axis` (normalised here).
Quat AngleAxis(float degrees, const Vec3& axis);
// Euler angles in degrees, applied z, then x, then y.
Quat Euler(const Vec3& degrees);
inline Quat Euler(float x, float y, float z) { return Euler(Vec3(x, y, z)); }
// The Euler angles (degrees, each in [0, 360)) that Euler() turns back into q.
Vec3 ToEuler(const Quat& q);
// Rotation whose forward is `forward` and whose up is as close to `up` as possible. A zero
// forward gives the identity; a forward parallel to up keeps forward and picks any up.
Quat LookRotation(const Vec3& forward, const Vec3& up = vec3::up);
// Angle in degrees between two rotations; a quaternion and its negation are 0 apart.
float Angle(const Quat& a, const Quat& b);
// Angle in degrees between two directions (0 for a zero vector).
float Angle(const Vec3& from, const Vec3& to);
// Rotates `from` towards `to` by at most maxDegrees.
Quat RotateTowards(const Quat& from, const Quat& to, float maxDegrees);
Vec3 MoveTowards(const Vec3& current, const Vec3& target, float maxDistance);
float MoveTowards(float current, float target, float maxDelta);
// Spherical interpolation along the shortest path, t clamped to [0, 1].
Quat Slerp(const Quat& a, const Quat& b, float t);
Quat SlerpUnclamped(const Quat& a, const Quat& b, float t);
Vec3 Lerp(const Vec3& a, const Vec3& b, float t);
float Lerp(float a, float b, float t);
float InverseLerp(float a, float b, float value);
float Clamp01(float v);
// Rotation taking direction `from` to direction `to`.
Quat FromToRotation(const Vec3& from, const Vec3& to);
Quat Normalized(const Quat& q);
Quat Inverse(const Quat& q);

// Translation * rotation * scale.
Mat4 TRS(const Vec3& position, const Quat& rotation, const Vec3& scale);
Vec3 TransformPoint(const Mat4& m, const Vec3& p);
Vec3 TransformVector(const Mat4& m, const Vec3& v);
// Splits an affine matrix into translation, rotation and (positive or mirrored) scale.
void Decompose(const Mat4& m, Vec3& position, Quat& rotation, Vec3& scale);
// The column lengths of the upper 3x3 block.
Vec3 LossyScale(const Mat4& m);

// Rounds halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
int RoundToInt(float v);
float Round(float v);
bool Approximately(float a, float b);

// Axis-aligned bounds by centre and half extents.
struct Bounds {
  Vec3 center{0.f};
  Vec3 extents{0.f};

  static Bounds FromMinMax(const Vec3& min, const Vec3& max);
  Vec3 min() const { return center - extents; }
  Vec3 max() const { return center + extents; }
  Vec3 size() const { return extents * 2.f; }
  void Encapsulate(const Vec3& point);
  void Encapsulate(const Bounds& other);
  bool Contains(const Vec3& point) const;
  // The bounds of this box after transforming it by m (the box around the eight corners).
  Bounds Transformed(const Mat4& m) const;
};

}  // namespace engine
