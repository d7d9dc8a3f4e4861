/*
 * Cuts mesh triangles along the surface where a signed distance function is zero and hands the
 * pieces to a positive and a negative mesh. Work on a triangle happens in its barycentric
 * coordinates: Begin loads its corners, a recursion halves its edges near the surface, leaves that
 * are crossed are split, and Emit passes on the two lists. TriangleSDFIntersect measures distances
 * as it goes. For many triangles, PrepareBatch first runs the same subdivision level by level with
 * grouped evaluations, and TriangleSDFIntersectPrepared then repeats the recursion from the stored
 * results. SplitWithCrossings takes crossings that are already known and skips subdivision.
 */
#include "slicing/intersections.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace gildrave {

namespace {

using engine::Vec3;

// Compares bits rather than values, so that equality agrees with the hashes below: 0 and -0 are
// equal as numbers but hash differently.
bool BitEqual(const Vec3& a, const Vec3& b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
         std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

}  // namespace

// startIdx is the position of the triangle's first index in the submesh's index list, not a
// triangle number.
void Intersections::Begin(const MeshData& mesh, int submeshIndex, int startIdx,
                          std::span<const float> meshDistances) {
  const int32_t* idx = mesh.subMeshes[submeshIndex].data() + startIdx;
  // Drops the vertices added for the previous triangle and keeps the first three, the corners.
  // Their coordinates are not written here, so they must already be in place.
  baryVertices.resize(3);
  distances.resize(3);
  for (int k = 0; k < 3; ++k) {
    t[k] = idx[k];
    v[k] = mesh.vertices[static_cast<size_t>(idx[k])];
    distances[k] = meshDistances[static_cast<size_t>(idx[k])];
  }
  positiveTriangles.clear();
  negativeTriangles.clear();
  // Without a prepared triangle, distances and crossings come straight from the SDF. The prepared
  // path sets its number after Begin for this reason.
  prepared_ = -1;
  pending_.clear();
}

// Returns true when the triangle was split. Otherwise it goes whole to one mesh, as the original
// triangle without new vertices, and the result is false.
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

// Both sides refer to the same vertex list, so the two meshes get identical points along the cut.
// The SDF belongs to the caller, and its pointer is dropped once the triangle is done.
void Intersections::Emit(int submeshIndex, int startIdx, TempMesh& posMesh, TempMesh& negMesh) {
  posMesh.AddSplitTriangles(submeshIndex, startIdx, positiveTriangles, baryVertices);
  negMesh.AddSplitTriangles(submeshIndex, startIdx, negativeTriangles, baryVertices);
  sdf = nullptr;
}

// A whole result adds nothing to the lists: the caller must place the triangle. A Split result
// means its parts are already in them.
Intersections::Split Intersections::QuadSplitTriangle(const IndexTriple& tri, int depth,
                                                      float longestEdgeLength) {
  // The edge length is passed down and halved, not measured again, because midpoint subdivision
  // gives triangles of half the size. With a limit of 0.1, an edge of 0.35 goes to 0.175 and
  // 0.0875 and stops after two levels, if maxDepth allows them.
  if (!(depth < maxDepth && longestEdgeLength > maxEdgeLength && SDFMayIntersect(tri, longestEdgeLength)))
    return SDFSplitTriangle(tri);

  const int a = tri[0], b = tri[1], c = tri[2];
  // Copies: adding a vertex may move the list.
  const Vec3 ba = baryVertices[a], bb = baryVertices[b], bc = baryVertices[c];
  const int mab = AddBaryVertex((ba + bb) * 0.5f);
  const int mbc = AddBaryVertex((bb + bc) * 0.5f);
  const int mca = AddBaryVertex((bc + ba) * 0.5f);
  // The children keep the parent's winding. Their first vertex matters too, since SDFMayIntersect
  // tests just that one; PrepareBatch must list the children in the same way.
  const IndexTriple children[4] = {{a, mab, mca}, {mab, b, mbc}, {c, mca, mbc}, {mca, mab, mbc}};
  Split results[4];
  for (int i = 0; i < 4; ++i) results[i] = QuadSplitTriangle(children[i], depth + 1, longestEdgeLength * 0.5f);

  // Four whole children on one side merge back into the parent, so subdivision that met no surface
  // leaves no extra triangles behind.
  if (results[0] != Split::Split && results[0] == results[1] && results[0] == results[2] &&
      results[0] == results[3])
    return results[0];
  // Whole children have only reported their side and are stored here; split ones stored their own
  // parts during the recursion.
  for (int i = 0; i < 4; ++i) {
    if (results[i] == Split::WholePositive) positiveTriangles.push_back(children[i]);
    else if (results[i] == Split::WholeNegative) negativeTriangles.push_back(children[i]);
  }
  return Split::Split;
}

// No point of the triangle is farther from its first vertex than the longest edge. Where the SDF
// is a true distance, a value of 0.3 with an edge of 0.2 therefore rules out a crossing.
bool Intersections::SDFMayIntersect(const IndexTriple& tri, float longestEdgeLength) {
  return std::fabs(Distance(tri[0])) <= longestEdgeLength;
}

// Looks at the corner signs alone: a triangle with three equal signs counts as whole, even if the
// surface dips into it between the corners.
Intersections::Split Intersections::SDFSplitTriangle(const IndexTriple& tri) {
  const bool sa = SDFTestPositive(tri[0]), sb = SDFTestPositive(tri[1]), sc = SDFTestPositive(tri[2]);
  if (sa == sb && sb == sc) return sa ? Split::WholePositive : Split::WholeNegative;
  const int l = LoneVertex(sa, sb, sc);
  // N and P follow the lone corner in winding order. If only the second corner is positive, l is
  // 1, N is the third corner and P the first.
  const int L = tri[l], N = tri[(l + 1) % 3], P = tri[(l + 2) % 3];
  // Both searches start at the lone corner, and P comes before N. The direction is part of a
  // prepared edge's key, and the order decides the numbering of the new vertices.
  const int XP = EdgeSDFIntersectBary(L, P);
  const int XN = EdgeSDFIntersectBary(L, N);
  const bool lonePositive = (l == 0 ? sa : l == 1 ? sb : sc);
  std::vector<IndexTriple>& loneSide = lonePositive ? positiveTriangles : negativeTriangles;
  std::vector<IndexTriple>& otherSide = lonePositive ? negativeTriangles : positiveTriangles;
  // The lone corner keeps one triangle; the four-sided rest is divided along the diagonal from N
  // to XP. All three keep the winding.
  loneSide.push_back({L, XN, XP});
  otherSide.push_back({XN, N, XP});
  otherSide.push_back({XP, N, P});
  return Split::Split;
}

int Intersections::EdgeSDFIntersectBary(int first, int second) {
  const Vec3 b1 = baryVertices[first], b2 = baryVertices[second];
  // An edge that was not prepared is searched directly, so a miss costs time but still yields a
  // crossing.
  int32_t prepared = prepared_ >= 0 ? FindPreparedEdge(prepared_, b1, b2) : -1;
  const float found = prepared >= 0 ? bisections_.Result(static_cast<size_t>(preparedEdges_[prepared].job))
                                    : EdgeSDFIntersect(PositionFromBary(b1), PositionFromBary(b2));
  const float s = std::clamp(found, 0.f, 1.f);
  // Positions are linear in barycentric coordinates, so the fraction found along the edge in space
  // applies here unchanged.
  return AddBaryVertex(b1 + (b2 - b1) * s);
}

// Bisects for the fraction from first to second where the sign changes; the ends must have
// different signs. The result starts at the non-negative end and moves only to candidates that are
// not negative. For distances running evenly from -1 to 3 it starts at 1, moves to 0.5, then
// returns 0.25, where the distance is 0. Sixteen halvings narrow it to 1/65536 of the edge.
float Intersections::EdgeSDFIntersect(const Vec3& first, const Vec3& second) const {
  const SDF& f = *sdf;
  float step = f(first) < 0.f ? -1.f : 1.f;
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

// Returns the index of an identical vertex if there is one, so neighbouring parts share their
// midpoints and crossings. The distances list grows in step with baryVertices.
int Intersections::AddBaryVertex(const Vec3& bary) {
  for (size_t i = 0; i < baryVertices.size(); ++i)
    if (BitEqual(baryVertices[i], bary)) return static_cast<int>(i);
  baryVertices.push_back(bary);
  if (prepared_ >= 0) {
    // PrepareBatch stores corners and midpoints, not crossings. A point it does not know gets 0
    // and a pending mark, which tells that 0 from a measured distance.
    const int32_t p = FindPreparedPoint(prepared_, bary);
    distances.push_back(p >= 0 ? preparedPoints_[static_cast<size_t>(p)].distance : 0.f);
    pending_.push_back(p >= 0 ? 0 : 1);
  } else {
    distances.push_back(sdf ? (*sdf)(PositionFromBary(bary)) : 0.f);
  }
  return static_cast<int>(baryVertices.size() - 1);
}

// ---- batched subdivision ----

namespace {

inline uint64_t Mix(uint64_t h, float f) {
  h ^= std::bit_cast<uint32_t>(f);
  h *= 0x9E3779B97F4A7C15ull;
  // The multiplication carries differences upwards, while the tables take their slot from the low
  // bits; the shift brings the high bits back down.
  return h ^ (h >> 31);
}
inline uint64_t HashBary(const Vec3& b) { return Mix(Mix(Mix(0x12345, b.x), b.y), b.z); }

// Rebuilds an open-addressing table of indices for `count` entries whose hashes `hashOf` gives.
template <typename HashOf>
void Rebuild(std::vector<int32_t>& table, size_t count, HashOf hashOf) {
  // The size stays a power of two, so that masking with size - 1 wraps around, and at least twice
  // the count, so that a probe meets an empty slot. 40 entries need 82 slots and get 128.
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

namespace {

// The triangle's number is mixed in because the corners have the same barycentric coordinates in
// every triangle.
inline uint64_t HashPoint(int32_t triangle, const Vec3& bary) {
  uint64_t h = HashBary(bary) ^ (static_cast<uint64_t>(static_cast<uint32_t>(triangle)) * 0xC2B2AE3D27D4EB4Full);
  return h ^ (h >> 29);
}
inline uint64_t HashEdge(int32_t triangle, const Vec3& first, const Vec3& second) {
  return HashPoint(triangle, first) ^ (HashBary(second) * 31);
}

}  // namespace

// Probes until a match or an empty slot. The table must not be empty, which PrepareBatch ensures
// by giving it at least 64 slots.
int32_t Intersections::FindPreparedPoint(int32_t triangle, const Vec3& bary) const {
  const size_t mask = pointTable_.size() - 1;
  for (size_t slot = HashPoint(triangle, bary) & mask;; slot = (slot + 1) & mask) {
    const int32_t i = pointTable_[slot];
    if (i < 0) return -1;
    const PreparedPoint& p = preparedPoints_[static_cast<size_t>(i)];
    if (p.triangle == triangle && BitEqual(p.bary, bary)) return i;
  }
}

// Does not look for duplicates; callers check first. Growing the list can move it, so references
// to prepared points do not survive this call.
int32_t Intersections::AddPreparedPoint(int32_t triangle, const Vec3& bary, float distance) {
  preparedPoints_.push_back({triangle, bary, distance});
  const size_t count = preparedPoints_.size();
  // The same bound as in Rebuild: 64 slots hold 31 points, and the 32nd brings a rebuild to 128,
  // which also enters the new point.
  if (pointTable_.size() < count * 2 + 2) {
    Rebuild(pointTable_, count, [&](size_t i) { return HashPoint(preparedPoints_[i].triangle, preparedPoints_[i].bary); });
  } else {
    const size_t mask = pointTable_.size() - 1;
    size_t slot = HashPoint(triangle, bary) & mask;
    while (pointTable_[slot] >= 0) slot = (slot + 1) & mask;
    pointTable_[slot] = static_cast<int32_t>(count - 1);
  }
  return static_cast<int32_t>(count - 1);
}

int32_t Intersections::FindPreparedEdge(int32_t triangle, const Vec3& first, const Vec3& second) const {
  // With an empty table the mask would wrap to the largest value and the first probe would read
  // out of bounds.
  if (edgeTable_.empty()) return -1;
  const size_t mask = edgeTable_.size() - 1;
  for (size_t slot = HashEdge(triangle, first, second) & mask;; slot = (slot + 1) & mask) {
    const int32_t i = edgeTable_[slot];
    if (i < 0) return -1;
    const PreparedEdge& e = preparedEdges_[static_cast<size_t>(i)];
    if (e.triangle == triangle && BitEqual(e.first, first) && BitEqual(e.second, second)) return i;
  }
}

// Positions come from the batch's own corners, since v holds just the triangle loaded by Begin.
// The job number links the edge to its result, which exists once the bisections have run.
void Intersections::AddPreparedEdge(int32_t triangle, const Vec3& first, const Vec3& second) {
  const std::array<Vec3, 3>& c = preparedCorners_[static_cast<size_t>(triangle)];
  auto position = [&](const Vec3& b) { return (b.x * c[0] + b.y * c[1] + b.z * c[2]) / (b.x + b.y + b.z); };
  const uint32_t job = static_cast<uint32_t>(bisections_.Add(position(first), position(second)));
  preparedEdges_.push_back({triangle, first, second, job});
  const size_t count = preparedEdges_.size();
  if (edgeTable_.size() < count * 2 + 2) {
    Rebuild(edgeTable_, count, [&](size_t i) {
      return HashEdge(preparedEdges_[i].triangle, preparedEdges_[i].first, preparedEdges_[i].second);
    });
  } else {
    const size_t mask = edgeTable_.size() - 1;
    size_t slot = HashEdge(triangle, first, second) & mask;
    while (edgeTable_[slot] >= 0) slot = (slot + 1) & mask;
    edgeTable_[slot] = static_cast<int32_t>(count - 1);
  }
}

// Outputs no triangles; it fills the point and edge tables for TriangleSDFIntersectPrepared, which
// must get the same mesh, submesh, SDF and distances. Each call discards the previous batch.
void Intersections::PrepareBatch(const MeshData& mesh, int submeshIndex, std::span<const int32_t> startIndices,
                                 const SDF& sdfIn, std::span<const float> meshDistances) {
  // The tables keep the size the last batch needed, so that they are rarely rebuilt.
  preparedPoints_.clear();
  pointTable_.assign(std::max<size_t>(pointTable_.size(), 64), -1);
  preparedEdges_.clear();
  edgeTable_.assign(std::max<size_t>(edgeTable_.size(), 64), -1);
  bisections_.Clear();
  preparedCorners_.clear();
  level_.clear();
  const int32_t* tris = mesh.subMeshes[static_cast<size_t>(submeshIndex)].data();
  static const Vec3 kCorners[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
  for (size_t o = 0; o < startIndices.size(); ++o) {
    const int32_t* idx = tris + startIndices[o];
    std::array<Vec3, 3> c;
    IndexTriple root;
    for (int k = 0; k < 3; ++k) {
      c[k] = mesh.vertices[static_cast<size_t>(idx[k])];
      // A triangle is known by its position in startIndices, which is the number to pass as
      // prepared. Corner distances are taken from the mesh's list and need no evaluation.
      root[k] = AddPreparedPoint(static_cast<int32_t>(o), kCorners[k], meshDistances[static_cast<size_t>(idx[k])]);
    }
    preparedCorners_.push_back(c);
    const float longest = std::max(std::max(EdgeLength(c[0], c[1]), EdgeLength(c[1], c[2])), EdgeLength(c[2], c[0]));
    level_.push_back({static_cast<int32_t>(o), root, 0, longest});
  }

  auto point = [&](int32_t i) -> PreparedPoint& { return preparedPoints_[static_cast<size_t>(i)]; };
  auto findOrAdd = [&](int32_t triangle, const Vec3& bary) {
    int32_t i = FindPreparedPoint(triangle, bary);
    if (i >= 0) return i;
    i = AddPreparedPoint(triangle, bary, 0.f);
    // The distance stays 0 until the end of this level. That is early enough, because the nodes
    // that read it belong to the next level.
    batchIndices_.push_back(i);
    return i;
  };
  while (!level_.empty()) {
    nextLevel_.clear();
    batchIndices_.clear();
    for (const Node& node : level_) {
      const int32_t a = node.tri[0], b = node.tri[1], c = node.tri[2], t = node.triangle;
      // These are the conditions of QuadSplitTriangle and must change together with them, or the
      // recursion will ask for points and edges that were not prepared.
      if (node.depth < maxDepth && node.longest > maxEdgeLength && std::fabs(point(a).distance) <= node.longest) {
        const Vec3 ba = point(a).bary, bb = point(b).bary, bc = point(c).bary;
        const int32_t mab = findOrAdd(t, (ba + bb) * 0.5f);
        const int32_t mbc = findOrAdd(t, (bb + bc) * 0.5f);
        const int32_t mca = findOrAdd(t, (bc + ba) * 0.5f);
        const float half = node.longest * 0.5f;
        nextLevel_.push_back({t, {a, mab, mca}, node.depth + 1, half});
        nextLevel_.push_back({t, {mab, b, mbc}, node.depth + 1, half});
        nextLevel_.push_back({t, {c, mca, mbc}, node.depth + 1, half});
        nextLevel_.push_back({t, {mca, mab, mbc}, node.depth + 1, half});
        continue;
      }
      // A leaf: when it is crossed, queue its two searches as SDFSplitTriangle will make them.
      const bool sa = point(a).distance >= 0.f, sb = point(b).distance >= 0.f, sc = point(c).distance >= 0.f;
      if (sa == sb && sb == sc) continue;
      const int l = LoneVertex(sa, sb, sc);
      const int32_t L = node.tri[l], N = node.tri[(l + 1) % 3], P = node.tri[(l + 2) % 3];
      // Two leaves can share an edge, so it is queued once per direction.
      for (int32_t other : {P, N})
        if (FindPreparedEdge(t, point(L).bary, point(other).bary) < 0) AddPreparedEdge(t, point(L).bary, point(other).bary);
    }
    if (!batchIndices_.empty()) {
      batchPoints_.resize(batchIndices_.size());
      batchDistances_.resize(batchIndices_.size());
      for (size_t k = 0; k < batchIndices_.size(); ++k) {
        const PreparedPoint& p = point(batchIndices_[k]);
        const std::array<Vec3, 3>& c = preparedCorners_[static_cast<size_t>(p.triangle)];
        const Vec3& b = p.bary;
        batchPoints_[k] = (b.x * c[0] + b.y * c[1] + b.z * c[2]) / (b.x + b.y + b.z);
      }
      // One call measures the new points of all triangles at this level; the distances are written
      // back before the next level tests them.
      sdfIn.Evaluate(batchPoints_, batchDistances_);
      for (size_t k = 0; k < batchIndices_.size(); ++k) point(batchIndices_[k]).distance = batchDistances_[k];
    }
    std::swap(level_, nextLevel_);
  }
  bisections_.Run(sdfIn);
}

bool Intersections::TriangleSDFIntersectPrepared(const MeshData& originalMeshData, int submeshIndex, int startIdx,
                                                 int prepared, const SDF& sdfIn, std::span<const float> meshDistances,
                                                 TempMesh& posMesh, TempMesh& negMesh) {
  sdf = &sdfIn;
  Begin(originalMeshData, submeshIndex, startIdx, meshDistances);
  const float longestEdgeLength =
      std::max(std::max(EdgeLength(v[0], v[1]), EdgeLength(v[1], v[2])), EdgeLength(v[2], v[0]));
  // Must come after Begin, which resets it. The corners already have their distances from the
  // mesh, so none of the three is pending.
  prepared_ = prepared;
  pending_.assign(3, 0);
  Split r = QuadSplitTriangle({0, 1, 2}, 0, longestEdgeLength);
  prepared_ = -1;
  if (r != Split::Split) {
    (r == Split::WholePositive ? posMesh : negMesh).AddOriginalTriangle(submeshIndex, startIdx);
    sdf = nullptr;
    return false;
  }
  Emit(submeshIndex, startIdx, posMesh, negMesh);
  return true;
}

// Runs the search of EdgeSDFIntersect for many edges at once, with one SDF call per halving. Any
// change to the steps or the tolerance belongs in both, so that prepared and direct crossings
// agree.
void BisectionBatch::Run(const SDF& sdf) {
  const size_t count = jobs_.size();
  if (count == 0) return;
  for (auto* v : {&firstX_, &firstY_, &firstZ_, &edgeX_, &edgeY_, &edgeZ_, &result_, &step_, &pointX_, &pointY_, &pointZ_,
                  &distances_})
    v->resize(count);
  for (size_t j = 0; j < count; ++j) {
    const Job& job = jobs_[j];
    firstX_[j] = job.first.x;
    firstY_[j] = job.first.y;
    firstZ_[j] = job.first.z;
    // (second - first) as EdgeSDFIntersect computes it for every step.
    edgeX_[j] = job.second.x - job.first.x;
    edgeY_[j] = job.second.y - job.first.y;
    edgeZ_[j] = job.second.z - job.first.z;
  }
  sdf.Evaluate(firstX_.data(), firstY_.data(), firstZ_.data(), distances_.data(), count);
  active_.resize(count);
  for (size_t j = 0; j < count; ++j) {
    step_[j] = distances_[j] < 0.f ? -1.f : 1.f;
    result_[j] = step_[j] == -1.f ? 1.f : 0.f;
    active_[j] = static_cast<uint32_t>(j);
  }
  float* result = result_.data();
  float* step = step_.data();
  size_t activeCount = count;
  for (int iteration = 0; iteration < 16 && activeCount > 0; ++iteration) {
    for (size_t k = 0; k < activeCount; ++k) {
      const uint32_t j = active_[k];
      step[j] *= 0.5f;
      const float candidate = std::clamp(result[j] + step[j], 0.f, 1.f);
      // Points are packed by k, the place among the active searches, while edges and results stay
      // at their job number j.
      pointX_[k] = firstX_[j] + edgeX_[j] * candidate;
      pointY_[k] = firstY_[j] + edgeY_[j] * candidate;
      pointZ_[k] = firstZ_[j] + edgeZ_[j] * candidate;
    }
    sdf.Evaluate(pointX_.data(), pointY_.data(), pointZ_.data(), distances_.data(), activeCount);
    size_t kept = 0;
    for (size_t k = 0; k < activeCount; ++k) {
      const uint32_t j = active_[k];
      const float d = distances_[k];
      if (d >= 0.f) {
        result[j] = result[j] + step[j];
        if (static_cast<double>(d) < 1e-5) continue;  // on the surface: done
      }
      // Compacts in place: kept never passes k, so no unread entry is overwritten. If jobs 1 and 3
      // of five finish, 0, 2 and 4 remain, and the finished results are not touched again.
      active_[kept++] = j;
    }
    activeCount = kept;
  }
  for (size_t j = 0; j < count; ++j) jobs_[j].result = result[j];
}

// The triangle must be crossed, as this is not checked. Each crossing is a fraction from the lone
// corner towards the previous or next corner: 0.25 from (1, 0, 0) towards (0, 0, 1) gives (0.75,
// 0, 0.25).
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
  // Copied because adding a vertex can move the list.
  const Vec3 bl = baryVertices[L], bn = baryVertices[N], bp = baryVertices[P];
  // P before N, as in SDFSplitTriangle, so that both ways number the new vertices alike.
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
