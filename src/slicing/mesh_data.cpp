/*
 * Copies a mesh out of the engine into plain arrays and writes such arrays back, so that work
 * between the two calls needs no engine object. Sub-meshes keep their order both ways, while
 * tangents travel only as a flag.
 */
#include "slicing/mesh_data.h"

#include "platform/render_data/mesh.h"

namespace gildrave {

MeshData MeshData::FromMesh(const engine::Mesh& mesh) {
  MeshData d;
  d.vertices = mesh.vertices();
  d.uv = mesh.uv(0);
  d.normals = mesh.normals();
  d.uv1 = mesh.uv(1);
  d.colors = mesh.colors();
  d.subMeshes.reserve(static_cast<size_t>(mesh.subMeshCount()));
  for (int i = 0; i < mesh.subMeshCount(); ++i) {
    const std::vector<int>& tris = mesh.GetTriangles(i);
    d.subMeshes.emplace_back(tris.begin(), tris.end());
  }
  d.hasTangents = mesh.HasTangents();
  return d;
}

void MeshData::ToMesh(engine::Mesh& mesh) const {
  mesh.Clear();
  // Chosen before any triangles are set. A mesh of 65534 vertices has 65533 as its highest index,
  // which 16 bits still hold.
  if (vertices.size() >= 65535) mesh.SetIndexFormat(engine::IndexFormat::UInt32);
  mesh.SetVertices(vertices);
  mesh.SetSubMeshCount(static_cast<int>(subMeshes.size()));
  for (size_t i = 0; i < subMeshes.size(); ++i)
    mesh.SetTriangles(std::vector<int>(subMeshes[i].begin(), subMeshes[i].end()), static_cast<int>(i));
  mesh.SetNormals(normals);
  mesh.SetUVs(0, uv);
  if (!uv1.empty()) mesh.SetUVs(1, uv1);
  if (!colors.empty()) mesh.SetColors(colors);
  // Comes last because tangents are derived from the normals and texture coordinates set above.
  if (hasTangents) mesh.RecalculateTangents();
}

int64_t MeshData::triangleCount() const {
  int64_t n = 0;
  for (const auto& s : subMeshes) n += static_cast<int64_t>(s.size() / 3);
  return n;
}

}  // namespace gildrave
