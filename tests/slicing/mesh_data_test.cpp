/*
 * Converts engine meshes to MeshData and back, and checks what must survive the trip and what is
 * worked out anew. FromMesh reads an engine mesh, ToMesh fills another, and tangents are produced
 * only for a mesh that had some. The last test checks that rule on the mesh extensions directly.
 */
#include "slicing/mesh_data.h"
#include "slicing/mesh_extensions.h"

#include "platform/render_data/mesh.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

using engine::Vec3;

engine::Mesh GridMesh(int vertexCount) {
  engine::Mesh mesh;
  std::vector<Vec3> v(static_cast<size_t>(vertexCount));
  // Rows of 256: vertex 256 is at (0, 1), so the triangle 0, 1, 256 has an area. It needs at least
  // 257 vertices.
  for (int i = 0; i < vertexCount; ++i) v[i] = Vec3(static_cast<float>(i % 256), static_cast<float>(i / 256), 0.f);
  mesh.SetVertices(v);
  mesh.SetSubMeshCount(1);
  mesh.SetTriangles({0, 1, 256}, 0);
  return mesh;
}

TEST(MeshDataTest, IndexFormatSwitchesAt65535Vertices) {
  struct Case {
    int vertices;
    engine::IndexFormat format;
  };
  // The choice goes by vertex count: 65535 vertices already take 32-bit indices, though their
  // highest index is 65534.
  for (Case c : {Case{65534, engine::IndexFormat::UInt16}, Case{65535, engine::IndexFormat::UInt32}}) {
    MeshData d = MeshData::FromMesh(GridMesh(c.vertices));
    engine::Mesh out;
    d.ToMesh(out);
    EXPECT_EQ(out.indexFormat(), c.format) << c.vertices;
    EXPECT_EQ(out.vertexCount(), c.vertices);
  }
}

TEST(MeshDataTest, RoundTripKeepsEmptySubMeshesAndRecomputesTangents) {
  engine::Mesh mesh;
  mesh.SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  mesh.SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
  mesh.SetUVs(0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  mesh.SetSubMeshCount(3);
  mesh.SetTriangles({0, 1, 2}, 0);
  mesh.SetTriangles({2, 1, 3}, 2);
  for (bool tangents : {false, true}) {
    // The pass without tangents must run first, since they stay on the mesh once set. Nine in
    // every component is no unit tangent, so a copied value would show.
    if (tangents) mesh.SetTangents(std::vector<engine::Vec4>(4, engine::Vec4(9.f)));
    MeshData d = MeshData::FromMesh(mesh);
    EXPECT_EQ(d.hasTangents, tangents);
    engine::Mesh out;
    d.ToMesh(out);
    ASSERT_EQ(out.subMeshCount(), 3);
    EXPECT_TRUE(out.GetTriangles(1).empty());
    EXPECT_EQ(out.GetTriangles(2), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(out.uv(0), mesh.uv(0));
    EXPECT_EQ(MeshExtensions::HasTangents(out), tangents);
    if (tangents) {
      EXPECT_NE(out.tangents()[0], engine::Vec4(9.f));  // recomputed, not copied
    }
  }
}

TEST(MeshExtensionsTest, RecalculatesOnlyExistingTangents) {
  engine::Mesh mesh;
  mesh.SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  mesh.SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
  mesh.SetSubMeshCount(1);
  mesh.SetTriangles({0, 1, 2}, 0);
  MeshExtensions::RecalculateTangentsIfNeeded(mesh);
  EXPECT_FALSE(MeshExtensions::HasTangents(mesh));
  // Present but zero, so a result that is no longer zero was calculated.
  mesh.SetTangents(std::vector<engine::Vec4>(3, engine::Vec4(0.f)));
  MeshExtensions::RecalculateTangentsIfNeeded(mesh);
  EXPECT_NE(mesh.tangents()[0], engine::Vec4(0.f));
}

}  // namespace
}  // namespace gildrave
