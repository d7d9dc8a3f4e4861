#include "platform/physics/physics_world.h"

#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace engine {
namespace {

std::vector<Vec3> CubeCorners(float half) {
  std::vector<Vec3> p;
  for (int i = 0; i < 8; ++i)
    p.emplace_back(i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half);
  return p;
}

MeshPtr CubeMesh(float half) {
  auto m = std::make_shared<Mesh>("cube");
  m->SetVertices(CubeCorners(half));
  m->SetSubMeshCount(1);
  m->SetTriangles({0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7}, 0);
  return m;
}

std::vector<Vec3> SpherePoints(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g;
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) p.push_back(glm::normalize(Vec3(g(rng), g(rng), g(rng))));
  return p;
}

TEST(ConvexHull, KeepsOnlyHullVerticesAndMeasuresVolume) {
  auto pts = CubeCorners(0.5f);
  pts.emplace_back(0.f, 0.f, 0.f);
  pts.emplace_back(0.1f, -0.2f, 0.3f);
  pts.emplace_back(0.5f, 0.f, 0.f);  // on a face
  ConvexHull h = ComputeConvexHull(pts);
  ASSERT_TRUE(h.valid());
  EXPECT_EQ(h.vertices.size(), 8u);
  EXPECT_NEAR(h.volume, 1.f, 1e-4f);
  EXPECT_NEAR(h.bounds.size().x, 1.f, 1e-5f);
  // One outward plane per face, touching it: the corners lie on three planes each.
  ASSERT_EQ(h.planes.size(), 6u);
  for (const Vec4& p : h.planes) {
    EXPECT_NEAR(glm::length(Vec3(p)), 1.f, 1e-5f);
    EXPECT_NEAR(p.w, 0.5f, 1e-5f);
  }
}

TEST(ConvexHull, PlanesEncloseEveryVertexOfARoundHull) {
  ConvexHull h = ComputeConvexHull(SpherePoints(400, 3));
  ASSERT_GT(h.planes.size(), 100u);
  for (const Vec4& p : h.planes) {
    float reach = -1.f;
    for (const Vec3& v : h.vertices) {
      EXPECT_LE(glm::dot(Vec3(p), v), p.w + 1e-6f);
      reach = std::max(reach, glm::dot(Vec3(p), v));
    }
    EXPECT_NEAR(reach, p.w, 1e-6f) << "each plane touches the hull";
    EXPECT_GT(p.w, 0.9f) << "and faces away from its centre";
  }
}

TEST(ConvexHull, DegenerateInputsHaveNoHull) {
  // Too few points, a flat sliver, a line, a non-finite point.
  std::vector<std::vector<Vec3>> cases = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 0.5f, 0.f}},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, NAN}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ConvexHull h = ComputeConvexHull(cases[i]);
    EXPECT_FALSE(h.valid()) << "case " << i;
    EXPECT_EQ(h.bounds.size(), Vec3(0.f)) << "case " << i;
  }
}

TEST(ConvexHull, LargeInputsAreCappedAndStayClose) {
  for (int n : {600, 10000}) {
    auto pts = SpherePoints(n, 7);
    ConvexHull h = ComputeConvexHull(pts);
    ASSERT_TRUE(h.valid());
    EXPECT_LE(h.vertices.size(), static_cast<size_t>(kMaxHullVertices));
    EXPECT_GT(h.vertices.size(), 100u);
    const float sphere = 4.f / 3.f * 3.14159265f;
    EXPECT_GT(h.volume, 0.9f * sphere) << n;
    EXPECT_LE(h.volume, sphere) << n;
    // Every hull vertex is one of the input points.
    for (const Vec3& v : h.vertices) EXPECT_NEAR(glm::length(v), 1.f, 1e-3f);
  }
}

class PhysicsFixture : public ::testing::Test {
 protected:
  WorldOptions Options() { return gildrave::testing::QuietWorldOptions(2); }
  World world{Options()};
  PhysicsWorld& physics = PhysicsWorld::Of(world);

  Node* Box(const std::string& name, Vec3 pos, Vec3 size, Node* parent = nullptr) {
    Node* n = world.CreateNode(name, parent);
    n->SetPosition(pos);
    n->AddComponent<BoxCollider>()->SetSize(size);
    return n;
  }
};

struct Listener : Component, TriggerListener {
  std::vector<std::string> events;
  void OnTriggerEnter(Collider& o) override { events.push_back("enter " + o.node().name); }
  void OnTriggerExit(Collider& o) override { events.push_back("exit " + o.node().name); }
};

TEST_F(PhysicsFixture, BakeIsKeptPerMeshIdentityAndVersionAndWorksOnWorkers) {
  MeshPtr mesh = CubeMesh(0.5f);
  auto baked = world.tasks().Submit([&] { return physics.BakeConvexMesh(mesh); }).Get();
  ASSERT_TRUE(baked && baked->valid());
  EXPECT_EQ(physics.FindBakedConvexMesh(*mesh), baked);
  EXPECT_EQ(physics.BakeConvexMesh(mesh), baked);

  // A collider on the mesh uses the bake made on the worker.
  Node* n = world.CreateNode("piece");
  auto* mc = n->AddComponent<MeshCollider>();
  mc->SetSharedMesh(mesh);
  EXPECT_EQ(mc->hull(), baked);

  // A copy is another identity; a change is another version.
  MeshPtr copy = std::make_shared<Mesh>(*mesh);
  EXPECT_EQ(physics.FindBakedConvexMesh(*copy), nullptr);
  mesh->SetVertices(CubeCorners(1.f));
  EXPECT_EQ(physics.FindBakedConvexMesh(*mesh), nullptr);
  EXPECT_NEAR(mc->bounds().size().x, 2.f, 1e-5f);
}

TEST_F(PhysicsFixture, ConcurrentBakesOfManyMeshes) {
  std::vector<MeshPtr> meshes;
  for (int i = 0; i < 16; ++i) {
    auto m = std::make_shared<Mesh>("m");
    m->SetVertices(SpherePoints(2000, static_cast<unsigned>(i)));
    meshes.push_back(m);
  }
  std::vector<Task<std::shared_ptr<const ConvexHull>>> tasks;
  for (auto& m : meshes) tasks.push_back(world.tasks().Submit([&physics = physics, m] { return physics.BakeConvexMesh(m); }));
  for (size_t i = 0; i < tasks.size(); ++i) {
    auto hull = tasks[i].Get();
    EXPECT_TRUE(hull && hull->valid());
    EXPECT_EQ(hull, physics.FindBakedConvexMesh(*meshes[i]));
  }
}

TEST_F(PhysicsFixture, ColliderBounds) {
  Node* b = Box("box", Vec3(1, 2, 3), Vec3(1, 2, 4));
  b->SetLocalScale(Vec3(2.f));
  Bounds bb = b->GetComponent<BoxCollider>()->bounds();
  EXPECT_NEAR(bb.size().y, 4.f, 1e-5f);
  EXPECT_NEAR(bb.center.z, 3.f, 1e-5f);

  auto* sphere = world.CreateNode("s")->AddComponent<SphereCollider>();
  sphere->SetRadius(0.25f);
  EXPECT_NEAR(sphere->bounds().size().x, 0.5f, 1e-6f);

  // A flat mesh has no hull: bounds of size zero, and nothing to hit.
  auto flat = std::make_shared<Mesh>("flat");
  flat->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}});
  Node* fn = world.CreateNode("flat");
  auto* mc = fn->AddComponent<MeshCollider>();
  mc->SetSharedMesh(flat);
  EXPECT_EQ(mc->bounds().size(), Vec3(0.f));
  RaycastHit hit;
  EXPECT_FALSE(physics.Raycast(Vec3(0.5f, 1, 0.5f), vec3::down, hit));
  // Nor has a collider without a mesh.
  EXPECT_EQ(world.CreateNode("empty")->AddComponent<MeshCollider>()->bounds().size(), Vec3(0.f));
}

TEST_F(PhysicsFixture, ClosestPointsLieOnTheShapesThemselves) {
  // A cube turned 45 degrees about y: its bounds reach further out than the cube does, so a
  // point taken on the bounds would miss the shape.
  const Quat turn = Euler(0.f, 45.f, 0.f);
  const Vec3 probe(1.f, 0.f, 1.f);
  Node* m = world.CreateNode("mesh");
  m->SetRotation(turn);
  auto* mc = m->AddComponent<MeshCollider>();
  mc->SetSharedMesh(CubeMesh(0.5f));
  Node* b = Box("box", Vec3(0.f), Vec3(1.f));
  b->SetRotation(turn);
  // The cube's nearest face faces (1, 0, 1): the nearest point is its centre, 0.5 m from the middle.
  const Vec3 expected = glm::normalize(probe) * 0.5f;
  const Collider* shapes[] = {mc, b->GetComponent<BoxCollider>()};
  for (const Collider* c : shapes) {
    const Vec3 p = c->ClosestPoint(probe * 2.f);
    EXPECT_NEAR(glm::distance(p, expected), 0.f, 1e-4f);
    EXPECT_NEAR(glm::distance(c->ClosestPoint(Vec3(0.1f, 0.2f, 0.f)), Vec3(0.1f, 0.2f, 0.f)), 0.f, 1e-6f)
        << "inside";
  }
  // Asked again after the shape moved, turned back and was stretched along z, it answers for
  // where the shape is now.
  m->SetPose(Vec3(0.f, 0.f, -3.f), QuatIdentity());
  m->SetLocalScale(Vec3(1.f, 1.f, 2.f));
  EXPECT_NEAR(glm::distance(mc->ClosestPoint(Vec3(0.f, 0.f, -6.f)), Vec3(0.f, 0.f, -4.f)), 0.f, 1e-4f);
  EXPECT_NEAR(glm::distance(mc->ClosestPoint(Vec3(2.f, 0.f, -3.5f)), Vec3(0.5f, 0.f, -3.5f)), 0.f, 1e-4f);
  EXPECT_EQ(mc->ClosestPoint(Vec3(0.f, 0.f, -3.9f)), Vec3(0.f, 0.f, -3.9f)) << "inside the stretched cube";
  // The quick lower bound never exceeds the true distance, and tells far points apart.
  for (const Vec3& p : {Vec3(0.f, 0.f, -3.9f), Vec3(0.f, 0.f, -6.f), Vec3(2.f, 0.f, -3.5f), Vec3(40.f, 9.f, 3.f)})
    EXPECT_LE(mc->DistanceAtLeast(p), glm::distance(mc->ClosestPoint(p), p) + 1e-5f);
  EXPECT_GT(mc->DistanceAtLeast(Vec3(40.f, 9.f, 3.f)), 35.f);
  EXPECT_EQ(b->GetComponent<BoxCollider>()->DistanceAtLeast(Vec3(40.f)), 0.f) << "unknown for other shapes";
  auto* sphere = world.CreateNode("s")->AddComponent<SphereCollider>();
  sphere->SetRadius(0.25f);
  EXPECT_NEAR(glm::distance(sphere->ClosestPoint(Vec3(0.f, 2.f, 0.f)), Vec3(0.f, 0.25f, 0.f)), 0.f, 1e-6f);
}

TEST_F(PhysicsFixture, DynamicBodyFallsAndRestsOnStaticBox) {
  Box("floor", Vec3(0, -0.5f, 0), Vec3(10, 1, 10));
  Node* cube = Box("cube", Vec3(0, 2, 0), Vec3(0.5f));
  auto* rb = cube->AddComponent<Rigidbody>();
  world.StepFrames(240);
  EXPECT_NEAR(cube->position().y, 0.25f, 0.02f);
  EXPECT_NEAR(rb->velocity().y, 0.f, 0.05f);
  // Moving the node by hand teleports the body.
  cube->SetPosition(Vec3(3, 1, 0));
  world.StepFrames(1);
  EXPECT_NEAR(cube->position().x, 3.f, 1e-4f);
  EXPECT_GT(cube->position().y, 0.9f);
}

TEST_F(PhysicsFixture, VelocityChangeAtAPoint) {
  physics.SetGravity(Vec3(0.f));
  Node* n = Box("b", Vec3(0, 10, 0), Vec3(1));
  auto* rb = n->AddComponent<Rigidbody>();
  rb->SetMass(5.f);
  rb->AddForce(Vec3(1, 0, 0), ForceMode::VelocityChange);
  EXPECT_NEAR(rb->velocity().x, 1.f, 1e-5f);
  EXPECT_NEAR(glm::length(rb->angularVelocity()), 0.f, 1e-6f);
  // Off centre: the same linear change, plus a spin about the axis r x dv.
  rb->AddForceAtPosition(Vec3(1, 0, 0), Vec3(0, 10.5f, 0), ForceMode::VelocityChange);
  EXPECT_NEAR(rb->velocity().x, 2.f, 1e-5f);
  EXPECT_LT(rb->angularVelocity().z, -0.1f);
  world.StepFrames(90);
  EXPECT_NEAR(n->position().x, 2.f, 0.05f);
}

TEST_F(PhysicsFixture, KinematicBodyFollowsMovesAndPushes) {
  physics.SetGravity(Vec3(0.f));
  Node* pusher = Box("pusher", Vec3(-2, 0, 0), Vec3(1));
  auto* kin = pusher->AddComponent<Rigidbody>();
  kin->SetIsKinematic(true);
  Node* ball = world.CreateNode("ball");
  ball->AddComponent<SphereCollider>()->SetRadius(0.5f);
  ball->AddComponent<Rigidbody>();
  for (int i = 0; i < 90; ++i) {
    kin->MovePosition(Vec3(-2.f + 2.f * static_cast<float>(i + 1) / 90.f, 0, 0));
    world.Step(1.f / 90.f);
  }
  EXPECT_NEAR(pusher->position().x, 0.f, 1e-4f);
  EXPECT_GT(ball->position().x, 0.9f);
}

TEST_F(PhysicsFixture, AKinematicBodyLeftStillWakesWhereverItIsMovedNext) {
  // Still for seconds (long enough for the physics to stop working on it), then moved both
  // ways: by a kinematic move, which pushes, and by setting its node's pose, which triggers see.
  physics.SetGravity(Vec3(0.f));
  Node* pusher = Box("pusher", Vec3(-2, 0, 0), Vec3(1));
  auto* kin = pusher->AddComponent<Rigidbody>();
  kin->SetIsKinematic(true);
  Node* ball = world.CreateNode("ball");
  ball->AddComponent<SphereCollider>()->SetRadius(0.5f);
  ball->AddComponent<Rigidbody>();
  Node* zone = Box("zone", Vec3(0, 10, 0), Vec3(1));
  zone->GetComponent<BoxCollider>()->SetIsTrigger(true);
  auto* zoneListener = zone->AddComponent<Listener>();
  world.StepFrames(400);
  EXPECT_EQ(glm::length(kin->velocity()), 0.f);
  for (int i = 0; i < 90; ++i) {
    kin->MovePosition(Vec3(-2.f + 2.f * static_cast<float>(i + 1) / 90.f, 0, 0));
    world.Step(1.f / 90.f);
  }
  EXPECT_NEAR(kin->velocity().x, 2.f, 0.05f) << "a moving kinematic body has the speed of its moves";
  EXPECT_GT(ball->position().x, 0.9f);
  world.StepFrames(400);
  pusher->SetPosition(Vec3(0, 10, 0));
  world.StepFrames(2);
  EXPECT_EQ(zoneListener->events, (std::vector<std::string>{"enter pusher"}));
  RaycastHit hit;
  ASSERT_TRUE(physics.Raycast(Vec3(0, 10, -5), vec3::forward, hit, 100.f, kAllLayers));
  EXPECT_EQ(hit.collider, pusher->GetComponent<BoxCollider>());
}

TEST_F(PhysicsFixture, RaycastsIgnoreTriggersAndFilterLayers) {
  Node* wall = Box("wall", Vec3(0, 0, 5), Vec3(4, 4, 1));
  Node* trig = Box("trigger", Vec3(0, 0, 2), Vec3(4, 4, 1));
  trig->GetComponent<BoxCollider>()->SetIsTrigger(true);
  RaycastHit hit;
  ASSERT_TRUE(physics.Raycast(Vec3(0), vec3::forward, hit));
  EXPECT_EQ(hit.collider, wall->GetComponent<BoxCollider>());
  EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
  EXPECT_NEAR(hit.normal.z, -1.f, 1e-3f);
  ASSERT_TRUE(physics.Raycast(Vec3(0), vec3::forward, hit, 100.f, kAllLayers, QueryTriggerInteraction::Collide));
  EXPECT_EQ(hit.collider, trig->GetComponent<BoxCollider>());
  EXPECT_FALSE(physics.Raycast(Vec3(0), vec3::forward, hit, 4.f));
  wall->layer = 3;
  EXPECT_FALSE(physics.Raycast(Vec3(0), vec3::forward, hit, 100.f, ~(1u << 3)));
  // Moving a collider moves what rays see at once.
  wall->layer = 0;
  wall->SetPosition(Vec3(0, 0, 8));
  ASSERT_TRUE(physics.Raycast(Vec3(0), vec3::forward, hit));
  EXPECT_NEAR(hit.distance, 7.5f, 1e-3f);
  // So does reshaping one that stays where it is, or making it a trigger.
  wall->GetComponent<BoxCollider>()->SetSize(Vec3(4, 4, 3));
  ASSERT_TRUE(physics.Raycast(Vec3(0), vec3::forward, hit));
  EXPECT_NEAR(hit.distance, 6.5f, 1e-3f);
  wall->GetComponent<BoxCollider>()->SetIsTrigger(true);
  trig->GetComponent<BoxCollider>()->SetIsTrigger(false);
  ASSERT_TRUE(physics.Raycast(Vec3(0), vec3::forward, hit));
  EXPECT_EQ(hit.collider, trig->GetComponent<BoxCollider>());
}

TEST_F(PhysicsFixture, RaycastFindsTheChildColliderOfABody) {
  Node* body = world.CreateNode("piece");
  body->SetPosition(Vec3(0, 0, 5));
  auto* rb = body->AddComponent<Rigidbody>();
  rb->SetIsKinematic(true);
  Box("sliceA", Vec3(-1, 0, 5), Vec3(1), body);
  Node* b = Box("sliceB", Vec3(1, 0, 5), Vec3(1), body);
  RaycastHit hit;
  ASSERT_TRUE(physics.Raycast(Vec3(1, 0, 0), vec3::forward, hit));
  EXPECT_EQ(hit.collider, b->GetComponent<BoxCollider>());
  EXPECT_EQ(hit.rigidbody(), rb);
  EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
}

// The sync looks only at colliders and bodies on nodes that moved: moves that reach them through
// ancestors that have no collider, again and again, a collider carried over from one body to
// another, and a moved node destroyed before the next sync.
TEST_F(PhysicsFixture, QueriesFollowMovesOfAncestorsAndCollidersChangingBodies) {
  Node* grand = world.CreateNode("grand");
  Node* parent = world.CreateNode("parent", grand);
  Node* box = Box("box", Vec3(0, 0, 5), Vec3(1), parent);
  RaycastHit hit;
  for (float z : {8.f, 11.f, 3.f}) {
    grand->SetPosition(Vec3(0, 0, z - 5.f));
    parent->SetLocalPosition(Vec3(0.f));  // a second change before the sync reads the box
    ASSERT_TRUE(physics.Raycast(Vec3(0), vec3::forward, hit));
    EXPECT_NEAR(hit.distance, z - 0.5f, 1e-3f);
  }
  // Read between two moves of the ancestor (as the renderer does), then moved again.
  grand->SetPosition(Vec3(0, 0, 2));
  EXPECT_NEAR(box->position().z, 7.f, 1e-5f);
  grand->SetPosition(Vec3(0, 0, 4));
  ASSERT_TRUE(physics.Raycast(Vec3(0), vec3::forward, hit));
  EXPECT_NEAR(hit.distance, 8.5f, 1e-3f);

  Node* a = world.CreateNode("a");
  a->AddComponent<Rigidbody>()->SetIsKinematic(true);
  Node* b = world.CreateNode("b");
  auto* rbB = b->AddComponent<Rigidbody>();
  rbB->SetIsKinematic(true);
  Node* slice = Box("slice", Vec3(3, 0, 5), Vec3(1), a);
  ASSERT_TRUE(physics.Raycast(Vec3(3, 0, 0), vec3::forward, hit));
  EXPECT_EQ(hit.rigidbody(), a->GetComponent<Rigidbody>());
  slice->SetParent(b);
  ASSERT_TRUE(physics.Raycast(Vec3(3, 0, 0), vec3::forward, hit));
  EXPECT_EQ(hit.rigidbody(), rbB);
  // Body a has no shape left where the slice was, and b carries it along (a kinematic body's
  // bounds follow it at the next step).
  b->SetPosition(Vec3(0, 3, 0));
  world.Step(1.f / 90.f);
  EXPECT_FALSE(physics.Raycast(Vec3(3, 0, 0), vec3::forward, hit));
  ASSERT_TRUE(physics.Raycast(Vec3(3, 3, 0), vec3::forward, hit));
  EXPECT_EQ(hit.collider, slice->GetComponent<BoxCollider>());

  box->SetPosition(Vec3(0, 0, 20));
  world.Destroy(grand);
  world.Step(1.f / 90.f);
  EXPECT_FALSE(physics.Raycast(Vec3(0), vec3::forward, hit));
}

TEST_F(PhysicsFixture, TriggersReportEnterAndExitOnceToBothSides) {
  Node* zone = Box("zone", Vec3(0), Vec3(2));
  auto* zc = zone->GetComponent<BoxCollider>();
  zc->SetIsTrigger(true);
  auto* zoneListener = zone->AddComponent<Listener>();
  int raised = 0;
  engine::Subscription onEntered = zc->TriggerEntered.Subscribe([&](Collider*) { ++raised; });

  Node* hand = world.CreateNode("hand");
  hand->SetPosition(Vec3(-5, 0, 0));
  hand->AddComponent<Rigidbody>()->SetIsKinematic(true);
  Box("finger", Vec3(-5, 0, 0), Vec3(0.2f), hand);
  auto* handListener = hand->AddComponent<Listener>();

  world.StepFrames(3);
  EXPECT_TRUE(zoneListener->events.empty());
  hand->SetPosition(Vec3(0));
  world.StepFrames(3);
  hand->SetPosition(Vec3(5, 0, 0));
  world.StepFrames(3);
  EXPECT_EQ(zoneListener->events, (std::vector<std::string>{"enter finger", "exit finger"}));
  EXPECT_EQ(handListener->events, (std::vector<std::string>{"enter zone", "exit zone"}));
  EXPECT_EQ(raised, 1);

  // A collider destroyed inside the trigger: the trigger hears it leave.
  hand->SetPosition(Vec3(0));
  world.StepFrames(2);
  world.Destroy(hand);
  world.StepFrames(2);
  EXPECT_EQ(zoneListener->events.back(), "exit finger");
  EXPECT_EQ(zoneListener->events.size(), 4u);
}

TEST_F(PhysicsFixture, ASphereTriggerTouchesAConvexMeshWhereTheShapesMeet) {
  // A kinematic body's turned, stretched cube (2 x 1 x 1 m, turned 45 degrees about y) and a
  // sphere trigger of 0.1 m moved around it: it touches where its centre comes within 0.1 m of
  // the cube, also near an edge where the cube's bounds reach further out than the cube.
  Node* piece = world.CreateNode("piece");
  piece->AddComponent<Rigidbody>()->SetIsKinematic(true);
  piece->SetRotation(Euler(0.f, 45.f, 0.f));
  Node* part = world.CreateNode("part", piece);
  part->SetLocalScale(Vec3(2.f, 1.f, 1.f));
  part->AddComponent<MeshCollider>()->SetSharedMesh(CubeMesh(0.5f));
  Node* hand = world.CreateNode("hand");
  auto* volume = hand->AddComponent<SphereCollider>();
  volume->SetRadius(0.1f);
  volume->SetIsTrigger(true);
  int inside = 0;
  Subscription entered = volume->TriggerEntered.Subscribe([&](Collider*) { ++inside; });
  Subscription exited = volume->TriggerExited.Subscribe([&](Collider*) { --inside; });

  const Vec3 alongX = piece->TransformDirection(vec3::right);
  const Vec3 alongZ = piece->TransformDirection(vec3::forward);
  struct Case {
    Vec3 at;
    bool touches;
  };
  const Case cases[] = {
      {Vec3(0.f), true},                                     // deep inside
      {alongX * 0.95f, true},                                // just inside the end face
      {alongX * 1.08f, true},                                // outside, within the radius
      {alongX * 1.12f, false},                               // beyond the radius
      {alongX * 1.07f + alongZ * 0.57f, true},               // off an edge, 0.099 m away
      {alongX * 1.08f + alongZ * 0.58f, false},              // off that edge, 0.113 m away
      {Vec3(0.75f, 0.f, 0.75f) * 1.1f, false},               // in the bounds' corner only
      {Vec3(0.f, 0.58f, 0.f), true},                         // over the top
      {Vec3(0.f, 0.62f, 0.f), false},
  };
  for (const Case& c : cases) {
    hand->SetPosition(c.at);
    world.StepFrames(2);
    EXPECT_EQ(inside, c.touches ? 1 : 0) << c.at.x << " " << c.at.y << " " << c.at.z;
  }
}

TEST_F(PhysicsFixture, AStillSphereTriggerHearsWhateverMovesIntoAndOutOfIt) {
  // The trigger keeps its last answer while nothing solid changes: each way a solid can change
  // must still be heard (a kinematic move, a child collider moved by hand, a turn of the trigger
  // alone is none).
  Node* hand = world.CreateNode("hand");
  auto* volume = hand->AddComponent<SphereCollider>();
  volume->SetRadius(0.1f);
  volume->SetIsTrigger(true);
  auto* listener = hand->AddComponent<Listener>();
  Node* piece = world.CreateNode("piece");
  piece->SetPosition(Vec3(3, 0, 0));
  auto* body = piece->AddComponent<Rigidbody>();
  body->SetIsKinematic(true);
  Node* part = Box("part", Vec3(3, 0, 0), Vec3(0.5f), piece);
  world.StepFrames(2);
  body->MovePosition(Vec3(0.f));
  world.StepFrames(2);
  hand->SetRotation(Euler(0.f, 90.f, 30.f));
  world.StepFrames(2);
  part->SetLocalPosition(Vec3(0, 2, 0));
  world.StepFrames(2);
  part->SetLocalPosition(Vec3(0.3f, 0, 0));
  world.StepFrames(2);
  part->GetComponent<BoxCollider>()->SetSize(Vec3(0.2f));
  world.StepFrames(2);
  EXPECT_EQ(listener->events, (std::vector<std::string>{"enter part", "exit part", "enter part", "exit part"}));
}

TEST_F(PhysicsFixture, StillTriggersTestAgainWhatChangedAndMissNothing) {
  // A row of ten boxes on one kinematic body (an assembled group: the sphere finds its box by the
  // group's tree of child bounds), a static box, and two triggers that stay still: a sphere over
  // the row's third box and a box-shaped zone.
  Node* group = world.CreateNode("group");
  group->AddComponent<Rigidbody>()->SetIsKinematic(true);
  std::vector<Node*> row;
  for (int i = 0; i < 10; ++i) row.push_back(Box("b" + std::to_string(i), Vec3(0.5f * i, 0, 0), Vec3(0.4f), group));
  Node* sphere = world.CreateNode("sphere");
  sphere->SetPosition(Vec3(1.f, 0.3f, 0.f));
  auto* volume = sphere->AddComponent<SphereCollider>();
  volume->SetRadius(0.15f);
  volume->SetIsTrigger(true);
  auto* inSphere = sphere->AddComponent<Listener>();
  Node* zone = Box("zone", Vec3(0, 0, 3), Vec3(1));
  zone->GetComponent<BoxCollider>()->SetIsTrigger(true);
  auto* inZone = zone->AddComponent<Listener>();
  Node* rock = Box("rock", Vec3(0, 0, 6), Vec3(0.4f));
  world.StepFrames(2);
  EXPECT_EQ(inSphere->events, std::vector<std::string>{"enter b2"});
  EXPECT_TRUE(inZone->events.empty());

  using Events = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<void()> change;
    Events sphere, zone;
  };
  const Step steps[] = {
      {"the group slides by one box", [&] { group->SetPosition(Vec3(-0.5f, 0, 0)); }, {"exit b2", "enter b3"}, {}},
      {"the rock is moved into the zone", [&] { rock->SetPosition(Vec3(0, 0, 3.2f)); }, {}, {"enter rock"}},
      {"a box leaves the group for the zone",
       [&] {
         row[5]->SetParent(nullptr);
         row[5]->SetPosition(Vec3(0, 0, 2.8f));
       },
       {}, {"enter b5"}},
      {"the group turns away", [&] { group->SetRotation(Euler(0.f, 180.f, 0.f)); }, {"exit b3"}, {}},
      {"the rock is destroyed in the zone", [&] { world.Destroy(rock); }, {}, {"exit rock"}},
      {"the zone's box grows over the group's first box", [&] { zone->GetComponent<BoxCollider>()->SetSize(Vec3(1, 1, 6.2f)); },
       {}, {"enter b0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    inSphere->events.clear();
    inZone->events.clear();
    step.change();
    world.StepFrames(2);
    EXPECT_EQ(inSphere->events, step.sphere);
    EXPECT_EQ(inZone->events, step.zone);
  }
}

TEST_F(PhysicsFixture, OverlapSphere) {
  Box("near", Vec3(0.8f, 0, 0), Vec3(0.5f));
  Box("far", Vec3(3, 0, 0), Vec3(0.5f));
  auto found = physics.OverlapSphere(Vec3(0), 0.6f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->node().name, "near");
}

}  // namespace
}  // namespace engine
