#pragma once
// The control interface of the test OpenXR runtime (libgildrave_test_xr_runtime.so). The real
// Khronos loader loads the runtime through XR_RUNTIME_JSON (the manifest next to the library in
// the build tree); a test that links the library too shares its one state, and drives it from
// here: the head and controller poses, the controllers' inputs by their physical paths
// ("/user/hand/right/input/squeeze/value"), the session states; it reads the haptics, the
// submitted frames and each eye's last submitted image.
//
// The runtime is strict: a call out of order (a frame begun without being waited for, an image
// released before it was waited for, a session ended that was not stopping, ...) returns the
// error OpenXR names for it, prints "test OpenXR runtime: <call>: <what>" on stderr and counts as
// a violation, which tests read and expect to be none.
//
// A program run by a test (gildrave --xr) is driven by environment variables instead:
//   GDXR_WITHOUT_EXTENSIONS=a,b   extensions the runtime does not offer
//   GDXR_NO_STAGE=1               no STAGE reference space (LOCAL only)
//   GDXR_STOP_AFTER_FRAMES=N      the runtime asks the session to stop after N submitted frames
//   GDXR_PROFILE=/interaction_profiles/...   the profile the controllers report (default touch)
#include <cstdint>

// The control functions are the library's exports (everything else in it is hidden).
#define GDXR_API __attribute__((visibility("default")))

extern "C" {

// Forgets everything set by a test (inputs, haptics, frames, violations, session-state requests).
GDXR_API void gdxr_reset();

// ---- tracking (STAGE space, OpenXR's right-handed frame: -z forward, y up)
GDXR_API void gdxr_set_head_pose(const float position[3], const float orientationXYZW[4]);
// The pose of "grip" or "aim" of hand 0 (left) or 1 (right).
GDXR_API void gdxr_set_hand_pose(int hand, const char* which, const float position[3], const float orientationXYZW[4]);
GDXR_API void gdxr_set_interpupillary_distance(float metres);

// ---- input by physical path: booleans are 0 or 1, a thumbstick is ".../thumbstick/x" and "/y"
GDXR_API void gdxr_set_input(const char* path, float value);
// The profile the runtime picks from the suggested bindings (takes effect at the next sync).
GDXR_API void gdxr_set_interaction_profile(const char* profile);

// ---- session: the runtime's states for the app
// Holds the session at most at this state (XrSessionState: 3 SYNCHRONIZED, 4 VISIBLE, 5 FOCUSED).
GDXR_API void gdxr_set_max_session_state(int state);
// Asks the session to stop (STOPPING, then EXITING once the app has ended it).
GDXR_API void gdxr_request_stop();
// Reports the session as about to be lost (LOSS_PENDING).
GDXR_API void gdxr_request_loss_pending();
// Reports whether the user wears the headset (XR_EXT_user_presence).
GDXR_API void gdxr_set_user_present(int present);
GDXR_API int gdxr_session_state();
// The display's refresh rate (XR_FB_display_refresh_rate; 72 until the app asks for another).
GDXR_API float gdxr_display_refresh_rate();
// The foveation the swapchains were last set to (XR_FB_foveation): the number of swapchains set,
// with the level (XrFoveationLevelFB), dynamic (XrFoveationDynamicFB) and vertical offset.
GDXR_API int gdxr_foveation(int* level, int* dynamic, float* verticalOffset);

// ---- what the app did
GDXR_API int gdxr_violation_count();
GDXR_API const char* gdxr_last_violation();
// Frames ended with a projection layer.
GDXR_API int64_t gdxr_frames_submitted();
// Projection views in the last submitted frame (0 when it had no layer).
GDXR_API int gdxr_last_frame_view_count();
GDXR_API int gdxr_last_frame_had_depth();
// Each eye's last submitted image, RGBA8, bottom row first, read back at xrEndFrame while
// capture is on; false when there is none yet.
GDXR_API void gdxr_set_capture(int on);
GDXR_API int gdxr_eye_image(int eye, const uint8_t** rgba, int* width, int* height);
// The view size the runtime recommends.
GDXR_API void gdxr_view_size(int* width, int* height);

struct GdxrHaptic {
  int hand;  // 0 left, 1 right
  int64_t durationNs;
  float frequency;
  float amplitude;
  int stop;  // xrStopHapticFeedback
};
GDXR_API int gdxr_haptic_count();
GDXR_API GdxrHaptic gdxr_haptic(int index);
// Names of the actions bound to `path` under the current profile (comma-separated).
GDXR_API const char* gdxr_actions_bound_to(const char* path);
}
