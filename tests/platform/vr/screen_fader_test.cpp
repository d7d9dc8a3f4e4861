/*
 * Checks how a timed fader moves its alpha, stepping a world by hand so that each expected value
 * follows from elapsed time over fade time. The fixture puts one fader with a one-second fade on
 * the rig's node, and the tests drive it directly, from a routine, or through the lookup that
 * picks a fader for the world.
 */
#include "platform/engine/world.h"
#include "platform/vr/screen_fader.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

class FaderTest : public ::testing::Test {
 protected:
  World world;
  TimedScreenFader* fader = nullptr;
  void SetUp() override {
    Node* rig = world.CreateNode("GDCameraRig");
    fader = rig->AddComponent<TimedScreenFader>();
    fader->fadeTime = 1.f;
    world.Step(0.1f);
  }
};

TEST_F(FaderTest, FadesLinearlyOverFadeTimeOnRealTime) {
  world.time().timeScale = 0.f;  // the view still fades while the game is frozen
  fader->FadeOut();
  EXPECT_TRUE(fader->isFading());
  world.StepFrames(5, 0.1f);
  EXPECT_NEAR(fader->currentAlpha(), 0.5f, 1e-4f);
  world.StepFrames(5, 0.1f);
  EXPECT_FLOAT_EQ(fader->currentAlpha(), 1.f);
  EXPECT_FALSE(fader->isFading());
  // Fading in from half way takes half the fade time.
  fader->FadeIn();
  world.StepFrames(5, 0.1f);
  fader->FadeOut();
  world.StepFrames(5, 0.1f);
  EXPECT_FLOAT_EQ(fader->currentAlpha(), 1.f);
  EXPECT_FALSE(fader->isFading());
}

TEST_F(FaderTest, RoutineWaitingFadeTimeResumesFullyFaded) {
  struct Waiter : Component {};
  auto* owner = world.CreateNode("loader")->AddComponent<Waiter>();
  float alphaAfterWait = -1.f;
  // The fader and the output pointer come in as parameters, not captures: the lambda is a
  // temporary that dies with this statement, while the coroutine's frame keeps its own copies of
  // its parameters.
  owner->StartRoutine([](ScreenFader* f, float* out) -> Routine {
    f->FadeOut();
    co_await WaitSeconds{f->fadeTime};
    *out = f->currentAlpha();
    f->FadeIn();
  }(ScreenFader::Find(world), &alphaAfterWait));
  // 200 frames at 1/90 s are about 2.2 s, enough for one second out and one second back in.
  world.StepFrames(200, 1.f / 90.f);
  EXPECT_FLOAT_EQ(alphaAfterWait, 1.f);
  EXPECT_FLOAT_EQ(fader->currentAlpha(), 0.f);
}

TEST_F(FaderTest, FindPrefersTheRigAndSkipsDisabledFaders) {
  auto* other = world.CreateNode("elsewhere")->AddComponent<TimedScreenFader>();
  EXPECT_EQ(ScreenFader::Find(world), fader);
  fader->SetEnabled(false);
  EXPECT_EQ(ScreenFader::Find(world), other);
  other->SetEnabled(false);
  EXPECT_EQ(ScreenFader::Find(world), nullptr);
}

TEST_F(FaderTest, ZeroFadeTimeIsImmediate) {
  fader->fadeTime = 0.f;
  fader->FadeOut();
  // Read without stepping the world, so the jump to full alpha has to happen inside the call.
  EXPECT_FLOAT_EQ(fader->currentAlpha(), 1.f);
  EXPECT_FALSE(fader->isFading());
}

}  // namespace
}  // namespace engine
