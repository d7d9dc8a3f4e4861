/*
 * Checks the rules of mesh data on bare meshes, then steps small worlds to see what a skinned bake
 * and a rendered frame give. One unit quad is the common input. Rendering goes to a null backend,
 * which keeps the draws and global values of the last frame, so the results are read as data
 * instead of pixels.
 */
#include "platform/render/render_system.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

MeshPtr Quad() {
  auto m = std::make_shared<Mesh>("quad");
  m->SetVertices({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  m->SetUVs(0, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  m->SetSubMeshCount(1);
  // Both triangles wind so that their normal points to -z: for 0, 2, 1 the edges give (1, 1, 0) x
  // (1, 0, 0) = (0, 0, -1), which the normals test relies on.
  m->SetTriangles({0, 2, 1, 0, 3, 2}, 0);
  return m;
}

TEST(Meshes, IndexFormatBoundsTheIndices) {
  Mesh m;
  std::vector<Vec3> v(70000, Vec3(0.f));
  m.SetVertices(v);
  m.SetSubMeshCount(2);
  EXPECT_NO_THROW(m.SetTriangles({0, 1, 65534}, 0));
  EXPECT_THROW(m.SetTriangles({0, 1, 65535}, 0), std::invalid_argument) << "16-bit holds 0..65534";
  m.SetIndexFormat(IndexFormat::UInt32);
  EXPECT_NO_THROW(m.SetTriangles({0, 1, 69999}, 1));
  EXPECT_THROW(m.SetTriangles({0, 1, 70000}, 1), std::invalid_argument);
  EXPECT_THROW(m.SetTriangles({0, 1}, 1), std::invalid_argument);
  EXPECT_THROW(m.SetTriangles({0, 1, 2}, 2), std::out_of_range);
  // One triangle in each sub-mesh: the refused calls neither added to nor emptied what was set
  // before.
  EXPECT_EQ(m.triangleCount(), 2);
  uint64_t before = m.version();
  m.Clear();
  EXPECT_NE(m.version(), before);
  EXPECT_EQ(m.indexFormat(), IndexFormat::UInt16);
  EXPECT_EQ(m.subMeshCount(), 0);
}

TEST(Meshes, NormalsTangentsAndBounds) {
  MeshPtr q = Quad();
  q->RecalculateNormals();
  for (auto& n : q->normals()) EXPECT_NEAR(glm::distance(n, Vec3(0, 0, -1)), 0.f, 1e-5f);
  EXPECT_FALSE(q->HasTangents());
  q->RecalculateTangents();
  ASSERT_TRUE(q->HasTangents());
  for (auto& t : q->tangents()) {
    EXPECT_NEAR(glm::distance(Vec3(t), Vec3(1, 0, 0)), 0.f, 1e-5f) << "tangent follows +u";
    EXPECT_EQ(std::abs(t.w), 1.f);
  }
  EXPECT_EQ(q->bounds().center, Vec3(0.5f, 0.5f, 0.f));
  Mesh copy = *q;
  EXPECT_NE(copy.id(), q->id()) << "a copy is a new mesh";
}

TEST(SkinnedMeshes, BakeFollowsTheBones) {
  WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  World w(o);
  Node* root = w.CreateNode("root");
  Node* bone = w.CreateNode("bone", root);
  auto mesh = Quad();
  std::vector<BoneWeight> weights(4);
  // All the weight lies on the first influence, so the vertices follow a single bone rigidly. With
  // an identity bindpose, moving the bone to z = 2 takes vertex 2 from (1, 1, 0) to (1, 1, 2).
  for (auto& bw : weights) bw.weight[0] = 1.f;
  mesh->SetBoneWeights(weights);
  mesh->SetBindposes({Mat4(1.f)});
  auto* r = root->AddComponent<SkinnedMeshRenderer>();
  r->sharedMesh = mesh;
  r->bones = {bone};
  bone->SetLocalPosition({0, 0, 2});
  Mesh baked;
  r->BakeMesh(baked);
  ASSERT_EQ(baked.vertexCount(), 4);
  EXPECT_EQ(baked.vertices()[2], Vec3(1, 1, 2));
  EXPECT_TRUE(baked.boneWeights().empty());
}

TEST(Renderer, NullBackendRecordsDrawsAndGlobals) {
  WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  World w(o);
  auto& rs = w.AddSystem<RenderSystem>();
  Node* n = w.CreateNode("n");
  n->AddComponent<MeshFilter>()->mesh = Quad();
  n->AddComponent<MeshRenderer>()->SetMaterial(std::make_shared<Material>());
  Node* hidden = w.CreateNode("hidden");
  hidden->AddComponent<MeshFilter>()->mesh = Quad();
  hidden->AddComponent<MeshRenderer>()->SetMaterial(std::make_shared<Material>());
  hidden->SetActive(false);
  rs.SetGlobalMatrixArray("_M", std::vector<Mat4>(3, Mat4(2.f)));
  rs.DrawMesh(Quad(), Mat4(1.f), std::make_shared<Material>());
  w.Step(0.01f);
  auto* nb = rs.nullBackend();
  ASSERT_NE(nb, nullptr);
  // The two are the active node's renderer and the one-frame DrawMesh; the inactive node adds
  // nothing.
  ASSERT_EQ(nb->lastFrame().size(), 2u);
  EXPECT_EQ(nb->lastFrame()[0].nodeName, "n");
  EXPECT_EQ(nb->lastGlobals().matrixArrays.at("_M").size(), 3u);
  w.Step(0.01f);
  EXPECT_EQ(nb->lastFrame().size(), 1u) << "one-frame draws last one frame";
  EXPECT_NE(rs.shaders().Find(ShaderRegistry::kDefaultShader), nullptr);
}

}  // namespace
