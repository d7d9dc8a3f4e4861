// The inspection mode: the orbiting camera and the highlight under the mouse pointer.
#include "interaction/camera_orbit.h"
#include "interaction/mouse_interaction.h"
#include "platform/engine/world.h"
#include "platform/input/input.h"
#include "platform/physics/colliders.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "puzzle/puzzle_piece.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

using engine::Vec3;

class OrbitTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they stand, and those below are made from the world, so
  // it has to come first.
  engine::World world{gildrave::testing::QuietWorldOptions(1)};
  engine::Input& input = engine::Input::Of(world);
  engine::Node* target = world.CreateNode("Target");
  engine::Node* camera = world.CreateNode("Camera");
  CameraOrbit* orbit = nullptr;

  void SetUp() override {
    target->SetPosition(Vec3(1.f, 2.f, 3.f));
    orbit = camera->AddComponent<CameraOrbit>();
    orbit->target = target;
  }
  // One frame in which the mouse moved by (dx, dy) pixels and the wheel by `wheel` notches.
  void Frame(float dx, float dy, float wheel = 0.f, bool rightHeld = true) {
    // All three inputs are written anew each time, so no movement or button is left over from an
    // earlier frame. They have to be set before the Step that reads them; 2 is the mask bit used
    // for the right button.
    auto& next = input.scripted()->next;
    next.mouseDelta = engine::Vec2(dx, dy);
    next.wheel = wheel;
    next.mouseButtons = rightHeld ? 2u : 0u;
    world.Step(1.f / 60.f);
  }
};

TEST_F(OrbitTest, WheelZoomStopsAtTheNearestAndFarthestDistance) {
  struct Case {
    float notchesPerFrame;
    float expected;
  } cases[] = {{-10.f, 10.f}, {10.f, 2.f}, {-1.f, 2.5f}};
  for (const Case& c : cases) {
    orbit->distance = 2.f;
    // The -1 row runs one frame and shows the size of a step: one notch back takes the distance
    // from 2 to 2.5. The other rows run 20 frames, long enough to press against a limit, and 2 is
    // both the start and the nearest distance.
    for (int i = 0; i < (c.expected == 2.5f ? 1 : 20); ++i) Frame(0.f, 0.f, c.notchesPerFrame, false);
    EXPECT_FLOAT_EQ(orbit->distance, c.expected) << c.notchesPerFrame << " notches a frame";
    EXPECT_NEAR(glm::distance(camera->position(), orbit->fixedPosition), c.expected, 1e-4f);
  }
}

TEST_F(OrbitTest, DraggingPastThePitchLimitKeepsItThere) {
  for (int i = 0; i < 30; ++i) Frame(0.f, 40.f);  // the mouse goes up
  EXPECT_FLOAT_EQ(orbit->rotationXAxis, -90.f);
  // Twice as many frames as before, since the way back from -90 to 90 is twice the way from level
  // to the first limit.
  for (int i = 0; i < 60; ++i) Frame(0.f, -40.f);
  EXPECT_FLOAT_EQ(orbit->rotationXAxis, 90.f);
}

TEST_F(OrbitTest, TurningIsFasterFartherOutAndTheCameraLooksAtTheFixedPoint) {
  // Distance is a factor of the turn, so the same drag at distance 2 would give 5 x 1 x 2 = 10
  // degrees instead of 20.
  orbit->distance = 4.f;
  Frame(10.f, 0.f);  // "Mouse X" 1: 5 x 1 x 4 degrees
  EXPECT_FLOAT_EQ(orbit->rotationYAxis, 20.f);
  Frame(10.f, 0.f, 0.f, false);
  EXPECT_FLOAT_EQ(orbit->rotationYAxis, 20.f) << "without the right button nothing turns";
  Vec3 toPoint = glm::normalize(orbit->fixedPosition - camera->position());
  EXPECT_NEAR(glm::dot(toPoint, camera->forward()), 1.f, 1e-5f);
  EXPECT_EQ(orbit->fixedPosition, Vec3(1.f, 2.f, 3.f));
  target->SetPosition(Vec3(50.f));
  Frame(0.f, 0.f);
  EXPECT_EQ(orbit->fixedPosition, Vec3(1.f, 2.f, 3.f)) << "only the target's place at start counts";
}

TEST(Orbit, StartTakesTheCameraAnglesFreezesItsBodyAndNeedsATarget) {
  engine::World world{gildrave::testing::QuietWorldOptions(1)};
  engine::Input::Of(world);
  engine::Node* camera = world.CreateNode("Camera");
  // The same tilt can be written as 350 degrees, which lies outside the pitch limits of -90 and
  // 90, so the orbit has to take it as -10.
  camera->SetRotation(engine::Euler(-10.f, 30.f, 0.f));
  camera->SetPosition(Vec3(0.f, 1.f, 0.f));
  auto* body = camera->AddComponent<engine::Rigidbody>();
  body->SetUseGravity(false);
  auto* orbit = camera->AddComponent<CameraOrbit>();
  world.StepFrames(3);
  EXPECT_NEAR(orbit->rotationYAxis, 30.f, 1e-3f);
  EXPECT_NEAR(orbit->rotationXAxis, -10.f, 1e-3f) << "a camera tilted up has a small negative pitch";
  EXPECT_TRUE(body->freezeRotation());
  EXPECT_EQ(camera->position(), Vec3(0.f, 1.f, 0.f)) << "without a target the camera stays put";
}

// ------------------------------------------------------------------------------ highlight

TEST(MouseHighlight, FollowsThePointerFromPieceToPieceAndClearsOverEmptySpace) {
  engine::World world{gildrave::testing::QuietWorldOptions(1)};
  world.AddSystem<engine::RenderSystem>();
  engine::PhysicsWorld::Of(world);
  engine::Input& input = engine::Input::Of(world);
  engine::Node* cam = world.CreateNode("MainCamera");
  cam->tag = "MainCamera";
  cam->AddComponent<engine::Camera>()->fieldOfView = 60.f;
  auto piece = [&](const std::string& name, float x) {
    engine::Node* n = world.CreateNode(name);
    n->SetPosition(Vec3(x, 0.f, 3.f));
    n->AddComponent<engine::Rigidbody>()->SetIsKinematic(true);
    // The collider sits on a child while the PuzzlePiece is on its parent, so a hit on the slice
    // has to be traced up to the piece.
    engine::Node* slice = world.CreateNode("Slice", n);
    slice->AddComponent<engine::BoxCollider>()->SetSize(Vec3(0.4f));
    return n->AddComponent<PuzzlePiece>();
  };
  PuzzlePiece* left = piece("Left", -0.6f);
  PuzzlePiece* right = piece("Right", 0.6f);
  auto* mouse = world.CreateNode("Mouse")->AddComponent<MouseInteraction>();
  const engine::Vec2 screen(1280.f, 720.f);
  input.scripted()->next.screenSize = screen;
  // Pixels of the two pieces' centres and of empty sky (60 degrees high, 16:9).
  const float tanHalf = std::tan(glm::radians(30.f)) * 3.f;
  // tanHalf is half the height of the view 3 units away, about 1.73, and 16/9 of that, about 3.08,
  // is half its width. For x = 0.6 this gives 640 + 0.6 / 3.08 x 640, about pixel 765; -0.6 gives
  // about 515.
  auto pixelOf = [&](float x) { return engine::Vec2(screen.x / 2 + x / (tanHalf * 16.f / 9.f) * screen.x / 2, screen.y / 2); };
  struct Step {
    engine::Vec2 pointer;
    PuzzlePiece* expected;
  } steps[] = {{pixelOf(-0.6f), left}, {pixelOf(0.6f), right}, {engine::Vec2(10.f, 10.f), nullptr}, {pixelOf(0.6f), right}};
  for (const Step& s : steps) {
    input.scripted()->next.mousePosition = s.pointer;
    world.Step(1.f / 60.f);
    EXPECT_EQ(mouse->highlightedPiece.get(), s.expected);
    EXPECT_EQ(left->Highlighted(), s.expected == left);
    EXPECT_EQ(right->Highlighted(), s.expected == right);
  }
  // The last step left the right piece highlighted, so this destroys the piece the mouse still
  // refers to. The next highlight change has to cope with its being gone.
  world.Destroy(&right->node());
  input.scripted()->next.mousePosition = pixelOf(-0.6f);
  world.StepFrames(2, 1.f / 60.f);
  EXPECT_EQ(mouse->highlightedPiece.get(), left) << "a highlighted piece that went is simply forgotten";
}

}  // namespace
}  // namespace gildrave
