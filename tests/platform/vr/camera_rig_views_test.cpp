// What the camera rig tells the renderer, with no window: the main camera, the fade over every
// view, and the mixed-reality capture camera as a view of its own.
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/render_system.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/screen_fader.h"
#include "platform/vr/vr_runtime.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(CameraRigViews, TheRigsHeadIsTheMainViewItsFaderFadesAndTheCaptureCameraIsAView) {
  World world(gildrave::testing::QuietWorldOptions(1));
  auto& render = world.AddSystem<RenderSystem>();
  VrRuntime& vr = VrRuntime::Of(world);
  // Another camera tagged as the main one comes first in the scene: the rig's head still wins.
  Node* other = world.CreateNode("Other");
  other->tag = kMainCameraTag;
  other->AddComponent<Camera>();
  CameraRig* rig = CameraRig::Create(world);
  rig->node().SetPosition(Vec3(0.f, 0.f, 2.f));
  vr.scripted()->SetHeadPose(Vec3(0.f, 1.6f, 0.f), QuatIdentity());
  world.Step(0.1f);
  EXPECT_EQ(CameraRig::MainCameraNode(world), rig->centerEyeAnchor.get());
  FrameViews frame = render.nullBackend()->lastViews();
  ASSERT_EQ(frame.views.size(), 1u) << "no capture camera yet";
  EXPECT_EQ(frame.views[0].target, ViewTarget::Screen);
  EXPECT_NEAR(glm::length(frame.views[0].position - Vec3(0.f, 1.6f, 2.f)), 0.f, 1e-5f);
  EXPECT_FLOAT_EQ(frame.fade.alpha, 0.f);

  auto* fader = dynamic_cast<TimedScreenFader*>(ScreenFader::Find(world));
  ASSERT_NE(fader, nullptr);
  fader->fadeColor = Vec4(1.f, 0.f, 0.f, 1.f);
  fader->SetAlpha(0.75f);
  vr.OverrideExternalCameraStaticPose(0, true, Pose{Vec3(1.f, 1.f, 0.f), Euler(0.f, 180.f, 0.f)});
  world.Step(0.1f);
  frame = render.nullBackend()->lastViews();
  EXPECT_FLOAT_EQ(frame.fade.alpha, 0.75f);
  EXPECT_EQ(frame.fade.color, Vec3(1.f, 0.f, 0.f));
  const RenderView* capture = frame.Find(ViewTarget::Capture);
  ASSERT_NE(capture, nullptr);
  // The override is in the stage's space; the rig's tracking space places it in the world.
  EXPECT_NEAR(glm::length(capture->position - Vec3(1.f, 1.f, 2.f)), 0.f, 1e-4f);
  EXPECT_NEAR(glm::length(capture->forward() - Vec3(0.f, 0.f, -1.f)), 0.f, 1e-4f);

  // A rig that goes takes its views and its fade with it; the tagged camera is the main one again.
  world.Destroy(&rig->node());
  world.Step(0.1f);
  frame = render.nullBackend()->lastViews();
  ASSERT_EQ(frame.views.size(), 1u);
  EXPECT_EQ(frame.views[0].position, other->position());
  EXPECT_FLOAT_EQ(frame.fade.alpha, 0.f);
}

}  // namespace
}  // namespace engine
