#include "slicing/mesh_cutter.h"

#include "platform/render_data/mesh.h"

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
  // The longest edge is measured at the first cut, on the worker that cuts: construction happens on
  // the main thread, once per part of a model, within one frame.
  negativeMeshData_ = EmptyLike(*sliceableMeshData);
}

SliceResult MeshCutter::SliceMesh(const SDF& sdf) {
  if (!sdf) throw std::invalid_argument("MeshCutter::SliceMesh: empty SDF");
  if (longestEdgeSquared_ < 0.f) longestEdgeSquared_ = LongestEdgeSquared(*sliceableMeshData);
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
  if (keepUndo) {
    undoStack.push_back(std::move(sliceableMeshData));
    undoEdgeBounds_.push_back(longestEdgeSquared_);
  } else if (sliceableMeshData.use_count() == 1) {
    // Nobody else holds the replaced mesh: its arrays serve the next cut.
    spare_ = std::const_pointer_cast<MeshData>(std::move(sliceableMeshData));
  }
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

  // Only a triangle with an edge longer than maxEdgeLength can be subdivided; when no edge of the
  // mesh can be, that test is skipped. Without subdivision and with every vertex outside,
  // nothing can land inside: the result is AllPositive and the positive side is not kept, so
  // nothing is built.
  const bool mayRefine = intersect.maxDepth > 0 && longestEdgeSquared_ > subdivideSquaredAbove_;
  // One byte per vertex, 1 when inside: a quarter of the distances' size, so that the passes over
  // the triangles stay in cache.
  vertexInside_.resize(vertexCount);
  uint8_t anyInside = 0;
  for (size_t i = 0; i < vertexCount; ++i) {
    const uint8_t inside = !(vertexDistances_[i] >= 0.f);
    vertexInside_[i] = inside;
    anyInside |= inside;
  }
  if (!mayRefine && !anyInside) return;

  // Blocks of triangles small enough to stay in cache between finding the triangles that are not
  // whole, running their edge crossings in one batch, and emitting the block.
  constexpr size_t kBlockIndices = 3 * 8192;
  FastSide sides[2] = {FastSide(positiveMesh), FastSide(negativeMesh)};
  for (size_t s = 0; s < m.subMeshes.size(); ++s) {
    const size_t n = m.subMeshes[s].size() / 3 * 3;
    for (size_t begin = 0; begin < n; begin += kBlockIndices) {
      const size_t end = std::min(n, begin + kBlockIndices);
      FindSpecialTriangles(static_cast<int>(s), begin, end, mayRefine);
      crossings_.Run(sdf);
      EmitBlock(sdf, static_cast<int>(s), begin, end, sides, positiveMesh, negativeMesh);
    }
  }
}

void MeshCutter::FindSpecialTriangles(int submesh, size_t begin, size_t end, bool mayRefine) {
  const MeshData& m = *sliceableMeshData;
  const int32_t* idx = m.subMeshes[static_cast<size_t>(submesh)].data();
  const float* dist = vertexDistances_.data();
  const uint8_t* inside = vertexInside_.data();
  const Vec3* verts = m.vertices.data();
  const float threshold = subdivideSquaredAbove_;
  specials_.clear();
  crossings_.Clear();
  for (size_t i = begin; i < end; i += 3) {
    const int32_t i0 = idx[i], i1 = idx[i + 1], i2 = idx[i + 2];
    if (mayRefine) {
      const float d0 = dist[i0];
      const Vec3 &a = verts[i0], &b = verts[i1], &c = verts[i2];
      const float ab = SquaredEdgeLength(a, b), bc = SquaredEdgeLength(b, c), ca = SquaredEdgeLength(c, a);
      if (ab > threshold || bc > threshold || ca > threshold) {
        const float longest = std::max(std::max(std::sqrt(ab), std::sqrt(bc)), std::sqrt(ca));
        if (std::fabs(d0) <= longest) {
          specials_.push_back({submesh, static_cast<int32_t>(i), -1});
          continue;
        }
      }
    }
    const unsigned mask = inside[i0] | inside[i1] << 1 | inside[i2] << 2;
    if (mask == 0 || mask == 7) continue;
    const bool p0 = !(mask & 1), p1 = !(mask & 2), p2 = !(mask & 4);
    // The two crossings of the lone corner: towards the corner before it, then the one after,
    // from the corners' positions as the splitter computes them.
    const int l = Intersections::LoneVertex(p0, p1, p2);
    intersect.v = {verts[i0], verts[i1], verts[i2]};
    static const Vec3 kBary[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
    const Vec3 lone = intersect.PositionFromBary(kBary[l]);
    const Vec3 next = intersect.PositionFromBary(kBary[(l + 1) % 3]);
    const Vec3 previous = intersect.PositionFromBary(kBary[(l + 2) % 3]);
    specials_.push_back({submesh, static_cast<int32_t>(i), static_cast<int32_t>(crossings_.Add(lone, previous))});
    crossings_.Add(lone, next);
  }
}

// Emits the block in order. Whole triangles are copied through the builders' arrays with the
// pointers held in locals (the same steps as TempMesh::AddOriginalTriangle); the rest go through
// the splitter.
void MeshCutter::EmitBlock(const SDF& sdf, int sm, size_t begin, size_t end, FastSide* sides,
                           TempMesh& positiveMesh, TempMesh& negativeMesh) {
  const MeshData& m = *sliceableMeshData;
  const int32_t* idx = m.subMeshes[static_cast<size_t>(sm)].data();
  const uint8_t* inside = vertexInside_.data();
  const Vec3* verts = m.vertices.data();
  const std::span<const float> distances(vertexDistances_.data(), vertexDistances_.size());
  const Vec3* srcNormals = m.normals.data();
  const engine::Vec2* srcUv = m.uv.data();
  const size_t normalCount = m.normals.size(), uvCount = m.uv.size();
  // The subdivisions of the block's long triangles near the surface, explored together.
  refineStarts_.clear();
  for (const Special& sp : specials_)
    if (sp.job < 0) refineStarts_.push_back(sp.start);
  if (!refineStarts_.empty()) intersect.PrepareBatch(m, sm, refineStarts_, sdf, distances);
  int prepared = 0;
  const Special* special = specials_.data();
  const Special* specialEnd = special + specials_.size();
  // Locals, so that the compiler keeps the builders' state in registers.
  FastSide pos = sides[0], neg = sides[1];
  pos.Load(sm);
  neg.Load(sm);
  auto copyWhole = [&](FastSide& side, const int32_t* t) __attribute__((always_inline)) {
    if (side.count + 3 > side.capacity || side.indexCount + 3 > side.indexCapacity) side.Grow(sm);
    int32_t* out = side.indices + side.indexCount;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = t[k];
      int32_t mapped = side.map[v];
      if (mapped < 0) {
        mapped = side.count++;
        side.map[v] = mapped;
        side.positions[mapped] = verts[v];
        side.normals[mapped] = static_cast<size_t>(v) < normalCount ? srcNormals[v] : Vec3(0.f);
        side.uvs[mapped] = static_cast<size_t>(v) < uvCount ? srcUv[v] : engine::Vec2(0.f);
      }
      out[k] = mapped;
    }
    side.indexCount += 3;
  };
  for (size_t i = begin; i < end; i += 3) {
    if (special != specialEnd && special->start == static_cast<int32_t>(i)) {
      pos.Store(sm);
      neg.Store(sm);
      if (special->job < 0)
        intersect.TriangleSDFIntersectPrepared(m, sm, static_cast<int>(i), prepared++, sdf, distances, positiveMesh,
                                               negativeMesh);
      else
        intersect.SplitWithCrossings(m, sm, static_cast<int>(i), distances, crossings_.Result(static_cast<size_t>(special->job)),
                                     crossings_.Result(static_cast<size_t>(special->job) + 1), positiveMesh, negativeMesh);
      pos.Load(sm);
      neg.Load(sm);
      ++special;
      continue;
    }
    if (!inside[idx[i]]) copyWhole(pos, idx + i);
    else copyWhole(neg, idx + i);
  }
  pos.Store(sm);
  neg.Store(sm);
}

MeshCutter::FastSide::FastSide(TempMesh& m) : mesh(&m) {}

void MeshCutter::FastSide::Load(int sm) {
  map = mesh->vMapping.data();
  positions = mesh->vertices.data();
  normals = mesh->normals.data();
  uvs = mesh->uvs.data();
  count = mesh->vertexCount_;
  capacity = mesh->vertexCapacity_;
  TempMesh::Indices& s = mesh->submeshes[static_cast<size_t>(sm)];
  indices = s.data.data();
  indexCount = s.count;
  indexCapacity = s.data.size();
}

void MeshCutter::FastSide::Store(int sm) {
  mesh->vertexCount_ = count;
  mesh->submeshes[static_cast<size_t>(sm)].count = indexCount;
}

void MeshCutter::FastSide::Grow(int sm) {
  Store(sm);
  if (count + 3 > capacity) mesh->GrowVertices(static_cast<size_t>(count) + 3);
  TempMesh::Indices& s = mesh->submeshes[static_cast<size_t>(sm)];
  if (indexCount + 3 > indexCapacity) TempMesh::GrowIndices(s, indexCount + 3);
  Load(sm);
}

}  // namespace gildrave
