#include "slicing/mesh_cutter.h"

#include "platform/render/mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace gildrave {

namespace {

using engine::Vec3;

// The largest float x with sqrt(x) <= limit, so that "sqrt(x) > limit" is exactly "x > result":
// long edges are found from squared lengths without three square roots per triangle.
float SquaredThreshold(float limit) {
  if (std::isnan(limit)) return INFINITY;  // nothing is longer than NaN
  if (limit < 0.f) return -1.f;            // every length is longer
  if (std::isinf(limit)) return INFINITY;
  float t = limit * limit;
  while (t > 0.f && std::sqrt(t) > limit) t = std::nextafter(t, 0.f);
  while (std::isfinite(t) && std::sqrt(std::nextafter(t, INFINITY)) <= limit) t = std::nextafter(t, INFINITY);
  return t;
}

void Validate(const MeshData& m) {
  const size_t n = m.vertices.size();
  for (size_t s = 0; s < m.subMeshes.size(); ++s) {
    const auto& tris = m.subMeshes[s];
    if (tris.size() % 3 != 0)
      throw std::invalid_argument("MeshCutter: sub-mesh " + std::to_string(s) +
                                  " does not hold whole triangles");
    for (int32_t i : tris)
      if (i < 0 || static_cast<size_t>(i) >= n)
        throw std::invalid_argument("MeshCutter: sub-mesh " + std::to_string(s) + " refers to vertex " +
                                    std::to_string(i) + " of " + std::to_string(n));
  }
}

float LongestEdgeSquared(const MeshData& m) {
  float longest = 0.f;
  for (const auto& tris : m.subMeshes)
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const Vec3& a = m.vertices[tris[i]];
      const Vec3& b = m.vertices[tris[i + 1]];
      const Vec3& c = m.vertices[tris[i + 2]];
      longest = std::max({longest, SquaredEdgeLength(a, b), SquaredEdgeLength(b, c), SquaredEdgeLength(c, a)});
    }
  return longest;
}

std::shared_ptr<MeshData> EmptyLike(const MeshData& m) {
  auto e = std::make_shared<MeshData>();
  e->subMeshes.resize(m.subMeshes.size());
  e->hasTangents = m.hasTangents;
  return e;
}

}  // namespace

MeshCutter::MeshCutter(const engine::Mesh& mesh, float maxEdgeLength)
    : MeshCutter(std::make_shared<const MeshData>(MeshData::FromMesh(mesh)), maxEdgeLength) {}

MeshCutter::MeshCutter(MeshDataPtr meshData, float maxEdgeLength) : sliceableMeshData(std::move(meshData)) {
  if (!sliceableMeshData) throw std::invalid_argument("MeshCutter: no mesh");
  Validate(*sliceableMeshData);
  intersect.maxEdgeLength = maxEdgeLength;
  subdivideSquaredAbove_ = SquaredThreshold(maxEdgeLength);
  longestEdgeSquared_ = LongestEdgeSquared(*sliceableMeshData);
  negativeMeshData_ = EmptyLike(*sliceableMeshData);
}

SliceResult MeshCutter::SliceMesh(const SDF& sdf) {
  if (!sdf) throw std::invalid_argument("MeshCutter::SliceMesh: empty SDF");
  const MeshData& source = *sliceableMeshData;
  positive_.Reset(source, std::move(spare_));
  std::shared_ptr<MeshData> negativeStorage;
  if (negativeMeshData_.use_count() == 1) negativeStorage = std::const_pointer_cast<MeshData>(negativeMeshData_);
  negativeMeshData_.reset();
  negative_.Reset(source, std::move(negativeStorage));

  try {
    SplitTriangles(sdf, positive_, negative_);
  } catch (...) {
    // A failing SDF leaves the cutter as it was, with an empty negative side.
    negativeMeshData_ = EmptyLike(source);
    throw;
  }

  SliceResult result = SliceResult::Sliced;
  if (negative_.vertexCount() == 0) result = SliceResult::AllPositive;
  else if (positive_.vertexCount() == 0) result = SliceResult::AllNegative;

  negativeMeshData_ = negative_.GetMeshData();
  if (result == SliceResult::AllPositive) {
    // The positive side equals the current mesh: keep its arrays for the next cut.
    spare_ = positive_.GetMeshData();
    return result;
  }
  undoStack.push_back(std::move(sliceableMeshData));
  undoEdgeBounds_.push_back(longestEdgeSquared_);
  sliceableMeshData = positive_.GetMeshData();
  // Every edge of a side lies inside a source triangle, so the source's longest edge bounds the
  // new mesh's too; the margin covers the rounding of interpolated vertices.
  longestEdgeSquared_ = longestEdgeSquared_ * 1.0001f;
  return result;
}

void MeshCutter::Undo() {
  if (undoStack.empty()) throw std::logic_error("MeshCutter::Undo: there is no cut to undo");
  MeshDataPtr undone = std::move(sliceableMeshData);
  sliceableMeshData = std::move(undoStack.back());
  undoStack.pop_back();
  longestEdgeSquared_ = undoEdgeBounds_.back();
  undoEdgeBounds_.pop_back();
  if (undone.use_count() == 1) spare_ = std::const_pointer_cast<MeshData>(std::move(undone));
}

void MeshCutter::SplitTriangles(const SDF& sdf, TempMesh& positiveMesh, TempMesh& negativeMesh) {
  const MeshData& m = *sliceableMeshData;
  const size_t vertexCount = m.vertices.size();
  vertexDistances_.resize(vertexCount);
  sdf.Evaluate(m.vertices, vertexDistances_);
  const float* dist = vertexDistances_.data();
  const Vec3* verts = m.vertices.data();

  // Pass 1: find the triangles that are not whole. Only a triangle with an edge longer than
  // maxEdgeLength can be subdivided; when no edge of the mesh can be, that test is skipped.
  const float threshold = subdivideSquaredAbove_;
  const bool mayRefine = intersect.maxDepth > 0 && longestEdgeSquared_ > threshold;
  specials_.clear();
  jobs_.clear();
  size_t negativeWhole = 0, positiveWhole = 0;
  for (size_t s = 0; s < m.subMeshes.size(); ++s) {
    const int32_t* idx = m.subMeshes[s].data();
    const size_t n = m.subMeshes[s].size();
    for (size_t i = 0; i + 2 < n; i += 3) {
      const int32_t i0 = idx[i], i1 = idx[i + 1], i2 = idx[i + 2];
      const float d0 = dist[i0], d1 = dist[i1], d2 = dist[i2];
      if (mayRefine) {
        const Vec3 &a = verts[i0], &b = verts[i1], &c = verts[i2];
        const float ab = SquaredEdgeLength(a, b), bc = SquaredEdgeLength(b, c), ca = SquaredEdgeLength(c, a);
        if (ab > threshold || bc > threshold || ca > threshold) {
          const float longest = std::max(std::max(std::sqrt(ab), std::sqrt(bc)), std::sqrt(ca));
          if (std::fabs(d0) <= longest) {
            specials_.push_back({static_cast<int32_t>(s), static_cast<int32_t>(i), -1});
            continue;
          }
        }
      }
      const bool p0 = d0 >= 0.f, p1 = d1 >= 0.f, p2 = d2 >= 0.f;
      if (p0 == p1 && p1 == p2) {
        if (p0) ++positiveWhole;
        else ++negativeWhole;
        continue;
      }
      // The two crossings of the lone corner: towards the corner before it, then the one after.
      const int l = Intersections::LoneVertex(p0, p1, p2);
      const Vec3 corner[3] = {verts[i0], verts[i1], verts[i2]};
      intersect.v = {corner[0], corner[1], corner[2]};
      static const Vec3 kBary[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
      const Vec3 lone = intersect.PositionFromBary(kBary[l]);
      const Vec3 next = intersect.PositionFromBary(kBary[(l + 1) % 3]);
      const Vec3 previous = intersect.PositionFromBary(kBary[(l + 2) % 3]);
      specials_.push_back({static_cast<int32_t>(s), static_cast<int32_t>(i), static_cast<int32_t>(jobs_.size())});
      jobs_.push_back({lone, previous, 0.f, 0.f});
      jobs_.push_back({lone, next, 0.f, 0.f});
    }
  }

  // Nothing inside and nothing to split: the result is AllPositive whatever the positive side
  // would hold, and it is not kept, so it is not built.
  if (specials_.empty() && negativeWhole == 0) return;
  (void)positiveWhole;

  // Pass 2: every bisection in lockstep, each step one batch of SDF calls. Each job goes through
  // exactly the steps of Intersections::EdgeSDFIntersect, with the same values.
  const size_t jobCount = jobs_.size();
  crossings_.resize(jobCount);
  if (jobCount > 0) {
    points_.resize(jobCount);
    pointDistances_.resize(jobCount);
    for (size_t j = 0; j < jobCount; ++j) points_[j] = jobs_[j].first;
    sdf.Evaluate(points_, pointDistances_);
    active_.resize(jobCount);
    for (size_t j = 0; j < jobCount; ++j) {
      CrossingJob& job = jobs_[j];
      job.step = pointDistances_[j] < 0.f ? -1.f : 1.f;
      job.result = job.step == -1.f ? 1.f : 0.f;
      active_[j] = static_cast<uint32_t>(j);
    }
    size_t activeCount = jobCount;
    for (int iteration = 0; iteration < 16 && activeCount > 0; ++iteration) {
      for (size_t k = 0; k < activeCount; ++k) {
        CrossingJob& job = jobs_[active_[k]];
        job.step *= 0.5f;
        const float candidate = job.result + job.step;
        points_[k] = job.first + (job.second - job.first) * std::clamp(candidate, 0.f, 1.f);
      }
      sdf.Evaluate(std::span<const Vec3>(points_.data(), activeCount),
                   std::span<float>(pointDistances_.data(), activeCount));
      size_t kept = 0;
      for (size_t k = 0; k < activeCount; ++k) {
        const uint32_t j = active_[k];
        CrossingJob& job = jobs_[j];
        const float d = pointDistances_[k];
        const float candidate = job.result + job.step;
        if (d >= 0.f) {
          job.result = candidate;
          if (static_cast<double>(d) < 1e-5) continue;  // on the surface: done
        }
        active_[kept++] = j;
      }
      activeCount = kept;
    }
    for (size_t j = 0; j < jobCount; ++j) crossings_[j] = jobs_[j].result;
  }

  // Pass 3: emit every triangle in order.
  const std::span<const float> distances(vertexDistances_.data(), vertexCount);
  const Special* special = specials_.data();
  const Special* specialEnd = special + specials_.size();
  for (size_t s = 0; s < m.subMeshes.size(); ++s) {
    const int32_t* idx = m.subMeshes[s].data();
    const size_t n = m.subMeshes[s].size();
    const int sm = static_cast<int>(s);
    for (size_t i = 0; i + 2 < n; i += 3) {
      if (special != specialEnd && special->submesh == sm && special->start == static_cast<int32_t>(i)) {
        if (special->job < 0)
          intersect.TriangleSDFIntersect(m, sm, static_cast<int>(i), sdf, distances, positiveMesh, negativeMesh);
        else
          intersect.SplitWithCrossings(m, sm, static_cast<int>(i), distances, crossings_[special->job],
                                       crossings_[special->job + 1], positiveMesh, negativeMesh);
        ++special;
        continue;
      }
      (dist[idx[i]] >= 0.f ? positiveMesh : negativeMesh).AddOriginalTriangle(sm, static_cast<int>(i));
    }
  }
}

}  // namespace gildrave
