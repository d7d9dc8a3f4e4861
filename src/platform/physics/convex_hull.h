#pragma once
// Convex hulls of point sets, as the physics world uses them for convex mesh colliders. Computing
// a hull touches no engine object, so it runs on any thread.
//
// Like common physics engines, a hull keeps at most kMaxHullVertices vertices: larger inputs are
// reduced first (points that cannot lie on the hull are dropped, and the hull is then simplified
// to its most extreme vertices), which also keeps baking a large slice fast.
#include "platform/math/math.h"

#include <cstddef>
#include <vector>

namespace engine {

inline constexpr int kMaxHullVertices = 255;

struct ConvexHull {
  // Hull vertices in the frame of the input points; empty when no hull could be made.
  std::vector<Vec3> vertices;
  // Enclosed volume in cubic units of the input.
  float volume = 0.f;
  // Bounds of the vertices (size zero when there is no hull).
  Bounds bounds;
  // The planes of the faces, xyz the outward unit normal and w its offset: a point p lies inside
  // when dot(xyz, p) <= w for every plane. May be empty (a hull made elsewhere).
  std::vector<Vec4> planes;
  // A ball holding every vertex (radius 0 when unknown).
  Vec3 centre{0.f};
  float radius = 0.f;

  // False when the points were too few, or all (nearly) on one plane or line: such a shape has
  // no volume for the physics engine to work with.
  bool valid() const { return !vertices.empty(); }
};

// The hull of `count` points, with at most maxVertices vertices (at least 4 are kept).
ConvexHull ComputeConvexHull(const Vec3* points, size_t count, int maxVertices = kMaxHullVertices);
inline ConvexHull ComputeConvexHull(const std::vector<Vec3>& points,
                                    int maxVertices = kMaxHullVertices) {
  return ComputeConvexHull(points.data(), points.size(), maxVertices);
}

}  // namespace engine
