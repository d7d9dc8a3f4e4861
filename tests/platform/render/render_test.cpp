#include "platform/render/render_system.h"
#include "platform/engine/node.h"
#include "support/quiet_world.h"

#include <glm/gtc/matrix_transform.hpp>

#include <functional>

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

// The kept draw list against a fresh walk of the scene, after each kind of change; a frame
// without changes lists nothing again, and a move writes only the moved renderer's draws.
TEST(Renderer, TheKeptDrawListFollowsEveryChangeAndListsAgainOnlyWhenItMust) {
  WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  World w(o);
  auto& rs = w.AddSystem<RenderSystem>();
  auto material = std::make_shared<Material>();
  auto shape = [&](const std::string& name, Node* parent = nullptr) {
    Node* n = w.CreateNode(name, parent);
    n->AddComponent<MeshFilter>()->mesh = Quad();
    n->AddComponent<MeshRenderer>()->SetMaterial(material);
    return n;
  };
  Node* a = shape("a");
  Node* b = shape("b");
  Node* c = shape("c", b);
  Node* bare = w.CreateNode("bare");
  auto* bareRenderer = bare->AddComponent<MeshRenderer>();
  bareRenderer->SetMaterial(material);
  rs.DrawMesh(Quad(), Mat4(1.f), material);
  auto same = [&](const char* what) {
    const std::vector<DrawItem>& kept = rs.UpdateFrameDraws(w);
    std::vector<DrawItem> walked = rs.CollectFrame(w);
    ASSERT_EQ(kept.size(), walked.size()) << what;
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].mesh, walked[i].mesh) << what << ", draw " << i;
      EXPECT_EQ(kept[i].material, walked[i].material) << what << ", draw " << i;
      EXPECT_EQ(kept[i].subMesh, walked[i].subMesh) << what << ", draw " << i;
      EXPECT_EQ(kept[i].layer, walked[i].layer) << what << ", draw " << i;
      EXPECT_EQ(kept[i].localToWorld, walked[i].localToWorld) << what << ", draw " << i;
      EXPECT_EQ(kept[i].nodeName, walked[i].nodeName) << what << ", draw " << i;
    }
  };
  same("as made");
  const uint64_t listed = rs.drawListVersion();
  same("unchanged");
  EXPECT_EQ(rs.drawListVersion(), listed) << "nothing changed: nothing is listed again";
  EXPECT_TRUE(rs.changedDraws().empty());
  b->SetPosition(Vec3(1.f, 2.f, 3.f));
  same("a parent moved");
  EXPECT_EQ(rs.drawListVersion(), listed) << "a move writes matrices only";
  EXPECT_EQ(rs.changedDraws().size(), 2u) << "the parent's draw and its child's";
  struct Change {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"a renderer hidden", [&] { a->GetComponent<MeshRenderer>()->visible = false; }},
      {"and shown again", [&] { a->GetComponent<MeshRenderer>()->visible = true; }},
      {"a renderer disabled", [&] { a->GetComponent<MeshRenderer>()->SetEnabled(false); }},
      {"a node made inactive", [&] { b->SetActive(false); }},
      {"and active again", [&] { b->SetActive(true); }},
      {"a material replaced", [&] { c->GetComponent<MeshRenderer>()->SetMaterial(std::make_shared<Material>()); }},
      {"a second material", [&] { c->GetComponent<MeshRenderer>()->materials.push_back(material); }},
      {"a mesh replaced by one of two sub-meshes",
       [&] {
         MeshPtr two = Quad();
         two->SetSubMeshCount(2);
         two->SetTriangles({0, 2, 1}, 0);
         two->SetTriangles({0, 3, 2}, 1);
         c->GetComponent<MeshFilter>()->mesh = two;
       }},
      {"a layer changed", [&] { c->layer = 7; }},
      {"a filter added to a bare renderer", [&] { bare->AddComponent<MeshFilter>()->mesh = Quad(); }},
      {"a child reparented", [&] { c->SetParent(nullptr); }},
      {"a sibling order changed", [&] { a->SetSiblingIndex(5); }},
      {"a node destroyed", [&] { w.Destroy(a); }},
      {"a new shape", [&] { shape("d", c); }},
  };
  for (const Change& ch : changes) {
    ch.change();
    same(ch.what);
    w.Step(0.01f);  // destruction happens at the end of the frame
    same(ch.what);
  }
}

// Where a world point lands in normalised device coordinates.
Vec3 Ndc(const Mat4& viewProj, const Vec3& p) {
  Vec4 c = viewProj * Vec4(p, 1.f);
  return Vec3(c) / c.w;
}

TEST(RenderViews, AFrustumFromTangentsPutsTheLensEdgesOnTheEdgesOfTheView) {
  // Symmetric tangents are the plain perspective.
  const float t = std::tan(glm::radians(30.f));
  const Mat4 symmetric = RenderView::Frustum(t * 1.5f, t * 1.5f, t, t, 0.1f, 100.f);
  const Mat4 perspective = RenderView::Perspective(60.f, 1.5f, 0.1f, 100.f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(symmetric[i][j], perspective[i][j], 1e-5f);
  // An eye whose lens reaches farther to the left than to the right (and up than down): the
  // points on the edges of its lens land on the edges of the view.
  RenderView eye;
  eye.position = Vec3(0.f, 1.6f, 0.f);
  eye.projection = RenderView::Frustum(1.2f, 0.8f, 0.9f, 1.1f, 0.1f, 100.f);
  const Mat4 vp = eye.ViewProjection();
  EXPECT_NEAR(Ndc(vp, Vec3(-1.2f * 2.f, 1.6f, 2.f)).x, -1.f, 1e-4f);
  EXPECT_NEAR(Ndc(vp, Vec3(0.8f * 2.f, 1.6f, 2.f)).x, 1.f, 1e-4f);
  EXPECT_NEAR(Ndc(vp, Vec3(0.f, 1.6f - 0.9f * 3.f, 3.f)).y, -1.f, 1e-4f);
  EXPECT_NEAR(Ndc(vp, Vec3(0.f, 1.6f + 1.1f * 3.f, 3.f)).y, 1.f, 1e-4f);
  EXPECT_GT(Ndc(vp, Vec3(0.f, 1.6f, 2.f)).x, 0.f) << "straight ahead is right of the centre of a lens wider on the left";
  // Turned half round, the eye looks along -z.
  eye.rotation = Euler(0.f, 180.f, 0.f);
  EXPECT_NEAR(glm::length(eye.forward() - Vec3(0.f, 0.f, -1.f)), 0.f, 1e-5f);
  EXPECT_NEAR(Ndc(eye.ViewProjection(), Vec3(0.f, 1.6f, -5.f)).x, 0.2f, 1e-5f);
  EXPECT_NEAR(Ndc(eye.ViewProjection(), Vec3(0.f, 1.6f, -5.f)).y, -0.1f, 1e-5f);
}

TEST(RenderViews, TheRenderSystemListsTheMainCameraThenWhatItsSourcesAdd) {
  World w(gildrave::testing::QuietWorldOptions(1));
  auto& rs = w.AddSystem<RenderSystem>();
  EXPECT_TRUE(rs.BuildFrameViews(w).views.empty()) << "no camera, no view";
  Node* low = w.CreateNode("Low");
  low->AddComponent<Camera>()->depth = 1;
  Node* tagged = w.CreateNode("Tagged");
  tagged->tag = kMainCameraTag;
  tagged->SetPosition(Vec3(0.f, 2.f, 0.f));
  auto* camera = tagged->AddComponent<Camera>();
  camera->cullingMask = 0x5u;
  FrameViews frame = rs.BuildFrameViews(w);
  ASSERT_EQ(frame.views.size(), 1u);
  EXPECT_EQ(frame.views[0].target, ViewTarget::Screen);
  EXPECT_EQ(frame.views[0].position, Vec3(0.f, 2.f, 0.f)) << "the tagged camera is the main one";
  EXPECT_EQ(frame.views[0].cullingMask, 0x5u);
  tagged->SetActive(false);
  EXPECT_EQ(rs.BuildFrameViews(w).views.at(0).position, low->position()) << "else the camera of highest depth";
  tagged->SetActive(true);

  // A headset sees the main camera through its two eyes; a source adds a view and the fade.
  rs.mainCameraViews = [](World&, const Camera& c, FrameViews& f) {
    for (ViewTarget eye : {ViewTarget::LeftEye, ViewTarget::RightEye}) {
      RenderView v = RenderView::Of(c, eye, {});
      v.position.x += eye == ViewTarget::LeftEye ? -0.03f : 0.03f;
      f.views.push_back(v);
    }
  };
  {
    Subscription added = rs.BuildingViews.Subscribe([](World&, FrameViews& f) {
      RenderView v;
      v.target = ViewTarget::Capture;
      f.views.push_back(v);
      f.fade = {0.5f, Vec3(1.f)};
    });
    w.Step(0.01f);
    const FrameViews& drawn = rs.nullBackend()->lastViews();
    ASSERT_EQ(drawn.views.size(), 3u);
    EXPECT_EQ(drawn.views[0].target, ViewTarget::LeftEye);
    EXPECT_EQ(drawn.views[1].target, ViewTarget::RightEye);
    EXPECT_EQ(drawn.views[2].target, ViewTarget::Capture);
    EXPECT_FLOAT_EQ(drawn.fade.alpha, 0.5f);
    EXPECT_EQ(drawn.Find(ViewTarget::Screen), nullptr);
  }
  EXPECT_EQ(rs.BuildFrameViews(w).views.size(), 2u) << "a source that is gone adds nothing";
}

}  // namespace
