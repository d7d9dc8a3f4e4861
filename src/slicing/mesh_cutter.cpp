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

namespace {
constexpr size_t kMaxRanges = 256;
}  // namespace

struct MeshCutter::RangeSide {
  TempMesh mesh;
  // Per output vertex: its rank among the vertices this range adds (>= 0), or -1 - k for the
  // k-th alias (a vertex an earlier range made).
  std::vector<int32_t> link;
  struct Alias {
    uint32_t range;
    int32_t vertex;
  };
  std::vector<Alias> aliases;
  size_t added = 0;
  size_t vertexOffset = 0;
  std::vector<size_t> indexOffsets;  // per sub-mesh
  std::vector<int32_t> remap;        // output vertex -> merged vertex
};

struct MeshCutter::Range {
  struct Run {
    int submesh;
    size_t begin, end;  // indices
  };
  std::vector<Run> runs;
  size_t triangles = 0;
  int32_t bandBegin = 0, bandEnd = 0;  // the source vertices its triangles use lie in [begin, end)
  std::vector<uint32_t> earlier;       // earlier ranges whose bands meet this one's, ascending
  float longest = 0.f;
  bool anyInside = false;
  Scratch scratch;
  RangeSide sides[2];
};

MeshCutter::MeshCutter(const engine::Mesh& mesh, float maxEdgeLength)
    : MeshCutter(std::make_shared<const MeshData>(MeshData::FromMesh(mesh)), maxEdgeLength) {}

MeshCutter::MeshCutter(MeshDataPtr meshData, float maxEdgeLength) : sliceableMeshData(std::move(meshData)) {
  if (!sliceableMeshData) throw std::invalid_argument("MeshCutter: no mesh");
  Validate(*sliceableMeshData);
  main_.intersect.maxEdgeLength = maxEdgeLength;
  subdivideSquaredAbove_ = SquaredThreshold(maxEdgeLength);
  // The longest edge is measured at the first cut, on the worker that cuts: construction happens on
  // the main thread, once per part of a model, within one frame.
  negativeMeshData_ = EmptyLike(*sliceableMeshData);
}

MeshCutter::MeshCutter(MeshCutter&&) noexcept = default;
MeshCutter& MeshCutter::operator=(MeshCutter&&) noexcept = default;
MeshCutter::~MeshCutter() = default;

SliceResult MeshCutter::SliceMesh(const SDF& sdf) {
  if (!sdf) throw std::invalid_argument("MeshCutter::SliceMesh: empty SDF");
  const MeshData& source = *sliceableMeshData;
  std::shared_ptr<MeshData> negativeStorage;
  if (negativeMeshData_.use_count() == 1) negativeStorage = std::const_pointer_cast<MeshData>(negativeMeshData_);
  negativeMeshData_.reset();

  std::shared_ptr<MeshData> positive, negative;
  try {
    if (CutsInRanges()) {
      CutInRanges(sdf, std::move(spare_), std::move(negativeStorage), positive, negative);
    } else {
      if (longestEdgeSquared_ < 0.f) longestEdgeSquared_ = LongestEdgeSquared(source);
      positive_.Reset(source, std::move(spare_));
      negative_.Reset(source, std::move(negativeStorage));
      SplitTriangles(sdf, positive_, negative_);
      positive = positive_.GetMeshData();
      negative = negative_.GetMeshData();
    }
  } catch (...) {
    // A failing SDF leaves the cutter as it was, with an empty negative side.
    negativeMeshData_ = EmptyLike(source);
    throw;
  }

  SliceResult result = SliceResult::Sliced;
  if (negative->vertices.empty()) result = SliceResult::AllPositive;
  else if (positive->vertices.empty()) result = SliceResult::AllNegative;

  negativeMeshData_ = std::move(negative);
  if (result == SliceResult::AllPositive) {
    // The positive side equals the current mesh: keep its arrays for the next cut.
    spare_ = std::move(positive);
    return result;
  }
  if (keepUndo) {
    undoStack.push_back(std::move(sliceableMeshData));
    undoEdgeBounds_.push_back(longestEdgeSquared_);
  } else if (sliceableMeshData.use_count() == 1) {
    // Nobody else holds the replaced mesh: its arrays serve the next cut.
    spare_ = std::const_pointer_cast<MeshData>(std::move(sliceableMeshData));
  }
  sliceableMeshData = std::move(positive);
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

bool MeshCutter::EvaluateVertices(const SDF& sdf, bool inRanges) {
  const MeshData& m = *sliceableMeshData;
  const size_t vertexCount = m.vertices.size();
  vertexDistances_.resize(vertexCount);
  // One byte per vertex, 1 when inside: a quarter of the distances' size, so that the passes over
  // the triangles stay in cache.
  vertexInside_.resize(vertexCount);
  auto evaluate = [&](size_t begin, size_t end) {
    sdf.Evaluate(std::span<const Vec3>(m.vertices.data() + begin, end - begin),
                 std::span<float>(vertexDistances_.data() + begin, end - begin));
    uint8_t anyInside = 0;
    for (size_t i = begin; i < end; ++i) {
      const uint8_t inside = !(vertexDistances_[i] >= 0.f);
      vertexInside_[i] = inside;
      anyInside |= inside;
    }
    return anyInside != 0;
  };
  if (!inRanges) return evaluate(0, vertexCount);
  // The ranges' chunks of vertices, with each range's vertex band and longest edge: one round.
  const bool measure = longestEdgeSquared_ < 0.f;
  const size_t count = ranges_.size();
  parallelFor(count, [&](size_t r) {
    Range& range = *ranges_[r];
    range.anyInside = evaluate(vertexCount * r / count, vertexCount * (r + 1) / count);
    MeasureRange(range, measure);
  });
  bool anyInside = false;
  for (const auto& range : ranges_) anyInside |= range->anyInside;
  if (measure) {
    float longest = 0.f;
    for (const auto& range : ranges_) longest = std::max(longest, range->longest);
    longestEdgeSquared_ = longest;
  }
  return anyInside;
}

void MeshCutter::SplitTriangles(const SDF& sdf, TempMesh& positiveMesh, TempMesh& negativeMesh) {
  const MeshData& m = *sliceableMeshData;
  const bool anyInside = EvaluateVertices(sdf, false);
  // Only a triangle with an edge longer than maxEdgeLength can be subdivided; when no edge of the
  // mesh can be, that test is skipped. Without subdivision and with every vertex outside,
  // nothing can land inside: the result is AllPositive and the positive side is not kept, so
  // nothing is built.
  const bool mayRefine = main_.intersect.maxDepth > 0 && longestEdgeSquared_ > subdivideSquaredAbove_;
  if (!mayRefine && !anyInside) return;
  for (size_t s = 0; s < m.subMeshes.size(); ++s)
    SplitRun(main_, sdf, static_cast<int>(s), 0, m.subMeshes[s].size() / 3 * 3, mayRefine, positiveMesh, negativeMesh);
}

void MeshCutter::SplitRun(Scratch& scratch, const SDF& sdf, int submesh, size_t begin, size_t end, bool mayRefine,
                          TempMesh& positiveMesh, TempMesh& negativeMesh) {
  // Blocks of triangles small enough to stay in cache between sorting them into runs, running the
  // edge crossings of the block in one batch, and emitting the block.
  constexpr size_t kBlockIndices = 3 * 8192;
  for (size_t b = begin; b < end; b += kBlockIndices) {
    const size_t e = std::min(end, b + kBlockIndices);
    FindRuns(scratch, submesh, b, e, mayRefine);
    scratch.crossings.Run(sdf);
    EmitBlock(scratch, sdf, submesh, positiveMesh, negativeMesh);
  }
}

void MeshCutter::FindRuns(Scratch& scratch, int submesh, size_t begin, size_t end, bool mayRefine) {
  const MeshData& m = *sliceableMeshData;
  const int32_t* idx = m.subMeshes[static_cast<size_t>(submesh)].data();
  const float* dist = vertexDistances_.data();
  const uint8_t* inside = vertexInside_.data();
  const Vec3* verts = m.vertices.data();
  const float threshold = subdivideSquaredAbove_;
  std::vector<Run>& runs = scratch.runs;
  BisectionBatch& crossings = scratch.crossings;
  Intersections& intersect = scratch.intersect;
  runs.clear();
  crossings.Clear();
  // The open run of whole triangles: its start and side (-1 when none is open).
  int32_t runStart = static_cast<int32_t>(begin);
  int32_t runSide = -1;
  auto special = [&](size_t i, int32_t job) {
    if (runSide >= 0) runs.push_back({runStart, static_cast<int32_t>(i), runSide});
    runs.push_back({static_cast<int32_t>(i), static_cast<int32_t>(i + 3), kSplit + job});
    runSide = -1;
  };
  for (size_t i = begin; i < end; i += 3) {
    const int32_t i0 = idx[i], i1 = idx[i + 1], i2 = idx[i + 2];
    if (mayRefine) {
      const float d0 = dist[i0];
      const Vec3 &a = verts[i0], &b = verts[i1], &c = verts[i2];
      const float ab = SquaredEdgeLength(a, b), bc = SquaredEdgeLength(b, c), ca = SquaredEdgeLength(c, a);
      if (ab > threshold || bc > threshold || ca > threshold) {
        const float longest = std::max(std::max(std::sqrt(ab), std::sqrt(bc)), std::sqrt(ca));
        if (std::fabs(d0) <= longest) {
          special(i, -1);
          continue;
        }
      }
    }
    const unsigned mask = inside[i0] | inside[i1] << 1 | inside[i2] << 2;
    if (mask == 0 || mask == 7) {
      const int32_t side = static_cast<int32_t>(mask & 1);
      if (side != runSide) {
        if (runSide >= 0) runs.push_back({runStart, static_cast<int32_t>(i), runSide});
        runStart = static_cast<int32_t>(i);
        runSide = side;
      }
      continue;
    }
    const bool p0 = !(mask & 1), p1 = !(mask & 2), p2 = !(mask & 4);
    // The two crossings of the lone corner: towards the corner before it, then the one after,
    // from the corners' positions as the splitter computes them.
    const int l = Intersections::LoneVertex(p0, p1, p2);
    intersect.v = {verts[i0], verts[i1], verts[i2]};
    static const Vec3 kBary[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
    const Vec3 lone = intersect.PositionFromBary(kBary[l]);
    const Vec3 next = intersect.PositionFromBary(kBary[(l + 1) % 3]);
    const Vec3 previous = intersect.PositionFromBary(kBary[(l + 2) % 3]);
    special(i, static_cast<int32_t>(crossings.Add(lone, previous)));
    crossings.Add(lone, next);
  }
  if (runSide >= 0) runs.push_back({runStart, static_cast<int32_t>(end), runSide});
}

// Emits the block's runs in order: runs of whole triangles are copied into their side's arrays
// directly; the rest go through the splitter.
void MeshCutter::EmitBlock(Scratch& scratch, const SDF& sdf, int sm, TempMesh& positiveMesh, TempMesh& negativeMesh) {
  Intersections& intersect = scratch.intersect;
  const BisectionBatch& crossings = scratch.crossings;
  std::vector<int32_t>& refineStarts = scratch.refineStarts;
  const MeshData& m = *sliceableMeshData;
  const int32_t* idx = m.subMeshes[static_cast<size_t>(sm)].data();
  const std::span<const float> distances(vertexDistances_.data(), vertexDistances_.size());
  // The subdivisions of the block's long triangles near the surface, explored together.
  refineStarts.clear();
  for (const Run& run : scratch.runs)
    if (run.kind == kSplit - 1) refineStarts.push_back(run.begin);
  if (!refineStarts.empty()) intersect.PrepareBatch(m, sm, refineStarts, sdf, distances);
  int prepared = 0;
  for (const Run& run : scratch.runs) {
    if (run.kind < kSplit - 1) {
      (run.kind == 0 ? positiveMesh : negativeMesh)
          .AddOriginalTriangles(sm, idx + run.begin, static_cast<size_t>(run.end - run.begin));
    } else if (run.kind == kSplit - 1) {
      intersect.TriangleSDFIntersectPrepared(m, sm, run.begin, prepared++, sdf, distances, positiveMesh, negativeMesh);
    } else {
      const size_t job = static_cast<size_t>(run.kind - kSplit);
      intersect.SplitWithCrossings(m, sm, run.begin, distances, crossings.Result(job), crossings.Result(job + 1),
                                   positiveMesh, negativeMesh);
    }
  }
}

// ------------------------------------------------------------------------- cutting in ranges
//
// The triangles are split into consecutive ranges, each cut by its own builders; the outputs are
// then merged in range order. The single pass numbers each side's vertices in the order of first
// use; a range numbers its own the same way, so the merged numbering keeps, range by range, the
// vertices that no earlier range made (an earlier range made a source vertex when its map holds
// it, and an edge point when its table holds the same key), which is exactly the single pass's
// order. A vertex that an earlier range made takes that range's number and data, which are the
// single pass's too (it made the vertex at its first use). Points inside a triangle are never
// shared.

bool MeshCutter::CutsInRanges() const {
  return parallelFor && static_cast<size_t>(sliceableMeshData->triangleCount()) >= 2 * std::max<size_t>(trianglesPerRange, 1);
}

void MeshCutter::PlanRanges() {
  const MeshData& m = *sliceableMeshData;
  const size_t total = static_cast<size_t>(m.triangleCount());
  const size_t count = std::clamp<size_t>(total / std::max<size_t>(trianglesPerRange, 1), 1, kMaxRanges);
  while (ranges_.size() < count) ranges_.push_back(std::make_unique<Range>());
  ranges_.resize(count);
  size_t submesh = 0, at = 0;  // the next triangle: sub-mesh and index
  for (size_t r = 0; r < count; ++r) {
    Range& range = *ranges_[r];
    range.runs.clear();
    range.triangles = total * (r + 1) / count - total * r / count;
    range.scratch.intersect.maxEdgeLength = main_.intersect.maxEdgeLength;
    range.scratch.intersect.maxDepth = main_.intersect.maxDepth;
    size_t left = range.triangles;
    while (left > 0) {
      const size_t end = m.subMeshes[submesh].size() / 3 * 3;
      if (at >= end) {
        ++submesh;
        at = 0;
        continue;
      }
      const size_t take = std::min(left, (end - at) / 3);
      range.runs.push_back({static_cast<int>(submesh), at, at + 3 * take});
      at += 3 * take;
      left -= take;
    }
  }
}

void MeshCutter::MeasureRange(Range& range, bool longest) const {
  const MeshData& m = *sliceableMeshData;
  int32_t lo = INT32_MAX, hi = -1;
  float edge = 0.f;
  for (const Range::Run& run : range.runs) {
    const int32_t* idx = m.subMeshes[static_cast<size_t>(run.submesh)].data();
    // The band over the flat index list: a loop the compiler turns into vector minima and maxima.
    int32_t runLo = INT32_MAX, runHi = -1;
    for (size_t i = run.begin; i < run.end; ++i) {
      runLo = idx[i] < runLo ? idx[i] : runLo;
      runHi = idx[i] > runHi ? idx[i] : runHi;
    }
    lo = std::min(lo, runLo);
    hi = std::max(hi, runHi);
    if (longest)
      for (size_t i = run.begin; i < run.end; i += 3) {
        const Vec3 &pa = m.vertices[idx[i]], &pb = m.vertices[idx[i + 1]], &pc = m.vertices[idx[i + 2]];
        edge = std::max({edge, SquaredEdgeLength(pa, pb), SquaredEdgeLength(pb, pc), SquaredEdgeLength(pc, pa)});
      }
  }
  range.bandBegin = hi < 0 ? 0 : lo;
  range.bandEnd = hi + 1;
  range.longest = edge;
}

void MeshCutter::CutInRanges(const SDF& sdf, std::shared_ptr<MeshData> positiveStorage,
                             std::shared_ptr<MeshData> negativeStorage, std::shared_ptr<MeshData>& positive,
                             std::shared_ptr<MeshData>& negative) {
  const MeshData& m = *sliceableMeshData;
  PlanRanges();
  const bool anyInside = EvaluateVertices(sdf, true);
  const bool mayRefine = main_.intersect.maxDepth > 0 && longestEdgeSquared_ > subdivideSquaredAbove_;
  const size_t count = ranges_.size();
  for (size_t r = 0; r < count; ++r) {
    Range& range = *ranges_[r];
    range.earlier.clear();
    for (size_t q = 0; q < r; ++q)
      if (ranges_[q]->bandBegin < range.bandEnd && range.bandBegin < ranges_[q]->bandEnd)
        range.earlier.push_back(static_cast<uint32_t>(q));
  }

  // Each range cuts its triangles; then each finds which of its vertices earlier ranges made.
  parallelFor(count, [&](size_t r) {
    Range& range = *ranges_[r];
    for (RangeSide& side : range.sides)
      side.mesh.ResetForRange(m, static_cast<size_t>(range.bandBegin), static_cast<size_t>(range.bandEnd), range.triangles);
    if (mayRefine || anyInside)
      for (const Range::Run& run : range.runs)
        SplitRun(range.scratch, sdf, run.submesh, run.begin, run.end, mayRefine, range.sides[0].mesh, range.sides[1].mesh);
  });
  parallelFor(count, [&](size_t r) {
    LinkRangeSide(r, 0);
    LinkRangeSide(r, 1);
  });

  // Where each range's vertices and triangles go in the merged sides.
  auto prepare = [&](int side, std::shared_ptr<MeshData> storage) {
    std::shared_ptr<MeshData> out = storage && storage.use_count() == 1 ? std::move(storage) : std::make_shared<MeshData>();
    size_t vertices = 0;
    std::vector<size_t> indices(m.subMeshes.size(), 0);
    for (auto& range : ranges_) {
      RangeSide& rs = range->sides[side];
      rs.vertexOffset = vertices;
      vertices += rs.added;
      rs.indexOffsets.resize(m.subMeshes.size());
      for (size_t s = 0; s < m.subMeshes.size(); ++s) {
        rs.indexOffsets[s] = indices[s];
        indices[s] += rs.mesh.submeshes[s].count;
      }
    }
    out->vertices.resize(vertices);
    out->normals.resize(vertices);
    out->uv.resize(vertices);
    out->subMeshes.resize(m.subMeshes.size());
    for (size_t s = 0; s < m.subMeshes.size(); ++s) out->subMeshes[s].resize(indices[s]);
    out->hasTangents = m.hasTangents;
    // The rare attributes: every vertex is written by the merge where the source has them.
    if (m.uv1.size() == m.vertices.size()) out->uv1.assign(vertices, engine::Vec2(0.f));
    else out->uv1.clear();
    if (m.colors.size() == m.vertices.size()) out->colors.assign(vertices, engine::Vec4(1.f));
    else out->colors.clear();
    return out;
  };
  positive = prepare(0, std::move(positiveStorage));
  negative = prepare(1, std::move(negativeStorage));
  parallelFor(count, [&](size_t r) {
    MergeRangeSide(r, 0, *positive);
    MergeRangeSide(r, 1, *negative);
    // Later ranges read only the links of this one (for their aliases), never its builders.
    if (!keepRangeStorage)
      for (RangeSide& side : ranges_[r]->sides) side.mesh = TempMesh();
  });
}

void MeshCutter::LinkRangeSide(size_t r, int side) {
  Range& range = *ranges_[r];
  RangeSide& rs = range.sides[side];
  TempMesh& mesh = rs.mesh;
  const size_t n = static_cast<size_t>(mesh.vertexCount_);
  rs.link.assign(n, 0);
  rs.aliases.clear();
  auto alias = [&](size_t l, uint32_t q, int32_t vertex) {
    rs.link[l] = -1 - static_cast<int32_t>(rs.aliases.size());
    rs.aliases.push_back({q, vertex});
  };
  // Only source vertices in both bands can have been made by both ranges; the earliest range
  // that made one is its maker.
  for (uint32_t q : range.earlier) {
    const Range& other = *ranges_[q];
    const TempMesh& before = other.sides[side].mesh;
    if (before.vertexCount_ == 0) continue;
    const int32_t lo = std::max(range.bandBegin, other.bandBegin), hi = std::min(range.bandEnd, other.bandEnd);
    for (int32_t s = lo; s < hi; ++s) {
      const int32_t l = mesh.vMapping[static_cast<size_t>(s - mesh.mapBase_)];
      if (l < 0 || rs.link[static_cast<size_t>(l)] < 0) continue;
      if (const int32_t found = before.vMapping[static_cast<size_t>(s - before.mapBase_)]; found >= 0)
        alias(static_cast<size_t>(l), q, found);
    }
  }
  if (mesh.splitCount_ > 0 && !range.earlier.empty())
    for (const TempMesh::SplitSlot& slot : mesh.splitVertices) {
      if (slot.index < 0) continue;
      for (uint32_t q : range.earlier) {
        Range& other = *ranges_[q];
        if (slot.key.lo < other.bandBegin || slot.key.hi >= other.bandEnd) continue;
        if (other.sides[side].mesh.splitCount_ == 0) continue;
        if (const int32_t* found = other.sides[side].mesh.FindSplitVertex(slot.key)) {
          alias(static_cast<size_t>(slot.index), q, *found);
          break;
        }
      }
    }
  int32_t rank = 0;
  for (int32_t& link : rs.link)
    if (link >= 0) link = rank++;
  rs.added = static_cast<size_t>(rank);
}

void MeshCutter::MergeRangeSide(size_t r, int side, MeshData& out) {
  RangeSide& rs = ranges_[r]->sides[side];
  const TempMesh& mesh = rs.mesh;
  const size_t n = static_cast<size_t>(mesh.vertexCount_);
  rs.remap.resize(n);
  // The vertices this range adds are consecutive in the merged side: copied in runs between the
  // aliases (vertices an earlier range made, which take that range's number).
  for (size_t l = 0; l < n;) {
    if (const int32_t link = rs.link[l]; link < 0) {
      const RangeSide::Alias& a = rs.aliases[static_cast<size_t>(-1 - link)];
      const RangeSide& owner = ranges_[a.range]->sides[side];
      rs.remap[l] = static_cast<int32_t>(owner.vertexOffset + static_cast<size_t>(owner.link[static_cast<size_t>(a.vertex)]));
      ++l;
      continue;
    }
    size_t end = l + 1;
    while (end < n && rs.link[end] >= 0) ++end;
    const size_t at = rs.vertexOffset + static_cast<size_t>(rs.link[l]);
    for (size_t k = l; k < end; ++k) rs.remap[k] = static_cast<int32_t>(at + (k - l));
    std::copy(mesh.vertices.begin() + static_cast<std::ptrdiff_t>(l), mesh.vertices.begin() + static_cast<std::ptrdiff_t>(end),
              out.vertices.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(mesh.normals.begin() + static_cast<std::ptrdiff_t>(l), mesh.normals.begin() + static_cast<std::ptrdiff_t>(end),
              out.normals.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(mesh.uvs.begin() + static_cast<std::ptrdiff_t>(l), mesh.uvs.begin() + static_cast<std::ptrdiff_t>(end),
              out.uv.begin() + static_cast<std::ptrdiff_t>(at));
    l = end;
  }
  // The rare attributes as TempMesh::FillRareAttributes makes them, for the vertices this range adds.
  const MeshData& src = *sliceableMeshData;
  auto fill = [&](const auto& from, auto& to) {
    if (from.size() != src.vertices.size()) return;
    for (size_t v = 0; v < mesh.vMapping.size(); ++v)
      if (const int32_t l = mesh.vMapping[v]; l >= 0 && rs.link[static_cast<size_t>(l)] >= 0)
        to[static_cast<size_t>(rs.remap[static_cast<size_t>(l)])] = from[v + static_cast<size_t>(mesh.mapBase_)];
    for (const TempMesh::BlendedVertex& b : mesh.blended_)
      if (rs.link[static_cast<size_t>(b.index)] >= 0)
        to[static_cast<size_t>(rs.remap[static_cast<size_t>(b.index)])] =
            b.weights.x * from[static_cast<size_t>(b.a)] + b.weights.y * from[static_cast<size_t>(b.b)] +
            b.weights.z * from[static_cast<size_t>(b.c)];
  };
  fill(src.uv1, out.uv1);
  fill(src.colors, out.colors);
  // Without aliases every index moves by the range's offset; otherwise through the remap.
  const bool shifted = rs.aliases.empty();
  const int32_t offset = static_cast<int32_t>(rs.vertexOffset);
  for (size_t s = 0; s < mesh.submeshes.size(); ++s) {
    const TempMesh::Indices& in = mesh.submeshes[s];
    int32_t* dst = out.subMeshes[s].data() + rs.indexOffsets[s];
    const int32_t* from = in.data.data();
    if (shifted)
      for (size_t k = 0; k < in.count; ++k) dst[k] = from[k] + offset;
    else
      for (size_t k = 0; k < in.count; ++k) dst[k] = rs.remap[static_cast<size_t>(from[k])];
  }
}

}  // namespace gildrave
