/*
 * Drives the VR runtime through its scripted backend and checks both directions of traffic. Input
 * goes in by setting the backend's state and stepping the world, after which the runtime's queries
 * and notifications reflect it. Output such as vibration, foveation and external camera poses goes
 * through calls on the runtime and is read back from what the backend recorded.
 */
#include "platform/engine/world.h"
#include "platform/vr/grabber.h"
#include "platform/vr/vr_runtime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace engine {
namespace {

constexpr float kDt = 1.f / 90.f;

class VrRuntimeTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order: the runtime is looked up in the world and the backend
  // in the runtime, so this order must stay.
  World world;
  VrRuntime& vr = VrRuntime::Of(world);
  ScriptedVrBackend& input = *vr.scripted();
};

TEST_F(VrRuntimeTest, RecordsEveryVibrationWithHandAndTime) {
  auto* left = world.CreateNode("LeftHand")->AddComponent<Grabber>();
  left->controller = Hand::Left;
  world.StepFrames(3, kDt);
  left->SetVibration(0.5f, 1.f);
  world.Step(kDt);
  // Frequency 2 becomes 1 and amplitude -1 becomes 0, as the second record shows.
  vr.SetControllerVibration(2.f, -1.f, Hand::Right);  // clamped
  left->SetVibration(0.f, 0.f);
  // The last two calls have no step after them, so a record is made at the call itself and not on
  // the next frame.
  ASSERT_EQ(input.vibrations.size(), 3u);
  const VibrationRecord& first = input.vibrations[0];
  EXPECT_EQ(first.hand, Hand::Left);
  // Three frames had been stepped before the first call, hence frame 3 and a time of 3/90 s, about
  // 0.033 s.
  EXPECT_EQ(first.frame, 3);
  EXPECT_NEAR(first.time, 3 * kDt, 1e-6);
  EXPECT_FLOAT_EQ(first.frequency, 0.5f);
  EXPECT_FLOAT_EQ(first.amplitude, 1.f);
  EXPECT_EQ(input.vibrations[1].hand, Hand::Right);
  EXPECT_FLOAT_EQ(input.vibrations[1].frequency, 1.f);
  EXPECT_FLOAT_EQ(input.vibrations[1].amplitude, 0.f);
  EXPECT_EQ(vr.currentVibration(Hand::Left), Vec2(0.f));
  // The right hand keeps its clamped value, since the later zero call was for the left hand only.
  EXPECT_EQ(vr.currentVibration(Hand::Right), Vec2(1.f, 0.f));
}

TEST_F(VrRuntimeTest, ButtonsTriggersAndSticksWithEdges) {
  input.SetButton(Hand::Left, VrButton::Start, true);
  input.SetIndexTrigger(Hand::Right, 0.7f);
  input.SetThumbstick(Hand::Right, {0.f, -1.f});
  world.Step(kDt);
  EXPECT_TRUE(vr.GetButtonDown(VrButton::Start, Hand::Left));
  EXPECT_TRUE(vr.GetButton(VrButton::Start, Hand::Left));
  EXPECT_FALSE(vr.GetButton(VrButton::Start, Hand::Right));
  EXPECT_FLOAT_EQ(vr.indexTrigger(Hand::Right), 0.7f);
  EXPECT_EQ(vr.thumbstick(Hand::Right), Vec2(0.f, -1.f));
  // Nothing changes in the script here: the press edge lasts a single step, while the held state
  // goes on.
  world.Step(kDt);
  EXPECT_FALSE(vr.GetButtonDown(VrButton::Start, Hand::Left));
  EXPECT_TRUE(vr.GetButton(VrButton::Start, Hand::Left));
  input.SetButton(Hand::Left, VrButton::Start, false);
  // Release and disconnect land in the same step, and the release edge must still be reported.
  input.SetConnected(Hand::Left, false);
  world.Step(kDt);
  EXPECT_TRUE(vr.GetButtonUp(VrButton::Start, Hand::Left));
  EXPECT_FALSE(vr.isConnected(Hand::Left));
  // Without input focus the game sees released controllers.
  input.state.inputFocus = false;
  world.Step(kDt);
  // The script still holds 0.7 and a stick pushed to -1; only the runtime's view of them drops to
  // zero.
  EXPECT_FLOAT_EQ(vr.indexTrigger(Hand::Right), 0.f);
  EXPECT_EQ(vr.thumbstick(Hand::Right), Vec2(0.f));
}

TEST_F(VrRuntimeTest, FocusMountAndPauseNotificationsFireOncePerChange) {
  std::vector<std::string> seen;
  engine::Subscription onFocusLost = vr.InputFocusLost.Subscribe([&] { seen.push_back("focus lost"); });
  engine::Subscription onFocusAcquired = vr.InputFocusAcquired.Subscribe([&] { seen.push_back("focus acquired"); });
  engine::Subscription onMounted = vr.HMDMounted.Subscribe([&] { seen.push_back("mounted"); });
  engine::Subscription onUnmounted = vr.HMDUnmounted.Subscribe([&] { seen.push_back("unmounted"); });
  engine::Subscription onPause = vr.ApplicationPause.Subscribe([&](bool p) { seen.push_back(p ? "paused" : "resumed"); });
  // A step with nothing changed comes first: the initial mounted and focused state must not raise
  // a notification.
  world.Step(kDt);
  input.state.headsetMounted = false;
  input.state.inputFocus = false;
  // The second of these two steps sees the same state again and must add nothing to the list.
  world.StepFrames(2, kDt);
  input.state.headsetMounted = true;
  world.Step(kDt);
  input.state.inputFocus = true;
  input.state.paused = true;
  world.Step(kDt);
  input.state.paused = false;
  world.Step(kDt);
  // Changes that fall in one step come out in a fixed order: mount before focus, and focus before
  // pause.
  EXPECT_EQ(seen, (std::vector<std::string>{"unmounted", "focus lost", "mounted", "focus acquired",
                                            "paused", "resumed"}));
  EXPECT_TRUE(vr.hasInputFocus());
  EXPECT_TRUE(vr.isHeadsetMounted());
}

TEST_F(VrRuntimeTest, FoveationOnlyWhereSupported) {
  vr.SetFoveation(FoveationLevel::Medium, true);
  EXPECT_FALSE(vr.fixedFoveatedRenderingSupported());
  // The request made without support leaves the backend at Off, so the same call is repeated once
  // support is switched on.
  EXPECT_EQ(input.foveationLevel, FoveationLevel::Off);
  input.supportsFoveation = true;
  vr.SetFoveation(FoveationLevel::Medium, true);
  EXPECT_EQ(input.foveationLevel, FoveationLevel::Medium);
  EXPECT_TRUE(input.foveationDynamic);
  EXPECT_EQ(vr.foveationLevel(), FoveationLevel::Medium);
}

// What the desktop renderer reads to draw the external camera's view, and what the headset's
// backend is handed (its own right-handed form).
TEST_F(VrRuntimeTest, ExternalCameraOverrideIsKeptAndHandedToTheBackendMirrored) {
  EXPECT_FALSE(vr.externalCameraOverride(0).enabled) << "off until set";
  EXPECT_FALSE(vr.GetMixedRealityCameraExtrinsics(0).isValid) << "no such camera";
  EXPECT_FALSE(vr.GetMixedRealityCameraIntrinsics(3).isValid);

  const Pose pose{Vec3(1.f, 2.f, 3.f), AngleAxis(30.f, Vec3(0, 1, 0))};
  vr.OverrideExternalCameraStaticPose(0, true, pose);
  EXPECT_TRUE(vr.externalCameraOverride(0).enabled);
  EXPECT_EQ(vr.externalCameraOverride(0).pose.position, pose.position);
  ASSERT_EQ(input.staticPoseCalls.size(), 1u);
  const RuntimePose handed = input.staticPoseCalls[0].pose;
  // Mirroring flips the sign of z, 3 to -3, and leaves x and y alone; converting back must restore
  // the original pose.
  EXPECT_EQ(handed.position, Vec3(1.f, 2.f, -3.f));
  const Pose back = handed.ToEnginePose();
  EXPECT_EQ(back.position, pose.position);
  // A quaternion and its negation are the same rotation, so the absolute dot product is compared
  // with 1.
  EXPECT_NEAR(std::abs(glm::dot(back.rotation, pose.rotation)), 1.f, 1e-6f);
  EXPECT_FALSE(vr.externalCameraOverride(1).enabled) << "cameras are kept apart";

  vr.ResetDefaultExternalCamera();
  // The reset has to clear the runtime's own copy of the override as well as reach the backend,
  // which counts one call.
  EXPECT_FALSE(vr.externalCameraOverride(0).enabled);
  EXPECT_EQ(input.defaultExternalCameraResets, 1);
}

}  // namespace
}  // namespace engine
