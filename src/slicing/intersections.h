#pragma once
// Intersections: splits one triangle at a time by the sign of an SDF. Distance >= 0 is the
// positive side (outside the slicer, what remains of the model), below 0 the negative side (the
// new piece). Long triangles that the surface may cross are first subdivided regularly (up to
// maxDepth levels) so that the cut follows curved surfaces; every new vertex is a barycentric
// point of the source triangle, which the cut mesh builders (TempMesh) turn into real vertices.
//
// One instance per mesh cutter, reused for every triangle, used by one thread at a time; its
// lists keep their storage between triangles.
#include "platform/math/math.h"
#include "slicing/mesh_data.h"
#include "slicing/sdf.h"
#include "slicing/temp_mesh.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace gildrave {

// |a - b|² and |a - b| as the splitter computes them (every path uses these, so that they agree
// to the bit).
inline float SquaredEdgeLength(const engine::Vec3& a, const engine::Vec3& b) {
  const engine::Vec3 d = a - b;
  return (d.x * d.x + d.y * d.y) + d.z * d.z;
}
inline float EdgeLength(const engine::Vec3& a, const engine::Vec3& b) {
  return std::sqrt(SquaredEdgeLength(a, b));
}

// Edge bisections run side by side, each step one batched SDF call. Every job goes through
// exactly the steps of Intersections::EdgeSDFIntersect, so its result is the same to the bit.
class BisectionBatch {
 public:
  void Clear() { jobs_.clear(); }
  // Queues the search along first -> second; returns its index.
  size_t Add(const engine::Vec3& first, const engine::Vec3& second) {
    jobs_.push_back({first, second, 0.f});
    return jobs_.size() - 1;
  }
  void Run(const SDF& sdf);
  float Result(size_t job) const { return jobs_[job].result; }
  size_t size() const { return jobs_.size(); }

 private:
  struct Job {
    engine::Vec3 first, second;
    float result;
  };
  std::vector<Job> jobs_;
  // While running, array by array: each job's first point, its edge (second - first), result
  // and step; the points of the active jobs and their distances.
  std::vector<float> firstX_, firstY_, firstZ_, edgeX_, edgeY_, edgeZ_, result_, step_;
  std::vector<float> pointX_, pointY_, pointZ_, distances_;
  std::vector<uint32_t> active_;
};

class Intersections {
 public:
  // The outcome of a splitting step.
  enum class Split { WholePositive, WholeNegative, Split };

  // Corner positions and source indices of the current triangle.
  std::array<engine::Vec3, 3> v{};
  std::array<int32_t, 3> t{};
  // The SDF of the current triangle, in the mesh's local frame (null between triangles).
  const SDF* sdf = nullptr;
  // The current triangle's subdivision: barycentric weights of corners 0, 1, 2 (the first three
  // entries are the corners) and the signed distance of each.
  std::vector<engine::Vec3> baryVertices{{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
  std::vector<float> distances{0.f, 0.f, 0.f};
  // Output triangles as index triples into baryVertices, in the source triangle's winding.
  std::vector<IndexTriple> positiveTriangles;
  std::vector<IndexTriple> negativeTriangles;
  // Metres: only triangles whose longest edge is longer than this are subdivided.
  float maxEdgeLength = 0.1f;
  int32_t maxDepth = 5;

  // Processes the triangle at startIdx of sub-mesh submeshIndex. `meshDistances` holds the SDF
  // value of every vertex of originalMeshData. Adds the triangle, whole or split, to posMesh and
  // negMesh; returns true when it was split.
  bool TriangleSDFIntersect(const MeshData& originalMeshData, int submeshIndex, int startIdx,
                            const SDF& sdf, std::span<const float> meshDistances, TempMesh& posMesh,
                            TempMesh& negMesh);

  // The same for a triangle that is not subdivided and whose corners are not all on one side,
  // with the two crossing fractions already found by EdgeSDFIntersect (of the lone corner towards
  // the corner before it, then towards the one after it), for example in a batch over a whole
  // mesh. Produces exactly what TriangleSDFIntersect would.
  void SplitWithCrossings(const MeshData& originalMeshData, int submeshIndex, int startIdx,
                          std::span<const float> meshDistances, float crossingPrevious,
                          float crossingNext, TempMesh& posMesh, TempMesh& negMesh);

  // Exactly TriangleSDFIntersect, with the SDF calls of the subdivision batched. PrepareBatch
  // explores the subdivisions of several triangles of one sub-mesh together, level by level (each
  // level's new midpoints in one batch), then searches the edge crossings of all their leaves side
  // by side; TriangleSDFIntersectPrepared then runs the usual recursion for the triangle of that
  // batch with ordinal `prepared`, reading the prepared values.
  void PrepareBatch(const MeshData& originalMeshData, int submeshIndex, std::span<const int32_t> startIndices,
                    const SDF& sdf, std::span<const float> meshDistances);
  bool TriangleSDFIntersectPrepared(const MeshData& originalMeshData, int submeshIndex, int startIdx, int prepared,
                                    const SDF& sdf, std::span<const float> meshDistances, TempMesh& posMesh,
                                    TempMesh& negMesh);

  // The lone corner of a triangle by its corners' signs (true: positive): the one whose sign
  // differs from the other two (c when a and b agree).
  static int LoneVertex(bool a, bool b, bool c) { return a == b ? 2 : (a != c ? 0 : 1); }

  // Bisection along first -> second that keeps the positive side: the fraction of the way at
  // which the surface is crossed, on its positive side, within 1/65536 of the edge length.
  float EdgeSDFIntersect(const engine::Vec3& first, const engine::Vec3& second) const;

  engine::Vec3 PositionFromBary(const engine::Vec3& bary) const {
    return (bary.x * v[0] + bary.y * v[1] + bary.z * v[2]) / (bary.x + bary.y + bary.z);
  }

 private:
  Split QuadSplitTriangle(const IndexTriple& triangle, int depth, float longestEdgeLength);
  bool SDFMayIntersect(const IndexTriple& triangle, float longestEdgeLength);
  Split SDFSplitTriangle(const IndexTriple& triangle);
  int EdgeSDFIntersectBary(int first, int second);
  int AddBaryVertex(const engine::Vec3& bary);
  bool SDFTestPositive(int vertex) { return Distance(vertex) >= 0.f; }
  // distances[vertex], computed first if it was left pending (prepared runs leave the distances
  // of crossing vertices pending: they are read only when a later midpoint coincides).
  float Distance(int vertex) {
    if (!pending_.empty() && pending_[static_cast<size_t>(vertex)]) {
      pending_[static_cast<size_t>(vertex)] = 0;
      distances[static_cast<size_t>(vertex)] = (*sdf)(PositionFromBary(baryVertices[static_cast<size_t>(vertex)]));
    }
    return distances[static_cast<size_t>(vertex)];
  }
  int32_t FindPreparedPoint(int32_t triangle, const engine::Vec3& bary) const;
  int32_t AddPreparedPoint(int32_t triangle, const engine::Vec3& bary, float distance);
  int32_t FindPreparedEdge(int32_t triangle, const engine::Vec3& first, const engine::Vec3& second) const;
  void AddPreparedEdge(int32_t triangle, const engine::Vec3& first, const engine::Vec3& second);
  void Begin(const MeshData& mesh, int submeshIndex, int startIdx, std::span<const float> meshDistances);
  void Emit(int submeshIndex, int startIdx, TempMesh& posMesh, TempMesh& negMesh);

  // Values prepared by PrepareBatch; prepared_ is the ordinal of the current triangle in that
  // batch, -1 when the current triangle is not prepared.
  int32_t prepared_ = -1;
  std::vector<uint8_t> pending_;
  struct PreparedPoint {
    int32_t triangle;
    engine::Vec3 bary;
    float distance;
  };
  struct PreparedEdge {
    int32_t triangle;
    engine::Vec3 first, second;
    uint32_t job;
  };
  std::vector<std::array<engine::Vec3, 3>> preparedCorners_;
  std::vector<PreparedPoint> preparedPoints_;
  std::vector<int32_t> pointTable_;  // open addressing over preparedPoints_, -1 free
  std::vector<PreparedEdge> preparedEdges_;
  std::vector<int32_t> edgeTable_;
  BisectionBatch bisections_;
  struct Node {
    int32_t triangle;
    IndexTriple tri;  // indices into preparedPoints_
    int depth;
    float longest;
  };
  std::vector<Node> level_, nextLevel_;
  std::vector<engine::Vec3> batchPoints_;
  std::vector<float> batchDistances_;
  std::vector<int32_t> batchIndices_;
};

}  // namespace gildrave
