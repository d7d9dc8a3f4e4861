/*
 * Translates between OpenXR actions and the engine's controller state, in both directions. The
 * constructor builds the actions and suggests bindings from the tables below while only the
 * instance exists; Attach then ties them to the session, and until that succeeds reading and
 * vibrating do nothing. Each frame the backend's Poll has Read sync the actions and fill a
 * VrInputState, with poses located at the time the session's BeginFrame stored in the shared
 * XrContext. Per-hand arrays share one index, 0 for left and 1 for right, and a Hand is cast
 * straight to it.
 */
#include "platform/xr/openxr_input.h"

#include "platform/xr/openxr_context.h"
#include "platform/xr/openxr_session.h"

#include <cstring>
#include <vector>

namespace engine::xr {

namespace {

constexpr const char* kHandPaths[2] = {"/user/hand/left", "/user/hand/right"};
// XR_FREQUENCY_UNSPECIFIED aside, a vibration's frequency 0 to 1 spans this.
constexpr float kMaxHapticHz = 320.f;
// A vibration lasts until it is changed or stopped, as on the game's other runtimes (which also
// end one after 2 s): the runtime is asked for this long.
constexpr XrDuration kHapticDuration = 2'000'000'000;

// The values index both kActions and Impl::actions, so this order and the rows of kActions must
// change together. kActionCount stays last because it sizes both arrays.
enum ActionId { GripPose, AimPose, Trigger, Squeeze, One, Two, StickClick, Menu, Stick, Haptic, kActionCount };

struct ActionSpec {
  const char* name;
  const char* localized;
  XrActionType type;
};
// The constructor pairs row and ActionId by position. A misplaced row would give an action the
// wrong type, and the getter that reads it would then fail on every frame.
constexpr ActionSpec kActions[kActionCount] = {
    {"grip_pose", "Grip pose", XR_ACTION_TYPE_POSE_INPUT},
    {"aim_pose", "Aim pose", XR_ACTION_TYPE_POSE_INPUT},
    {"trigger", "Trigger", XR_ACTION_TYPE_FLOAT_INPUT},
    {"squeeze", "Grab", XR_ACTION_TYPE_FLOAT_INPUT},
    {"button_one", "A or X", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"button_two", "B or Y", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"thumbstick_click", "Thumbstick click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"menu", "Menu", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"thumbstick", "Thumbstick", XR_ACTION_TYPE_VECTOR2F_INPUT},
    {"haptic", "Vibration", XR_ACTION_TYPE_VIBRATION_OUTPUT},
};

struct Binding {
  ActionId action;
  const char* path;
};

// Components on both hands ("*" stands for left and right).
struct Profile {
  const char* path;
  std::vector<Binding> bindings;
};

// Built on the first call and kept for the process. Float actions may be bound to a click, as
// Trigger and Squeeze are to select/click of the simple controller: the runtime then reports 0 or
// 1, and one press drives both actions.
const std::vector<Profile>& Profiles() {
  static const std::vector<Profile> profiles = {
      {"/interaction_profiles/khr/simple_controller",
       {{GripPose, "*/input/grip/pose"}, {AimPose, "*/input/aim/pose"}, {Trigger, "*/input/select/click"},
        {Squeeze, "*/input/select/click"}, {Menu, "/user/hand/left/input/menu/click"},
        {Two, "/user/hand/right/input/menu/click"}, {Haptic, "*/output/haptic"}}},
      {"/interaction_profiles/oculus/touch_controller",
       {{GripPose, "*/input/grip/pose"}, {AimPose, "*/input/aim/pose"}, {Trigger, "*/input/trigger/value"},
        {Squeeze, "*/input/squeeze/value"}, {One, "/user/hand/left/input/x/click"},
        {Two, "/user/hand/left/input/y/click"}, {One, "/user/hand/right/input/a/click"},
        {Two, "/user/hand/right/input/b/click"}, {Stick, "*/input/thumbstick"},
        {StickClick, "*/input/thumbstick/click"}, {Menu, "/user/hand/left/input/menu/click"},
        {Haptic, "*/output/haptic"}}},
      {"/interaction_profiles/valve/index_controller",
       {{GripPose, "*/input/grip/pose"}, {AimPose, "*/input/aim/pose"}, {Trigger, "*/input/trigger/value"},
        {Squeeze, "*/input/squeeze/value"}, {One, "*/input/a/click"}, {Two, "/user/hand/right/input/b/click"},
        {Menu, "/user/hand/left/input/b/click"}, {Stick, "*/input/thumbstick"},
        {StickClick, "*/input/thumbstick/click"}, {Haptic, "*/output/haptic"}}},
      {"/interaction_profiles/htc/vive_controller",
       {{GripPose, "*/input/grip/pose"}, {AimPose, "*/input/aim/pose"}, {Trigger, "*/input/trigger/value"},
        {Squeeze, "*/input/squeeze/click"}, {Menu, "/user/hand/left/input/menu/click"},
        {Two, "/user/hand/right/input/menu/click"}, {Stick, "*/input/trackpad"},
        {StickClick, "*/input/trackpad/click"}, {Haptic, "*/output/haptic"}}},
  };
  return profiles;
}

}  // namespace

// Keeps a reference to the session's XrContext, so the context has to outlive it. The session
// handle is read through that reference at each call, since it is still null when this is
// constructed.
struct OpenXrInput::Impl {
  explicit Impl(XrContext& context) : xr(context) {}
  XrContext& xr;
  XrActionSet set = XR_NULL_HANDLE;
  XrAction actions[kActionCount] = {};
  XrPath hands[2] = {XR_NULL_PATH, XR_NULL_PATH};
  XrSpace gripSpaces[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
  XrSpace aimSpaces[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
  std::array<std::string, 2> profiles;
  // Stays false when attaching fails; Read then reports released controls, and vibrations and
  // profile refreshes return early.
  bool attached = false;

  // The subaction path narrows the query to one hand. With a null path the runtime would merge the
  // state of both hands.
  XrActionStateGetInfo Get(ActionId action, int hand) const {
    XrActionStateGetInfo info{XR_TYPE_ACTION_STATE_GET_INFO};
    info.action = actions[action];
    info.subactionPath = hands[hand];
    return info;
  }
  // A failed call or an inactive action counts as not pressed, so a controller that drops out
  // releases its buttons.
  bool Boolean(ActionId action, int hand) const {
    XrActionStateGetInfo info = Get(action, hand);
    XrActionStateBoolean state{XR_TYPE_ACTION_STATE_BOOLEAN};
    return XR_SUCCEEDED(xrGetActionStateBoolean(xr.session, &info, &state)) && state.isActive && state.currentState;
  }
  // As with Boolean, failure and inactivity read as the neutral value, here 0.
  float Float(ActionId action, int hand) const {
    XrActionStateGetInfo info = Get(action, hand);
    XrActionStateFloat state{XR_TYPE_ACTION_STATE_FLOAT};
    return XR_SUCCEEDED(xrGetActionStateFloat(xr.session, &info, &state)) && state.isActive ? state.currentState : 0.f;
  }
};

// Needs the instance but no session. The hand paths come before the actions, which declare them,
// and the actions before the bindings, which refer to them. Failed calls are logged and
// construction goes on.
OpenXrInput::OpenXrInput(XrContext& context) : impl_(std::make_unique<Impl>(context)) {
  Impl& m = *impl_;
  XrContext& xr = m.xr;
  XrActionSetCreateInfo setInfo{XR_TYPE_ACTION_SET_CREATE_INFO};
  std::strcpy(setInfo.actionSetName, "gameplay");
  std::strcpy(setInfo.localizedActionSetName, "Gameplay");
  xr.Check(xrCreateActionSet(xr.instance, &setInfo, &m.set), "xrCreateActionSet");
  for (int h = 0; h < 2; ++h) m.hands[h] = xr.Path(kHandPaths[h]);
  for (int a = 0; a < kActionCount; ++a) {
    XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
    std::strcpy(info.actionName, kActions[a].name);
    std::strcpy(info.localizedActionName, kActions[a].localized);
    info.actionType = kActions[a].type;
    // Declaring both hands here is what lets Get, the pose spaces and the vibrations address one
    // hand of a shared action.
    info.countSubactionPaths = 2;
    info.subactionPaths = m.hands;
    xr.Check(xrCreateAction(m.set, &info, &m.actions[a]), "xrCreateAction");
  }
  for (const Profile& profile : Profiles()) {
    std::vector<XrActionSuggestedBinding> bindings;
    for (const Binding& b : profile.bindings) {
      // Adding 1 to the path skips the "*", leaving the part that follows the hand's own prefix.
      if (b.path[0] == '*') {
        for (const char* hand : kHandPaths)
          bindings.push_back({m.actions[b.action], xr.Path((std::string(hand) + (b.path + 1)).c_str())});
      } else {
        bindings.push_back({m.actions[b.action], xr.Path(b.path)});
      }
    }
    // Each profile is suggested in its own call, so a runtime that rejects one can still accept
    // the others. Check logs a given result once per call name, so several profiles refused for
    // the same reason give one log line.
    XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    suggested.interactionProfile = xr.Path(profile.path);
    suggested.countSuggestedBindings = static_cast<uint32_t>(bindings.size());
    suggested.suggestedBindings = bindings.data();
    xr.Check(xrSuggestInteractionProfileBindings(xr.instance, &suggested), "xrSuggestInteractionProfileBindings");
  }
}

// Runs while the session and instance still exist: OpenXrSession's Close resets the input before
// destroying either. Handles are null if Attach was never reached.
OpenXrInput::~OpenXrInput() {
  Impl& m = *impl_;
  for (XrSpace s : m.gripSpaces)
    if (s) xrDestroySpace(s);
  for (XrSpace s : m.aimSpaces)
    if (s) xrDestroySpace(s);
  // Destroying the set also destroys its actions, so they are not destroyed one by one.
  if (m.set) xrDestroyActionSet(m.set);
}

// OpenXR freezes action sets and their suggested bindings once attached, so new actions or
// bindings belong in the constructor.
void OpenXrInput::Attach() {
  Impl& m = *impl_;
  XrContext& xr = m.xr;
  for (int h = 0; h < 2; ++h) {
    XrActionSpaceCreateInfo info{XR_TYPE_ACTION_SPACE_CREATE_INFO};
    // Zero initialization leaves a quaternion of length 0, which the runtime rejects as a pose; w
    // = 1 makes it the identity.
    info.poseInActionSpace.orientation.w = 1.f;
    info.subactionPath = m.hands[h];
    info.action = m.actions[GripPose];
    xr.Check(xrCreateActionSpace(xr.session, &info, &m.gripSpaces[h]), "xrCreateActionSpace");
    info.action = m.actions[AimPose];
    xr.Check(xrCreateActionSpace(xr.session, &info, &m.aimSpaces[h]), "xrCreateActionSpace");
  }
  XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
  attach.countActionSets = 1;
  attach.actionSets = &m.set;
  m.attached = xr.Check(xrAttachSessionActionSets(xr.session, &attach), "xrAttachSessionActionSets");
}

// A hand without a profile, or a failed query, stores an empty name. The log line appears when a
// name changes to a non-empty one, so a controller going away is silent and its return is logged
// again.
void OpenXrInput::RefreshProfiles() {
  Impl& m = *impl_;
  if (!m.attached) return;
  for (int h = 0; h < 2; ++h) {
    XrInteractionProfileState state{XR_TYPE_INTERACTION_PROFILE_STATE};
    std::string profile;
    if (XR_SUCCEEDED(xrGetCurrentInteractionProfile(m.xr.session, m.hands[h], &state)))
      profile = m.xr.PathText(state.interactionProfile);
    if (profile != m.profiles[static_cast<size_t>(h)] && !profile.empty())
      m.xr.log.Info("[XR] {} controller: {}", h == 0 ? "Left" : "Right", profile);
    m.profiles[static_cast<size_t>(h)] = profile;
  }
}

// The reference points at the stored string, whose text changes with the next RefreshProfiles.
const std::string& OpenXrInput::interactionProfile(Hand hand) const {
  return impl_->profiles[static_cast<size_t>(hand)];
}

// Buttons, triggers and sticks are cleared before any early return, so a failed sync cannot leave
// a button held down. Poses and the connected and tracked flags are not cleared and keep their
// last values in that case.
void OpenXrInput::Read(VrInputState& state) {
  Impl& m = *impl_;
  XrContext& xr = m.xr;
  for (ControllerState& c : state.controllers) {
    c.buttons = 0;
    c.indexTrigger = c.handTrigger = 0.f;
    c.thumbstick = Vec2(0.f);
  }
  // The time is 0 until the first BeginFrame, and OpenXR does not accept 0 as a time for locating
  // spaces.
  if (!m.attached || xr.time == 0) return;
  XrActiveActionSet active{m.set, XR_NULL_PATH};
  XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
  sync.countActiveActionSets = 1;
  sync.activeActionSets = &active;
  // The exact result is kept because XR_SESSION_NOT_FOCUSED also counts as success in Check; the
  // connected flag below needs to tell the two apart.
  const XrResult synced = xrSyncActions(xr.session, &sync);
  if (!xr.Check(synced, "xrSyncActions")) return;
  XrSpaceLocation head{XR_TYPE_SPACE_LOCATION};
  state.headTracked = XR_SUCCEEDED(xrLocateSpace(xr.viewSpace, xr.trackingSpace, xr.time, &head)) &&
                      (head.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) &&
                      (head.locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT);
  // When tracking is lost the last head pose stays in place instead of jumping to the origin.
  if (state.headTracked) {
    const Pose p = EnginePose(head.pose);
    state.headPosition = p.position;
    state.headRotation = p.rotation;
  }
  for (int h = 0; h < 2; ++h) {
    ControllerState& c = state.controllers[static_cast<size_t>(h)];
    XrActionStateGetInfo poseInfo = m.Get(GripPose, h);
    XrActionStatePose pose{XR_TYPE_ACTION_STATE_POSE};
    xrGetActionStatePose(xr.session, &poseInfo, &pose);
    // Out of focus the runtime reports every action inactive: the controllers stay connected.
    if (synced == XR_SUCCESS) c.connected = pose.isActive == XR_TRUE;
    XrSpaceLocation location{XR_TYPE_SPACE_LOCATION};
    c.tracked = XR_SUCCEEDED(xrLocateSpace(m.gripSpaces[h], xr.trackingSpace, xr.time, &location)) &&
                (location.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) &&
                (location.locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT);
    // The hand likewise stays at its last known pose while untracked, and c.tracked tells the
    // caller so.
    if (c.tracked) {
      const Pose p = EnginePose(location.pose);
      c.position = p.position;
      c.rotation = p.rotation;
    }
    c.indexTrigger = m.Float(Trigger, h);
    c.handTrigger = m.Float(Squeeze, h);
    // Only sets bits; released buttons come out as 0 because the loop at the top cleared the mask.
    auto set = [&](VrButton button, bool down) {
      if (down) c.buttons |= static_cast<uint32_t>(button);
    };
    set(VrButton::One, m.Boolean(One, h));
    set(VrButton::Two, m.Boolean(Two, h));
    set(VrButton::Thumbstick, m.Boolean(StickClick, h));
    set(VrButton::Start, m.Boolean(Menu, h));
    XrActionStateGetInfo stickInfo = m.Get(Stick, h);
    XrActionStateVector2f stick{XR_TYPE_ACTION_STATE_VECTOR2F};
    if (XR_SUCCEEDED(xrGetActionStateVector2f(xr.session, &stickInfo, &stick)) && stick.isActive)
      c.thumbstick = Vec2(stick.currentState.x, stick.currentState.y);
  }
}

// Amplitudes of 0 or below stop the vibration. A frequency of 0.5 becomes 160 Hz, while 0 leaves
// the choice to the runtime, so it does not mean 0 Hz.
void OpenXrInput::SetVibration(Hand hand, float frequency, float amplitude) {
  Impl& m = *impl_;
  if (!m.attached) return;
  XrHapticActionInfo info{XR_TYPE_HAPTIC_ACTION_INFO};
  info.action = m.actions[Haptic];
  info.subactionPath = m.hands[static_cast<int>(hand)];
  if (amplitude <= 0.f) {
    m.xr.Check(xrStopHapticFeedback(m.xr.session, &info), "xrStopHapticFeedback");
    return;
  }
  XrHapticVibration vibration{XR_TYPE_HAPTIC_VIBRATION};
  vibration.amplitude = amplitude;
  vibration.duration = kHapticDuration;
  vibration.frequency = frequency > 0.f ? frequency * kMaxHapticHz : XR_FREQUENCY_UNSPECIFIED;
  m.xr.Check(xrApplyHapticFeedback(m.xr.session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration)),
             "xrApplyHapticFeedback");
}

// Actions can be synced only while the session runs, but focus, presence and pause are refreshed
// either way.
void OpenXrVrBackend::Poll(VrInputState& state) {
  if (session_.running()) session_.input().Read(state);
  state.inputFocus = session_.focused();
  state.headsetMounted = session_.userPresent();
  // Paused once the game has been seen and no longer is (the runtime's menu, the headset off).
  const bool visible = session_.visible();
  // Before the first visible frame paused stays false, so startup does not count as a pause. After
  // visible has been true once, each later false reads as paused until the session is visible
  // again.
  state.paused = wasVisible_ && !visible;
  if (visible) wasVisible_ = true;
}

void OpenXrVrBackend::SetVibration(Hand hand, float frequency, float amplitude) {
  session_.input().SetVibration(hand, frequency, amplitude);
}

std::string OpenXrVrBackend::interactionProfile(Hand hand) const { return session_.input().interactionProfile(hand); }

bool OpenXrVrBackend::foveationSupported() const { return session_.foveationSupported(); }

void OpenXrVrBackend::SetFoveation(FoveationLevel level, bool dynamic) { session_.SetFoveation(level, dynamic); }

}  // namespace engine::xr
