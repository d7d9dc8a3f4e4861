#pragma once
// TempMesh: accumulates one side of a cut mesh while the source triangles are processed one by
// one. Source vertices are copied on first use; points inside a source triangle become new
// vertices with interpolated position, normal, texture coordinates and colour; points on a source edge are
// shared between the triangles that meet there when their weight is bit-identical.
//
// The builder keeps its storage between slices (Reset), so a cutter that slices again and again
// does not fault fresh pages for every cut.
#include "platform/math/math.h"
#include "slicing/mesh_data.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace gildrave {

using IndexTriple = std::array<int32_t, 3>;

class TempMesh {
 public:
  TempMesh() = default;
  explicit TempMesh(const MeshData& originalMeshData) { Reset(originalMeshData); }

  // Starts a new output over `originalMeshData`, which must outlive the builder's use. `storage`,
  // when given and not shared with anyone, lends its arrays to the new output.
  void Reset(const MeshData& originalMeshData, std::shared_ptr<MeshData> storage = nullptr);
  // Starts a new output that will take only the source vertices [mapBegin, mapEnd), from about
  // `triangles` source triangles: the vertex map covers only that band, so that many builders
  // over ranges of one large mesh do not each hold and clear a map of all its vertices.
  void ResetForRange(const MeshData& originalMeshData, size_t mapBegin, size_t mapEnd, size_t triangles);

  // The three source indices at startIdx.. of source sub-mesh `submeshIndex`, each through
  // AddOriginalVertex, appended to the same output sub-mesh.
  void AddOriginalTriangle(int submeshIndex, int startIdx) {
    const int32_t* src = originalMeshData->subMeshes[submeshIndex].data() + startIdx;
    int32_t a = AddOriginalVertex(src[0]);
    int32_t b = AddOriginalVertex(src[1]);
    int32_t c = AddOriginalVertex(src[2]);
    AddNewTriangle(submeshIndex, a, b, c);
  }
  // The source triangles whose `count` indices (a multiple of three) start at `indices`, each as
  // AddOriginalTriangle adds it, to output sub-mesh `submeshIndex`.
  void AddOriginalTriangles(int submeshIndex, const int32_t* indices, size_t count);
  // Triangles given as index triples into `baryVertices`, barycentric weights of the source
  // triangle whose indices start at startIdx.
  void AddSplitTriangles(int submeshIndex, int startIdx, std::span<const IndexTriple> triangles,
                         std::span<const engine::Vec3> baryVertices);
  void AddNewTriangle(int submeshIndex, int32_t i1, int32_t i2, int32_t i3) {
    Indices& s = submeshes[submeshIndex];
    if (s.count + 3 > s.data.size()) GrowIndices(s, s.count + 3);
    int32_t* p = s.data.data() + s.count;
    p[0] = i1;
    p[1] = i2;
    p[2] = i3;
    s.count += 3;
  }

  // Source vertex -> output vertex, copying it on first use.
  int32_t AddOriginalVertex(int32_t index) {
    int32_t& mapped = vMapping[static_cast<size_t>(index - mapBase_)];
    if (mapped >= 0) return mapped;
    mapped = vertexCount_;
    if (vertexCount_ == vertexCapacity_) GrowVertices(vertexCount_ + 1);
    const MeshData& src = *originalMeshData;
    vertices[vertexCount_] = src.vertices[index];
    normals[vertexCount_] = static_cast<size_t>(index) < src.normals.size() ? src.normals[index]
                                                                           : engine::Vec3(0.f);
    uvs[vertexCount_] = static_cast<size_t>(index) < src.uv.size() ? src.uv[index] : engine::Vec2(0.f);
    return vertexCount_++;
  }
  // A barycentric point of the source triangle (i1, i2, i3): a corner's own vertex when within
  // about 1e-5 of it, else a shared edge vertex or a new one.
  int32_t AddBaryVertex(const engine::Vec3& bary, int32_t i1, int32_t i2, int32_t i3);

  struct SplitVertexKey {
    int32_t lo = 0, hi = 0;
    float weight = 0.f;  // of the lower-index vertex, compared bit for bit
  };
  // The edge key of a point on a source edge (a zero weight), or false for an interior point.
  static bool GetSplitVertexKey(const engine::Vec3& bary, int32_t i1, int32_t i2, int32_t i3,
                                SplitVertexKey& key);

  int vertexCount() const { return vertexCount_; }
  // Number of indices in output sub-mesh `submeshIndex`.
  int indexCount(int submeshIndex) const { return static_cast<int>(submeshes[submeshIndex].count); }
  const int32_t* GetSubmesh(int submeshIndex) const { return submeshes[submeshIndex].data.data(); }

  // The finished output as a MeshData (positions, normals and texture coordinates of every output
  // vertex, the sub-meshes in source order, hasTangents of the source). The arrays move into the
  // result; the builder is empty until the next Reset.
  std::shared_ptr<MeshData> GetMeshData();

 private:
  // The cutter cuts large meshes in ranges, each with a builder over a band of the source's
  // vertices, and merges the builders' arrays.
  friend class MeshCutter;
  struct Indices {
    std::vector<int32_t> data;  // sized ahead; `count` entries are used
    size_t count = 0;
  };
  void GrowVertices(size_t needed);
  static void GrowIndices(Indices& s, size_t needed);
  template <bool kComplete, bool kBanded>
  void CopyOriginalTriangles(int submeshIndex, const int32_t* indices, size_t count);
  int32_t* FindSplitVertex(const SplitVertexKey& key);
  void InsertSplitVertex(const SplitVertexKey& key, int32_t index);

  const MeshData* originalMeshData = nullptr;
  // Output arrays, sized ahead of use; vertexCount_ entries are used.
  std::vector<engine::Vec3> vertices;
  std::vector<engine::Vec3> normals;
  std::vector<engine::Vec2> uvs;
  std::vector<Indices> submeshes;
  int32_t vertexCount_ = 0;
  int32_t vertexCapacity_ = 0;
  // Source vertex index - mapBase_ -> output index, -1 while not copied (a builder over a range
  // of a mesh maps only the band of source vertices that its triangles use).
  std::vector<int32_t> vMapping;
  int32_t mapBase_ = 0;
  // Edge points: an open-addressing table (key, output index); index -1 marks a free slot.
  struct SplitSlot {
    SplitVertexKey key;
    int32_t index = -1;
  };
  std::vector<SplitSlot> splitVertices;
  size_t splitCount_ = 0;
  // Per AddSplitTriangles call: output index of each bary vertex, -1 while not made.
  std::vector<int32_t> baryCache_;
  // The second texture channel and vertex colours are rare: the hot paths leave them alone. An
  // output vertex copied from the source finds them through vMapping; a new one is kept here
  // (when the source has them) with its corners and normalised weights, and all are filled in by
  // GetMeshData.
  struct BlendedVertex {
    int32_t index, a, b, c;
    engine::Vec3 weights;
  };
  std::vector<BlendedVertex> blended_;
  void FillRareAttributes(MeshData& out) const;
};

}  // namespace gildrave
