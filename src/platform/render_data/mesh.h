#pragma once
// Meshes: vertex arrays, sub-meshes with their triangle lists, 16- or 32-bit indices, bounds.
// A mesh is engine data: touch it on the main thread only (worker threads use plain copies).
#include "platform/math/math.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class IndexFormat { UInt16, UInt32 };

struct BoneWeight {
  int boneIndex[4] = {0, 0, 0, 0};
  float weight[4] = {0.f, 0.f, 0.f, 0.f};
};

class Mesh {
 public:
  Mesh();
  explicit Mesh(std::string name);
  // A copy is a new mesh with its own identity.
  Mesh(const Mesh& other);
  Mesh& operator=(const Mesh& other);

  std::string name;

  // Unique for the life of the process: identifies this mesh in caches (convex bakes).
  uint64_t id() const { return id_; }
  // Changes whenever the mesh's data changes.
  uint64_t version() const { return version_; }

  // Removes every vertex attribute, sub-mesh and bone; the index format returns to 16 bits.
  void Clear();

  IndexFormat indexFormat() const { return indexFormat_; }
  void SetIndexFormat(IndexFormat format);

  const std::vector<Vec3>& vertices() const { return vertices_; }
  const std::vector<Vec3>& normals() const { return normals_; }
  const std::vector<Vec4>& tangents() const { return tangents_; }
  // Texture channel 0 or 1.
  const std::vector<Vec2>& uv(int channel = 0) const;
  const std::vector<Vec4>& colors() const { return colors_; }
  const std::vector<BoneWeight>& boneWeights() const { return boneWeights_; }
  const std::vector<Mat4>& bindposes() const { return bindposes_; }
  // Per vertex, the row of a global matrix table that places it (every slice of a skinned part
  // has its piece's row); empty for a mesh placed by its node alone.
  const std::vector<uint16_t>& matrixRows() const { return matrixRows_; }
  int vertexCount() const { return static_cast<int>(vertices_.size()); }

  void SetVertices(std::vector<Vec3> v);
  void SetNormals(std::vector<Vec3> n);
  void SetTangents(std::vector<Vec4> t);
  void SetUVs(int channel, std::vector<Vec2> uv);
  void SetColors(std::vector<Vec4> c);
  void SetBoneWeights(std::vector<BoneWeight> w);
  void SetBindposes(std::vector<Mat4> b);
  void SetMatrixRows(std::vector<uint16_t> rows);
  bool HasTangents() const { return !tangents_.empty(); }

  int subMeshCount() const { return static_cast<int>(subMeshes_.size()); }
  void SetSubMeshCount(int count);
  // Triangle list of one sub-mesh (three indices per triangle). Throws std::out_of_range for a
  // bad sub-mesh and std::invalid_argument for an index outside the vertices or beyond what the
  // index format can hold.
  void SetTriangles(std::vector<int> triangles, int subMesh);
  const std::vector<int>& GetTriangles(int subMesh) const;
  // Every sub-mesh's triangles, one after another.
  std::vector<int> triangles() const;
  int triangleCount() const;

  // The part of a sub-mesh's triangle list that is drawn: indexCount indices from indexStart
  // (both multiples of 3). Changing it touches no mesh data and no version, so a renderer can
  // show a growing or shrinking prefix of a mesh built once (the pull beam does). SetTriangles
  // and SetSubMeshCount reset it to the whole list.
  struct DrawRange {
    int indexStart = 0;
    int indexCount = 0;
  };
  // Throws std::out_of_range for a bad sub-mesh or a range outside the triangle list.
  void SetSubMeshDrawRange(int subMesh, int indexStart, int indexCount);
  DrawRange subMeshDrawRange(int subMesh) const;

  const Bounds& bounds() const { return bounds_; }
  void RecalculateBounds();
  // Overrides the computed bounds (until the vertices change).
  void SetBounds(const Bounds& b) { bounds_ = b; }
  // Moves the vertices in place: positions by `points` (with translation), normals by
  // `directions` and then normalised; the bounds follow.
  void Transform(const Mat4& points, const glm::mat3& directions);
  // Smooth normals: area-weighted face normals summed at each vertex.
  void RecalculateNormals();
  // Tangents from positions, normals and texture channel 0 (w = handedness, +1 or -1).
  void RecalculateTangents();

 private:
  void Touch() { ++version_; }

  uint64_t id_;
  uint64_t version_ = 0;
  IndexFormat indexFormat_ = IndexFormat::UInt16;
  std::vector<Vec3> vertices_;
  std::vector<Vec3> normals_;
  std::vector<Vec4> tangents_;
  std::vector<Vec2> uv0_, uv1_;
  std::vector<Vec4> colors_;
  std::vector<BoneWeight> boneWeights_;
  std::vector<Mat4> bindposes_;
  std::vector<uint16_t> matrixRows_;
  std::vector<std::vector<int>> subMeshes_;
  // Per sub-mesh; an indexCount of -1 stands for the whole list.
  std::vector<DrawRange> drawRanges_;
  Bounds bounds_;
};

using MeshPtr = std::shared_ptr<Mesh>;

}  // namespace engine
