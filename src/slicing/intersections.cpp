/*
 * Splits one mesh triangle at a time along the zero surface of a signed distance field, giving the
 * parts to a positive and a negative mesh. Begin loads the corners, the split collects index
 * triples over one list of barycentric vertices, and Emit hands them on; a triangle found to lie
 * on one side is passed on whole. The batched route first walks the same subdivision level by
 * level to evaluate distances and edge searches in groups, then runs the recursion, which looks
 * the answers up. The working state belongs to one triangle, so an instance cannot serve two at
 * once.
 */
#include "slicing/intersections.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace gildrave {

namespace {

using engine::Vec3;

// Compares bit patterns, not values: 0 and -0 differ, and a NaN matches an identical NaN. HashBary
// hashes the same bits, so keys that are equal here also share a hash.
bool BitEqual(const Vec3& a, const Vec3& b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
         std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

}  // namespace

// startIdx counts indices, not triangles: a submesh's second triangle starts at 3. meshDistances
// is indexed like mesh.vertices.
void Intersections::Begin(const MeshData& mesh, int submeshIndex, int startIdx,
                          std::span<const float> meshDistances) {
  const int32_t* idx = mesh.subMeshes[submeshIndex].data() + startIdx;
  // Drops what the previous triangle added and keeps the first three entries. They are not
  // rewritten here, so they must already hold the corners' barycentric coordinates. distances runs
  // parallel to this list.
  baryVertices.resize(3);
  distances.resize(3);
  for (int k = 0; k < 3; ++k) {
    t[k] = idx[k];
    v[k] = mesh.vertices[static_cast<size_t>(idx[k])];
    distances[k] = meshDistances[static_cast<size_t>(idx[k])];
  }
  positiveTriangles.clear();
  negativeTriangles.clear();
  // The prepared tables still describe an earlier triangle, so lookups stay off until Prepare has
  // refilled them.
  prepared_ = false;
  pending_.clear();
}

// Returns true when the triangle was cut and its parts went to both meshes, false when it went
// whole to one of them. The field is borrowed for the duration of the call.
bool Intersections::TriangleSDFIntersect(const MeshData& originalMeshData, int submeshIndex, int startIdx,
                                         const SDF& sdfIn, std::span<const float> meshDistances,
                                         TempMesh& posMesh, TempMesh& negMesh) {
  sdf = &sdfIn;
  Begin(originalMeshData, submeshIndex, startIdx, meshDistances);
  const float longestEdgeLength =
      std::max(std::max(EdgeLength(v[0], v[1]), EdgeLength(v[1], v[2])), EdgeLength(v[2], v[0]));
  Split r = QuadSplitTriangle({0, 1, 2}, 0, longestEdgeLength);
  if (r != Split::Split) {
    (r == Split::WholePositive ? posMesh : negMesh).AddOriginalTriangle(submeshIndex, startIdx);
    sdf = nullptr;
    return false;
  }
  Emit(submeshIndex, startIdx, posMesh, negMesh);
  return true;
}

// Both lists index the same baryVertices, so this has to run before the next Begin shrinks that
// list.
void Intersections::Emit(int submeshIndex, int startIdx, TempMesh& posMesh, TempMesh& negMesh) {
  posMesh.AddSplitTriangles(submeshIndex, startIdx, positiveTriangles, baryVertices);
  negMesh.AddSplitTriangles(submeshIndex, startIdx, negativeTriangles, baryVertices);
  sdf = nullptr;
}

// Divides the triangle into four until it is small enough, too deep or too far from the surface,
// then classifies the leaf by its corners. With edges of 0.32 and a limit of 0.1 the lengths go
// 0.32, 0.16, 0.08, so leaves lie at depth 2, at most 16 of them.
Intersections::Split Intersections::QuadSplitTriangle(const IndexTriple& tri, int depth,
                                                      float longestEdgeLength) {
  if (!(depth < maxDepth && longestEdgeLength > maxEdgeLength && SDFMayIntersect(tri, longestEdgeLength)))
    return SDFSplitTriangle(tri);

  const int a = tri[0], b = tri[1], c = tri[2];
  // Copies: adding a vertex may move the list.
  const Vec3 ba = baryVertices[a], bb = baryVertices[b], bc = baryVertices[c];
  const int mab = AddBaryVertex((ba + bb) * 0.5f);
  const int mbc = AddBaryVertex((bb + bc) * 0.5f);
  const int mca = AddBaryVertex((bc + ba) * 0.5f);
  // All four children keep the parent's winding. Their first corner matters too: SDFMayIntersect
  // measures from that one alone.
  const IndexTriple children[4] = {{a, mab, mca}, {mab, b, mbc}, {c, mca, mbc}, {mca, mab, mbc}};
  Split results[4];
  // Midpoint children have edges exactly half as long, so the longest edge need not be measured
  // again.
  for (int i = 0; i < 4; ++i) results[i] = QuadSplitTriangle(children[i], depth + 1, longestEdgeLength * 0.5f);

  // Four children on the same side fold back into their parent, so a triangle that was divided but
  // not crossed is not left in pieces. Nothing has been pushed for them yet.
  if (results[0] != Split::Split && results[0] == results[1] && results[0] == results[2] &&
      results[0] == results[3])
    return results[0];
  // Children that returned Split have already pushed their own parts; only the whole ones are
  // still to be recorded.
  for (int i = 0; i < 4; ++i) {
    if (results[i] == Split::WholePositive) positiveTriangles.push_back(children[i]);
    else if (results[i] == Split::WholeNegative) negativeTriangles.push_back(children[i]);
  }
  return Split::Split;
}

// No point of a triangle is farther from a corner than the longest edge, so a larger distance at
// one corner rules out a crossing. This holds as long as the field does not overstate distances.
bool Intersections::SDFMayIntersect(const IndexTriple& tri, float longestEdgeLength) {
  return std::fabs(Distance(tri[0])) <= longestEdgeLength;
}

Intersections::Split Intersections::SDFSplitTriangle(const IndexTriple& tri) {
  const bool sa = SDFTestPositive(tri[0]), sb = SDFTestPositive(tri[1]), sc = SDFTestPositive(tri[2]);
  // Only the corners decide: a surface that dips into the leaf without separating them leaves it
  // whole.
  if (sa == sb && sb == sc) return sa ? Split::WholePositive : Split::WholeNegative;
  const int l = LoneVertex(sa, sb, sc);
  // N and P follow the lone corner in winding order, which lets the three triangles below keep the
  // orientation of the original.
  const int L = tri[l], N = tri[(l + 1) % 3], P = tri[(l + 2) % 3];
  const int XP = EdgeSDFIntersectBary(L, P);
  const int XN = EdgeSDFIntersectBary(L, N);
  const bool lonePositive = (l == 0 ? sa : l == 1 ? sb : sc);
  std::vector<IndexTriple>& loneSide = lonePositive ? positiveTriangles : negativeTriangles;
  std::vector<IndexTriple>& otherSide = lonePositive ? negativeTriangles : positiveTriangles;
  loneSide.push_back({L, XN, XP});
  otherSide.push_back({XN, N, XP});
  otherSide.push_back({XP, N, P});
  return Split::Split;
}

// Uses the prepared search for this edge if there is one and otherwise searches now. The direction
// is part of the key: first is the lone corner, as in Prepare.
int Intersections::EdgeSDFIntersectBary(int first, int second) {
  const Vec3 b1 = baryVertices[first], b2 = baryVertices[second];
  int32_t prepared = prepared_ ? FindPreparedEdge(b1, b2) : -1;
  const float found = prepared >= 0 ? bisections_.Result(static_cast<size_t>(preparedEdges_[prepared].job))
                                    : EdgeSDFIntersect(PositionFromBary(b1), PositionFromBary(b2));
  const float s = std::clamp(found, 0.f, 1.f);
  return AddBaryVertex(b1 + (b2 - b1) * s);
}

// Bisects for the crossing as a fraction of the way from first to second; the ends must lie on
// different sides. With first positive and the surface at 0.3, the candidates are 0.5, 0.25,
// 0.375, 0.3125 and so on, and result moves to 0.25 but not to the others named.
float Intersections::EdgeSDFIntersect(const Vec3& first, const Vec3& second) const {
  const SDF& f = *sdf;
  float step = f(first) < 0.f ? -1.f : 1.f;
  // result starts at the non-negative end and moves only to candidates that are not negative, so
  // the returned point stays on the positive side. Sixteen halvings narrow it to 1/65536 of the
  // edge.
  float result = step == -1.f ? 1.f : 0.f;
  for (int i = 0; i < 16; ++i) {
    step *= 0.5f;
    const float candidate = result + step;
    const float d = f(first + (second - first) * std::clamp(candidate, 0.f, 1.f));
    if (d >= 0.f) {
      if (static_cast<double>(d) < 1e-5) return candidate;
      result = candidate;
    }
  }
  return result;
}

// Reuses a vertex with identical bits, so neighbouring leaves share their midpoints and crossings.
// Indices stay valid as the list grows, references do not.
int Intersections::AddBaryVertex(const Vec3& bary) {
  for (size_t i = 0; i < baryVertices.size(); ++i)
    if (BitEqual(baryVertices[i], bary)) return static_cast<int>(i);
  baryVertices.push_back(bary);
  if (prepared_) {
    const int32_t p = FindPreparedPoint(bary);
    distances.push_back(p >= 0 ? preparedPoints_[static_cast<size_t>(p)].distance : 0.f);
    // A point the walk did not prepare, such as a crossing, gets a placeholder distance of 0 and
    // is marked in pending_.
    pending_.push_back(p >= 0 ? 0 : 1);
  } else {
    distances.push_back(sdf ? (*sdf)(PositionFromBary(bary)) : 0.f);
  }
  return static_cast<int>(baryVertices.size() - 1);
}

// ---- batched subdivision ----

namespace {

uint64_t Mix(uint64_t h, float f) {
  h ^= std::bit_cast<uint32_t>(f);
  h *= 0x9E3779B97F4A7C15ull;
  // Slots are taken from the low bits, so the high bits are folded down into them.
  return h ^ (h >> 31);
}
uint64_t HashBary(const Vec3& b) { return Mix(Mix(Mix(0x12345, b.x), b.y), b.z); }

// Rebuilds an open-addressing table of indices for `count` entries whose hashes `hashOf` gives.
template <typename HashOf>
void Rebuild(std::vector<int32_t>& table, size_t count, HashOf hashOf) {
  // The size stays a power of two, so masking can replace a modulo, and at least half the slots
  // stay free, so a probe reaches an empty one. 32 entries need 66 slots and get 128.
  size_t size = 64;
  while (size < count * 2 + 2) size *= 2;
  table.assign(size, -1);
  for (size_t i = 0; i < count; ++i) {
    size_t slot = hashOf(i) & (size - 1);
    while (table[slot] >= 0) slot = (slot + 1) & (size - 1);
    table[slot] = static_cast<int32_t>(i);
  }
}

}  // namespace

// Needs a table that is not empty, which Prepare ensures before the first lookup.
int32_t Intersections::FindPreparedPoint(const Vec3& bary) const {
  const size_t mask = pointTable_.size() - 1;
  for (size_t slot = HashBary(bary) & mask;; slot = (slot + 1) & mask) {
    const int32_t i = pointTable_[slot];
    if (i < 0) return -1;
    if (BitEqual(preparedPoints_[static_cast<size_t>(i)].bary, bary)) return i;
  }
}

// Does not look for duplicates; callers check first. The entry is pushed before the table is
// rebuilt so that the rebuild includes it.
int32_t Intersections::AddPreparedPoint(const Vec3& bary, float distance) {
  preparedPoints_.push_back({bary, distance});
  const size_t count = preparedPoints_.size();
  if (pointTable_.size() < count * 2 + 2) {
    Rebuild(pointTable_, count, [&](size_t i) { return HashBary(preparedPoints_[i].bary); });
  } else {
    const size_t mask = pointTable_.size() - 1;
    size_t slot = HashBary(bary) & mask;
    while (pointTable_[slot] >= 0) slot = (slot + 1) & mask;
    pointTable_[slot] = static_cast<int32_t>(count - 1);
  }
  return static_cast<int32_t>(count - 1);
}

int32_t Intersections::FindPreparedEdge(const Vec3& first, const Vec3& second) const {
  // The table stays empty until the first crossed leaf, and the mask below would then be
  // meaningless.
  if (edgeTable_.empty()) return -1;
  const size_t mask = edgeTable_.size() - 1;
  // The factor makes the hash depend on direction, as the comparison does: an edge and its reverse
  // are separate entries.
  for (size_t slot = (HashBary(first) ^ (HashBary(second) * 31)) & mask;; slot = (slot + 1) & mask) {
    const int32_t i = edgeTable_[slot];
    if (i < 0) return -1;
    const PreparedEdge& e = preparedEdges_[static_cast<size_t>(i)];
    if (BitEqual(e.first, first) && BitEqual(e.second, second)) return i;
  }
}

// Walks the subdivision breadth first without emitting anything. Its tests and midpoint formulas
// must match QuadSplitTriangle and SDFSplitTriangle bit for bit; where they differ, the recursion
// misses the tables and loses the benefit of the batch.
void Intersections::Prepare() {
  preparedPoints_.clear();
  pointTable_.assign(64, -1);
  preparedEdges_.clear();
  edgeTable_.clear();
  bisections_.Clear();
  // The corners take indices 0, 1 and 2, which the root node below relies on.
  for (int k = 0; k < 3; ++k) AddPreparedPoint(baryVertices[static_cast<size_t>(k)], distances[static_cast<size_t>(k)]);

  auto point = [&](int32_t i) -> PreparedPoint& { return preparedPoints_[static_cast<size_t>(i)]; };
  auto findOrAdd = [&](const Vec3& bary) {
    int32_t i = FindPreparedPoint(bary);
    if (i >= 0) return i;
    // The 0 is provisional: the batch at the end of this level replaces it before the next level,
    // the first to read it, begins.
    i = AddPreparedPoint(bary, 0.f);
    batchIndices_.push_back(i);
    return i;
  };

  const float longest = std::max(std::max(EdgeLength(v[0], v[1]), EdgeLength(v[1], v[2])), EdgeLength(v[2], v[0]));
  level_.clear();
  level_.push_back({{0, 1, 2}, 0, longest});
  while (!level_.empty()) {
    nextLevel_.clear();
    batchIndices_.clear();
    for (const Node& node : level_) {
      const int32_t a = node.tri[0], b = node.tri[1], c = node.tri[2];
      if (node.depth < maxDepth && node.longest > maxEdgeLength && std::fabs(point(a).distance) <= node.longest) {
        // Copies, because findOrAdd may move preparedPoints_.
        const Vec3 ba = point(a).bary, bb = point(b).bary, bc = point(c).bary;
        const int32_t mab = findOrAdd((ba + bb) * 0.5f);
        const int32_t mbc = findOrAdd((bb + bc) * 0.5f);
        const int32_t mca = findOrAdd((bc + ba) * 0.5f);
        const float half = node.longest * 0.5f;
        nextLevel_.push_back({{a, mab, mca}, node.depth + 1, half});
        nextLevel_.push_back({{mab, b, mbc}, node.depth + 1, half});
        nextLevel_.push_back({{c, mca, mbc}, node.depth + 1, half});
        nextLevel_.push_back({{mca, mab, mbc}, node.depth + 1, half});
        continue;
      }
      // A leaf: when it is crossed, queue its two searches as SDFSplitTriangle will make them.
      const bool sa = point(a).distance >= 0.f, sb = point(b).distance >= 0.f, sc = point(c).distance >= 0.f;
      if (sa == sb && sb == sc) continue;
      const int l = LoneVertex(sa, sb, sc);
      const int32_t L = node.tri[l], N = node.tri[(l + 1) % 3], P = node.tri[(l + 2) % 3];
      for (int32_t other : {P, N}) {
        const Vec3 first = point(L).bary, second = point(other).bary;
        // Leaves sharing an edge and its lone corner need just one search.
        if (FindPreparedEdge(first, second) >= 0) continue;
        const uint32_t job = static_cast<uint32_t>(bisections_.Add(PositionFromBary(first), PositionFromBary(second)));
        preparedEdges_.push_back({first, second, job});
        if (edgeTable_.size() < preparedEdges_.size() * 2 + 2) {
          Rebuild(edgeTable_, preparedEdges_.size(), [&](size_t i) {
            return HashBary(preparedEdges_[i].first) ^ (HashBary(preparedEdges_[i].second) * 31);
          });
        } else {
          const size_t mask = edgeTable_.size() - 1;
          size_t slot = (HashBary(first) ^ (HashBary(second) * 31)) & mask;
          while (edgeTable_[slot] >= 0) slot = (slot + 1) & mask;
          edgeTable_[slot] = static_cast<int32_t>(preparedEdges_.size() - 1);
        }
      }
    }
    if (!batchIndices_.empty()) {
      batchPoints_.resize(batchIndices_.size());
      batchDistances_.resize(batchIndices_.size());
      for (size_t k = 0; k < batchIndices_.size(); ++k) batchPoints_[k] = PositionFromBary(point(batchIndices_[k]).bary);
      sdf->Evaluate(batchPoints_, batchDistances_);
      for (size_t k = 0; k < batchIndices_.size(); ++k) point(batchIndices_[k]).distance = batchDistances_[k];
    }
    std::swap(level_, nextLevel_);
  }
  // The searches depend on no later level, so those of the whole triangle run as one batch.
  bisections_.Run(*sdf);
}

bool Intersections::TriangleSDFIntersectBatched(const MeshData& originalMeshData, int submeshIndex, int startIdx,
                                                const SDF& sdfIn, std::span<const float> meshDistances,
                                                TempMesh& posMesh, TempMesh& negMesh) {
  sdf = &sdfIn;
  Begin(originalMeshData, submeshIndex, startIdx, meshDistances);
  const float longestEdgeLength =
      std::max(std::max(EdgeLength(v[0], v[1]), EdgeLength(v[1], v[2])), EdgeLength(v[2], v[0]));
  Prepare();
  prepared_ = true;
  // The corners' distances came from the mesh, so none of the three is pending.
  pending_.assign(3, 0);
  Split r = QuadSplitTriangle({0, 1, 2}, 0, longestEdgeLength);
  prepared_ = false;
  if (r != Split::Split) {
    (r == Split::WholePositive ? posMesh : negMesh).AddOriginalTriangle(submeshIndex, startIdx);
    sdf = nullptr;
    return false;
  }
  Emit(submeshIndex, startIdx, posMesh, negMesh);
  return true;
}

// Runs the bisection of EdgeSDFIntersect on all jobs in step, one field evaluation per round. Both
// must keep the same start, step and stopping rule, or the batched cut would differ from the plain
// one.
void BisectionBatch::Run(const SDF& sdf) {
  const size_t count = jobs_.size();
  if (count == 0) return;
  points_.resize(count);
  distances_.resize(count);
  for (size_t j = 0; j < count; ++j) points_[j] = jobs_[j].first;
  sdf.Evaluate(points_, distances_);
  active_.resize(count);
  for (size_t j = 0; j < count; ++j) {
    Job& job = jobs_[j];
    job.step = distances_[j] < 0.f ? -1.f : 1.f;
    job.result = job.step == -1.f ? 1.f : 0.f;
    active_[j] = static_cast<uint32_t>(j);
  }
  size_t activeCount = count;
  for (int iteration = 0; iteration < 16 && activeCount > 0; ++iteration) {
    for (size_t k = 0; k < activeCount; ++k) {
      Job& job = jobs_[active_[k]];
      job.step *= 0.5f;
      const float candidate = job.result + job.step;
      points_[k] = job.first + (job.second - job.first) * std::clamp(candidate, 0.f, 1.f);
    }
    // points_ and distances_ are indexed by place in active_, not by job, and only the first
    // activeCount entries are current.
    sdf.Evaluate(std::span<const Vec3>(points_.data(), activeCount), std::span<float>(distances_.data(), activeCount));
    size_t kept = 0;
    for (size_t k = 0; k < activeCount; ++k) {
      const uint32_t j = active_[k];
      Job& job = jobs_[j];
      const float d = distances_[k];
      if (d >= 0.f) {
        job.result = job.result + job.step;
        if (static_cast<double>(d) < 1e-5) continue;  // on the surface: done
      }
      // Compacts in place: kept never passes k, so no unread entry is overwritten. Finished jobs
      // drop out and keep their result.
      active_[kept++] = j;
    }
    activeCount = kept;
  }
}

// Cuts without subdividing, at crossings the caller already knows. Both are fractions measured
// from the lone corner, towards the corner before it and the one after it. The corner distances
// must differ in sign. With signs -, +, + the lone corner is 0, and crossingNext 0.25 puts XN a
// quarter of the way to corner 1.
void Intersections::SplitWithCrossings(const MeshData& originalMeshData, int submeshIndex, int startIdx,
                                       std::span<const float> meshDistances, float crossingPrevious,
                                       float crossingNext, TempMesh& posMesh, TempMesh& negMesh) {
  // No SDF is held: the crossing vertices' own distances are never read for a triangle that is
  // not subdivided, so none is computed (AddBaryVertex stores 0).
  sdf = nullptr;
  Begin(originalMeshData, submeshIndex, startIdx, meshDistances);
  const bool s[3] = {SDFTestPositive(0), SDFTestPositive(1), SDFTestPositive(2)};
  const int l = LoneVertex(s[0], s[1], s[2]);
  const int L = l, N = (l + 1) % 3, P = (l + 2) % 3;
  const Vec3 bl = baryVertices[L], bn = baryVertices[N], bp = baryVertices[P];
  const int XP = AddBaryVertex(bl + (bp - bl) * std::clamp(crossingPrevious, 0.f, 1.f));
  const int XN = AddBaryVertex(bl + (bn - bl) * std::clamp(crossingNext, 0.f, 1.f));
  std::vector<IndexTriple>& loneSide = s[l] ? positiveTriangles : negativeTriangles;
  std::vector<IndexTriple>& otherSide = s[l] ? negativeTriangles : positiveTriangles;
  loneSide.push_back({L, XN, XP});
  otherSide.push_back({XN, N, XP});
  otherSide.push_back({XP, N, P});
  Emit(submeshIndex, startIdx, posMesh, negMesh);
}

}  // namespace gildrave
