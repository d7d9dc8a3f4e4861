#include "platform/engine/world.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "platform/vr/vr_runtime.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

constexpr float kDt = 1.f / 90.f;

// Stands in for a physics collider: grab points and grab volumes are components.
struct TestCollider : Component {};

struct CountingGrabber : Grabber {
  int begins = 0, ends = 0;
  void GrabBegin() override {
    ++begins;
    Grabber::GrabBegin();
  }
  void GrabEnd() override {
    ++ends;
    Grabber::GrabEnd();
  }
};

class GrabberTest : public ::testing::Test {
 protected:
  World world;
  VrRuntime& vr = VrRuntime::Of(world);
  ScriptedVrBackend& input = *vr.scripted();
  CountingGrabber* hand = nullptr;

  void SetUp() override {
    hand = world.CreateNode("RightHand")->AddComponent<CountingGrabber>();
    hand->operatingWithoutCameraRig = true;
  }

  // A grabbable with one collider child per grab point (positions relative to the body).
  Grabbable* MakeGrabbable(const std::string& name, const Vec3& position,
                           std::vector<Vec3> points = {Vec3(0.f)}) {
    Node* n = world.CreateNode(name);
    n->SetPosition(position);
    auto* g = n->AddComponent<Grabbable>();
    for (size_t i = 0; i < points.size(); ++i) {
      Node* slice = world.CreateNode(name + "-slice" + std::to_string(i), n);
      slice->SetLocalPosition(points[i]);
      g->grabPoints.push_back(slice->AddComponent<TestCollider>());
    }
    return g;
  }
  void Touch(Grabber& h, Grabbable& g, int point = 0) {
    h.OnGrabVolumeEnter(*g.grabPoints[point]);
  }
  void Grip(float v, Hand which = Hand::Right) {
    input.SetGrip(which, v);
    world.Step(kDt);
  }
};

TEST_F(GrabberTest, GripClosesAtBeginThresholdAndOpensOnlyAtEndThreshold) {
  Grabbable* piece = MakeGrabbable("piece", {0.f, 0.f, 0.1f});
  Touch(*hand, *piece);
  struct Step {
    float flex;
    bool held;
    int begins, ends;
  };
  const Step steps[] = {
      {0.54f, false, 0, 0}, {0.55f, true, 1, 0}, {0.36f, true, 1, 0}, {0.6f, true, 1, 0},
      {0.5f, true, 1, 0},   {0.35f, false, 1, 1}, {0.5f, false, 1, 1}, {0.4f, false, 1, 1},
      {0.55f, true, 2, 1},  {0.f, false, 2, 2},
  };
  for (const Step& s : steps) {
    Grip(s.flex);
    SCOPED_TRACE(s.flex);
    EXPECT_EQ(hand->grabbedObject() == piece, s.held);
    EXPECT_EQ(piece->isGrabbed(), s.held);
    EXPECT_EQ(hand->begins, s.begins);
    EXPECT_EQ(hand->ends, s.ends);
  }
}

TEST_F(GrabberTest, ClosingTheHandTakesTheNearestGrabPointOfAnyCandidate) {
  // "far" has its body far away but a second grab point closest to the hand.
  Grabbable* nearBody = MakeGrabbable("near", {0.f, 0.f, 0.3f});
  Grabbable* far = MakeGrabbable("far", {0.f, 0.f, 2.f}, {Vec3(0.f), Vec3(0.f, 0.1f, -2.f)});
  Grabbable* disabled = MakeGrabbable("disabled", {0.f, 0.f, 0.01f});
  disabled->SetEnabled(false);
  for (Grabbable* g : {nearBody, far, disabled}) Touch(*hand, *g);
  Touch(*hand, *far, 1);
  Grip(1.f);
  ASSERT_EQ(hand->grabbedObject(), far);
  EXPECT_EQ(hand->grabbedPoint(), far->grabPoints[1].get());
  EXPECT_EQ(far->grabbedPoint(), far->grabPoints[1].get());

  // A candidate without live grab points cannot be taken.
  Grip(0.f);
  Grabbable* empty = MakeGrabbable("empty", {0.f, 0.f, 0.f}, {});
  auto* handCollider = world.CreateNode("c", &empty->node())->AddComponent<TestCollider>();
  hand->OnGrabVolumeExit(*far->grabPoints[0]);
  hand->OnGrabVolumeExit(*far->grabPoints[1]);
  hand->OnGrabVolumeExit(*nearBody->grabPoints[0]);
  hand->OnGrabVolumeEnter(*handCollider);
  Grip(1.f);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
}

TEST_F(GrabberTest, ContactsAreCountedPerGrabbableAndFoundThroughAncestors) {
  Grabbable* piece = MakeGrabbable("piece", {0.f, 0.f, 0.f}, {Vec3(0.f), Vec3(0.1f)});
  auto* loose = world.CreateNode("floor")->AddComponent<TestCollider>();
  hand->OnGrabVolumeEnter(*loose);  // no grabbable: ignored
  hand->OnGrabVolumeExit(*loose);
  Touch(*hand, *piece, 0);
  Touch(*hand, *piece, 1);
  EXPECT_EQ(hand->ContactCount(piece), 2);
  ASSERT_EQ(hand->grabCandidates().size(), 1u);
  hand->OnGrabVolumeExit(*piece->grabPoints[1]);
  EXPECT_EQ(hand->ContactCount(piece), 1);
  hand->OnGrabVolumeExit(*piece->grabPoints[0]);
  EXPECT_EQ(hand->ContactCount(piece), 0);
  EXPECT_TRUE(hand->grabCandidates().empty());
  hand->OnGrabVolumeExit(*piece->grabPoints[0]);  // an exit without entry changes nothing
  EXPECT_TRUE(hand->grabCandidates().empty());

  Touch(*hand, *piece);
  EXPECT_TRUE(hand->HasLiveCandidate());
  world.Destroy(&piece->node());
  world.Step(kDt);
  EXPECT_FALSE(hand->HasLiveCandidate());
}

TEST_F(GrabberTest, HeldObjectKeepsItsOffsetToTheHandAndGetsTheThrowVelocity) {
  hand->node().SetPose({0.f, 1.f, 0.f}, Euler(0.f, 90.f, 0.f));
  Grabbable* piece = MakeGrabbable("piece", {0.5f, 1.f, 0.f});
  piece->node().SetRotation(Euler(10.f, 0.f, 0.f));
  const Mat4 relative = glm::inverse(hand->node().localToWorld()) * piece->node().localToWorld();
  Touch(*hand, *piece);
  Grip(1.f);
  ASSERT_EQ(hand->grabbedObject(), piece);

  // The hand moves 0.01 m along x per step and turns.
  for (int i = 1; i <= 10; ++i) {
    hand->node().SetPose({0.01f * i, 1.f, 0.f}, Euler(0.f, 90.f + 3.f * i, 0.f));
    world.Step(kDt);
  }
  const Mat4 now = glm::inverse(hand->node().localToWorld()) * piece->node().localToWorld();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(now[c][r], relative[c][r], 1e-4f);

  input.SetGrip(Hand::Right, 0.f);
  hand->node().SetPose({0.11f, 1.f, 0.f}, Euler(0.f, 123.f, 0.f));
  world.Step(kDt);
  EXPECT_FALSE(piece->isGrabbed());
  EXPECT_NEAR(piece->lastReleaseLinearVelocity.x, 0.9f, 1e-3f);
  EXPECT_NEAR(piece->lastReleaseAngularVelocity.y, 270.f, 0.5f);
}

TEST_F(GrabberTest, ForcedReleaseOffhandGrabAndVanishingObjects) {
  auto* left = world.CreateNode("LeftHand")->AddComponent<CountingGrabber>();
  left->controller = Hand::Left;
  left->operatingWithoutCameraRig = true;
  Grabbable* piece = MakeGrabbable("piece", {0.f, 0.f, 0.f});
  Touch(*hand, *piece);
  Touch(*left, *piece);
  Grip(1.f);
  ASSERT_EQ(hand->grabbedObject(), piece);

  // Forced release: no throw, no GrabEnd slot; the closed hand does not take it again.
  piece->ForceRelease();
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  EXPECT_FALSE(piece->isGrabbed());
  EXPECT_EQ(piece->lastReleaseLinearVelocity, Vec3(0.f));
  EXPECT_EQ(hand->ends, 0);
  world.StepFrames(3, kDt);
  EXPECT_EQ(hand->grabbedObject(), nullptr);

  // The other hand takes it out of this one; without offhand grabbing it cannot.
  hand->GrabAtPoint(*piece, piece->grabPoints[0].get());
  Grip(1.f, Hand::Left);
  EXPECT_EQ(left->grabbedObject(), piece);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  EXPECT_EQ(piece->grabbedBy(), left);
  Grip(0.f, Hand::Left);
  hand->GrabAtPoint(*piece, nullptr);
  piece->allowOffhandGrab = false;
  Grip(1.f, Hand::Left);
  EXPECT_EQ(piece->grabbedBy(), hand);

  // Disabling the grabbable releases it; a destroyed one simply leaves the hand.
  piece->SetEnabled(false);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  piece->SetEnabled(true);
  hand->GrabAtPoint(*piece, nullptr);
  world.Destroy(&piece->node());
  world.StepFrames(2, kDt);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  Grip(0.f);
}

TEST_F(GrabberTest, FollowsTheRigAnchorOrWaitsForARig) {
  hand->operatingWithoutCameraRig = false;
  hand->node().SetPosition({9.f, 9.f, 9.f});
  Grabbable* piece = MakeGrabbable("piece", {0.f, 0.f, 0.f});
  Touch(*hand, *piece);
  Grip(1.f);  // no rig, not operating without one: the hand does nothing
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  EXPECT_EQ(hand->node().position(), Vec3(9.f));
  Grip(0.f);

  CameraRig* rig = CameraRig::Create(world);
  rig->node().SetPosition({0.f, 0.f, 5.f});
  input.SetControllerPose(Hand::Right, {0.2f, 1.f, 0.3f}, Euler(0.f, 45.f, 0.f));
  world.StepFrames(2, kDt);
  const Vec3 p = hand->node().position();
  EXPECT_NEAR(p.x, 0.2f, 1e-5f);
  EXPECT_NEAR(p.y, 1.f, 1e-5f);
  EXPECT_NEAR(p.z, 5.3f, 1e-5f);
  EXPECT_LE(Angle(hand->node().rotation(), Euler(0.f, 45.f, 0.f)), 0.01f);
  Grip(1.f);
  EXPECT_EQ(hand->grabbedObject(), piece);

  // An untracked head keeps what a tool gave it; a tracked one follows the headset.
  rig->centerEyeAnchor->SetLocalPosition({0.f, 1.7f, -1.5f});
  world.Step(kDt);
  EXPECT_EQ(rig->centerEyeAnchor->localPosition(), Vec3(0.f, 1.7f, -1.5f));
  input.SetHeadPose({0.f, 1.6f, 0.f}, QuatIdentity());
  world.Step(kDt);
  EXPECT_EQ(rig->centerEyeAnchor->localPosition(), Vec3(0.f, 1.6f, 0.f));
  EXPECT_EQ(world.FindNode(CameraRig::kHeadName), rig->centerEyeAnchor.get());
  EXPECT_EQ(CameraRig::MainCameraNode(world), rig->centerEyeAnchor.get());

  // A disconnected controller reads as an open hand.
  input.SetConnected(Hand::Right, false);
  world.Step(kDt);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
}

TEST_F(GrabberTest, LosingInputFocusEndsTheGrab) {
  Grabbable* piece = MakeGrabbable("piece", {0.f, 0.f, 0.f});
  Touch(*hand, *piece);
  Grip(1.f);
  ASSERT_EQ(hand->grabbedObject(), piece);
  auto ended = std::make_shared<int>(0);  // the world's teardown releases the piece again
  engine::Subscription onEnded = piece->GrabEnded.Subscribe([ended](Grabbable&) { ++*ended; });
  input.state.inputFocus = false;
  world.Step(kDt);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  EXPECT_GE(hand->ends, 1);
  EXPECT_EQ(*ended, 1);
  // The squeezed grip does not reach the game while the overlay has focus...
  world.StepFrames(3, kDt);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  // ...and closes the hand again once focus is back.
  input.state.inputFocus = true;
  world.Step(kDt);
  EXPECT_EQ(hand->grabbedObject(), piece);
}

}  // namespace
}  // namespace engine
