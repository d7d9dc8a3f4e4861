#pragma once
// MeshData: the plain, engine-independent copy of a mesh that the cutter reads and produces on
// worker threads. Once handed to another stage a MeshData is never changed (the cutter makes new
// ones), so it is shared between threads as std::shared_ptr<const MeshData> without locks.
#include "platform/math/math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
class Mesh;
}

namespace gildrave {

class MeshData {
 public:
  // Positions in the mesh's local frame (metres).
  std::vector<engine::Vec3> vertices;
  // First texture-coordinate channel, one per vertex (empty when the mesh has none).
  std::vector<engine::Vec2> uv;
  // Vertex normals, one per vertex (empty when the mesh has none).
  std::vector<engine::Vec3> normals;
  // The second texture-coordinate channel and the vertex colours, one per vertex (each empty
  // when the mesh has none); interpolated like the first channel.
  std::vector<engine::Vec2> uv1;
  std::vector<engine::Vec4> colors;
  // For each sub-mesh its triangle list: three vertex indices per triangle, in winding order.
  std::vector<std::vector<int32_t>> subMeshes;
  // Whether the source carried tangents; they are recomputed on output rather than copied.
  bool hasTangents = false;

  // Copies positions, both texture channels, normals, vertex colours, every sub-mesh's triangles in index order and
  // whether the mesh has tangents. Main thread only (engine meshes are engine data).
  static MeshData FromMesh(const engine::Mesh& mesh);
  // Overwrites `mesh` with this data: 32-bit indices from 65535 vertices on, tangents
  // recomputed when hasTangents. Main thread only.
  void ToMesh(engine::Mesh& mesh) const;

  int vertexCount() const { return static_cast<int>(vertices.size()); }
  // Triangles over all sub-meshes.
  int64_t triangleCount() const;
};

using MeshDataPtr = std::shared_ptr<const MeshData>;

}  // namespace gildrave
