// Freezing and muting the game while the player is away.
#include "interaction/focus_handler.h"
#include "platform/audio/audio_system.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/tween/tween.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

class FocusTest : public ::testing::Test {
 protected:
  engine::World world{gildrave::testing::QuietWorldOptions(1)};
  engine::VrRuntime& vr = engine::VrRuntime::Of(world);
  engine::ScriptedVrBackend& headset = *vr.scripted();
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  engine::Camera* camera = nullptr;
  FocusHandler* handler = nullptr;

  void SetUp() override {
    // The sink is added before the handler exists, so a line from its first frame would be caught
    // too.
    world.log().AddSink(log);
    camera = engine::CameraRig::Create(world)->centerEyeAnchor->GetComponent<engine::Camera>();
    handler = world.CreateNode("Focus")->AddComponent<FocusHandler>();
    world.Step(1.f / 90.f);
  }
  void Seconds(float s) { world.StepFrames(static_cast<int>(s * 90.f) + 1); }
  // Both signs count: game time stopped, and a camera that draws the Background layer alone.
  bool Frozen() const {
    return world.time().timeScale == 0.f &&
           camera->cullingMask == engine::LayerMask(engine::NameToLayer("Background"));
  }
};

TEST_F(FocusTest, EachChangeIsLoggedAndTheGameRunsOnlyWhenMountedFocusedAndNotPaused) {
  struct Change {
    const char* what;
    void (*apply)(engine::VrInputState&);
    const char* line;
  } changes[] = {
      {"unmount", [](engine::VrInputState& s) { s.headsetMounted = false; },
       "HMD mounted: False, Input focus: True, App pause: False => should run: False"},
      {"overlay takes focus", [](engine::VrInputState& s) { s.inputFocus = false; },
       "HMD mounted: False, Input focus: False, App pause: False => should run: False"},
      {"mount again", [](engine::VrInputState& s) { s.headsetMounted = true; },
       "HMD mounted: True, Input focus: False, App pause: False => should run: False"},
      {"focus returns", [](engine::VrInputState& s) { s.inputFocus = true; },
       "HMD mounted: True, Input focus: True, App pause: False => should run: True"},
      {"pause", [](engine::VrInputState& s) { s.paused = true; },
       "HMD mounted: True, Input focus: True, App pause: True => should run: False"},
      {"resume", [](engine::VrInputState& s) { s.paused = false; },
       "HMD mounted: True, Input focus: True, App pause: False => should run: True"},
  };
  // The rows build on each other, since each changes one field and leaves the rest of the headset
  // state as it was. So mounting again does not yet run the game: the overlay still has the focus.
  for (const Change& c : changes) {
    // The line for "focus returns" and "resume" is the same, so the count before each change is
    // needed to tell a new line from the earlier one.
    const int before = log->Count(c.line);
    c.apply(headset.state);
    world.Step(1.f / 90.f);
    EXPECT_EQ(log->Count(c.line), before + 1) << c.what;
    const bool running = std::string(c.line).ends_with("True");
    EXPECT_EQ(handler->shouldRun(), running) << c.what;
    EXPECT_EQ(Frozen(), !running) << c.what;
    if (running) {
      EXPECT_EQ(camera->cullingMask, 0xffffffffu) << c.what;
    }
  }
}

TEST_F(FocusTest, TheVolumeFadesOverASecondOfRealTimeWhileGameTimeStandsStill) {
  auto& audio = engine::AudioSystem::Of(world);
  headset.state.headsetMounted = false;
  // One frame to notice the change and stop time; game time is read after it, as the value that
  // must not move.
  world.Step(1.f / 90.f);
  const double gameTime = world.time().time;
  Seconds(0.5f);
  EXPECT_GT(audio.masterVolume(), 0.05f) << "half way through the fade";
  EXPECT_LT(audio.masterVolume(), 0.95f);
  // 0.5 s is 46 frames and 0.6 s is 55, so 101 frames at 90 a second carry the fade past its full
  // second. The time scale is 0 all along, so a fade counted in game time would not move.
  Seconds(0.6f);
  EXPECT_FLOAT_EQ(audio.masterVolume(), 0.f);
  EXPECT_EQ(world.time().time, gameTime) << "game time stood still";
  headset.state.headsetMounted = true;
  world.Step(1.f / 90.f);
  Seconds(1.1f);
  EXPECT_FLOAT_EQ(audio.masterVolume(), 1.f);
  EXPECT_GT(world.time().time, gameTime);
}

TEST_F(FocusTest, ADisabledHandlerNoLongerListens) {
  handler->SetEnabled(false);
  headset.state.inputFocus = false;
  world.Step(1.f / 90.f);
  // This also holds for the frame run in SetUp: starting with everything in order writes no line.
  EXPECT_FALSE(log->Contains("HMD mounted"));
  EXPECT_EQ(world.time().timeScale, 1.f);
}

TEST(FoveatedRendering, SwitchedOnDynamicAtMediumWhereTheRuntimeHasIt) {
  for (bool supported : {true, false}) {
    engine::World world{gildrave::testing::QuietWorldOptions(1)};
    auto& vr = engine::VrRuntime::Of(world);
    // Set before the enabler exists, and in a world of its own for each case, so that what one
    // case switched on cannot show in the other.
    vr.scripted()->supportsFoveation = supported;
    world.CreateNode("FFR")->AddComponent<FoveationEnabler>();
    world.Step(1.f / 90.f);
    EXPECT_EQ(vr.scripted()->foveationLevel, supported ? engine::FoveationLevel::Medium : engine::FoveationLevel::Off);
    EXPECT_EQ(vr.scripted()->foveationDynamic, supported);
  }
}

}  // namespace
}  // namespace gildrave
