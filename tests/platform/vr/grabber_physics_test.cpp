// The base grabber on real physics: grab volumes as trigger colliders, contact counts from the
// trigger notifications, and the nearest grab point measured on the colliders' shapes.
#include "platform/engine/world.h"
#include "platform/physics/colliders.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "platform/vr/physics_grab_candidate_source.h"
#include "platform/vr/vr_runtime.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

constexpr float kDt = 1.f / 90.f;

class GrabberPhysicsTest : public ::testing::Test {
 protected:
  World world;
  VrRuntime& vr = VrRuntime::Of(world);
  PhysicsWorld& physics = PhysicsWorld::Of(world);
  ScriptedVrBackend& input = *vr.scripted();
  Grabber* hand = nullptr;

  void SetUp() override {
    physics.SetGravity(Vec3(0.f));
    Node* handNode = world.CreateNode("RightHand");
    handNode->SetPosition({-5.f, 0.f, 0.f});
    handNode->AddComponent<Rigidbody>()->SetIsKinematic(true);
    hand = handNode->AddComponent<Grabber>();
    hand->operatingWithoutCameraRig = true;
    auto* volume = world.CreateNode("GrabVolume", handNode)->AddComponent<SphereCollider>();
    volume->SetRadius(0.1f);
    hand->grabVolumes.push_back(volume);
  }

  // A floating piece made of boxes (size, local position), each a grab point.
  Grabbable* Piece(const std::string& name, const Vec3& position,
                   std::vector<std::pair<Vec3, Vec3>> boxes) {
    Node* n = world.CreateNode(name);
    n->SetPosition(position);
    n->AddComponent<Rigidbody>()->SetIsKinematic(true);
    auto* g = n->AddComponent<Grabbable>();
    int i = 0;
    for (auto& [size, at] : boxes) {
      Node* slice = world.CreateNode(name + "-slice" + std::to_string(i++), n);
      slice->SetLocalPosition(at);
      auto* box = slice->AddComponent<BoxCollider>();
      box->SetSize(size);
      g->grabPoints.push_back(box);
    }
    return g;
  }
  void MoveHand(const Vec3& p, int frames = 2) {
    hand->node().SetPosition(p);
    world.StepFrames(frames, kDt);
  }
};

TEST_F(GrabberPhysicsTest, TriggerContactsBecomeCountedCandidates) {
  Grabbable* piece = Piece("piece", {0.f, 0.f, 0.f},
                           {{Vec3(0.2f), Vec3(0.f, 0.f, -0.1f)}, {Vec3(0.2f), Vec3(0.f, 0.f, 0.1f)}});
  world.StepFrames(2, kDt);
  EXPECT_TRUE(hand->grabCandidates().empty());
  EXPECT_TRUE(hand->grabVolumes[0]->node().GetComponent<SphereCollider>()->isTrigger());
  MoveHand({0.f, 0.f, 0.f});
  EXPECT_EQ(hand->ContactCount(piece), 2);
  MoveHand({0.f, 0.f, 0.25f});
  EXPECT_EQ(hand->ContactCount(piece), 1);
  MoveHand({5.f, 0.f, 0.f});
  EXPECT_EQ(hand->ContactCount(piece), 0);
  EXPECT_TRUE(hand->grabCandidates().empty());

  // Held: moved by the hand, kinematic; let go: back to what it was.
  MoveHand({0.f, 0.f, 0.25f});
  input.SetGrip(Hand::Right, 1.f);
  world.Step(kDt);
  ASSERT_EQ(hand->grabbedObject(), piece);
  MoveHand({0.f, 1.f, 0.25f}, 3);
  EXPECT_NEAR(piece->node().position().y, 1.f, 1e-4f);
  input.SetGrip(Hand::Right, 0.f);
  world.Step(kDt);
  EXPECT_FALSE(piece->isGrabbed());
  EXPECT_TRUE(piece->node().GetComponent<Rigidbody>()->isKinematic());
}

TEST_F(GrabberPhysicsTest, NearestIsMeasuredOnTheShapeNotTheCentre) {
  // The big slab's centre is 0.5 m away but its face is 0.05 m from the hand; the small cube's
  // centre is 0.08 m away.
  Grabbable* slab = Piece("slab", {0.55f, 0.f, 0.f}, {{Vec3(1.f, 1.f, 1.f), Vec3(0.f)}});
  Grabbable* cube = Piece("cube", {0.f, 0.08f, 0.f}, {{Vec3(0.02f), Vec3(0.f)}});
  world.StepFrames(2, kDt);
  MoveHand({0.f, 0.f, 0.f});
  ASSERT_EQ(hand->ContactCount(slab), 1);
  ASSERT_EQ(hand->ContactCount(cube), 1);
  EXPECT_NEAR(PhysicsGrabCandidateSource::ClosestPointOn(
                  *slab->grabPoints[0]->node().GetComponent<BoxCollider>(), Vec3(0.f)).x,
              0.05f, 1e-5f);
  input.SetGrip(Hand::Right, 1.f);
  world.Step(kDt);
  EXPECT_EQ(hand->grabbedObject(), slab);
}

TEST_F(GrabberPhysicsTest, WhereCollidersOverlapThePieceWhoseSurfaceTheHandTouchesIsTaken) {
  // A big assembled group reaches over a small loose piece; the hand is on the small piece's
  // face, inside the group. Each order of creation: the candidates' order decides nothing.
  for (bool groupFirst : {true, false}) {
    Grabbable* group = nullptr;
    Grabbable* piece = nullptr;
    if (groupFirst) group = Piece("group", {0.f, 0.f, 0.f}, {{Vec3(1.f), Vec3(0.f)}});
    piece = Piece("piece", {0.3f, 0.f, 0.f}, {{Vec3(0.1f), Vec3(0.f)}});
    if (!groupFirst) group = Piece("group", {0.f, 0.f, 0.f}, {{Vec3(1.f), Vec3(0.f)}});
    world.StepFrames(2, kDt);
    MoveHand({0.25f, 0.f, 0.f});
    ASSERT_EQ(hand->ContactCount(group), 1);
    ASSERT_EQ(hand->ContactCount(piece), 1);
    input.SetGrip(Hand::Right, 1.f);
    world.Step(kDt);
    EXPECT_EQ(hand->grabbedObject(), piece) << (groupFirst ? "group made first" : "piece made first");
    input.SetGrip(Hand::Right, 0.f);
    world.Step(kDt);
    MoveHand({-5.f, 0.f, 0.f});
    world.Destroy(&group->node());
    world.Destroy(&piece->node());
    world.StepFrames(2, kDt);
  }
}

TEST_F(GrabberPhysicsTest, DestroyedPieceLeavesTheCandidates) {
  Grabbable* piece = Piece("piece", {0.f, 0.f, 0.f}, {{Vec3(0.2f), Vec3(0.f)}});
  world.StepFrames(2, kDt);
  MoveHand({0.f, 0.f, 0.f});
  ASSERT_EQ(hand->ContactCount(piece), 1);
  world.Destroy(&piece->node());
  world.StepFrames(2, kDt);
  EXPECT_TRUE(hand->grabCandidates().empty());
}

}  // namespace
}  // namespace engine
