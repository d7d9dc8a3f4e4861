#include "slicing/intersections.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace gildrave {

namespace {

using engine::Vec3;

bool BitEqual(const Vec3& a, const Vec3& b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
         std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

}  // namespace

void Intersections::Begin(const MeshData& mesh, int submeshIndex, int startIdx,
                          std::span<const float> meshDistances) {
  const int32_t* idx = mesh.subMeshes[submeshIndex].data() + startIdx;
  baryVertices.resize(3);
  distances.resize(3);
  for (int k = 0; k < 3; ++k) {
    t[k] = idx[k];
    v[k] = mesh.vertices[static_cast<size_t>(idx[k])];
    distances[k] = meshDistances[static_cast<size_t>(idx[k])];
  }
  positiveTriangles.clear();
  negativeTriangles.clear();
}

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

void Intersections::Emit(int submeshIndex, int startIdx, TempMesh& posMesh, TempMesh& negMesh) {
  posMesh.AddSplitTriangles(submeshIndex, startIdx, positiveTriangles, baryVertices);
  negMesh.AddSplitTriangles(submeshIndex, startIdx, negativeTriangles, baryVertices);
  sdf = nullptr;
}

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
  const IndexTriple children[4] = {{a, mab, mca}, {mab, b, mbc}, {c, mca, mbc}, {mca, mab, mbc}};
  Split results[4];
  for (int i = 0; i < 4; ++i) results[i] = QuadSplitTriangle(children[i], depth + 1, longestEdgeLength * 0.5f);

  if (results[0] != Split::Split && results[0] == results[1] && results[0] == results[2] &&
      results[0] == results[3])
    return results[0];
  for (int i = 0; i < 4; ++i) {
    if (results[i] == Split::WholePositive) positiveTriangles.push_back(children[i]);
    else if (results[i] == Split::WholeNegative) negativeTriangles.push_back(children[i]);
  }
  return Split::Split;
}

bool Intersections::SDFMayIntersect(const IndexTriple& tri, float longestEdgeLength) const {
  return std::fabs(distances[tri[0]]) <= longestEdgeLength;
}

Intersections::Split Intersections::SDFSplitTriangle(const IndexTriple& tri) {
  const bool sa = SDFTestPositive(tri[0]), sb = SDFTestPositive(tri[1]), sc = SDFTestPositive(tri[2]);
  if (sa == sb && sb == sc) return sa ? Split::WholePositive : Split::WholeNegative;
  const int l = LoneVertex(sa, sb, sc);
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

int Intersections::EdgeSDFIntersectBary(int first, int second) {
  const Vec3 b1 = baryVertices[first], b2 = baryVertices[second];
  const float s = std::clamp(EdgeSDFIntersect(PositionFromBary(b1), PositionFromBary(b2)), 0.f, 1.f);
  return AddBaryVertex(b1 + (b2 - b1) * s);
}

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

int Intersections::AddBaryVertex(const Vec3& bary) {
  for (size_t i = 0; i < baryVertices.size(); ++i)
    if (BitEqual(baryVertices[i], bary)) return static_cast<int>(i);
  baryVertices.push_back(bary);
  distances.push_back(sdf ? (*sdf)(PositionFromBary(bary)) : 0.f);
  return static_cast<int>(baryVertices.size() - 1);
}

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
