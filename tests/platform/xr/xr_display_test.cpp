// A world on the headset: both eyes drawn by the GL renderer into the runtime's images, from the
// head's pose and each eye's own projection, paced by the runtime.
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/vr/camera_rig.h"
#include "platform/xr/openxr_session.h"
#include "platform/xr/xr_display.h"
#include "support/cube_model.h"
#include "support/quiet_world.h"
#include "support/temp_dir.h"
#include "test_xr_runtime.h"
#include "xr_test_environment.h"

#include <gtest/gtest.h>
#include <openxr/openxr.h>

#include <optional>

namespace engine::xr {
namespace {

using gildrave::testing::TempDir;
using gildrave::testing::XrTestEnvironment;

// The mean column of the cube's pixels (far more red than blue) in an eye's image, -1 without any.
float CubeColumn(int eye) {
  const uint8_t* rgba = nullptr;
  int w = 0, h = 0;
  if (!gdxr_eye_image(eye, &rgba, &w, &h)) return -1.f;
  double sum = 0.0;
  int count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are tightly packed with four bytes per pixel: at width 320, the pixel x = 2, y = 1
      // starts at byte (320 + 2) * 4 = 1288.
      const uint8_t* p = rgba + (static_cast<size_t>(y) * w + x) * 4;
      if (p[0] > p[2] + 80) {
        sum += x;
        ++count;
      }
    }
  // Columns start at 0, so -1 cannot be mistaken for a position, and an image without the cube
  // does not divide by zero.
  return count ? static_cast<float>(sum / count) : -1.f;
}

// Runs a quiet world with a camera rig on an XrDisplay. Tests advance it with Frames and then
// compare the world's clock, the display's summary and the images and counts that the runtime
// received.
class XrDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("GDXR_WITHOUT_EXTENSIONS");
    unsetenv("GDXR_NO_STAGE");
    gdxr_reset();
    CameraRig::Create(world_);
    try {
      display_.emplace(world_);
    } catch (const XrUnavailable&) {
      // An unavailable runtime is a failure, since the fixture supplies one, while other
      // exceptions count as missing EGL and skip the test. Handlers are tried in order, so this
      // one stays above the general one.
      throw;
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no surfaceless EGL here: " << e.what();
    }
  }
  void TearDown() override {
    // Closed before the checks, so that they also cover the display's shutdown, and while the
    // world it was given still exists.
    display_.reset();
    EXPECT_EQ(gdxr_violation_count(), 0) << gdxr_last_violation();
    EXPECT_EQ(environment_.layerMessages(), "");
  }
  void Frames(int n) {
    // BeginFrame returns the seconds by which the world advances, so the runtime sets the pace and
    // a step of 0 leaves the clock where it is.
    for (int i = 0; i < n; ++i) world_.Step(static_cast<float>(display_->BeginFrame()));
  }

  TempDir dir_{"xr-display"};
  XrTestEnvironment environment_{dir_.path()};
  World world_{gildrave::testing::QuietWorldOptions()};
  std::optional<XrDisplay> display_;
};

TEST_F(XrDisplayTest, BothEyesAreDrawnAndSeeTheSameThingFromTheirOwnPlaces) {
  // At eye height and straight ahead, so the cube's shift between the two images comes from the
  // distance between the eyes.
  gildrave::testing::CubeModel(world_, 0.05f, Vec4(1.f, 0.45f, 0.05f, 1.f))->SetPosition(Vec3(0.f, 1.6f, 0.6f));
  // Capture has to be on before the frames run, because CubeColumn reads the captured images.
  gdxr_set_capture(1);
  Frames(10);
  EXPECT_EQ(gdxr_session_state(), XR_SESSION_STATE_FOCUSED);
  EXPECT_EQ(gdxr_last_frame_view_count(), 2);
  const float left = CubeColumn(0), right = CubeColumn(1);
  ASSERT_GE(left, 0.f) << "the left eye sees the cube";
  ASSERT_GE(right, 0.f) << "the right eye sees the cube";
  // 3.2 cm to either side of a cube 60 cm ahead: about 60 pixels of parallax at 320 pixels.
  EXPECT_GT(left - right, 30.f) << "the left eye sees the cube further right";
  EXPECT_LT(left - right, 100.f);
  // A result of 0 from rfind with position 0 means that the summary starts with this text.
  EXPECT_EQ(display_->Summary().rfind("OpenXR runtime 'Gildrave test runtime': ", 0), 0u) << display_->Summary();
  EXPECT_NE(display_->Summary().find(", 2 views of 320x320"), std::string::npos);
}

TEST_F(XrDisplayTest, TheGameClockFollowsThePredictedDisplayTimeAndStandsStillUntilVisible) {
  gdxr_set_max_session_state(XR_SESSION_STATE_SYNCHRONIZED);
  Frames(20);
  EXPECT_EQ(world_.time().time, 0.0) << "a session not yet visible does not run the clock";
  EXPECT_EQ(gdxr_frames_submitted(), 0);
  gdxr_set_max_session_state(XR_SESSION_STATE_FOCUSED);
  // These frames bring the session to visible before the baseline is taken. The next 90 steps of
  // 1/90 s must then add one second and 90 submitted frames.
  Frames(5);
  const double before = world_.time().time;
  const int64_t submitted = gdxr_frames_submitted();
  Frames(90);
  EXPECT_NEAR(world_.time().time - before, 1.0, 1e-3) << "90 frames at the runtime's 90 Hz";
  EXPECT_EQ(gdxr_frames_submitted() - submitted, 90);
}

TEST_F(XrDisplayTest, ClosingAsksTheRuntimeToEndTheSession) {
  Frames(5);
  display_->Close();
  // No frame runs after Close, so Close itself must see the session through to its end.
  EXPECT_TRUE(display_->ended());
  EXPECT_EQ(gdxr_session_state(), XR_SESSION_STATE_EXITING);
}

}  // namespace
}  // namespace engine::xr
