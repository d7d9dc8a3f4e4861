/*
 * Checks how SliceableProxy turns a model into sliceable clones: the parts' meshes are brought
 * into the root's frame, bound to puzzle nodes and given cutters, and the original is put away in
 * an inactive stash. The tests set OriginalObject, step the world until the proxy is ready, then
 * compare clone vertices with world positions noted beforehand. They cover plain and skinned
 * parts, preparation on workers against preparation in the frame, and the treatment of normals
 * under scale.
 */
#include "puzzle_core/sliceable_proxy.h"

#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "support/quiet_world.h"
#include "support/step_until.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

using engine::Node;
using engine::Vec3;

// A unit square in the z = 0 plane. The order 0, 2, 1 gives (0, 1, 0) x (1, 0, 0) = (0, 0, -1), in
// agreement with the normals.
engine::MeshPtr Quad(const std::string& name) {
  auto m = std::make_shared<engine::Mesh>(name);
  m->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  m->SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
  m->SetSubMeshCount(1);
  m->SetTriangles({0, 2, 1, 1, 2, 3}, 0);
  return m;
}

class ProxyTest : public ::testing::Test {
 protected:
  static engine::WorldOptions Options() { return gildrave::testing::QuietWorldOptions(1); }
  Node* Part(const std::string& name, Node* parent, engine::MaterialPtr mat = nullptr) {
    Node* n = world.CreateNode(name, parent);
    n->AddComponent<engine::MeshFilter>()->mesh = Quad(name + "Mesh");
    // Without a given material each part gets one of its own, so a property set for one part does
    // not reach another.
    n->AddComponent<engine::MeshRenderer>()->SetMaterial(mat ? mat : std::make_shared<engine::Material>());
    return n;
  }
  SliceableProxy* Prepare(Node* model) {
    Node* p = world.CreateNode("Proxy");
    auto* proxy = p->AddComponent<SliceableProxy>();
    proxy->OriginalObject = model;
    EXPECT_TRUE(world.StepUntil([&] { return proxy->ready; }, 5));
    return proxy;
  }
  ModelPuzzleNode* Find(SliceableProxy& proxy, const std::string& name) {
    for (PuzzleNode* n : proxy.puzzleTree->WalkTree())
      if (n->name == name) return dynamic_cast<ModelPuzzleNode*>(n);
    return nullptr;
  }

  engine::World world{Options()};
};

TEST_F(ProxyTest, ClonesPartsIntoTheRootFrame) {
  Node* model = world.CreateNode("Model");
  model->SetPosition(Vec3(10, 0, 0));
  model->SetRotation(engine::Euler(0, 90, 0));
  Node* group = world.CreateNode("Group", model);
  group->SetLocalScale(Vec3(2.f));
  Node* part = Part("Part", group);
  // The group's scale doubles this offset: the part stands 2 units from the model's origin, along
  // an axis that the model's rotation has turned.
  part->SetLocalPosition(Vec3(0, 0, 1));
  part->SetLocalRotation(engine::Euler(0, 0, 45));

  auto skinMat = std::make_shared<engine::Material>();
  skinMat->SetFloat("_Gildrave_Piece_Skinning", 1.f);
  Part("Skinnable", model, skinMat);
  Node* mixed = Part("Mixed", model, skinMat);
  // The second material lacks the skinning property, and one such material is enough to make the
  // part not skinnable.
  mixed->GetComponent<engine::MeshRenderer>()->materials.push_back(std::make_shared<engine::Material>());
  Node* inactive = Part("Inactive", model);
  inactive->SetActive(false);
  // A mesh renderer without a filter has no mesh, even beside a skinned renderer.
  Node* odd = world.CreateNode("NoFilter", model);
  odd->AddComponent<engine::MeshRenderer>();
  odd->AddComponent<engine::SkinnedMeshRenderer>()->sharedMesh = Quad("x");

  // The world positions are taken before Prepare, which moves the model under the stash; they are
  // the reference for the clones.
  const std::vector<Vec3> before = [&] {
    std::vector<Vec3> w;
    auto quad = Quad("q");
    for (const Vec3& v : quad->vertices()) w.push_back(part->TransformPoint(v));
    return w;
  }();
  SliceableProxy* proxy = Prepare(model);
  Node& pn = proxy->node();
  // The proxy moves to the model's place, so clone vertices in its frame land where the original's
  // were.
  EXPECT_NEAR(glm::distance(pn.position(), Vec3(10, 0, 0)), 0.f, 1e-5f);

  ModelPuzzleNode* m = Find(*proxy, "Part");
  ASSERT_TRUE(m && m->sliceable && m->meshCutter && m->sliceableObject);
  EXPECT_EQ(m->sliceableMesh->name, "PartMesh_sliceable");
  EXPECT_EQ(m->sliceableObject->parent(), &pn);
  // Clone vertices are the part's world vertices seen from the proxy: scaled by 2.
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_NEAR(glm::distance(pn.TransformPoint(m->sliceableMesh->vertices()[i]), before[i]), 0.f, 1e-4f);
  EXPECT_NEAR(glm::distance(m->sliceableMesh->vertices()[1], m->sliceableMesh->vertices()[0]), 2.f, 1e-4f);
  // The group's scale of 2 must not lengthen the normals.
  for (const Vec3& n : m->sliceableMesh->normals()) EXPECT_NEAR(glm::length(n), 1.f, 1e-5f);

  EXPECT_TRUE(Find(*proxy, "Skinnable")->skinnable);
  EXPECT_FALSE(Find(*proxy, "Mixed")->skinnable);
  EXPECT_FALSE(Find(*proxy, "Part")->skinnable);
  ModelPuzzleNode* off = Find(*proxy, "Inactive");
  EXPECT_FALSE(off->sliceable);
  // A part that cannot be sliced counts as complete with no slices at all, so it cannot hold up
  // the puzzle.
  EXPECT_TRUE(off->IsCompleteWith({}));
  EXPECT_FALSE(Find(*proxy, "NoFilter")->sliceable);
  EXPECT_FALSE(Find(*proxy, "Group")->sliceable);

  // The original is stashed: inactive, kept whole, no longer drawn.
  ASSERT_TRUE(model->parent());
  EXPECT_EQ(model->parent()->name, "Stash");
  EXPECT_FALSE(model->parent()->activeSelf());
  EXPECT_FALSE(part->activeInHierarchy());
  // Changing the parent to the stash keeps the model's world position.
  EXPECT_NEAR(glm::distance(model->position(), Vec3(10, 0, 0)), 0.f, 1e-5f);
}

TEST_F(ProxyTest, SkinnedPartsLandWhereTheyAreDrawn) {
  for (bool withBones : {true, false}) {
    Node* model = world.CreateNode("Model");
    Node* part = world.CreateNode("Skin", model);
    part->SetLocalScale(Vec3(3.f));
    part->SetLocalPosition(Vec3(0, 1, 0));
    auto* smr = part->AddComponent<engine::SkinnedMeshRenderer>();
    smr->sharedMesh = Quad("Body");
    Node* bone = world.CreateNode("Bone", part);
    if (withBones) {
      std::vector<engine::BoneWeight> w(4);
      // Each of the four vertices hangs fully on the first bone.
      for (auto& bw : w) bw.weight[0] = 1.f;
      smr->sharedMesh->SetBoneWeights(w);
      // The bindpose takes a vertex from the part's frame to the bone's. Built from the current
      // transforms, it cancels against the bone's own matrix, so the skin is drawn undeformed at
      // the part's place.
      smr->sharedMesh->SetBindposes({bone->worldToLocal() * part->localToWorld()});
      smr->bones.push_back(bone);
    }
    // Where the renderer draws each vertex now.
    engine::Mesh drawn;
    smr->BakeMesh(drawn);
    std::vector<Vec3> world_;
    // The baked vertices are in the part's frame, so TransformPoint still has to add its scale of
    // 3 and its offset.
    for (const Vec3& v : drawn.vertices()) world_.push_back(part->TransformPoint(v));

    SliceableProxy* proxy = Prepare(model);
    ModelPuzzleNode* m = Find(*proxy, "Skin");
    ASSERT_TRUE(m && m->sliceable);
    // The clone is named after the shared mesh, "Body", not after the node, "Skin".
    EXPECT_EQ(m->sliceableMesh->name, "Body_sliceable");
    for (size_t i = 0; i < world_.size(); ++i)
      EXPECT_NEAR(glm::distance(proxy->node().TransformPoint(m->sliceableMesh->vertices()[i]), world_[i]), 0.f, 1e-4f)
          << "bones " << withBones;
  }
}

// A grid of (n+1)^2 vertices in the z = 0 plane, 2 n^2 triangles.
engine::MeshPtr Grid(const std::string& name, int n) {
  std::vector<Vec3> v, nr;
  std::vector<int> t;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      v.emplace_back(static_cast<float>(i) / static_cast<float>(n), static_cast<float>(j) / static_cast<float>(n), 0.f);
      nr.emplace_back(0.f, 0.f, -1.f);
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // j runs along y and i along x, so b - a points to +y and c - a to +x; their cross product
      // points to -z, like the normals. With n = 120, the vertex at i = 1, j = 0 has index 121.
      const int a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
      t.insert(t.end(), {a, b, c, b, d, c});
    }
  auto m = std::make_shared<engine::Mesh>(name);
  m->SetIndexFormat(engine::IndexFormat::UInt32);
  m->SetVertices(std::move(v));
  m->SetNormals(std::move(nr));
  m->SetSubMeshCount(1);
  m->SetTriangles(std::move(t), 0);
  return m;
}

TEST_F(ProxyTest, ALargeModelIsPreparedOnTheWorkersLikeASmallOneInItsFrame) {
  // The same parts prepared in the frame (CloneMeshes) and, being large, by the proxy's workers.
  auto build = [&](const std::string& name) {
    Node* model = world.CreateNode(name);
    model->SetPosition(Vec3(1, 2, 3));
    for (int k = 0; k < 3; ++k) {
      Node* n = world.CreateNode("Part" + std::to_string(k), model);
      n->SetLocalPosition(Vec3(static_cast<float>(k), 0, 0));
      // The scales 1, 2 and 3 and the offsets differ, so a clone made with another part's
      // transform would not match.
      n->SetLocalScale(Vec3(1.f + static_cast<float>(k)));
      // Each grid has 121 * 121 = 14641 vertices and 28800 triangles.
      n->AddComponent<engine::MeshFilter>()->mesh = Grid("Grid" + std::to_string(k), 120);
      n->AddComponent<engine::MeshRenderer>()->SetMaterial(std::make_shared<engine::Material>());
    }
    return model;
  };
  Node* inFrame = build("InFrame");
  SliceableProxy* reference = world.CreateNode("Reference")->AddComponent<SliceableProxy>();
  // The reference is driven by hand with its component switched off: BuildTree makes the nodes
  // first, then CloneMeshes fills them.
  reference->SetEnabled(false);
  reference->puzzleTree->BuildTree(*inFrame);
  reference->CloneMeshes(*inFrame, reference->node());

  Node* model = build("OnWorkers");
  Node* p = world.CreateNode("Proxy");
  auto* proxy = p->AddComponent<SliceableProxy>();
  proxy->OriginalObject = model;
  ASSERT_TRUE(gildrave::testing::StepUntilWithin([&] { world.Step(1.f / 90.f); }, [&] { return proxy->ready; }, 5));
  EXPECT_FALSE(proxy->preparing);
  for (int k = 0; k < 3; ++k) {
    ModelPuzzleNode* want = Find(*reference, "Part" + std::to_string(k));
    ModelPuzzleNode* got = Find(*proxy, "Part" + std::to_string(k));
    ASSERT_TRUE(want && got && got->sliceable && got->meshCutter && got->sliceableObject);
    EXPECT_EQ(got->sliceableObject->parent(), &proxy->node());
    // The vectors are compared exactly, without a tolerance, so both ways of preparing must do the
    // same arithmetic and keep the same vertex order.
    EXPECT_EQ(got->sliceableMesh->vertices(), want->sliceableMesh->vertices()) << k;
    EXPECT_EQ(got->sliceableMesh->normals(), want->sliceableMesh->normals()) << k;
    EXPECT_EQ(got->sliceableMesh->GetTriangles(0), want->sliceableMesh->GetTriangles(0)) << k;
    // Before the first cut, the cutter's positive side is the whole mesh.
    EXPECT_EQ(got->meshCutter->PositiveMeshData()->vertices, want->sliceableMesh->vertices()) << k;
  }
  EXPECT_EQ(model->parent()->name, "Stash");

  // A proxy that goes while its workers prepare leaves them nothing dangling.
  for (int frames : {0, 1, 2}) {
    Node* again = build("Gone" + std::to_string(frames));
    Node* q = world.CreateNode("Proxy");
    q->AddComponent<SliceableProxy>()->OriginalObject = again;
    // With 0 frames the proxy goes before it has been stepped at all; 1 and 2 frames let it get
    // further into its work.
    world.StepFrames(frames);
    world.Destroy(q);
    // Nothing is asserted here: the extra frames give late work a chance to run after the proxy is
    // gone, and a use of destroyed data could show as a crash.
    world.StepFrames(2);
  }
}

TEST_F(ProxyTest, ApplyTransformCancelsTheWorldScaleOnRequest) {
  Node* root = world.CreateNode("Root");
  Node* part = world.CreateNode("Part", root);
  part->SetLocalScale(Vec3(2, 4, 8));
  part->SetLocalPosition(Vec3(1, 0, 0));
  for (bool cancel : {false, true}) {
    // ApplyTransform changes the mesh in place, so each pass starts from a new quad.
    auto mesh = Quad("m");
    SliceableProxy::ApplyTransform(*mesh, *root, *part, cancel);
    const Vec3 v = mesh->vertices()[3];  // (1, 1, 0) in the part's frame
    // With the scale, (1, 1, 0) becomes (2, 4, 0) and the offset makes it (3, 4, 0). With the
    // scale cancelled only the offset remains, giving (2, 1, 0).
    EXPECT_NEAR(glm::distance(v, cancel ? Vec3(2, 1, 0) : Vec3(3, 4, 0)), 0.f, 1e-5f);
    EXPECT_NEAR(glm::length(mesh->normals()[0]), 1.f, 1e-6f);
    // The bounds must follow the moved vertices: the right edge, at x = 1, ends at 1 + 1 = 2 or at
    // 2 + 1 = 3.
    EXPECT_NEAR(mesh->bounds().max().x, cancel ? 2.f : 3.f, 1e-5f);
  }
}

// A slanted face stays perpendicular to its surface under a non-uniform scale: its normal goes by
// the inverse transpose of the part's matrix.
TEST_F(ProxyTest, NormalsOfNonUniformlyScaledPartsStayPerpendicular) {
  Node* root = world.CreateNode("Root");
  Node* part = world.CreateNode("Part", root);
  part->SetLocalScale(Vec3(2, 1, 1));
  auto mesh = std::make_shared<engine::Mesh>("slant");
  // The face through (1, 0, 0), (0, 1, 0) and (0, 1, 1): its normal is (1, 1, 0) / sqrt 2.
  mesh->SetVertices({{1, 0, 0}, {0, 1, 0}, {0, 1, 1}});
  const Vec3 n = glm::normalize(Vec3(1, 1, 0));
  mesh->SetNormals({n, n, n});
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles({0, 1, 2}, 0);
  SliceableProxy::ApplyTransform(*mesh, *root, *part, false);
  const Vec3 edge = mesh->vertices()[1] - mesh->vertices()[0];  // (-2, 1, 0) once scaled
  // The inverse transpose turns (1, 1, 0) into (0.5, 1, 0), and its product with (-2, 1, 0) is -1
  // + 1 = 0. The plain matrix would give (2, 1, 0) and a product of -3.
  EXPECT_NEAR(glm::dot(mesh->normals()[0], edge), 0.f, 1e-5f);
  EXPECT_NEAR(glm::length(mesh->normals()[0]), 1.f, 1e-6f);
}

}  // namespace
}  // namespace gildrave
