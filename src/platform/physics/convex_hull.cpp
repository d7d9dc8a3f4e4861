#include "platform/physics/convex_hull.h"

#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace engine {

namespace {

// Bullet's hull computer costs a few microseconds per input point, so it only ever sees at most
// maxVertices points: larger inputs are first cut down to their extreme points along evenly
// spread directions (each one a vertex of the full hull). Inputs above kCubeMapInput are thinned
// before that in one linear pass over a cube map around their centre.
constexpr size_t kCubeMapInput = 1024;
// Cube-map cells per face edge (6 * 12 * 12 candidates at most).
constexpr int kCellsPerEdge = 12;

struct RawHull {
  std::vector<Vec3> vertices;
  std::vector<Vec4> planes;
  float volume = 0.f;
};

RawHull Hull(const Vec3* points, size_t count) {
  RawHull out;
  if (count < 4) return out;
  btConvexHullComputer computer;
  computer.compute(&points[0].x, static_cast<int>(sizeof(Vec3)), static_cast<int>(count), 0.f, 0.f);
  const int n = computer.vertices.size();
  out.vertices.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const btVector3& v = computer.vertices[i];
    out.vertices.emplace_back(v.x(), v.y(), v.z());
  }
  btVector3 centroid(0, 0, 0);
  for (int i = 0; i < n; ++i) centroid += computer.vertices[i];
  if (n > 0) centroid /= static_cast<btScalar>(n);
  // Volume from the faces, each a fan of triangles around its first vertex. Each face's plane
  // takes its loop's normal (Newell's, in double precision about the centroid), turned away from
  // the centroid, and the offset of the farthest hull vertex along it: whatever rounding did to
  // the normal, no hull vertex lies outside the plane.
  double volume = 0.0;
  out.planes.reserve(static_cast<size_t>(computer.faces.size()));
  for (int f = 0; f < computer.faces.size(); ++f) {
    const btConvexHullComputer::Edge* first = &computer.edges[computer.faces[f]];
    const btVector3& a = computer.vertices[first->getSourceVertex()];
    double nx = 0, ny = 0, nz = 0;
    const btConvexHullComputer::Edge* e = first;
    int guard = 0;
    do {
      const btVector3 p = computer.vertices[e->getSourceVertex()] - centroid;
      const btVector3 q = computer.vertices[e->getTargetVertex()] - centroid;
      nx += (double(p.y()) - q.y()) * (double(p.z()) + q.z());
      ny += (double(p.z()) - q.z()) * (double(p.x()) + q.x());
      nz += (double(p.x()) - q.x()) * (double(p.y()) + q.y());
      if (e != first)
        volume += static_cast<double>(
            a.dot(computer.vertices[e->getSourceVertex()].cross(computer.vertices[e->getTargetVertex()])));
      e = e->getNextEdgeOfFace();
    } while (e != first && guard++ < 100000);
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > 0)) continue;
    nx /= length;
    ny /= length;
    nz /= length;
    const btVector3 toFace = a - centroid;
    if (nx * toFace.x() + ny * toFace.y() + nz * toFace.z() < 0) {
      nx = -nx;
      ny = -ny;
      nz = -nz;
    }
    double offset = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
      const btVector3& v = computer.vertices[i];
      offset = std::max(offset, nx * v.x() + ny * v.y() + nz * v.z());
    }
    out.planes.emplace_back(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz),
                            static_cast<float>(offset));
  }
  out.volume = static_cast<float>(std::abs(volume) / 6.0);
  return out;
}

// Evenly spread unit directions (a Fibonacci sphere).
std::vector<Vec3> SphereDirections(int n) {
  std::vector<Vec3> dirs;
  dirs.reserve(static_cast<size_t>(n));
  const float golden = 2.39996322972865332f;
  for (int i = 0; i < n; ++i) {
    float y = 1.f - 2.f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
    float r = std::sqrt(std::max(0.f, 1.f - y * y));
    float phi = golden * static_cast<float>(i);
    dirs.emplace_back(r * std::cos(phi), y, r * std::sin(phi));
  }
  return dirs;
}

// The most extreme point along each of `directions` (each one a hull vertex), without repeats.
// Directions are taken eight at a time so that each point is loaded once per block.
std::vector<Vec3> ExtremePoints(const std::vector<Vec3>& points, const std::vector<Vec3>& directions) {
  constexpr size_t kBlock = 8;
  std::vector<int> chosen;
  chosen.reserve(directions.size());
  for (size_t d0 = 0; d0 < directions.size(); d0 += kBlock) {
    const size_t nd = std::min(kBlock, directions.size() - d0);
    float dx[kBlock] = {}, dy[kBlock] = {}, dz[kBlock] = {}, best[kBlock];
    int bestIndex[kBlock] = {};
    for (size_t k = 0; k < kBlock; ++k) {
      const Vec3& d = directions[d0 + std::min(k, nd - 1)];
      dx[k] = d.x;
      dy[k] = d.y;
      dz[k] = d.z;
      best[k] = -std::numeric_limits<float>::infinity();
    }
    for (size_t i = 0; i < points.size(); ++i) {
      const Vec3 p = points[i];
      const int index = static_cast<int>(i);
      for (size_t k = 0; k < kBlock; ++k) {
        const float dot = p.x * dx[k] + p.y * dy[k] + p.z * dz[k];
        const bool better = dot > best[k];
        best[k] = better ? dot : best[k];
        bestIndex[k] = better ? index : bestIndex[k];
      }
    }
    for (size_t k = 0; k < nd; ++k) chosen.push_back(bestIndex[k]);
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::vector<Vec3> out;
  out.reserve(chosen.size());
  for (int i : chosen) out.push_back(points[static_cast<size_t>(i)]);
  return out;
}

// Candidates of a large point set: seen from the centre of its bounds, each cell of a cube map
// keeps its point that reaches farthest along the cell's direction. The hull of the candidates
// is a close inner approximation of the full hull.
std::vector<Vec3> ReduceLargeInput(const Vec3* points, size_t count) {
  Vec3 lo = points[0], hi = points[0];
  for (size_t i = 1; i < count; ++i) {
    lo = glm::min(lo, points[i]);
    hi = glm::max(hi, points[i]);
  }
  const Vec3 centre = (lo + hi) * 0.5f;
  Vec3 half = (hi - lo) * 0.5f;
  // Work in a frame where the bounds are a cube, so that flat or long parts spread evenly.
  for (int k = 0; k < 3; ++k) half[k] = half[k] > 1e-30f ? half[k] : 1.f;
  constexpr int kCells = 6 * kCellsPerEdge * kCellsPerEdge;
  std::array<float, kCells> best;
  std::array<int, kCells> bestIndex;
  best.fill(-std::numeric_limits<float>::infinity());
  bestIndex.fill(-1);
  for (size_t i = 0; i < count; ++i) {
    Vec3 p = (points[i] - centre) / half;
    Vec3 a = glm::abs(p);
    int axis = a.x >= a.y ? (a.x >= a.z ? 0 : 2) : (a.y >= a.z ? 1 : 2);
    float m = a[axis];
    if (m <= 0.f) continue;
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    float su = p[u] / m, sv = p[v] / m;  // in [-1, 1]
    int cu = std::min(kCellsPerEdge - 1, static_cast<int>((su + 1.f) * 0.5f * kCellsPerEdge));
    int cv = std::min(kCellsPerEdge - 1, static_cast<int>((sv + 1.f) * 0.5f * kCellsPerEdge));
    int face = axis * 2 + (p[axis] < 0.f ? 1 : 0);
    int cell = (face * kCellsPerEdge + cu) * kCellsPerEdge + cv;
    // Direction of the cell's centre on the cube.
    Vec3 dir(0.f);
    dir[axis] = p[axis] < 0.f ? -1.f : 1.f;
    dir[u] = ((static_cast<float>(cu) + 0.5f) / kCellsPerEdge) * 2.f - 1.f;
    dir[v] = ((static_cast<float>(cv) + 0.5f) / kCellsPerEdge) * 2.f - 1.f;
    float reach = glm::dot(p, dir);
    if (reach > best[static_cast<size_t>(cell)]) {
      best[static_cast<size_t>(cell)] = reach;
      bestIndex[static_cast<size_t>(cell)] = static_cast<int>(i);
    }
  }
  std::vector<Vec3> out;
  out.reserve(kCells + 6);
  for (int idx : bestIndex)
    if (idx >= 0) out.push_back(points[static_cast<size_t>(idx)]);
  return out;
}

}  // namespace

ConvexHull ComputeConvexHull(const Vec3* points, size_t count, int maxVertices) {
  ConvexHull result;
  maxVertices = std::max(4, maxVertices);
  if (!points || count < 4) return result;
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z))
      return result;

  RawHull hull;
  if (count <= static_cast<size_t>(maxVertices)) {
    hull = Hull(points, count);
  } else {
    std::vector<Vec3> candidates = count > kCubeMapInput ? ReduceLargeInput(points, count)
                                                         : std::vector<Vec3>(points, points + count);
    if (candidates.size() > static_cast<size_t>(maxVertices))
      candidates = ExtremePoints(candidates, SphereDirections(maxVertices));
    hull = Hull(candidates.data(), candidates.size());
  }
  if (hull.vertices.size() < 4) return result;

  Vec3 lo = hull.vertices[0], hi = hull.vertices[0];
  for (const Vec3& v : hull.vertices) {
    lo = glm::min(lo, v);
    hi = glm::max(hi, v);
  }
  // A flat or degenerate hull (no volume to speak of against its extent) is no hull.
  const float diagonal = glm::length(hi - lo);
  const float minVolume = std::max(1e-7f * diagonal * diagonal * diagonal, 1e-15f);
  if (!(hull.volume > minVolume)) return result;

  result.vertices = std::move(hull.vertices);
  result.planes = std::move(hull.planes);
  result.volume = hull.volume;
  result.bounds = Bounds::FromMinMax(lo, hi);
  result.centre = (lo + hi) * 0.5f;
  for (const Vec3& v : result.vertices) result.radius = std::max(result.radius, glm::distance(v, result.centre));
  result.radius *= 1.0001f;  // rounding stays inside
  return result;
}

}  // namespace engine
