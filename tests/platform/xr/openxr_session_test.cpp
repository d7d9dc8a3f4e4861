// The OpenXR backend against the test runtime, through the real Khronos loader and under the core
// validation layer: the session's lifecycle, the frames, the eyes, the action path and haptics.
#include "platform/xr/openxr_input.h"
#include "platform/xr/openxr_session.h"
#include "platform/xr/surfaceless_egl.h"
#include "support/temp_dir.h"
#include "test_xr_runtime.h"
#include "xr_test_environment.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <openxr/openxr.h>

#include <functional>
#include <optional>

namespace engine::xr {
namespace {

using gildrave::testing::TempDir;
using gildrave::testing::XrTestEnvironment;

// Opens an OpenXrSession on a surfaceless EGL context and checks it from both ends: through the
// session or its OpenXrVrBackend, and through the gdxr_ functions, which steer the test runtime
// and report what reached it. Open creates the session, and RunFrames then polls events and runs
// frames until a condition holds. State changes arrive with that polling, so a test changes the
// runtime first and runs frames before it looks at the session. The runtime's settings and the
// environment variables belong to the process and outlive a test, so SetUp puts them back.
class OpenXrSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("GDXR_WITHOUT_EXTENSIONS");
    unsetenv("GDXR_NO_STAGE");
    gdxr_reset();
    try {
      egl_.emplace();
    } catch (const std::exception& e) {
      // A skip in SetUp leaves out the test body, but TearDown still runs, with session_ still
      // null.
      GTEST_SKIP() << "no surfaceless EGL here: " << e.what();
    }
  }
  void TearDown() override {
    // The session is closed before the checks, so violations and layer messages caused by its
    // shutdown count as well.
    session_.reset();
    EXPECT_EQ(gdxr_violation_count(), 0) << gdxr_last_violation();
    EXPECT_EQ(environment_.layerMessages(), "");
  }

  OpenXrSession& Open() {
    // The new session is constructed before the assignment releases an old one, so tests that open
    // a second session reset session_ first. The returned reference is valid until that reset.
    session_ = std::make_unique<OpenXrSession>(log_, *egl_);
    EXPECT_TRUE(XrTestEnvironment::layerLoaded());
    return *session_;
  }

  // Runs frames (drawing each eye in its own colour) until `done` or `limit` frames.
  bool RunFrames(const std::function<bool()>& done, int limit = 50) {
    // Each pass polls, tests the condition and only then begins a frame, so a condition that
    // already holds costs no frame. A condition that is never true makes exactly `limit` passes,
    // which tests use to run a few more frames.
    for (int i = 0; i < limit; ++i) {
      session_->PollEvents();
      if (done()) return true;
      XrFrame frame;
      // Without a begun frame there is nothing to end. The pass still counts towards the limit, so
      // a session that never starts cannot loop forever.
      if (!session_->BeginFrame(frame)) continue;
      if (frame.shouldRender) {
        for (int eye = 0; eye < 2; ++eye) Clear(frame.eyes[eye].colorTexture, eye == 0 ? 1.f : 0.f);
        // Kept only from frames that were drawn, so the poses and angles the tests read belong to
        // submitted images.
        lastFrame_ = frame;
      }
      // OpenXR pairs each begun frame with an end, so a frame with nothing to draw is ended too.
      session_->EndFrame(frame);
    }
    return done();
  }

  // The framebuffer is created on first use, when the EGL context exists, and then takes each
  // texture in turn. Red 1 clears to pure red and red 0 to pure blue, which tells the eyes apart.
  void Clear(unsigned texture, float red) {
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClearColor(red, 0.f, 1.f - red, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Returns without drawing when the session is already focused, so tests that read images or
  // lastFrame_ run more frames afterwards.
  bool Focused() { return RunFrames([&] { return session_->focused(); }); }

  // The order of these members matters: environment_ is built from dir_, and session_ from log_
  // and egl_. Destruction runs in reverse, so the session goes before what it was built on.
  TempDir dir_{"xr-session"};
  XrTestEnvironment environment_{dir_.path()};
  Log log_;
  std::optional<SurfacelessEgl> egl_;
  std::unique_ptr<OpenXrSession> session_;
  unsigned fbo_ = 0;
  XrFrame lastFrame_;
};

TEST_F(OpenXrSessionTest, TheSessionGoesToFocusedAndSubmitsBothEyesWithDepth) {
  OpenXrSession& session = Open();
  EXPECT_EQ(session.runtimeName(), "Gildrave test runtime");
  int width = 0, height = 0;
  gdxr_view_size(&width, &height);
  EXPECT_EQ(session.viewWidth(), width);
  EXPECT_EQ(session.viewHeight(), height);
  ASSERT_TRUE(Focused());
  gdxr_set_capture(1);
  RunFrames([] { return false; }, 3);
  EXPECT_EQ(gdxr_last_frame_view_count(), 2);
  EXPECT_TRUE(gdxr_last_frame_had_depth());
  EXPECT_EQ(session.framesSubmitted(), gdxr_frames_submitted());
  EXPECT_GE(session.framesSubmitted(), 3);
  // Each eye's image is the one drawn for it.
  for (int eye = 0; eye < 2; ++eye) {
    const uint8_t* rgba = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(gdxr_eye_image(eye, &rgba, &w, &h));
    EXPECT_EQ(w, width);
    // Bytes 0 and 2 are red and blue of the first pixel: 255 and 0 for eye 0, 0 and 255 for eye 1,
    // give or take one for rounding.
    EXPECT_NEAR(rgba[0], eye == 0 ? 255 : 0, 1);
    EXPECT_NEAR(rgba[2], eye == 0 ? 0 : 255, 1);
  }
  // The eyes sit apart on the head, in the engine's frame, and look outwards further than inwards.
  EXPECT_NEAR(lastFrame_.eyes[1].pose.position.x - lastFrame_.eyes[0].pose.position.x, 0.064f, 1e-4f);
  EXPECT_NEAR(lastFrame_.eyes[0].pose.position.y, 1.6f, 1e-4f);
  // The angles are signed, with left negative. For example, left -0.9 and right 0.7 give -0.9 <
  // -0.7, so the left eye opens wider on its outer side.
  EXPECT_LT(lastFrame_.eyes[0].fov.left, -lastFrame_.eyes[0].fov.right);
  EXPECT_GT(lastFrame_.eyes[1].fov.right, -lastFrame_.eyes[1].fov.left);
}

TEST_F(OpenXrSessionTest, TheDisplayIsAskedFor90HzElse72WhereTheRuntimeSetsItsRate) {
  Open();
  EXPECT_FLOAT_EQ(gdxr_display_refresh_rate(), 90.f);
  session_.reset();
  // OpenXR extensions are enabled when an instance is created, so hiding one affects the next
  // Open, not a session that is already open.
  setenv("GDXR_WITHOUT_EXTENSIONS", "XR_FB_display_refresh_rate", 1);
  Open();
  EXPECT_FLOAT_EQ(gdxr_display_refresh_rate(), 72.f) << "without the extension the runtime's own rate stays";
}

TEST_F(OpenXrSessionTest, FoveationIsALevelProfileOnBothEyesWhereTheRuntimeHasIt) {
  OpenXrSession& session = Open();
  OpenXrVrBackend backend(session);
  ASSERT_TRUE(backend.foveationSupported());
  int level = -1, dynamic = -1;
  float offset = -1.f;
  // The return value counts the swapchains that carry a foveation profile: none before the first
  // SetFoveation, two after it.
  EXPECT_EQ(gdxr_foveation(&level, &dynamic, &offset), 0);
  backend.SetFoveation(FoveationLevel::Medium, true);
  EXPECT_EQ(gdxr_foveation(&level, &dynamic, &offset), 2) << "both eyes' colour swapchains";
  EXPECT_EQ(level, XR_FOVEATION_LEVEL_MEDIUM_FB);
  EXPECT_EQ(dynamic, XR_FOVEATION_DYNAMIC_LEVEL_ENABLED_FB);
  backend.SetFoveation(FoveationLevel::HighTop, false);
  gdxr_foveation(&level, &dynamic, &offset);
  EXPECT_EQ(level, XR_FOVEATION_LEVEL_HIGH_FB);
  EXPECT_EQ(dynamic, XR_FOVEATION_DYNAMIC_DISABLED_FB);
  // HighTop reaches the runtime as the ordinary high level, and the offset above zero is what sets
  // it apart.
  EXPECT_GT(offset, 0.f);
  session_.reset();
  setenv("GDXR_WITHOUT_EXTENSIONS", "XR_FB_foveation_configuration", 1);
  OpenXrVrBackend without(Open());
  EXPECT_FALSE(without.foveationSupported());
}

TEST_F(OpenXrSessionTest, ANotVisibleSessionIsAskedForNoImages) {
  // A synchronized session runs its frame loop but is not shown. The ten passes therefore leave it
  // running with no submitted frames, and raising the cap later lets the same session go on to
  // focus.
  gdxr_set_max_session_state(XR_SESSION_STATE_SYNCHRONIZED);
  OpenXrSession& session = Open();
  RunFrames([] { return false; }, 10);
  EXPECT_TRUE(session.running());
  EXPECT_FALSE(session.visible());
  EXPECT_EQ(session.framesSubmitted(), 0);
  gdxr_set_max_session_state(XR_SESSION_STATE_FOCUSED);
  EXPECT_TRUE(Focused());
}

TEST_F(OpenXrSessionTest, WithoutStageTheTrackingSpaceIsLocalLoweredToTheFloor) {
  setenv("GDXR_NO_STAGE", "1", 1);
  Open();
  ASSERT_TRUE(Focused());
  RunFrames([] { return false; }, 2);
  // The same eye height as with a stage, so code above the session need not know which space is in
  // use.
  EXPECT_NEAR(lastFrame_.eyes[0].pose.position.y, 1.6f, 1e-4f);
  EXPECT_NEAR(lastFrame_.head.position.y, 1.6f, 1e-4f);
}

TEST_F(OpenXrSessionTest, ControllersComeThroughTheActionsOfTheirProfile) {
  OpenXrSession& session = Open();
  ASSERT_TRUE(Focused());
  // OpenXR looks along negative z and the engine along positive z, so the grip's -0.4 is expected
  // back as 0.4.
  const float grip[3] = {0.3f, 1.1f, -0.4f}, q[4] = {0.f, 0.f, 0.f, 1.f};
  gdxr_set_hand_pose(1, "grip", grip, q);
  gdxr_set_input("/user/hand/right/input/squeeze/value", 0.8f);
  gdxr_set_input("/user/hand/right/input/trigger/value", 0.3f);
  gdxr_set_input("/user/hand/right/input/a/click", 1.f);
  gdxr_set_input("/user/hand/left/input/menu/click", 1.f);
  gdxr_set_input("/user/hand/left/input/thumbstick/x", -0.5f);
  OpenXrVrBackend backend(session);
  VrInputState state;
  backend.Poll(state);
  const ControllerState& right = state.controllers[1];
  const ControllerState& left = state.controllers[0];
  EXPECT_TRUE(right.connected);
  EXPECT_TRUE(right.tracked);
  // The engine's frame: z mirrored.
  EXPECT_NEAR(right.position.x, 0.3f, 1e-5f);
  EXPECT_NEAR(right.position.z, 0.4f, 1e-5f);
  EXPECT_FLOAT_EQ(right.handTrigger, 0.8f);
  EXPECT_FLOAT_EQ(right.indexTrigger, 0.3f);
  // Compared as a whole mask, so this also shows that the squeeze at 0.8 and the trigger at 0.3
  // set no button bits.
  EXPECT_EQ(right.buttons, static_cast<uint32_t>(VrButton::One));
  EXPECT_EQ(left.buttons, static_cast<uint32_t>(VrButton::Start));
  EXPECT_FLOAT_EQ(left.thumbstick.x, -0.5f);
  EXPECT_TRUE(state.inputFocus);
  // OpenXR announces a change of interaction profile by an event, and RunFrames does the polling.
  RunFrames([] { return false; }, 2);
  EXPECT_EQ(session.input().interactionProfile(Hand::Right), "/interaction_profiles/oculus/touch_controller");
  EXPECT_STREQ(gdxr_actions_bound_to("/user/hand/left/input/menu/click"), "menu");
}

TEST_F(OpenXrSessionTest, EveryProfileIsBoundAndTheActiveOneDrivesTheGrab) {
  // Vive's squeeze is a click; the simple controller grabs with select.
  for (const char* profile : {"/interaction_profiles/htc/vive_controller", "/interaction_profiles/khr/simple_controller",
                              "/interaction_profiles/valve/index_controller"}) {
    SCOPED_TRACE(profile);
    gdxr_reset();
    // Set after the reset, which would clear it, and before Open, so that the session starts with
    // this controller.
    gdxr_set_interaction_profile(profile);
    OpenXrSession& session = Open();
    ASSERT_TRUE(Focused());
    const std::string p = profile;
    const char* grab = p.find("vive") != std::string::npos     ? "/user/hand/left/input/squeeze/click"
                       : p.find("simple") != std::string::npos ? "/user/hand/left/input/select/click"
                                                               : "/user/hand/left/input/squeeze/value";
    // A full press is 1 for clicks and analogue inputs alike, so one expected value fits all three
    // profiles. The right hand staying at 0 shows that the hands are not mixed up.
    gdxr_set_input(grab, 1.f);
    OpenXrVrBackend backend(session);
    VrInputState state;
    backend.Poll(state);
    EXPECT_FLOAT_EQ(state.controllers[0].handTrigger, 1.f);
    EXPECT_FLOAT_EQ(state.controllers[1].handTrigger, 0.f);
    session_.reset();
  }
}

TEST_F(OpenXrSessionTest, VibrationsBecomeHapticFeedbackOnTheirHand) {
  OpenXrSession& session = Open();
  ASSERT_TRUE(Focused());
  OpenXrVrBackend backend(session);
  // The first number is the frequency and the second the amplitude: 0.5 arrives as 160 Hz and 0.7
  // unchanged. The pair of zeros must arrive as a stop, not as a silent vibration.
  backend.SetVibration(Hand::Left, 0.5f, 0.7f);
  backend.SetVibration(Hand::Left, 0.f, 0.f);
  ASSERT_EQ(gdxr_haptic_count(), 2);
  GdxrHaptic on = gdxr_haptic(0), off = gdxr_haptic(1);
  EXPECT_EQ(on.hand, 0);
  EXPECT_FLOAT_EQ(on.amplitude, 0.7f);
  EXPECT_FLOAT_EQ(on.frequency, 160.f);
  EXPECT_GT(on.durationNs, 0);
  EXPECT_EQ(off.stop, 1);
}

TEST_F(OpenXrSessionTest, LosingFocusReleasesTheControllersAndRegainingItGivesThemBack) {
  OpenXrSession& session = Open();
  ASSERT_TRUE(Focused());
  OpenXrVrBackend backend(session);
  // The squeeze stays pressed in the runtime for the whole test. The 0 read without focus and the
  // 1 read after it returns both come from the session's focus, not from a new input.
  gdxr_set_input("/user/hand/right/input/squeeze/value", 1.f);
  gdxr_set_max_session_state(XR_SESSION_STATE_VISIBLE);
  ASSERT_TRUE(RunFrames([&] { return !session.focused(); }));
  VrInputState state;
  backend.Poll(state);
  EXPECT_FALSE(state.inputFocus);
  EXPECT_FALSE(state.paused);
  EXPECT_TRUE(state.controllers[1].connected);
  EXPECT_FLOAT_EQ(state.controllers[1].handTrigger, 0.f);
  gdxr_set_max_session_state(XR_SESSION_STATE_FOCUSED);
  ASSERT_TRUE(Focused());
  backend.Poll(state);
  EXPECT_TRUE(state.inputFocus);
  EXPECT_FLOAT_EQ(state.controllers[1].handTrigger, 1.f);
}

TEST_F(OpenXrSessionTest, AStopGoesThroughStoppingToExitingAndTheSessionEnds) {
  OpenXrSession& session = Open();
  ASSERT_TRUE(Focused());
  OpenXrVrBackend backend(session);
  VrInputState state;
  backend.Poll(state);
  gdxr_request_stop();
  ASSERT_TRUE(RunFrames([&] { return session.ended(); }));
  EXPECT_FALSE(session.running());
  EXPECT_EQ(gdxr_session_state(), XR_SESSION_STATE_EXITING);
  // Polling stays allowed after the session has ended and then reports the game as paused.
  backend.Poll(state);
  EXPECT_TRUE(state.paused);
}

TEST_F(OpenXrSessionTest, TheGameAsksToExitAndTheRuntimeEndsTheSession) {
  OpenXrSession& session = Open();
  ASSERT_TRUE(Focused());
  // This only asks. The session ends through the state events that the following frames poll.
  session.RequestExit();
  EXPECT_TRUE(RunFrames([&] { return session.ended(); }));
}

TEST_F(OpenXrSessionTest, UserPresenceIsTheHeadsetBeingWorn) {
  OpenXrSession& session = Open();
  ASSERT_TRUE(Focused());
  EXPECT_TRUE(session.userPresent());
  gdxr_set_user_present(0);
  EXPECT_TRUE(RunFrames([&] { return !session.userPresent(); }));
  gdxr_set_user_present(1);
  EXPECT_TRUE(RunFrames([&] { return session.userPresent(); }));
}

TEST_F(OpenXrSessionTest, ARuntimeWithoutAnExtensionTheGameNeedsIsNamedInTheError) {
  for (const char* missing : {"XR_KHR_opengl_es_enable", "XR_MNDX_egl_enable"}) {
    // Each round overwrites the variable, so just one extension is hidden at a time. The
    // constructor throws before session_ is assigned, which leaves nothing to reset between
    // rounds.
    setenv("GDXR_WITHOUT_EXTENSIONS", missing, 1);
    try {
      Open();
      ADD_FAILURE() << "the session opened without " << missing;
    } catch (const XrUnavailable& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
  }
}

TEST_F(OpenXrSessionTest, WithoutARuntimeTheErrorSaysSo) {
  // The loader takes the runtime's manifest from this variable, so a path to a file that does not
  // exist leaves it without a runtime.
  setenv("XR_RUNTIME_JSON", (dir_.path() / "no-such-runtime.json").c_str(), 1);
  try {
    Open();
    ADD_FAILURE() << "a session without a runtime";
  } catch (const XrUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("no OpenXR runtime"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace engine::xr
