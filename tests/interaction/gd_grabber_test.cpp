// The game hand on real physics: aiming and pulling, the keep-alive and minimum distance of pull
// candidates, the touch tick, forced grip, smoothing, focus loss and the vibration helpers.
#include "interaction/gd_grabber.h"

#include "interaction/pull_beam.h"
#include "platform/engine/world.h"
#include "platform/physics/colliders.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/puzzle_piece.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

using engine::Hand;
using engine::Node;
using engine::Vec3;

constexpr float kDt = 1.f / 64.f;  // exact in binary, so that ages add up exactly

// Fixture with one right hand at the origin: a kinematic body, a grab volume of 5 cm radius, and
// an aim node looking along +z. There is no camera rig, so tests move the hand by moving its node.
// The usual course of a test is to place pieces, let two steps pass so that contacts or the pull
// candidate are found, set the grip, step again, and read the hand's state.
class GrabberTest : public ::testing::Test {
 protected:
  static engine::WorldOptions Options() { return gildrave::testing::QuietWorldOptions(1); }
  engine::World world{Options()};
  engine::VrRuntime& vr = engine::VrRuntime::Of(world);
  engine::PhysicsWorld& physics = engine::PhysicsWorld::Of(world);
  engine::ScriptedVrBackend& input = *vr.scripted();
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  GDGrabber* hand = nullptr;
  Node* aim = nullptr;

  void SetUp() override {
    world.log().AddSink(log);
    // The physics step is as long as the frame that Step() uses, so one frame is one physics step.
    // The pull distances and candidate ages below count on it.
    world.time().fixedDeltaTime = kDt;
    physics.SetGravity(Vec3(0.f));
    Node* handNode = world.CreateNode("RightHand");
    handNode->AddComponent<engine::Rigidbody>()->SetIsKinematic(true);
    hand = handNode->AddComponent<GDGrabber>();
    hand->OperatingWithoutCameraRig(true);
    auto* volume = world.CreateNode("GrabVolume", handNode)->AddComponent<engine::SphereCollider>();
    volume->SetRadius(0.05f);
    hand->grabVolumes.push_back(volume);
    aim = world.CreateNode("Aim", handNode);  // looks along +z
    hand->pullDirection = aim;
  }

  // A kinematic piece: a box of `size` at `position`, with a grabbable and (optionally) a
  // puzzle piece component on the body's node.
  engine::Grabbable* Piece(const std::string& name, Vec3 position, Vec3 size = Vec3(0.1f),
                           bool puzzlePiece = true, int boxes = 1) {
    Node* n = world.CreateNode(name);
    n->SetPosition(position);
    n->AddComponent<engine::Rigidbody>()->SetIsKinematic(true);
    auto* g = n->AddComponent<engine::Grabbable>();
    if (puzzlePiece) n->AddComponent<PuzzlePiece>()->isSnappable = false;
    // Each box is a child of its own, 4 cm further along z, and is entered as a grab point. With
    // boxes = 0 the result is a grabbable without grab points, which GrabObject has to refuse.
    for (int i = 0; i < boxes; ++i) {
      Node* s = world.CreateNode(name + "-slice" + std::to_string(i), n);
      s->SetLocalPosition(Vec3(0.f, 0.f, 0.04f * static_cast<float>(i)));
      auto* box = s->AddComponent<engine::BoxCollider>();
      box->SetSize(size);
      g->grabPoints.push_back(box);
    }
    return g;
  }
  void Step(int frames = 1) { world.StepFrames(frames, kDt); }
};

TEST_F(GrabberTest, PullCandidatesStartAtTheMinimumDistanceAndOnlyOnPieces) {
  struct Case {
    const char* what;
    float nearFace;  // distance of the box's near face along the ray
    bool puzzlePiece;
    bool candidate;
  } cases[] = {
      {"0.15 m away", 0.15f, true, false},
      {"0.25 m away", 0.25f, true, true},
      {"grabbable without a puzzle piece", 0.25f, false, false},
  };
  for (const Case& c : cases) {
    // The node is the box's centre, so half the box, 0.05 m, is added to the wanted distance of
    // the near face: a face at 0.25 m needs a centre at 0.30 m.
    SCOPED_TRACE(c.what);
    engine::Grabbable* g = Piece("piece", Vec3(0.f, 0.f, c.nearFace + 0.05f), Vec3(0.1f),
                                 c.puzzlePiece);
    Step(2);
    EXPECT_EQ(hand->pullCandidate.get() == g, c.candidate);
    EXPECT_EQ(hand->pullCandidateIsFresh, c.candidate);
    if (c.candidate) {
      EXPECT_NEAR(hand->pullPoint.z, -0.05f, 1e-4f) << "the hit point, in the piece's frame";
      // The time is that of the latest step, not of the first hit two steps ago or less: aiming on
      // at a piece keeps its candidate fresh.
      EXPECT_DOUBLE_EQ(hand->pullCandidatePickedAt, world.time().fixedTime);
    }
    world.Destroy(&g->node());
    // A miss does not drop a candidate, so it is cleared by hand before the next case.
    hand->pullCandidate.reset();
    Step();
  }
}

TEST_F(GrabberTest, ClosingTheHandPullsOnlyWithinTheKeepAlive) {
  // The long step below lasts nearly a second and must not be cut short by the limit on a frame's
  // length.
  world.time().maximumDeltaTime = 2.f;
  // The two ages lie on either side of the limit, and the limit itself is already too old: 0.99 s
  // still pulls, 1.0 s does not.
  for (float age : {0.99f, 1.0f}) {
    SCOPED_TRACE(age);
    hand->node().SetRotation(engine::QuatIdentity());
    engine::Grabbable* g = Piece("piece", Vec3(0.f, 0.f, 2.f));
    Step(2);
    ASSERT_EQ(hand->pullCandidate.get(), g);
    const double pickedAt = hand->pullCandidatePickedAt;
    // Aim away (a miss keeps the candidate), then close the hand in one step `age` later.
    hand->node().SetRotation(engine::Euler(0.f, 90.f, 0.f));
    Step();
    EXPECT_FALSE(hand->pullCandidateIsFresh);
    EXPECT_EQ(hand->pullCandidate.get(), g) << "a miss only ages the candidate";
    // The physics step is stretched as well, so that the rest of the age passes in a single step
    // with the hand closing at its end. The step that missed took 1/64 s, and this one takes the
    // age less 1/64 s. For an age of 1.0 that is 0.015625 + 0.984375, exactly 1 in binary.
    world.time().fixedDeltaTime = age - kDt;
    input.SetGrip(Hand::Right, 1.f);
    world.Step(age - kDt);
    // Back to the normal step before the hand opens and the next case begins.
    world.time().fixedDeltaTime = kDt;
    EXPECT_DOUBLE_EQ(world.time().fixedTime - pickedAt, static_cast<double>(age - kDt) + kDt);
    EXPECT_EQ(hand->pulling, age < 1.f);
    input.SetGrip(Hand::Right, 0.f);
    Step();
    EXPECT_FALSE(hand->pulling);
    EXPECT_FALSE(hand->pullCandidate) << "opening the hand drops the candidate";
    world.Destroy(&g->node());
    Step();
  }
}

TEST_F(GrabberTest, APulledPieceFliesIntoTheHandAndIsTaken) {
  // The hit point 2.55 m away is no whole number of pull steps (144 * 1/64 = 2.25 m): the last step
  // stops at the hand instead of swinging past it.
  engine::Grabbable* g = Piece("piece", Vec3(0.f, 0.f, 2.6f));
  Step(2);
  ASSERT_EQ(hand->pullCandidate.get(), g);
  input.SetGrip(Hand::Right, 1.f);
  Step();
  ASSERT_TRUE(hand->pulling);
  // The pull already moves the piece in the step in which the hand closes. One step covers 2.25 m,
  // which leaves 0.35 m.
  EXPECT_NEAR(g->node().position().z, 2.6f - 2.25f, 1e-4f);
  // The hand takes the piece only once it is in range, so a few steps are allowed. The loop stops
  // at the grab, before anything further can change the state checked below.
  for (int i = 0; i < 5 && hand->grabbedObject() != g; ++i) Step();
  EXPECT_EQ(hand->grabbedObject(), g);
  EXPECT_FALSE(hand->pulling);
  EXPECT_FALSE(hand->pullCandidate);
  EXPECT_EQ(log->Count("[GDGrabber] pulled object now in range, grabbing"), 1);
}

TEST_F(GrabberTest, APhysicsPullChangesTheVelocityAtThePullPoint) {
  hand->pullWithPhysics = true;
  engine::Grabbable* g = Piece("piece", Vec3(0.f, 0.f, 5.f));
  auto* body = g->node().GetComponent<engine::Rigidbody>();
  // Piece() makes the body kinematic, but this kind of pull works through the velocity and needs a
  // body that physics moves.
  body->SetIsKinematic(false);
  body->SetMass(7.f);  // a velocity change, whatever the mass
  Step(2);
  ASSERT_EQ(hand->pullCandidate.get(), g);
  input.SetGrip(Hand::Right, 1.f);
  Step();
  ASSERT_TRUE(hand->pulling);
  // One step adds 144 x 1/64 = 2.25 m/s towards the hand, which is along -z. With the mass of 7
  // taken into account the result would be seven times smaller.
  EXPECT_NEAR(body->velocity().z, -144.f / 64.f, 1e-3f);
  // The ray hits the near face at x = y = 0, so the pull runs through the body's centre and gives
  // it no spin.
  EXPECT_NEAR(glm::length(body->angularVelocity()), 0.f, 1e-3f) << "pulled through its centre line";
}

TEST_F(GrabberTest, APullEndsSilentlyWhenThePieceIsTakenOrGone) {
  Node* otherNode = world.CreateNode("LeftHand");
  otherNode->SetPosition(Vec3(3.f, 0.f, 0.f));
  auto* other = otherNode->AddComponent<GDGrabber>();
  other->controller = Hand::Left;
  other->OperatingWithoutCameraRig(true);
  // In the first round the other hand takes the piece in mid-flight, in the second the piece is
  // destroyed.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    // At 2.25 m a step the piece is still far from the hand after the few steps of this test, so
    // the pull cannot end by arriving.
    engine::Grabbable* g = Piece("piece", Vec3(0.f, 0.f, 20.f));
    Step(2);
    input.SetGrip(Hand::Right, 1.f);
    Step();
    ASSERT_TRUE(hand->pulling);
    if (destroy)
      world.Destroy(&g->node());
    else
      other->GrabObject(g);
    // The right grip stays closed here, so the pull ends because of the piece and not because the
    // hand opened.
    Step(2);
    EXPECT_FALSE(hand->pulling);
    // A piece in the other hand may be aimed at again; a destroyed one is gone.
    if (destroy) {
      EXPECT_FALSE(hand->pullCandidate);
    }
    EXPECT_EQ(hand->grabbedObject(), nullptr);
    EXPECT_EQ(g && !destroy ? g->grabbedBy() : nullptr, destroy ? nullptr : other);
    input.SetGrip(Hand::Right, 0.f);
    // The other hand lets go before the piece is destroyed, so that the second round starts with
    // two empty hands.
    other->ForceRelease();
    Step();
    if (!destroy) world.Destroy(&g->node());
    Step();
  }
  // This is the "silently" of the test's name: neither ending may write an error.
  EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 0);
}

TEST_F(GrabberTest, ForcedGripOverridesTheController) {
  engine::Grabbable* g = Piece("piece", Vec3(0.f));
  Step(2);
  // The piece lies around the hand, so the contact is there before any grip. Closing the hand then
  // takes hold at once, without a pull.
  ASSERT_EQ(hand->ContactCount(g), 1);
  hand->ForcedGripFlex = 1.f;  // the controller reports an open hand
  Step();
  EXPECT_EQ(hand->grabbedObject(), g);
  input.SetGrip(Hand::Right, 1.f);
  hand->ForcedGripFlex = 0.f;  // the controller reports a closed hand
  Step();
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  // A negative value switches the override off. The controller has reported a closed hand since
  // the release, so to the hand this looks like closing from 0 to 1, and it grabs again.
  hand->ForcedGripFlex = -0.1f;  // the controller decides again: closed
  Step();
  EXPECT_EQ(hand->grabbedObject(), g);
  input.SetGrip(Hand::Right, 0.f);
  Step();
  EXPECT_EQ(hand->grabbedObject(), nullptr);
}

TEST_F(GrabberTest, TicksOnlyOnTheSecondContact) {
  // One box: a first contact only. Two boxes 4 cm apart, reached at once: the second ticks.
  engine::Grabbable* single = Piece("single", Vec3(1.f, 0.f, 0.f));
  // The piece starts at z = -0.02, which puts its boxes at -0.02 and +0.02, evenly around the
  // hand's height on z. Both are therefore reached in the same step.
  engine::Grabbable* twin = Piece("twin", Vec3(-1.f, 0.f, -0.02f), Vec3(0.1f), true, 2);
  Step(2);
  // Dropped here so that only the vibrations caused by moving the hand are counted.
  input.vibrations.clear();
  hand->node().SetPosition(Vec3(1.f, 0.f, 0.f));
  Step(2);
  ASSERT_EQ(hand->ContactCount(single), 1);
  EXPECT_TRUE(input.vibrations.empty());

  hand->node().SetPosition(Vec3(-1.f, 0.f, 0.f));
  Step();
  ASSERT_EQ(hand->ContactCount(twin), 2);
  ASSERT_EQ(input.vibrations.size(), 2u) << "a stop, then the tick";
  EXPECT_EQ(input.vibrations[0].frequency, 0.f);
  EXPECT_EQ(input.vibrations[1].frequency, 0.5f);
  EXPECT_EQ(input.vibrations[1].amplitude, 1.f);
  // A step of 1/64 s is longer than the tick, so its end shows up on the very next step.
  Step();
  ASSERT_EQ(input.vibrations.size(), 3u);
  EXPECT_EQ(input.vibrations[2].amplitude, 0.f) << "the tick ends after 0.001 s";
}

TEST_F(GrabberTest, VibrationHelpersLastTheirTime) {
  // A step of just under a millisecond, fine enough to time the short vibrations below.
  constexpr float dt = 1.f / 1024.f;
  world.time().fixedDeltaTime = dt;
  // Reduces the record to the time of each call and whether it switched the vibration on or off.
  auto onOff = [&] {
    std::vector<std::pair<double, bool>> out;
    for (const auto& v : input.vibrations) out.emplace_back(v.time, v.amplitude > 0.f);
    return out;
  };

  hand->VibrateNTimes(3, 0.5f, 1.f);  // 3 / (160 * 0.5 + 160) s = 1/80 s
  world.StepFrames(20, dt);
  auto v = onOff();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].second);
  EXPECT_FALSE(v[1].second);
  // The stop comes on the first step at or after the due time, so it may be late by less than one
  // step. Here 1/80 s is 12.8 steps, and the stop falls on the 13th.
  EXPECT_GE(v[1].first - v[0].first, 1.0 / 80.0);
  EXPECT_LT(v[1].first - v[0].first, 1.0 / 80.0 + dt);

  input.vibrations.clear();
  // A count of zero or less returns 0 and must start nothing, which the empty record confirms
  // after enough steps for a click to show.
  EXPECT_EQ(hand->Clatter(0, 0.01f, 1.f, 1.f), 0u);
  EXPECT_EQ(hand->Clatter(-2, 0.01f, 1.f, 1.f), 0u);
  world.StepFrames(20, dt);
  EXPECT_TRUE(input.vibrations.empty());

  hand->Clatter(2, 0.01f, 1.f, 1.f);
  // A click of 0.01 s is 10.24 steps and ends on the 11th, so two clicks fit well into 40 steps.
  world.StepFrames(40, dt);
  v = onOff();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_TRUE(v[0].second && !v[1].second && v[2].second && !v[3].second);
  EXPECT_EQ(v[1].first, v[2].first) << "one click's stop and the next one's start share a step";

  // Overlapping helpers: each ends with its own stop.
  input.vibrations.clear();
  hand->VibrateForSeconds(0.02f, 0.2f, 0.3f);
  // This stop falls due half way through the vibration started above. It does not cancel that
  // one's own stop, so the record holds a start and two stops, the last no earlier than 0.02 s
  // after the start.
  hand->StopVibrationInSeconds(0.01f);
  world.StepFrames(40, dt);
  v = onOff();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_FALSE(v[1].second);
  EXPECT_FALSE(v[2].second);
  EXPECT_GE(v[2].first - v[0].first, 0.02);
}

TEST_F(GrabberTest, SmoothingCoversItsShareOfTheRemainingDistance) {
  world.time().fixedDeltaTime = 1.f / 90.f;
  engine::Grabbable* g = Piece("piece", Vec3(0.f));
  world.StepFrames(2, 1.f / 90.f);
  // Grabbed with piece and hand in the same place, so there is no offset and the hand's position
  // is the piece's goal from here on.
  hand->GrabObject(g);
  ASSERT_EQ(hand->grabbedObject(), g);
  hand->node().SetPosition(Vec3(0.9f, 0.f, 0.f));
  world.Step(1.f / 90.f);
  // One step covers 2/9 of the way, 0.2 m of 0.9 m. The next covers 2/9 of the 0.7 m that remain,
  // which brings the piece to 0.3556 m.
  EXPECT_NEAR(g->node().position().x, 0.9f * 2.f / 9.f, 1e-5f);
  world.Step(1.f / 90.f);
  EXPECT_NEAR(g->node().position().x, 0.9f * (1.f - (7.f / 9.f) * (7.f / 9.f)), 1e-5f);

  // With amounts this large the share has to stop at the whole distance: the piece lands on the
  // hand in one step and does not shoot past it.
  hand->smoothMovementAmount = hand->smoothRotationAmount = 1000000.f;
  hand->node().SetPose(Vec3(0.f, 1.f, 0.f), engine::Euler(0.f, 90.f, 0.f));
  world.Step(1.f / 90.f);
  EXPECT_NEAR(glm::distance(g->node().position(), Vec3(0.f, 1.f, 0.f)), 0.f, 1e-5f);
  EXPECT_LT(engine::Angle(g->node().rotation(), engine::Euler(0.f, 90.f, 0.f)), 0.01f);
}

TEST_F(GrabberTest, GrabObjectRefusesNothingAndPiecesWithoutGrabPoints) {
  hand->GrabObject(nullptr);
  engine::Grabbable* bare = Piece("bare", Vec3(5.f, 0.f, 0.f), Vec3(0.1f), true, 0);
  hand->GrabObject(bare);
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  EXPECT_EQ(log->Count("[GDGrabber] Attempted to grab null grabbable"), 1);
  EXPECT_EQ(log->Count("[GDGrabber] Attempted to grab a grabbable (bare) with no grab points!"), 1);
}

TEST_F(GrabberTest, LosingInputFocusLetsGo) {
  engine::Grabbable* g = Piece("piece", Vec3(0.f));
  Step(2);
  input.SetGrip(Hand::Right, 1.f);
  Step();
  ASSERT_EQ(hand->grabbedObject(), g);
  // The grip is left closed, so only the loss of focus can make the hand let go.
  input.state.inputFocus = false;
  Step();
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  EXPECT_FALSE(g->isGrabbed());
}

TEST_F(GrabberTest, TheBeamShowsTheAimAndTheFlightOfAPull) {
  world.AddSystem<engine::RenderSystem>();
  // As a child of the aim node, the beam points along the aim exactly when its local rotation is
  // the identity.
  Node* beamNode = world.CreateNode("Beam", aim);
  beamNode->AddComponent<engine::MeshFilter>();
  auto mat = std::make_shared<engine::Material>("Gildrave/PullBeam");
  mat->SetFloat("_Interval", 0.25f);
  beamNode->AddComponent<engine::MeshRenderer>()->SetMaterial(mat);
  auto* beam = beamNode->AddComponent<PullBeam>();
  hand->pullBeam = beam;

  // The box is 1 m wide and 0.3 m off the axis, so the ray still hits it, with the near face at 4
  // - 0.5 = 3.5 m. Its centre is not on the ray, so an unturned beam shows that aiming follows the
  // hand and not the piece.
  Piece("piece", Vec3(0.3f, 0.f, 4.f), Vec3(1.f));
  Step(2);
  EXPECT_TRUE(beam->visible);
  EXPECT_NEAR(beam->length, 3.5f, 1e-3f);
  EXPECT_EQ(beamNode->localRotation(), engine::QuatIdentity()) << "straight ahead while aiming";

  // Slowed to 1/64 m a step, so that the piece is still in flight while the beam is checked.
  hand->distancePullSpeed = 1.f;
  input.SetGrip(Hand::Right, 1.f);
  Step();
  ASSERT_TRUE(hand->pulling);
  hand->node().SetPosition(Vec3(0.5f, 0.f, 0.f));  // the piece is now off the hand's axis
  Step();
  EXPECT_TRUE(beam->visible);
  EXPECT_GT(engine::Angle(beamNode->localRotation(), engine::QuatIdentity()), 1.f)
      << "turned towards the piece while pulling";

  input.SetGrip(Hand::Right, 0.f);
  // Turned round, the aim has no piece in front of it, and the open hand has ended the pull. With
  // neither to show, the beam goes out.
  hand->node().SetRotation(engine::Euler(0.f, 180.f, 0.f));
  Step();
  EXPECT_FALSE(beam->visible);
}

}  // namespace
}  // namespace gildrave
