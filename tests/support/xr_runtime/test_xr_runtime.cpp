// The test OpenXR runtime: a small, strict runtime that the Khronos loader loads like any other
// (test_xr_runtime.h tells what it offers tests). It serves one instance with one HMD system of
// two views, one GLES session on the app's EGL context (XR_MNDX_egl_enable), swapchains of GL
// textures it makes in that context, VIEW/LOCAL/STAGE spaces, actions bound for four controller
// profiles, and haptics. Time runs at 90 Hz of predicted display time, one period per waited frame.
#define XR_USE_PLATFORM_EGL
#define XR_USE_GRAPHICS_API_OPENGL_ES
#include "test_xr_runtime.h"

#include <EGL/egl.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The loader's side of the negotiation (the loader's own header is not installed by Debian).
extern "C" {
// Struct tags of the negotiation: xrNegotiateLoaderRuntimeInterface refuses structs that do not
// carry the matching value.
enum GdxrLoaderInterfaceStructs {
  kLoaderInfo = 1,
  kRuntimeRequest = 3,
};
// The loader fills this in, so the order and types of the fields are a binary contract; moving or
// resizing one would make the runtime read the wrong bytes. The negotiation itself looks only at
// structType and the interface version range.
struct GdxrNegotiateLoaderInfo {
  int structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion;
  uint32_t maxInterfaceVersion;
  XrVersion minApiVersion;
  XrVersion maxApiVersion;
};
// The runtime's answer, under the same binary contract. It comes in with structType set, and the
// negotiation writes the last three fields; the loader then finds the other functions through
// getInstanceProcAddr.
struct GdxrNegotiateRuntimeRequest {
  int structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};
}

namespace {

// XR_EXT_user_presence came after the 1.0.20 headers.
constexpr XrStructureType kTypeEventUserPresenceChanged = static_cast<XrStructureType>(1000470000);
constexpr XrStructureType kTypeSystemUserPresenceProperties = static_cast<XrStructureType>(1000470001);
// PushEvent copies this as raw bytes into an event buffer, so it has to begin with type and next
// as OpenXR events do.
struct EventUserPresenceChanged {
  XrStructureType type;
  const void* next;
  XrSession session;
  XrBool32 isUserPresent;
};
// An app chains this to XrSystemProperties. GetSystemProperties finds it by type and fills in
// supportsUserPresence.
struct SystemUserPresenceProperties {
  XrStructureType type;
  void* next;
  XrBool32 supportsUserPresence;
};

constexpr const char* kRuntimeName = "Gildrave test runtime";
// GetSystem hands out this id, and the calls that check their system argument refuse other values.
constexpr XrSystemId kSystemId = 1;
// 1000000000 / 90, cut to whole nanoseconds.
constexpr int64_t kPeriod = 11111111;  // ns, 90 Hz
constexpr int kViewWidth = 320, kViewHeight = 320;
constexpr uint32_t kImagesPerSwapchain = 3;

// GL enums the swapchains use.
constexpr int64_t kSrgb8Alpha8 = 0x8C43, kRgba8 = 0x8058, kDepth24 = 0x81A6, kDepth32F = 0x8CAC;

// ReadEnvironment offers these less the ones a test takes away. The names are compared as strings
// with those in kEntries and in the enabled.count tests, so the spelling must agree in each place.
const std::vector<std::string> kAllExtensions = {"XR_KHR_opengl_es_enable", "XR_MNDX_egl_enable",
                                                 "XR_KHR_composition_layer_depth", "XR_EXT_user_presence",
                                                 "XR_FB_display_refresh_rate", "XR_FB_foveation",
                                                 "XR_FB_foveation_configuration", "XR_FB_swapchain_update_state"};
// RequestDisplayRefreshRate looks a rate up with ==, which works because these whole numbers are
// exact as floats.
constexpr float kRefreshRates[] = {72.f, 90.f, 120.f};

// The components of each profile, under /user/hand/{left,right}/.
const std::map<std::string, std::set<std::string>>& ProfileComponents() {
  // A binding to a component that is not listed here makes the whole suggestion fail. Sticks and
  // trackpads are listed both as a whole and by axis: a vector action binds "input/thumbstick",
  // while a float action may bind "input/thumbstick/x".
  static const std::map<std::string, std::set<std::string>> profiles = {
      {"/interaction_profiles/khr/simple_controller",
       {"input/select/click", "input/menu/click", "input/grip/pose", "input/aim/pose", "output/haptic"}},
      {"/interaction_profiles/oculus/touch_controller",
       {"input/x/click", "input/x/touch", "input/y/click", "input/y/touch", "input/menu/click", "input/a/click",
        "input/a/touch", "input/b/click", "input/b/touch", "input/system/click", "input/squeeze/value",
        "input/trigger/value", "input/trigger/touch", "input/thumbstick", "input/thumbstick/x", "input/thumbstick/y",
        "input/thumbstick/click", "input/thumbstick/touch", "input/thumbrest/touch", "input/grip/pose",
        "input/aim/pose", "output/haptic"}},
      {"/interaction_profiles/valve/index_controller",
       {"input/system/click", "input/system/touch", "input/a/click", "input/a/touch", "input/b/click", "input/b/touch",
        "input/squeeze/value", "input/squeeze/force", "input/trigger/click", "input/trigger/value",
        "input/trigger/touch", "input/thumbstick", "input/thumbstick/x", "input/thumbstick/y",
        "input/thumbstick/click", "input/thumbstick/touch", "input/trackpad", "input/trackpad/x", "input/trackpad/y",
        "input/trackpad/force", "input/trackpad/touch", "input/grip/pose", "input/aim/pose", "output/haptic"}},
      {"/interaction_profiles/htc/vive_controller",
       {"input/system/click", "input/squeeze/click", "input/menu/click", "input/trigger/click", "input/trigger/value",
        "input/trackpad", "input/trackpad/x", "input/trackpad/y", "input/trackpad/click", "input/trackpad/touch",
        "input/grip/pose", "input/aim/pose", "output/haptic"}},
  };
  return profiles;
}

// Components that exist on one hand only.
bool ComponentOnHand(const std::string& profile, const std::string& hand, const std::string& component) {
  // For the other profiles both hands have the same components, so the lookup in ProfileComponents
  // is enough.
  if (profile != "/interaction_profiles/oculus/touch_controller") return true;
  static const std::set<std::string> leftOnly = {"input/x/click", "input/x/touch", "input/y/click", "input/y/touch",
                                                 "input/menu/click"};
  static const std::set<std::string> rightOnly = {"input/a/click", "input/a/touch", "input/b/click", "input/b/touch",
                                                  "input/system/click"};
  // Each hand is refused what only the other one has: "left" with "input/a/click" gives false,
  // "right" with it gives true, and "input/trigger/value" is in neither set and passes for both.
  if (hand == "left") return !rightOnly.count(component);
  return !leftOnly.count(component);
}

// GL entry points, loaded by CreateSession through the app's own getProcAddress. No GL header is
// included, so the signatures use plain integer types and the calls pass enum values as numbers.
// The calls act on whatever context is current, which has to be the session's.
struct GlFunctions {
  void (*GenTextures)(int, unsigned*) = nullptr;
  void (*DeleteTextures)(int, const unsigned*) = nullptr;
  void (*BindTexture)(unsigned, unsigned) = nullptr;
  void (*TexStorage2D)(unsigned, int, unsigned, int, int) = nullptr;
  void (*GenFramebuffers)(int, unsigned*) = nullptr;
  void (*DeleteFramebuffers)(int, const unsigned*) = nullptr;
  void (*BindFramebuffer)(unsigned, unsigned) = nullptr;
  void (*FramebufferTexture2D)(unsigned, unsigned, unsigned, unsigned, int) = nullptr;
  void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void*) = nullptr;
  void (*GetIntegerv)(unsigned, int*) = nullptr;
  unsigned (*CheckFramebufferStatus)(unsigned) = nullptr;
};

// A position in metres and a quaternion in x, y, z, w order; the default is the origin without
// rotation. The quaternion must have unit length, because Rotate and Inverse take its conjugate as
// its inverse.
struct Pose {
  float p[3] = {0.f, 0.f, 0.f};
  float q[4] = {0.f, 0.f, 0.f, 1.f};
};

// A swapchain's textures and where they stand in the cycle of acquire, wait and release. Several
// images may be acquired at once, but waiting and releasing work on the front of the queue only,
// so one waited flag is enough.
struct Swapchain {
  uint64_t session = 0;
  XrSwapchainCreateInfo info{};
  std::vector<unsigned> textures;
  std::deque<uint32_t> acquired;  // acquired, in order; the front one is waited for next
  bool waited = false;            // the front acquired image was waited for
  // Index into textures of the image released last, or -1 before the first release. EndFrame
  // refuses a view while it is -1, and CaptureEye reads the texture it names.
  int64_t lastReleased = -1;
  // The image the next acquire hands out; it goes round 0, 1, 2, 0.
  uint32_t nextIndex = 0;
};

struct Action {
  // Id of the owning action set; destroying that set removes the action too.
  uint64_t set = 0;
  std::string name;
  XrActionType type{};
  // The subaction paths given at creation. CheckAction refuses a query for another one, except for
  // XR_NULL_PATH.
  std::vector<XrPath> subactions;
};

// Either a reference space or the pose of an action. isAction tells which fields count: reference
// alone, or action together with subaction. The offset applies to both kinds.
struct Space {
  uint64_t session = 0;
  bool isAction = false;
  XrReferenceSpaceType reference{};
  uint64_t action = 0;
  XrPath subaction = XR_NULL_PATH;
  XrPosef offset{{0, 0, 0, 1}, {0, 0, 0}};
};

// All state of the runtime, kept in the single object behind R(). The app's OpenXR calls and the
// test's gdxr_ calls both work on it under the mutex. Objects live in maps keyed by a number, and
// the handle an app holds is that number cast to the handle type.
struct Runtime {
  // Recursive because one entry point may call another while holding it:
  // GetCurrentInteractionProfile calls StringToPath, which locks again.
  std::recursive_mutex mutex;
  // configuration
  std::vector<std::string> offered;
  bool stage = true;
  // Negative means no limit. Otherwise EndFrame asks the session to stop once framesSubmitted has
  // reached this number.
  int64_t stopAfterFrames = -1;
  // instance
  uint64_t nextHandle = 1;
  // 0 means that no instance is live, and session below works the same way; NewHandle never
  // returns 0.
  uint64_t instance = 0;
  std::set<std::string> enabled;
  // OpenXR demands that an app asks for the graphics requirements before it creates a session.
  // GetOpenGLESGraphicsRequirements sets this and CreateSession checks it.
  bool requirementsAsked = false;
  // The strings behind XrPath values: a path is its index here. Slot 0 holds the empty string
  // because XR_NULL_PATH is 0, so the first real path gets 1. Entries are never removed while the
  // instance lives, which keeps the indices stable.
  std::vector<std::string> paths{""};
  // session
  uint64_t session = 0;
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  bool running = false;
  // The highest state Advance climbs to. It is compared by number, which works because OpenXR
  // numbers SYNCHRONIZED, VISIBLE and FOCUSED in rising order.
  int maxState = XR_SESSION_STATE_FOCUSED;
  bool stopRequested = false;
  bool lossPending = false;
  std::deque<std::vector<uint8_t>> events;  // as XrEventDataBuffer bytes
  GlFunctions gl;
  // Framebuffer through which CaptureEye reads textures, made at the first capture; 0 means not
  // made yet.
  unsigned readFbo = 0;
  // frames
  int64_t time = 1000000000;
  int waited = 0;  // frames waited for and not yet begun
  bool frameBegun = false;
  // The newest eight display times that WaitFrame handed out. EndFrame accepts no other time.
  std::set<int64_t> predictedTimes;
  int64_t framesEnded = 0;
  int64_t framesSubmitted = 0;  // with a projection layer
  int lastViewCount = 0;
  bool lastHadDepth = false;
  bool capture = false;
  std::vector<uint8_t> eyeImages[2];
  int eyeWidth[2] = {0, 0}, eyeHeight[2] = {0, 0};
  // objects
  std::map<uint64_t, Swapchain> swapchains;
  std::map<uint64_t, Space> spaces;
  std::set<uint64_t> actionSets;
  std::map<uint64_t, Action> actions;
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> suggested;  // profile -> (action, path)
  // Attaching happens once per session, and from then on new binding suggestions are refused.
  bool attached = false;
  std::set<uint64_t> attachedSets;
  std::string profile = "/interaction_profiles/oculus/touch_controller";
  std::string activeProfile;  // after the first sync with suggested bindings for it
  // Set when a sync changes activeProfile; PollEvent turns it into an event once its queue is
  // empty.
  bool profileEventPending = false;
  // tracking and input
  Pose head;
  Pose hands[2][2];  // [hand][grip, aim]
  float ipd = 0.064f;
  // What the test has set, keyed by full path such as "/user/hand/left/input/trigger/value". The
  // app sees a change only after xrSyncActions has copied it to synced.
  std::map<std::string, float> inputs;
  std::map<std::string, float> synced;  // inputs as of the last xrSyncActions
  // Whether the session was FOCUSED at the last sync. While false, action states report inactive
  // and action spaces have no pose.
  bool syncedFocused = false;
  std::vector<GdxrHaptic> haptics;
  // violations
  int violations = 0;
  std::string lastViolation;
  bool userPresent = true;
  float refreshRate = 72.f;
  // foveation profiles (level, dynamic, vertical offset) and what each swapchain was set to
  struct Foveation {
    int level = 0;
    int dynamic = 0;
    float verticalOffset = 0.f;
  };
  std::map<uint64_t, Foveation> foveationProfiles;
  // Holds copies of the profiles, so destroying a profile does not change the swapchains it was
  // applied to.
  std::map<uint64_t, Foveation> swapchainFoveation;
  // Owns the text that gdxr_actions_bound_to returns, so that the pointer outlives the call.
  std::string boundScratch;

  Runtime() { Reset(); }

  // Puts what a test controls back to its starting values: the head 1.6 m up, the hands 0.2 m to
  // each side, 1.2 m up and 0.3 m forward, since forward is -z. The live instance, the session and
  // their objects are left alone, as are events already queued.
  void Reset() {
    head = Pose{};
    head.p[1] = 1.6f;
    for (int h = 0; h < 2; ++h)
      for (int w = 0; w < 2; ++w) {
        hands[h][w] = Pose{};
        hands[h][w].p[0] = h == 0 ? -0.2f : 0.2f;
        hands[h][w].p[1] = 1.2f;
        hands[h][w].p[2] = -0.3f;
      }
    ipd = 0.064f;
    inputs.clear();
    haptics.clear();
    violations = 0;
    lastViolation.clear();
    maxState = XR_SESSION_STATE_FOCUSED;
    stopRequested = false;
    lossPending = false;
    capture = false;
    userPresent = true;
    // Fills the extension list for the first time when the constructor runs this.
    ReadEnvironment();
  }

  // What a program's environment sets (read again for every instance).
  void ReadEnvironment() {
    // This runs again for later instances; without clearing, the names would pile up.
    offered.clear();
    std::set<std::string> without;
    // The value is a comma-separated list: "XR_EXT_user_presence,XR_FB_foveation" leaves six of
    // the eight extensions. Blanks are not trimmed, so a name with a space before it matches
    // nothing.
    if (const char* w = std::getenv("GDXR_WITHOUT_EXTENSIONS")) {
      std::stringstream s(w);
      for (std::string item; std::getline(s, item, ',');) without.insert(item);
    }
    for (const auto& e : kAllExtensions)
      if (!without.count(e)) offered.push_back(e);
    // It is enough that the variable exists; its value is not looked at.
    stage = std::getenv("GDXR_NO_STAGE") == nullptr;
    stopAfterFrames = std::getenv("GDXR_STOP_AFTER_FRAMES") ? std::atoll(std::getenv("GDXR_STOP_AFTER_FRAMES")) : -1;
    if (const char* p = std::getenv("GDXR_PROFILE")) profile = p;
  }

  // Records a misuse by the app and hands back the given result, so that a caller can record and
  // return in one statement. Given XR_SUCCESS, it notes the misuse while the caller carries on, as
  // DestroyInstance does with a session still alive.
  XrResult Violation(const char* call, const std::string& what, XrResult result) {
    ++violations;
    lastViolation = std::string(call) + ": " + what;
    std::fprintf(stderr, "test OpenXR runtime: %s\n", lastViolation.c_str());
    return result;
  }

  // One counter serves all kinds of objects and is never set back, so ids are unique across kinds
  // and a handle to something destroyed cannot match a newer object.
  uint64_t NewHandle() { return nextHandle++; }

  template <typename T>
  void PushEvent(const T& event) {
    // Each event is stored at the full size of an XrEventDataBuffer, with zeros after its own
    // bytes, because PollEvent copies that whole size. T must be plain data that is no larger than
    // the buffer.
    std::vector<uint8_t> bytes(sizeof(XrEventDataBuffer), 0);
    std::memcpy(bytes.data(), &event, sizeof(T));
    events.push_back(std::move(bytes));
  }

  // The state changes at once and not when the app reads the event. Right after xrCreateSession
  // the session already counts as READY, although that event is still queued.
  void SetState(XrSessionState s) {
    state = s;
    XrEventDataSessionStateChanged e{XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED};
    // The event carries the current session, so session has to be set before this is called.
    e.session = reinterpret_cast<XrSession>(session);
    e.state = s;
    e.time = time;
    PushEvent(e);
  }

  // Moves the running session towards what the test allows, one state per call.
  void Advance() {
    // PollEvent calls this when no event is queued, so each step is reported before the next one
    // is taken.
    if (!session) return;
    // Loss is tested first because it can strike a session that is not running, and it goes ahead
    // of a stop request.
    if (lossPending && state != XR_SESSION_STATE_LOSS_PENDING) {
      SetState(XR_SESSION_STATE_LOSS_PENDING);
      return;
    }
    if (!running) return;
    // A stop walks down one state at a time: from FOCUSED it takes three calls to reach STOPPING.
    // There it rests, because only the app can go on, with xrEndSession.
    if (stopRequested) {
      if (state == XR_SESSION_STATE_FOCUSED) SetState(XR_SESSION_STATE_VISIBLE);
      else if (state == XR_SESSION_STATE_VISIBLE) SetState(XR_SESSION_STATE_SYNCHRONIZED);
      else if (state == XR_SESSION_STATE_SYNCHRONIZED) SetState(XR_SESSION_STATE_STOPPING);
      return;
    }
    // The climb starts only after a frame has ended. With maxState FOCUSED, an app that begins the
    // session and ends one frame then polls SYNCHRONIZED, VISIBLE and FOCUSED one after the other.
    // If the test lowers maxState to VISIBLE later, the other branch steps a FOCUSED session down,
    // never below SYNCHRONIZED.
    if (state < maxState && state >= XR_SESSION_STATE_SYNCHRONIZED && framesEnded > 0)
      SetState(static_cast<XrSessionState>(state + 1));
    else if (state > maxState && state > XR_SESSION_STATE_SYNCHRONIZED)
      SetState(static_cast<XrSessionState>(state - 1));
  }

  // The two states in which OpenXR shows the app's frames; WaitFrame reports this as shouldRender.
  bool Visible() const { return state == XR_SESSION_STATE_VISIBLE || state == XR_SESSION_STATE_FOCUSED; }

  // An unknown path gives an empty string just as XR_NULL_PATH does, and callers read that as no
  // hand named.
  std::string PathString(XrPath p) const {
    return p < paths.size() ? paths[p] : std::string();
  }
};

// Built at first use. The constructor runs Reset on the object itself and must not come back here,
// since the static is not finished yet.
Runtime& R() {
  static Runtime runtime;
  return runtime;
}

// Holds the mutex until the enclosing function returns. It declares a variable named lock, so it
// belongs once at the top of a function.
#define LOCK std::lock_guard<std::recursive_mutex> lock(R().mutex)

// Turns a handle back into the key under which its object is stored, the reverse of the casts
// where handles are given out.
template <typename H>
uint64_t Id(H handle) {
  return reinterpret_cast<uint64_t>(handle);
}

XrResult CheckInstance(const char* call, XrInstance instance) {
  // The first test is needed because the stored id is 0 while no instance is live, and a null
  // handle would compare equal to it.
  if (!R().instance || Id(instance) != R().instance)
    return R().Violation(call, "not the live instance", XR_ERROR_HANDLE_INVALID);
  return XR_SUCCESS;
}

// The same test for the session. Callers return whatever this gives unless it is XR_SUCCESS.
XrResult CheckSession(const char* call, XrSession session) {
  if (!R().session || Id(session) != R().session)
    return R().Violation(call, "not the live session", XR_ERROR_HANDLE_INVALID);
  return XR_SUCCESS;
}

// OpenXR's two-call pattern for strings: with a capacity of 0 only the needed size is reported,
// and a second call fetches the text. The size includes the closing zero, so "/user" needs 6. A
// buffer that is too small is left untouched, but count still tells what is needed.
XrResult FillString(const std::string& s, uint32_t capacity, uint32_t* count, char* buffer) {
  *count = static_cast<uint32_t>(s.size() + 1);
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return XR_SUCCESS;
}

// ---- pose math (OpenXR's frame)

struct Q {
  float x, y, z, w;
};
// The Hamilton product. Rotating by Mul(a, b) means rotating by b first and then by a, so the
// operands cannot be swapped.
Q Mul(Q a, Q b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Computes q * v * conjugate(q), with v as a quaternion whose w is 0. A quarter turn about y, q =
// (0, 0.7071, 0, 0.7071), takes forward (0, 0, -1) to left (-1, 0, 0).
void Rotate(Q q, const float v[3], float out[3]) {
  Q p{v[0], v[1], v[2], 0.f};
  Q r = Mul(Mul(q, p), Q{-q.x, -q.y, -q.z, q.w});
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.z;
}
XrPosef ToXr(const Pose& p) {
  XrPosef x;
  x.position = {p.p[0], p.p[1], p.p[2]};
  x.orientation = {p.q[0], p.q[1], p.q[2], p.q[3]};
  return x;
}
// Takes b, given in the frame of a, into the frame a is given in: b's position is turned by a
// before a's position is added. With a unrotated at (0, 1.6, 0) and b at (0.032, 0, 0), the result
// lies at (0.032, 1.6, 0).
XrPosef Compose(const XrPosef& a, const XrPosef& b) {  // a * b
  Q qa{a.orientation.x, a.orientation.y, a.orientation.z, a.orientation.w};
  Q qb{b.orientation.x, b.orientation.y, b.orientation.z, b.orientation.w};
  float v[3] = {b.position.x, b.position.y, b.position.z}, r[3];
  Rotate(qa, v, r);
  Q q = Mul(qa, qb);
  XrPosef out;
  out.position = {a.position.x + r[0], a.position.y + r[1], a.position.z + r[2]};
  out.orientation = {q.x, q.y, q.z, q.w};
  return out;
}
// The pose that undoes a: the negated position has to be turned back by the inverse rotation,
// since Compose rotates before it adds. An unrotated pose at (0, 1.6, 0) becomes (0, -1.6, 0).
XrPosef Inverse(const XrPosef& a) {
  Q qi{-a.orientation.x, -a.orientation.y, -a.orientation.z, a.orientation.w};
  float v[3] = {-a.position.x, -a.position.y, -a.position.z}, r[3];
  Rotate(qi, v, r);
  XrPosef out;
  out.position = {r[0], r[1], r[2]};
  out.orientation = {qi.x, qi.y, qi.z, qi.w};
  return out;
}

// The pose of a space in STAGE; false when it is not tracked (an action space of an inactive action).
bool SpaceInStage(const Space& s, XrPosef& out) {
  // STAGE is the common frame in which all spaces are expressed, so LocateSpace can relate two of
  // them by way of it. A STAGE space takes no branch below and keeps the identity as its base.
  Runtime& r = R();
  XrPosef base{{0, 0, 0, 1}, {0, 0, 0}};
  if (s.isAction) {
    auto it = r.actions.find(s.action);
    // An action has a pose only when the last sync found a profile with bindings and the session
    // was focused.
    if (it == r.actions.end() || r.activeProfile.empty() || !r.syncedFocused) return false;
    std::string hand = r.PathString(s.subaction);
    int h = hand == "/user/hand/left" ? 0 : 1;
    // Which pose the action is bound to under the active profile.
    int which = -1;
    // Finds whether the action is bound to the grip or the aim pose. With a subaction, only
    // bindings of that hand count; without one, the hand is taken from the binding. If several
    // match, the last one decides.
    for (const auto& [action, path] : r.suggested[r.activeProfile]) {
      if (action != s.action) continue;
      if (!hand.empty() && path.rfind(hand + "/", 0) != 0) continue;
      if (path.find("/input/grip/pose") != std::string::npos) which = 0;
      if (path.find("/input/aim/pose") != std::string::npos) which = 1;
      if (hand.empty()) h = path.rfind("/user/hand/left/", 0) == 0 ? 0 : 1;
    }
    // The action has no pose binding for this hand under the active profile.
    if (which < 0) return false;
    base = ToXr(r.hands[h][which]);
  } else if (s.reference == XR_REFERENCE_SPACE_TYPE_VIEW) {
    base = ToXr(r.head);
  } else if (s.reference == XR_REFERENCE_SPACE_TYPE_LOCAL) {
    // LOCAL lies 1.6 m above the STAGE floor, where Reset puts the head, and stays there when the
    // test moves the head.
    base.position = {0.f, 1.6f, 0.f};
  }
  // The offset is given in the space's own frame, so it is applied on the right of the base pose.
  out = Compose(base, s.offset);
  return true;
}

// ---- functions

XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                                         XrExtensionProperties* properties) {
  LOCK;
  // The runtime has no API layers, so no layer name can match.
  if (layerName) return XR_ERROR_API_LAYER_NOT_PRESENT;
  // An app asks this before there is an instance, so the environment is read here too and the
  // answer agrees with what CreateInstance will accept.
  R().ReadEnvironment();
  const auto& offered = R().offered;
  *count = static_cast<uint32_t>(offered.size());
  // The pattern of the enumerating calls: the count is written first, a capacity of 0 ends there,
  // and a capacity that is too small fails with the needed count already reported.
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < offered.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  for (size_t i = 0; i < offered.size(); ++i) {
    std::snprintf(properties[i].extensionName, XR_MAX_EXTENSION_NAME_SIZE, "%s", offered[i].c_str());
    properties[i].extensionVersion = 1;
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
  LOCK;
  Runtime& r = R();
  if (r.instance) return r.Violation("xrCreateInstance", "an instance is live already", XR_ERROR_LIMIT_REACHED);
  // Settles the offered extensions before the app's list is checked against them.
  r.ReadEnvironment();
  std::set<std::string> enabled;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    std::string e = info->enabledExtensionNames[i];
    // An ordinary answer to an app that asks for too much, so it is not counted as a violation.
    // Nothing has been stored yet, because the names are gathered in a local set first.
    if (std::find(r.offered.begin(), r.offered.end(), e) == r.offered.end()) return XR_ERROR_EXTENSION_NOT_PRESENT;
    enabled.insert(e);
  }
  r.enabled = enabled;
  r.instance = r.NewHandle();
  // Paths, action sets, actions and suggestions belong to an instance and start empty with a new
  // one. The empty string has to go back into paths first, or the first real path would get index
  // 0, which is XR_NULL_PATH.
  r.requirementsAsked = false;
  r.paths = {""};
  r.attached = false;
  r.attachedSets.clear();
  r.suggested.clear();
  r.actionSets.clear();
  r.actions.clear();
  *instance = reinterpret_cast<XrInstance>(r.instance);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroyInstance(XrInstance instance) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckInstance("xrDestroyInstance", instance); e != XR_SUCCESS) return e;
  // The misuse is counted, but the instance is still torn down, so that a later xrCreateInstance
  // can work.
  if (r.session) r.Violation("xrDestroyInstance", "the session was not destroyed first", XR_SUCCESS);
  r.session = 0;
  r.instance = 0;
  r.swapchains.clear();
  r.spaces.clear();
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
  LOCK;
  if (XrResult e = CheckInstance("xrGetInstanceProperties", instance); e != XR_SUCCESS) return e;
  properties->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
  std::snprintf(properties->runtimeName, XR_MAX_RUNTIME_NAME_SIZE, "%s", kRuntimeName);
  return XR_SUCCESS;
}

// Events come from three places in turn: the queue, one step of Advance when the queue is empty,
// and the pending profile change when Advance had nothing to add. An app that polls until
// XR_EVENT_UNAVAILABLE therefore walks the session through all the steps open to it.
XrResult XRAPI_CALL PollEvent(XrInstance instance, XrEventDataBuffer* buffer) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckInstance("xrPollEvent", instance); e != XR_SUCCESS) return e;
  if (r.events.empty()) r.Advance();
  if (r.events.empty() && r.profileEventPending && r.session) {
    // Cleared before the event is queued, so one change is reported once.
    r.profileEventPending = false;
    XrEventDataInteractionProfileChanged e{XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED};
    e.session = reinterpret_cast<XrSession>(r.session);
    r.PushEvent(e);
  }
  if (r.events.empty()) return XR_EVENT_UNAVAILABLE;
  // Copies the whole buffer size, which PushEvent guarantees for every queued entry.
  std::memcpy(buffer, r.events.front().data(), sizeof(XrEventDataBuffer));
  r.events.pop_front();
  return XR_SUCCESS;
}

XrResult XRAPI_CALL ResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
  // Gives the number and not the name of the result: -12 becomes "XR_RESULT_-12".
  std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_RESULT_%d", static_cast<int>(value));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL StructureTypeToString(XrInstance, XrStructureType value,
                                          char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
  std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_STRUCTURE_TYPE_%d", static_cast<int>(value));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetSystem(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* system) {
  LOCK;
  if (XrResult e = CheckInstance("xrGetSystem", instance); e != XR_SUCCESS) return e;
  // Another form factor is a question the app may ask, so it gets an error but no violation.
  if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  *system = kSystemId;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetSystemProperties(XrInstance instance, XrSystemId system, XrSystemProperties* properties) {
  LOCK;
  if (XrResult e = CheckInstance("xrGetSystemProperties", instance); e != XR_SUCCESS) return e;
  if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
  properties->systemId = kSystemId;
  properties->vendorId = 0x6764;
  std::snprintf(properties->systemName, XR_MAX_SYSTEM_NAME_SIZE, "Gildrave test headset");
  properties->graphicsProperties = {2048, 2048, 16};
  properties->trackingProperties = {XR_TRUE, XR_TRUE};
  // Extension structs hang on next as a linked list, each starting with type and next. Types that
  // are not known here are passed over, as OpenXR asks of a runtime.
  for (auto* next = static_cast<XrBaseOutStructure*>(properties->next); next; next = next->next)
    if (next->type == kTypeSystemUserPresenceProperties)
      reinterpret_cast<SystemUserPresenceProperties*>(next)->supportsUserPresence =
          R().enabled.count("XR_EXT_user_presence") ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL EnumerateViewConfigurations(XrInstance instance, XrSystemId, uint32_t capacity, uint32_t* count,
                                                XrViewConfigurationType* types) {
  LOCK;
  if (XrResult e = CheckInstance("xrEnumerateViewConfigurations", instance); e != XR_SUCCESS) return e;
  *count = 1;
  if (capacity == 0) return XR_SUCCESS;
  types[0] = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetViewConfigurationProperties(XrInstance instance, XrSystemId, XrViewConfigurationType type,
                                                   XrViewConfigurationProperties* properties) {
  LOCK;
  if (XrResult e = CheckInstance("xrGetViewConfigurationProperties", instance); e != XR_SUCCESS) return e;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  properties->viewConfigurationType = type;
  properties->fovMutable = XR_TRUE;
  return XR_SUCCESS;
}

// The recommended size is what apps normally use for their swapchains; the maximum of 2048 is the
// limit that CreateSwapchain enforces, so the two have to change together.
XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance instance, XrSystemId, XrViewConfigurationType type,
                                                    uint32_t capacity, uint32_t* count,
                                                    XrViewConfigurationView* views) {
  LOCK;
  if (XrResult e = CheckInstance("xrEnumerateViewConfigurationViews", instance); e != XR_SUCCESS) return e;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  *count = 2;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  for (int i = 0; i < 2; ++i) {
    views[i].recommendedImageRectWidth = kViewWidth;
    views[i].recommendedImageRectHeight = kViewHeight;
    views[i].maxImageRectWidth = 2048;
    views[i].maxImageRectHeight = 2048;
    views[i].recommendedSwapchainSampleCount = 1;
    views[i].maxSwapchainSampleCount = 1;
  }
  return XR_SUCCESS;
}

// EndFrame accepts the one blend mode reported here and no other.
XrResult XRAPI_CALL EnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId, XrViewConfigurationType,
                                                   uint32_t capacity, uint32_t* count, XrEnvironmentBlendMode* modes) {
  LOCK;
  if (XrResult e = CheckInstance("xrEnumerateEnvironmentBlendModes", instance); e != XR_SUCCESS) return e;
  *count = 1;
  if (capacity == 0) return XR_SUCCESS;
  modes[0] = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetOpenGLESGraphicsRequirements(XrInstance instance, XrSystemId system,
                                                    XrGraphicsRequirementsOpenGLESKHR* requirements) {
  LOCK;
  if (XrResult e = CheckInstance("xrGetOpenGLESGraphicsRequirementsKHR", instance); e != XR_SUCCESS) return e;
  if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
  requirements->minApiVersionSupported = XR_MAKE_VERSION(3, 0, 0);
  requirements->maxApiVersionSupported = XR_MAKE_VERSION(3, 2, 0);
  // Remembered for CreateSession, which refuses to go on without this call.
  R().requirementsAsked = true;
  return XR_SUCCESS;
}

// Casts to whatever function type the target member has. A name that getProcAddress does not find
// leaves the member null.
template <typename F>
void Load(PFNEGLGETPROCADDRESSPROC get, F& f, const char* name) {
  f = reinterpret_cast<F>(get(name));
}

// Checks the order of calls and the EGL binding, loads the GL functions, then starts the session
// fresh and queues its first events. The app's EGL context must be current, here and in the later
// calls that make, read or delete textures.
XrResult XRAPI_CALL CreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckInstance("xrCreateSession", instance); e != XR_SUCCESS) return e;
  if (r.session) return r.Violation("xrCreateSession", "a session is live already", XR_ERROR_LIMIT_REACHED);
  if (!r.requirementsAsked)
    return r.Violation("xrCreateSession", "the graphics requirements were not asked for",
                       XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING);
  const XrGraphicsBindingEGLMNDX* binding = nullptr;
  // The graphics binding comes in the next chain and is found by its type.
  for (auto* next = static_cast<const XrBaseInStructure*>(info->next); next; next = next->next)
    if (next->type == XR_TYPE_GRAPHICS_BINDING_EGL_MNDX) binding = reinterpret_cast<const XrGraphicsBindingEGLMNDX*>(next);
  if (!binding || !r.enabled.count("XR_MNDX_egl_enable"))
    return r.Violation("xrCreateSession", "no EGL graphics binding", XR_ERROR_GRAPHICS_DEVICE_INVALID);
  if (!binding->getProcAddress || !binding->display || !binding->context)
    return r.Violation("xrCreateSession", "an incomplete EGL binding", XR_ERROR_GRAPHICS_DEVICE_INVALID);
  auto get = binding->getProcAddress;
  GlFunctions& gl = r.gl;
  Load(get, gl.GenTextures, "glGenTextures");
  Load(get, gl.DeleteTextures, "glDeleteTextures");
  Load(get, gl.BindTexture, "glBindTexture");
  Load(get, gl.TexStorage2D, "glTexStorage2D");
  Load(get, gl.GenFramebuffers, "glGenFramebuffers");
  Load(get, gl.DeleteFramebuffers, "glDeleteFramebuffers");
  Load(get, gl.BindFramebuffer, "glBindFramebuffer");
  Load(get, gl.FramebufferTexture2D, "glFramebufferTexture2D");
  Load(get, gl.ReadPixels, "glReadPixels");
  Load(get, gl.GetIntegerv, "glGetIntegerv");
  Load(get, gl.CheckFramebufferStatus, "glCheckFramebufferStatus");
  // A sample of the functions stands for the rest: if these three were found, getProcAddress is
  // taken to work for GLES.
  if (!gl.GenTextures || !gl.TexStorage2D || !gl.ReadPixels)
    return r.Violation("xrCreateSession", "the binding's getProcAddress finds no GLES functions",
                       XR_ERROR_GRAPHICS_DEVICE_INVALID);
  // The current context can be compared only if this EGL function is found; otherwise the check is
  // passed over.
  auto* current = reinterpret_cast<EGLContext (*)()>(get("eglGetCurrentContext"));
  if (current && current() != binding->context)
    return r.Violation("xrCreateSession", "the bound EGL context is not current", XR_ERROR_GRAPHICS_DEVICE_INVALID);
  // From here the session exists. What the last one left behind, such as queued events, frame
  // counts, attached sets and the active profile, is cleared before SetState queues anything new.
  r.session = r.NewHandle();
  r.running = false;
  r.attached = false;
  r.attachedSets.clear();
  r.activeProfile.clear();
  r.syncedFocused = false;
  r.events.clear();
  r.waited = 0;
  r.frameBegun = false;
  r.framesSubmitted = 0;
  r.framesEnded = 0;
  r.readFbo = 0;
  r.refreshRate = 72.f;
  r.swapchainFoveation.clear();
  *session = reinterpret_cast<XrSession>(r.session);
  // Both events are queued at once. The app reads IDLE and then READY, and may then call
  // xrBeginSession.
  r.SetState(XR_SESSION_STATE_IDLE);
  r.SetState(XR_SESSION_STATE_READY);
  // Tells the app the starting value; later events come only when gdxr_set_user_present changes
  // it.
  if (r.enabled.count("XR_EXT_user_presence")) {
    EventUserPresenceChanged e{kTypeEventUserPresenceChanged, nullptr, *session, static_cast<XrBool32>(r.userPresent ? XR_TRUE : XR_FALSE)};
    r.PushEvent(e);
  }
  return XR_SUCCESS;
}

// Frees the session's GL objects while its functions are still at hand, then drops the swapchains
// and spaces that belong to it. Handles to them are unknown from then on.
XrResult XRAPI_CALL DestroySession(XrSession session) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrDestroySession", session); e != XR_SUCCESS) return e;
  if (r.frameBegun) r.Violation("xrDestroySession", "a frame was begun and not ended", XR_SUCCESS);
  r.running = false;
  for (auto it = r.swapchains.begin(); it != r.swapchains.end();) {
    if (!it->second.textures.empty())
      r.gl.DeleteTextures(static_cast<int>(it->second.textures.size()), it->second.textures.data());
    it = r.swapchains.erase(it);
  }
  // The framebuffer belongs to the session's context. Setting it to 0 makes CaptureEye create
  // another one in the next session.
  if (r.readFbo) r.gl.DeleteFramebuffers(1, &r.readFbo);
  r.readFbo = 0;
  std::erase_if(r.spaces, [&](const auto& s) { return s.second.session == r.session; });
  r.session = 0;
  r.state = XR_SESSION_STATE_UNKNOWN;
  return XR_SUCCESS;
}

// Allowed once the state is READY, and it moves the session to SYNCHRONIZED at once. Going further
// is left to Advance, after the first ended frame.
XrResult XRAPI_CALL BeginSession(XrSession session, const XrSessionBeginInfo* info) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrBeginSession", session); e != XR_SUCCESS) return e;
  if (r.running) return r.Violation("xrBeginSession", "the session is running", XR_ERROR_SESSION_RUNNING);
  if (r.state != XR_SESSION_STATE_READY)
    return r.Violation("xrBeginSession", "the session is not READY", XR_ERROR_SESSION_NOT_READY);
  if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  r.running = true;
  r.SetState(XR_SESSION_STATE_SYNCHRONIZED);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL EndSession(XrSession session) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrEndSession", session); e != XR_SUCCESS) return e;
  if (!r.running) return r.Violation("xrEndSession", "the session is not running", XR_ERROR_SESSION_NOT_RUNNING);
  // The app may not end the session on its own: it asks with xrRequestExitSession, keeps polling
  // until STOPPING comes, and calls this then.
  if (r.state != XR_SESSION_STATE_STOPPING)
    return r.Violation("xrEndSession", "the session is not STOPPING", XR_ERROR_SESSION_NOT_STOPPING);
  r.running = false;
  // Frames waited for or begun but not ended are forgotten, so they do not disturb the order
  // checks if the session is begun again.
  r.waited = 0;
  r.frameBegun = false;
  r.SetState(XR_SESSION_STATE_IDLE);
  // EXITING tells the app to quit, and it follows only when a stop was asked for by the app, the
  // test or the frame limit.
  if (r.stopRequested) r.SetState(XR_SESSION_STATE_EXITING);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL RequestExitSession(XrSession session) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrRequestExitSession", session); e != XR_SUCCESS) return e;
  if (!r.running) return r.Violation("xrRequestExitSession", "the session is not running", XR_ERROR_SESSION_NOT_RUNNING);
  // Only a flag: the state stays as it is until later polls let Advance walk it down to STOPPING.
  r.stopRequested = true;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL EnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                             XrReferenceSpaceType* spaces) {
  LOCK;
  if (XrResult e = CheckSession("xrEnumerateReferenceSpaces", session); e != XR_SUCCESS) return e;
  std::vector<XrReferenceSpaceType> types = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL};
  // STAGE is listed only when the environment does not rule it out, and CreateReferenceSpace holds
  // the app to the same answer.
  if (R().stage) types.push_back(XR_REFERENCE_SPACE_TYPE_STAGE);
  *count = static_cast<uint32_t>(types.size());
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < types.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  std::copy(types.begin(), types.end(), spaces);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrCreateReferenceSpace", session); e != XR_SUCCESS) return e;
  if (info->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_STAGE && !r.stage)
    return r.Violation("xrCreateReferenceSpace", "STAGE was not enumerated", XR_ERROR_REFERENCE_SPACE_UNSUPPORTED);
  Space s;
  s.session = r.session;
  s.reference = info->referenceSpaceType;
  // Kept as given and applied each time the space is located, so a later head movement still moves
  // a VIEW space.
  s.offset = info->poseInReferenceSpace;
  uint64_t id = r.NewHandle();
  r.spaces[id] = s;
  *space = reinterpret_cast<XrSpace>(id);
  return XR_SUCCESS;
}

// The stage measures 3 m by 3 m. Without one, the bounds are zero and the result is
// XR_SPACE_BOUNDS_UNAVAILABLE, which counts as a success code in OpenXR.
XrResult XRAPI_CALL GetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType type, XrExtent2Df* bounds) {
  LOCK;
  if (XrResult e = CheckSession("xrGetReferenceSpaceBoundsRect", session); e != XR_SUCCESS) return e;
  if (type == XR_REFERENCE_SPACE_TYPE_STAGE && R().stage) {
    *bounds = {3.f, 3.f};
    return XR_SUCCESS;
  }
  *bounds = {0.f, 0.f};
  return XR_SPACE_BOUNDS_UNAVAILABLE;
}

XrResult XRAPI_CALL DestroySpace(XrSpace space) {
  LOCK;
  Runtime& r = R();
  if (!r.spaces.erase(Id(space))) return r.Violation("xrDestroySpace", "no such space", XR_ERROR_HANDLE_INVALID);
  return XR_SUCCESS;
}

// Gives the pose of space as seen from base. The time has to be positive but does not change the
// answer, because poses are what the test set last.
XrResult XRAPI_CALL LocateSpace(XrSpace space, XrSpace base, XrTime time, XrSpaceLocation* location) {
  LOCK;
  Runtime& r = R();
  auto a = r.spaces.find(Id(space)), b = r.spaces.find(Id(base));
  if (a == r.spaces.end() || b == r.spaces.end())
    return r.Violation("xrLocateSpace", "no such space", XR_ERROR_HANDLE_INVALID);
  if (time <= 0) return r.Violation("xrLocateSpace", "a time of 0", XR_ERROR_TIME_INVALID);
  XrPosef pa, pb;
  // Not being tracked is no error: the call succeeds with no flags set, and pose is left
  // unwritten, so an app must look at the flags first.
  if (!SpaceInStage(a->second, pa) || !SpaceInStage(b->second, pb)) {
    location->locationFlags = 0;
    return XR_SUCCESS;
  }
  // Both poses are in STAGE, so going back through base and then out to space leaves the relative
  // pose. A head at 1.6 m located in LOCAL, which also lies at 1.6 m, gives a height of 0.
  location->pose = Compose(Inverse(pb), pa);
  location->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                            XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
  return XR_SUCCESS;
}

// ---- swapchains

XrResult XRAPI_CALL EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count, int64_t* formats) {
  LOCK;
  if (XrResult e = CheckSession("xrEnumerateSwapchainFormats", session); e != XR_SUCCESS) return e;
  // The same four formats that CreateSwapchain accepts.
  const int64_t offered[] = {kSrgb8Alpha8, kRgba8, kDepth24, kDepth32F};
  *count = 4;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < 4) return XR_ERROR_SIZE_INSUFFICIENT;
  std::copy(std::begin(offered), std::end(offered), formats);
  return XR_SUCCESS;
}

// Makes the textures in the app's current GL context, so the app can draw straight into them once
// it has their names from EnumerateSwapchainImages.
XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrCreateSwapchain", session); e != XR_SUCCESS) return e;
  const int64_t f = info->format;
  if (f != kSrgb8Alpha8 && f != kRgba8 && f != kDepth24 && f != kDepth32F)
    return r.Violation("xrCreateSwapchain", "a format that was not enumerated", XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED);
  // Only plain 2D images with one sample, one layer and one mip level, from 1 to 2048 pixels a
  // side.
  if (info->width == 0 || info->height == 0 || info->width > 2048 || info->height > 2048 || info->sampleCount != 1 ||
      info->arraySize != 1 || info->faceCount != 1 || info->mipCount != 1)
    return r.Violation("xrCreateSwapchain", "an image size the system does not have", XR_ERROR_VALIDATION_FAILURE);
  Swapchain s;
  s.session = r.session;
  s.info = *info;
  s.textures.resize(kImagesPerSwapchain);
  r.gl.GenTextures(kImagesPerSwapchain, s.textures.data());
  for (unsigned t : s.textures) {
    r.gl.BindTexture(0x0DE1 /*GL_TEXTURE_2D*/, t);
    // Allocates storage of fixed size and format with a single level. The swapchain format is used
    // directly as the sized internal format of GL.
    r.gl.TexStorage2D(0x0DE1, 1, static_cast<unsigned>(f), static_cast<int>(info->width), static_cast<int>(info->height));
  }
  // Leaves no texture bound on the active unit.
  r.gl.BindTexture(0x0DE1, 0);
  uint64_t id = r.NewHandle();
  r.swapchains[id] = std::move(s);
  *swapchain = reinterpret_cast<XrSwapchain>(id);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroySwapchain(XrSwapchain swapchain) {
  LOCK;
  Runtime& r = R();
  auto it = r.swapchains.find(Id(swapchain));
  if (it == r.swapchains.end()) return r.Violation("xrDestroySwapchain", "no such swapchain", XR_ERROR_HANDLE_INVALID);
  // The names were made by the runtime, so the runtime deletes them; the app only borrows them.
  r.gl.DeleteTextures(static_cast<int>(it->second.textures.size()), it->second.textures.data());
  r.swapchains.erase(it);
  // Otherwise gdxr_foveation would go on counting a swapchain that is gone.
  r.swapchainFoveation.erase(Id(swapchain));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL EnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                             XrSwapchainImageBaseHeader* images) {
  LOCK;
  Runtime& r = R();
  auto it = r.swapchains.find(Id(swapchain));
  if (it == r.swapchains.end())
    return r.Violation("xrEnumerateSwapchainImages", "no such swapchain", XR_ERROR_HANDLE_INVALID);
  *count = kImagesPerSwapchain;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < kImagesPerSwapchain) return XR_ERROR_SIZE_INSUFFICIENT;
  // The base struct holds only type and next, so the array has to be read as GLES structs to get
  // the right stride and the image field.
  auto* gles = reinterpret_cast<XrSwapchainImageOpenGLESKHR*>(images);
  for (uint32_t i = 0; i < kImagesPerSwapchain; ++i) {
    // The app sets the type before the call. Each one is checked before its image is written.
    if (gles[i].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_ES_KHR)
      return r.Violation("xrEnumerateSwapchainImages", "not GLES image structs", XR_ERROR_VALIDATION_FAILURE);
    gles[i].image = it->second.textures[i];
  }
  return XR_SUCCESS;
}

// Hands out images in a fixed round: three acquires give 0, 1 and 2. A fourth one without a
// release is refused, because every image would be held already.
XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
  LOCK;
  Runtime& r = R();
  auto it = r.swapchains.find(Id(swapchain));
  if (it == r.swapchains.end())
    return r.Violation("xrAcquireSwapchainImage", "no such swapchain", XR_ERROR_HANDLE_INVALID);
  Swapchain& s = it->second;
  if (s.acquired.size() >= kImagesPerSwapchain)
    return r.Violation("xrAcquireSwapchainImage", "every image is acquired", XR_ERROR_CALL_ORDER_INVALID);
  *index = s.nextIndex;
  s.acquired.push_back(s.nextIndex);
  s.nextIndex = (s.nextIndex + 1) % kImagesPerSwapchain;
  return XR_SUCCESS;
}

// Marks the front acquired image as ready to draw into. It never blocks. A second wait is refused
// until that image is released, since the flag speaks for the front image only.
XrResult XRAPI_CALL WaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo*) {
  LOCK;
  Runtime& r = R();
  auto it = r.swapchains.find(Id(swapchain));
  if (it == r.swapchains.end()) return r.Violation("xrWaitSwapchainImage", "no such swapchain", XR_ERROR_HANDLE_INVALID);
  Swapchain& s = it->second;
  if (s.acquired.empty() || s.waited)
    return r.Violation("xrWaitSwapchainImage", "no acquired image to wait for", XR_ERROR_CALL_ORDER_INVALID);
  s.waited = true;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*) {
  LOCK;
  Runtime& r = R();
  auto it = r.swapchains.find(Id(swapchain));
  if (it == r.swapchains.end())
    return r.Violation("xrReleaseSwapchainImage", "no such swapchain", XR_ERROR_HANDLE_INVALID);
  Swapchain& s = it->second;
  if (s.acquired.empty() || !s.waited)
    return r.Violation("xrReleaseSwapchainImage", "the image was not waited for", XR_ERROR_CALL_ORDER_INVALID);
  // The released image becomes the one that EndFrame shows and CaptureEye reads.
  s.lastReleased = s.acquired.front();
  s.acquired.pop_front();
  // The next acquired image, if there is one, moves to the front and needs its own wait.
  s.waited = false;
  return XR_SUCCESS;
}

// ---- frames

XrResult XRAPI_CALL WaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* state) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrWaitFrame", session); e != XR_SUCCESS) return e;
  if (!r.running) return r.Violation("xrWaitFrame", "the session is not running", XR_ERROR_SESSION_NOT_RUNNING);
  // A second wait is allowed while a frame is in progress, so an app may wait for the next frame
  // before it ends this one. Two waits with no begin in between are refused.
  if (r.waited > 0 && !r.frameBegun)
    return r.Violation("xrWaitFrame", "the previous waited frame was not begun", XR_ERROR_CALL_ORDER_INVALID);
  // The runtime's clock moves only here and does not sleep: starting from 1000000000, the first
  // waited frame is predicted for 1011111111, however long the app really took.
  r.time += kPeriod;
  ++r.waited;
  // The set is sorted and time only grows, so erasing from its beginning drops the oldest time and
  // keeps the newest eight.
  r.predictedTimes.insert(r.time);
  while (r.predictedTimes.size() > 8) r.predictedTimes.erase(r.predictedTimes.begin());
  state->predictedDisplayTime = r.time;
  state->predictedDisplayPeriod = kPeriod;
  // False until the session is VISIBLE. The app still has to begin and end such frames, because
  // the first ended frame is what lets Advance go on.
  state->shouldRender = r.Visible() ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}

// Takes up one waited frame. Beginning again without an end in between drops the earlier frame and
// says so with XR_FRAME_DISCARDED, which is a success code; frameBegun stays set for the new
// frame.
XrResult XRAPI_CALL BeginFrame(XrSession session, const XrFrameBeginInfo*) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrBeginFrame", session); e != XR_SUCCESS) return e;
  if (!r.running) return r.Violation("xrBeginFrame", "the session is not running", XR_ERROR_SESSION_NOT_RUNNING);
  if (r.waited == 0) return r.Violation("xrBeginFrame", "no frame was waited for", XR_ERROR_CALL_ORDER_INVALID);
  const bool discarded = r.frameBegun;
  r.frameBegun = true;
  --r.waited;
  return discarded ? XR_FRAME_DISCARDED : XR_SUCCESS;
}

// Copies the part of the eye's texture that the app submitted into eyeImages as RGBA bytes.
// EndFrame calls this after it has checked the rectangle, and the app's GL context must be
// current.
void CaptureEye(int eye, const XrSwapchainSubImage& sub) {
  Runtime& r = R();
  auto it = r.swapchains.find(Id(sub.swapchain));
  // Nothing to read: the swapchain is unknown or has never released an image.
  if (it == r.swapchains.end() || it->second.lastReleased < 0) return;
  GlFunctions& gl = r.gl;
  int previous = 0;
  // The app's read framebuffer is remembered here and bound again at the end, so that a capture
  // does not disturb the app's rendering.
  gl.GetIntegerv(0x8CAA /*GL_READ_FRAMEBUFFER_BINDING*/, &previous);
  if (!r.readFbo) gl.GenFramebuffers(1, &r.readFbo);
  gl.BindFramebuffer(0x8CA8 /*GL_READ_FRAMEBUFFER*/, r.readFbo);
  gl.FramebufferTexture2D(0x8CA8, 0x8CE0 /*COLOR_ATTACHMENT0*/, 0x0DE1,
                          it->second.textures[static_cast<size_t>(it->second.lastReleased)], 0);
  const int w = sub.imageRect.extent.width, h = sub.imageRect.extent.height;
  // Four bytes a pixel: a full 320 by 320 view takes 409600 bytes. GL delivers the bottom row
  // first.
  r.eyeImages[eye].assign(static_cast<size_t>(w) * h * 4, 0);
  gl.ReadPixels(sub.imageRect.offset.x, sub.imageRect.offset.y, w, h, 0x1908 /*RGBA*/, 0x1401 /*UNSIGNED_BYTE*/,
                r.eyeImages[eye].data());
  r.eyeWidth[eye] = w;
  r.eyeHeight[eye] = h;
  gl.BindFramebuffer(0x8CA8, static_cast<unsigned>(previous));
}

// Checks the whole submission and records it for the test. A refused frame returns before
// frameBegun is cleared, so it stays open and can be ended again with a correct description.
XrResult XRAPI_CALL EndFrame(XrSession session, const XrFrameEndInfo* info) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrEndFrame", session); e != XR_SUCCESS) return e;
  if (!r.frameBegun) return r.Violation("xrEndFrame", "no frame was begun", XR_ERROR_CALL_ORDER_INVALID);
  // The app has to pass back a time it got from xrWaitFrame, one of the last eight.
  if (!r.predictedTimes.count(info->displayTime))
    return r.Violation("xrEndFrame", "a display time that was never predicted", XR_ERROR_TIME_INVALID);
  if (info->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
    return r.Violation("xrEndFrame", "a blend mode that was not enumerated", XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED);
  int views = 0;
  bool depth = false;
  // A frame without layers is valid: it counts in framesEnded but not in framesSubmitted, and its
  // view count is 0.
  for (uint32_t i = 0; i < info->layerCount; ++i) {
    const XrCompositionLayerBaseHeader* layer = info->layers[i];
    if (layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION)
      return r.Violation("xrEndFrame", "a layer type the runtime does not take", XR_ERROR_LAYER_INVALID);
    auto* projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
    if (projection->viewCount != 2)
      return r.Violation("xrEndFrame", "a projection layer without two views", XR_ERROR_VALIDATION_FAILURE);
    if (!r.spaces.count(Id(projection->space)))
      return r.Violation("xrEndFrame", "a layer in no known space", XR_ERROR_HANDLE_INVALID);
    for (uint32_t v = 0; v < 2; ++v) {
      const XrCompositionLayerProjectionView& view = projection->views[v];
      auto it = r.swapchains.find(Id(view.subImage.swapchain));
      if (it == r.swapchains.end())
        return r.Violation("xrEndFrame", "a view of no known swapchain", XR_ERROR_HANDLE_INVALID);
      // The image shown is the one released last. An image still held means that the app may not
      // have finished drawing, so none may be left in the queue.
      if (it->second.lastReleased < 0 || !it->second.acquired.empty())
        return r.Violation("xrEndFrame", "a view's image was not released", XR_ERROR_LAYER_INVALID);
      const auto& rect = view.subImage.imageRect;
      // The rectangle must lie inside the texture: at offset 160 with a width of 160 it just fits
      // a swapchain 320 wide, at a width of 161 it does not.
      if (rect.offset.x < 0 || rect.offset.y < 0 || rect.extent.width <= 0 ||
          rect.offset.x + rect.extent.width > static_cast<int>(it->second.info.width) ||
          rect.offset.y + rect.extent.height > static_cast<int>(it->second.info.height))
        return r.Violation("xrEndFrame", "an image rectangle outside its swapchain", XR_ERROR_SWAPCHAIN_RECT_INVALID);
      // A view may carry a depth image in its next chain. Its swapchain must have been released in
      // the same way as the colour one; other struct types are passed over.
      for (auto* next = static_cast<const XrBaseInStructure*>(view.next); next; next = next->next) {
        if (next->type != XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR) continue;
        if (!r.enabled.count("XR_KHR_composition_layer_depth"))
          return r.Violation("xrEndFrame", "depth without XR_KHR_composition_layer_depth", XR_ERROR_VALIDATION_FAILURE);
        auto* d = reinterpret_cast<const XrCompositionLayerDepthInfoKHR*>(next);
        auto dit = r.swapchains.find(Id(d->subImage.swapchain));
        if (dit == r.swapchains.end() || dit->second.lastReleased < 0 || !dit->second.acquired.empty())
          return r.Violation("xrEndFrame", "a depth image that was not released", XR_ERROR_LAYER_INVALID);
        depth = true;
      }
      // Runs after this view's own checks, so the swapchain, the rectangle and the release are
      // known to be good.
      if (r.capture) CaptureEye(static_cast<int>(v), view.subImage);
    }
    views = 2;
  }
  // All checks have passed: the frame is closed, and only now do the counters and the record of
  // the last frame change.
  r.frameBegun = false;
  ++r.framesEnded;
  if (views) ++r.framesSubmitted;
  r.lastViewCount = views;
  r.lastHadDepth = depth;
  // With a limit of 3, the third frame with a projection layer sets the flag, and the polls after
  // it lead the session to STOPPING.
  if (r.stopAfterFrames >= 0 && r.framesSubmitted >= r.stopAfterFrames) r.stopRequested = true;
  return XR_SUCCESS;
}

// Gives both eyes' poses in the asked space, with the fields of view in radians. The pose depends
// on what the test set last and not on displayTime, which only has to be positive.
XrResult XRAPI_CALL LocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state, uint32_t capacity,
                                uint32_t* count, XrView* views) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrLocateViews", session); e != XR_SUCCESS) return e;
  *count = 2;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  auto base = r.spaces.find(Id(info->space));
  if (base == r.spaces.end()) return r.Violation("xrLocateViews", "no such space", XR_ERROR_HANDLE_INVALID);
  if (info->displayTime <= 0) return r.Violation("xrLocateViews", "a time of 0", XR_ERROR_TIME_INVALID);
  XrPosef pb;
  SpaceInStage(base->second, pb);
  XrPosef head = ToXr(r.head);
  for (int i = 0; i < 2; ++i) {
    // Half the eye distance to each side of the head along its own x axis: 0.064 m puts the eyes
    // at -0.032 and 0.032.
    XrPosef eye{{0, 0, 0, 1}, {(i == 0 ? -0.5f : 0.5f) * r.ipd, 0.f, 0.f}};
    // From right to left: the eye in the head's frame, the head in STAGE, then STAGE seen from the
    // asked space. A turned head thus carries both eyes round with it.
    views[i].pose = Compose(Inverse(pb), Compose(head, eye));
    // Each eye sees further outwards than inwards.
    views[i].fov = i == 0 ? XrFovf{-0.90f, 0.75f, 0.80f, -0.85f} : XrFovf{-0.75f, 0.90f, 0.80f, -0.85f};
  }
  state->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                          XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
  return XR_SUCCESS;
}

// ---- paths and actions

XrResult XRAPI_CALL StringToPath(XrInstance instance, const char* string, XrPath* path) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckInstance("xrStringToPath", instance); e != XR_SUCCESS) return e;
  std::string s = string;
  // A path starts with a slash, does not end with one and has no empty part: "/user/hand/left" is
  // accepted, "/user/hand/left/" and "user/hand" are not.
  if (s.empty() || s[0] != '/' || s.back() == '/' || s.find("//") != std::string::npos) return XR_ERROR_PATH_FORMAT_INVALID;
  // A string seen before gives the same index again, so equal paths have equal XrPath values and
  // can be compared as numbers. A new string goes to the end, which leaves the earlier indices
  // valid.
  auto it = std::find(r.paths.begin(), r.paths.end(), s);
  if (it == r.paths.end()) it = r.paths.insert(r.paths.end(), s);
  *path = static_cast<XrPath>(it - r.paths.begin());
  return XR_SUCCESS;
}

XrResult XRAPI_CALL PathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count, char* buffer) {
  LOCK;
  if (XrResult e = CheckInstance("xrPathToString", instance); e != XR_SUCCESS) return e;
  // Index 0 stands for no path and has no text to give.
  if (path == XR_NULL_PATH || path >= R().paths.size()) return XR_ERROR_PATH_INVALID;
  return FillString(R().paths[path], capacity, count, buffer);
}

XrResult XRAPI_CALL CreateActionSet(XrInstance instance, const XrActionSetCreateInfo*, XrActionSet* set) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckInstance("xrCreateActionSet", instance); e != XR_SUCCESS) return e;
  // Nothing from the create info is kept: a set is only an id that actions refer to.
  uint64_t id = r.NewHandle();
  r.actionSets.insert(id);
  *set = reinterpret_cast<XrActionSet>(id);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroyActionSet(XrActionSet set) {
  LOCK;
  Runtime& r = R();
  if (!r.actionSets.erase(Id(set))) return r.Violation("xrDestroyActionSet", "no such action set", XR_ERROR_HANDLE_INVALID);
  // The set's actions go with it, so their handles become unknown as well.
  std::erase_if(r.actions, [&](const auto& a) { return a.second.set == Id(set); });
  return XR_SUCCESS;
}

XrResult XRAPI_CALL CreateAction(XrActionSet set, const XrActionCreateInfo* info, XrAction* action) {
  LOCK;
  Runtime& r = R();
  if (!r.actionSets.count(Id(set))) return r.Violation("xrCreateAction", "no such action set", XR_ERROR_HANDLE_INVALID);
  // An attached set is fixed: OpenXR allows no new actions in it.
  if (r.attachedSets.count(Id(set)))
    return r.Violation("xrCreateAction", "the set is attached already", XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
  Action a;
  a.set = Id(set);
  a.name = info->actionName;
  a.type = info->actionType;
  // Copied, because the app's array need not outlive the call. With a count of 0 the action has no
  // subactions, and only XR_NULL_PATH may be asked for.
  a.subactions.assign(info->subactionPaths, info->subactionPaths + info->countSubactionPaths);
  uint64_t id = r.NewHandle();
  r.actions[id] = a;
  *action = reinterpret_cast<XrAction>(id);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroyAction(XrAction action) {
  LOCK;
  Runtime& r = R();
  if (!r.actions.erase(Id(action))) return r.Violation("xrDestroyAction", "no such action", XR_ERROR_HANDLE_INVALID);
  return XR_SUCCESS;
}

// Checks every binding of one profile and stores them together. A suggestion for a profile
// replaces the earlier one for it, and suggestions for different profiles stand side by side until
// SyncActions picks one.
XrResult XRAPI_CALL SuggestInteractionProfileBindings(XrInstance instance,
                                                      const XrInteractionProfileSuggestedBinding* suggested) {
  LOCK;
  Runtime& r = R();
  const char* call = "xrSuggestInteractionProfileBindings";
  if (XrResult e = CheckInstance(call, instance); e != XR_SUCCESS) return e;
  if (r.attached) return r.Violation(call, "the action sets are attached already", XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
  std::string profile = r.PathString(suggested->interactionProfile);
  auto components = ProfileComponents().find(profile);
  if (components == ProfileComponents().end())
    return r.Violation(call, "unknown profile '" + profile + "'", XR_ERROR_PATH_UNSUPPORTED);
  // Gathered here first, so a fault in a later binding leaves the profile's earlier suggestion as
  // it was.
  std::vector<std::pair<uint64_t, std::string>> bindings;
  for (uint32_t i = 0; i < suggested->countSuggestedBindings; ++i) {
    const XrActionSuggestedBinding& b = suggested->suggestedBindings[i];
    std::string path = r.PathString(b.binding);
    std::string hand, component;
    // Splits the path into hand and component: "/user/hand/left/input/x/click" gives "left" and
    // "input/x/click". A path under neither hand leaves hand empty and is refused below.
    for (const char* h : {"left", "right"}) {
      std::string prefix = std::string("/user/hand/") + h + "/";
      if (path.rfind(prefix, 0) == 0) {
        hand = h;
        component = path.substr(prefix.size());
      }
    }
    // The component must exist in the profile and on this very hand.
    if (hand.empty() || !components->second.count(component) || !ComponentOnHand(profile, hand, component))
      return r.Violation(call, "'" + path + "' is not a path of " + profile, XR_ERROR_PATH_UNSUPPORTED);
    auto action = r.actions.find(Id(b.action));
    if (action == r.actions.end()) return r.Violation(call, "no such action", XR_ERROR_HANDLE_INVALID);
    // What the component is follows from its name: the haptic output, a pose when it ends in
    // "/pose", or else an ordinary input.
    const bool output = component == "output/haptic";
    const bool pose = component.size() > 5 && component.substr(component.size() - 5) == "/pose";
    // Each side must agree with the other: a vibration action takes the haptic output and nothing
    // else, a pose action takes a pose and nothing else. Boolean, float and vector actions may
    // take any other input of the profile.
    if (output != (action->second.type == XR_ACTION_TYPE_VIBRATION_OUTPUT) ||
        pose != (action->second.type == XR_ACTION_TYPE_POSE_INPUT))
      return r.Violation(call, "action '" + action->second.name + "' cannot take '" + path + "'",
                         XR_ERROR_PATH_UNSUPPORTED);
    bindings.emplace_back(Id(b.action), path);
  }
  r.suggested[profile] = std::move(bindings);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL AttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* info) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrAttachSessionActionSets", session); e != XR_SUCCESS) return e;
  if (r.attached)
    return r.Violation("xrAttachSessionActionSets", "attached twice", XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
  r.attached = true;
  // The app has to name all its sets in this one call, since a second one is refused.
  for (uint32_t i = 0; i < info->countActionSets; ++i) r.attachedSets.insert(Id(info->actionSets[i]));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetCurrentInteractionProfile(XrSession session, XrPath topLevel,
                                                 XrInteractionProfileState* state) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrGetCurrentInteractionProfile", session); e != XR_SUCCESS) return e;
  if (!r.attached)
    return r.Violation("xrGetCurrentInteractionProfile", "no action sets attached", XR_ERROR_ACTIONSET_NOT_ATTACHED);
  (void)topLevel;
  state->interactionProfile = XR_NULL_PATH;
  // Before the first sync that finds bindings for the test's profile, the answer is XR_NULL_PATH.
  if (!r.activeProfile.empty()) {
    XrPath p;
    // Goes through StringToPath so that the profile gets the same XrPath the app has for it, or a
    // new one if the app never asked.
    StringToPath(reinterpret_cast<XrInstance>(r.instance), r.activeProfile.c_str(), &p);
    state->interactionProfile = p;
  }
  return XR_SUCCESS;
}

// Takes the snapshot that the action state calls and action spaces read until the next sync. It
// also settles which profile is active, so a change made by gdxr_set_interaction_profile takes
// effect here.
XrResult XRAPI_CALL SyncActions(XrSession session, const XrActionsSyncInfo* info) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrSyncActions", session); e != XR_SUCCESS) return e;
  for (uint32_t i = 0; i < info->countActiveActionSets; ++i)
    if (!r.attachedSets.count(Id(info->activeActionSets[i].actionSet)))
      return r.Violation("xrSyncActions", "an action set that is not attached", XR_ERROR_ACTIONSET_NOT_ATTACHED);
  const std::string before = r.activeProfile;
  // The profile the test chose becomes active only if the app suggested bindings for it; otherwise
  // none is active and no action is bound.
  r.activeProfile = r.suggested.count(r.profile) ? r.profile : std::string();
  if (r.activeProfile != before) r.profileEventPending = true;
  r.syncedFocused = r.state == XR_SESSION_STATE_FOCUSED;
  // Without focus the snapshot is emptied, so buttons held down read as released.
  // XR_SESSION_NOT_FOCUSED is a success code in OpenXR and not a failure.
  r.synced = r.syncedFocused ? r.inputs : std::map<std::string, float>{};
  return r.syncedFocused ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

// The values of the components `action` is bound to (for `subaction`, or every hand).
std::vector<float> BoundValues(XrAction action, XrPath subaction, const char* suffix = "") {
  // An empty result means that nothing is bound, which the callers report as inactive. A bound
  // component that the test never set still adds a 0, so the action counts as active.
  Runtime& r = R();
  std::vector<float> values;
  if (r.activeProfile.empty()) return values;
  std::string hand = r.PathString(subaction);
  for (const auto& [a, path] : r.suggested[r.activeProfile]) {
    // The slash after the hand makes the match end at a whole path part. With no subaction, hand
    // is empty and both hands' bindings are taken.
    if (a != Id(action) || (!hand.empty() && path.rfind(hand + "/", 0) != 0)) continue;
    // The suffix picks an axis of a two-axis component: "/user/hand/left/input/thumbstick" with
    // "/x" reads the value set for ".../input/thumbstick/x".
    auto it = r.synced.find(path + suffix);
    values.push_back(it == r.synced.end() ? 0.f : it->second);
  }
  return values;
}

// The checks shared by the calls that read an action's state: the action must exist, belong to an
// attached set, be of the type the call reads, and have been created with the subaction that is
// asked for.
XrResult CheckAction(const char* call, const XrActionStateGetInfo* info, XrActionType type) {
  Runtime& r = R();
  auto it = r.actions.find(Id(info->action));
  if (it == r.actions.end()) return r.Violation(call, "no such action", XR_ERROR_HANDLE_INVALID);
  if (!r.attachedSets.count(it->second.set))
    return r.Violation(call, "its action set is not attached", XR_ERROR_ACTIONSET_NOT_ATTACHED);
  if (it->second.type != type) return r.Violation(call, "an action of another type", XR_ERROR_ACTION_TYPE_MISMATCH);
  if (info->subactionPath != XR_NULL_PATH &&
      std::find(it->second.subactions.begin(), it->second.subactions.end(), info->subactionPath) ==
          it->second.subactions.end())
    return r.Violation(call, "a subaction path the action was not made with", XR_ERROR_PATH_UNSUPPORTED);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info,
                                          XrActionStateBoolean* state) {
  LOCK;
  if (XrResult e = CheckSession("xrGetActionStateBoolean", session); e != XR_SUCCESS) return e;
  if (XrResult e = CheckAction("xrGetActionStateBoolean", info, XR_ACTION_TYPE_BOOLEAN_INPUT); e != XR_SUCCESS) return e;
  auto values = BoundValues(info->action, info->subactionPath);
  state->isActive = !values.empty() && R().syncedFocused;
  // True if a bound component reaches 0.5, so an analog trigger at 0.6 counts as pressed and one
  // at 0.4 does not.
  state->currentState = std::any_of(values.begin(), values.end(), [](float v) { return v >= 0.5f; });
  state->changedSinceLastSync = XR_FALSE;
  state->lastChangeTime = 0;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetActionStateFloat(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* state) {
  LOCK;
  if (XrResult e = CheckSession("xrGetActionStateFloat", session); e != XR_SUCCESS) return e;
  if (XrResult e = CheckAction("xrGetActionStateFloat", info, XR_ACTION_TYPE_FLOAT_INPUT); e != XR_SUCCESS) return e;
  auto values = BoundValues(info->action, info->subactionPath);
  state->isActive = !values.empty() && R().syncedFocused;
  // The largest of the bound values wins: with the left trigger at 0.2 and the right one at 0.7, a
  // query without a subaction gives 0.7.
  state->currentState = values.empty() ? 0.f : *std::max_element(values.begin(), values.end());
  state->changedSinceLastSync = XR_FALSE;
  state->lastChangeTime = 0;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info,
                                           XrActionStateVector2f* state) {
  LOCK;
  if (XrResult e = CheckSession("xrGetActionStateVector2f", session); e != XR_SUCCESS) return e;
  if (XrResult e = CheckAction("xrGetActionStateVector2f", info, XR_ACTION_TYPE_VECTOR2F_INPUT); e != XR_SUCCESS)
    return e;
  // Both lists come from the same bindings in the same order, so their first elements belong to
  // the same stick. With several bindings the first one counts.
  auto xs = BoundValues(info->action, info->subactionPath, "/x");
  auto ys = BoundValues(info->action, info->subactionPath, "/y");
  state->isActive = !xs.empty() && R().syncedFocused;
  state->currentState = {xs.empty() ? 0.f : xs.front(), ys.empty() ? 0.f : ys.front()};
  state->changedSinceLastSync = XR_FALSE;
  state->lastChangeTime = 0;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetActionStatePose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* state) {
  LOCK;
  if (XrResult e = CheckSession("xrGetActionStatePose", session); e != XR_SUCCESS) return e;
  if (XrResult e = CheckAction("xrGetActionStatePose", info, XR_ACTION_TYPE_POSE_INPUT); e != XR_SUCCESS) return e;
  // Only tells whether a pose is bound and the session was focused. The pose itself comes from
  // locating a space made by CreateActionSpace.
  state->isActive = !BoundValues(info->action, info->subactionPath).empty() && R().syncedFocused;
  return XR_SUCCESS;
}

// Makes a space that follows a pose action. The binding is looked up each time the space is
// located, so the space may be made before any sync and starts to have a pose once the action is
// active.
XrResult XRAPI_CALL CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrCreateActionSpace", session); e != XR_SUCCESS) return e;
  auto it = r.actions.find(Id(info->action));
  if (it == r.actions.end() || it->second.type != XR_ACTION_TYPE_POSE_INPUT)
    return r.Violation("xrCreateActionSpace", "not a pose action", XR_ERROR_ACTION_TYPE_MISMATCH);
  Space s;
  s.session = r.session;
  s.isAction = true;
  s.action = Id(info->action);
  s.subaction = info->subactionPath;
  s.offset = info->poseInActionSpace;
  uint64_t id = r.NewHandle();
  r.spaces[id] = s;
  *space = reinterpret_cast<XrSpace>(id);
  return XR_SUCCESS;
}

// The test's numbering of hands: 0 for the left path, 1 for anything else.
int HandOf(XrPath subaction) { return R().PathString(subaction) == "/user/hand/left" ? 0 : 1; }

XrResult XRAPI_CALL ApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                                        const XrHapticBaseHeader* feedback) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrApplyHapticFeedback", session); e != XR_SUCCESS) return e;
  auto it = r.actions.find(Id(info->action));
  if (it == r.actions.end() || it->second.type != XR_ACTION_TYPE_VIBRATION_OUTPUT)
    return r.Violation("xrApplyHapticFeedback", "not a vibration action", XR_ERROR_ACTION_TYPE_MISMATCH);
  if (feedback->type != XR_TYPE_HAPTIC_VIBRATION)
    return r.Violation("xrApplyHapticFeedback", "not a vibration", XR_ERROR_VALIDATION_FAILURE);
  // Without focus nothing is recorded, and the app gets a success code that tells why. The checks
  // above still run, so a wrong action is noticed in any state.
  if (r.state != XR_SESSION_STATE_FOCUSED) return XR_SESSION_NOT_FOCUSED;
  auto* v = reinterpret_cast<const XrHapticVibration*>(feedback);
  // Recorded in the order of the calls for the test to read. The last field is 0 for a vibration
  // and 1 for a stop.
  r.haptics.push_back(GdxrHaptic{HandOf(info->subactionPath), v->duration, v->frequency, v->amplitude, 0});
  return XR_SUCCESS;
}

XrResult XRAPI_CALL StopHapticFeedback(XrSession session, const XrHapticActionInfo* info) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrStopHapticFeedback", session); e != XR_SUCCESS) return e;
  if (r.state != XR_SESSION_STATE_FOCUSED) return XR_SESSION_NOT_FOCUSED;
  // A stop goes into the same list as the vibrations, so a test can see which came first.
  r.haptics.push_back(GdxrHaptic{HandOf(info->subactionPath), 0, 0.f, 0.f, 1});
  return XR_SUCCESS;
}

// ---- XR_FB_display_refresh_rate

XrResult XRAPI_CALL EnumerateDisplayRefreshRates(XrSession session, uint32_t capacity, uint32_t* count, float* rates) {
  LOCK;
  if (XrResult e = CheckSession("xrEnumerateDisplayRefreshRatesFB", session); e != XR_SUCCESS) return e;
  *count = static_cast<uint32_t>(std::size(kRefreshRates));
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
  std::copy(std::begin(kRefreshRates), std::end(kRefreshRates), rates);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetDisplayRefreshRate(XrSession session, float* rate) {
  LOCK;
  if (XrResult e = CheckSession("xrGetDisplayRefreshRateFB", session); e != XR_SUCCESS) return e;
  *rate = R().refreshRate;
  return XR_SUCCESS;
}

// Takes effect at once: GetDisplayRefreshRate and gdxr_display_refresh_rate give the new value
// from the next call on. A refused rate leaves the old one in place.
XrResult XRAPI_CALL RequestDisplayRefreshRate(XrSession session, float rate) {
  LOCK;
  if (XrResult e = CheckSession("xrRequestDisplayRefreshRateFB", session); e != XR_SUCCESS) return e;
  if (std::find(std::begin(kRefreshRates), std::end(kRefreshRates), rate) == std::end(kRefreshRates))
    return R().Violation("xrRequestDisplayRefreshRateFB", "a rate that was not enumerated",
                         XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB);
  R().refreshRate = rate;
  return XR_SUCCESS;
}

// ---- XR_FB_foveation, XR_FB_foveation_configuration, XR_FB_swapchain_update_state

XrResult XRAPI_CALL CreateFoveationProfile(XrSession session, const XrFoveationProfileCreateInfoFB* info,
                                           XrFoveationProfileFB* profile) {
  LOCK;
  Runtime& r = R();
  if (XrResult e = CheckSession("xrCreateFoveationProfileFB", session); e != XR_SUCCESS) return e;
  Runtime::Foveation f;
  bool levels = false;
  // The level settings come as a struct chained to the create info. If there are several, the last
  // one counts; if there is none, the profile is refused.
  for (auto* next = static_cast<const XrBaseInStructure*>(info->next); next; next = next->next) {
    if (next->type != XR_TYPE_FOVEATION_LEVEL_PROFILE_CREATE_INFO_FB) continue;
    auto* level = reinterpret_cast<const XrFoveationLevelProfileCreateInfoFB*>(next);
    f = {static_cast<int>(level->level), static_cast<int>(level->dynamic), level->verticalOffset};
    levels = true;
  }
  if (!levels) return r.Violation("xrCreateFoveationProfileFB", "a profile without a level", XR_ERROR_VALIDATION_FAILURE);
  const uint64_t id = r.NewHandle();
  r.foveationProfiles[id] = f;
  *profile = reinterpret_cast<XrFoveationProfileFB>(id);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroyFoveationProfile(XrFoveationProfileFB profile) {
  LOCK;
  Runtime& r = R();
  if (!r.foveationProfiles.erase(Id(profile)))
    return r.Violation("xrDestroyFoveationProfileFB", "no such profile", XR_ERROR_HANDLE_INVALID);
  return XR_SUCCESS;
}

// Applies a foveation profile to a swapchain. The settings are only recorded for gdxr_foveation;
// they do not change the textures.
XrResult XRAPI_CALL UpdateSwapchain(XrSwapchain swapchain, const XrSwapchainStateBaseHeaderFB* state) {
  LOCK;
  Runtime& r = R();
  if (!r.swapchains.count(Id(swapchain))) return r.Violation("xrUpdateSwapchainFB", "no such swapchain", XR_ERROR_HANDLE_INVALID);
  if (state->type != XR_TYPE_SWAPCHAIN_STATE_FOVEATION_FB)
    return r.Violation("xrUpdateSwapchainFB", "a state the runtime does not take", XR_ERROR_VALIDATION_FAILURE);
  auto* foveation = reinterpret_cast<const XrSwapchainStateFoveationFB*>(state);
  auto it = r.foveationProfiles.find(Id(foveation->profile));
  if (it == r.foveationProfiles.end())
    return r.Violation("xrUpdateSwapchainFB", "no such foveation profile", XR_ERROR_HANDLE_INVALID);
  // Stores a copy, so the app may destroy the profile right after this call.
  r.swapchainFoveation[Id(swapchain)] = it->second;
  return XR_SUCCESS;
}

// ---- the dispatch

struct Entry {
  const char* name;
  PFN_xrVoidFunction function;
  const char* extension;  // the extension that must be enabled, or null
};

// The name is turned into a string by #name, so the table holds exactly the spelling that the
// loader asks for.
#define E(name, fn) {#name, reinterpret_cast<PFN_xrVoidFunction>(fn), nullptr}
// The same for a function that is found only when its extension was enabled at xrCreateInstance.
#define X(name, fn, ext) {#name, reinterpret_cast<PFN_xrVoidFunction>(fn), ext}
// Every function an app can reach is listed here; one that is written but not listed is reported
// as unsupported.
const Entry kEntries[] = {
    E(xrGetInstanceProcAddr, GetInstanceProcAddr),
    E(xrEnumerateInstanceExtensionProperties, EnumerateInstanceExtensionProperties),
    E(xrCreateInstance, CreateInstance),
    E(xrDestroyInstance, DestroyInstance),
    E(xrGetInstanceProperties, GetInstanceProperties),
    E(xrPollEvent, PollEvent),
    E(xrResultToString, ResultToString),
    E(xrStructureTypeToString, StructureTypeToString),
    E(xrGetSystem, GetSystem),
    E(xrGetSystemProperties, GetSystemProperties),
    E(xrEnumerateViewConfigurations, EnumerateViewConfigurations),
    E(xrGetViewConfigurationProperties, GetViewConfigurationProperties),
    E(xrEnumerateViewConfigurationViews, EnumerateViewConfigurationViews),
    E(xrEnumerateEnvironmentBlendModes, EnumerateEnvironmentBlendModes),
    X(xrGetOpenGLESGraphicsRequirementsKHR, GetOpenGLESGraphicsRequirements, "XR_KHR_opengl_es_enable"),
    E(xrCreateSession, CreateSession),
    E(xrDestroySession, DestroySession),
    E(xrBeginSession, BeginSession),
    E(xrEndSession, EndSession),
    E(xrRequestExitSession, RequestExitSession),
    E(xrEnumerateReferenceSpaces, EnumerateReferenceSpaces),
    E(xrCreateReferenceSpace, CreateReferenceSpace),
    E(xrGetReferenceSpaceBoundsRect, GetReferenceSpaceBoundsRect),
    E(xrDestroySpace, DestroySpace),
    E(xrLocateSpace, LocateSpace),
    E(xrEnumerateSwapchainFormats, EnumerateSwapchainFormats),
    E(xrCreateSwapchain, CreateSwapchain),
    E(xrDestroySwapchain, DestroySwapchain),
    E(xrEnumerateSwapchainImages, EnumerateSwapchainImages),
    E(xrAcquireSwapchainImage, AcquireSwapchainImage),
    E(xrWaitSwapchainImage, WaitSwapchainImage),
    E(xrReleaseSwapchainImage, ReleaseSwapchainImage),
    E(xrWaitFrame, WaitFrame),
    E(xrBeginFrame, BeginFrame),
    E(xrEndFrame, EndFrame),
    E(xrLocateViews, LocateViews),
    E(xrStringToPath, StringToPath),
    E(xrPathToString, PathToString),
    E(xrCreateActionSet, CreateActionSet),
    E(xrDestroyActionSet, DestroyActionSet),
    E(xrCreateAction, CreateAction),
    E(xrDestroyAction, DestroyAction),
    E(xrSuggestInteractionProfileBindings, SuggestInteractionProfileBindings),
    E(xrAttachSessionActionSets, AttachSessionActionSets),
    E(xrGetCurrentInteractionProfile, GetCurrentInteractionProfile),
    E(xrSyncActions, SyncActions),
    E(xrGetActionStateBoolean, GetActionStateBoolean),
    E(xrGetActionStateFloat, GetActionStateFloat),
    E(xrGetActionStateVector2f, GetActionStateVector2f),
    E(xrGetActionStatePose, GetActionStatePose),
    E(xrCreateActionSpace, CreateActionSpace),
    E(xrApplyHapticFeedback, ApplyHapticFeedback),
    E(xrStopHapticFeedback, StopHapticFeedback),
    X(xrEnumerateDisplayRefreshRatesFB, EnumerateDisplayRefreshRates, "XR_FB_display_refresh_rate"),
    X(xrGetDisplayRefreshRateFB, GetDisplayRefreshRate, "XR_FB_display_refresh_rate"),
    X(xrRequestDisplayRefreshRateFB, RequestDisplayRefreshRate, "XR_FB_display_refresh_rate"),
    X(xrCreateFoveationProfileFB, CreateFoveationProfile, "XR_FB_foveation"),
    X(xrDestroyFoveationProfileFB, DestroyFoveationProfile, "XR_FB_foveation"),
    X(xrUpdateSwapchainFB, UpdateSwapchain, "XR_FB_swapchain_update_state"),
};
#undef E
#undef X

// Finds a function by name for the loader. The output is set to null first, so each failing path
// leaves a null pointer.
XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
  LOCK;
  *function = nullptr;
  // These three names may be asked for without an instance, because an app needs them before it
  // has one. The last has no entry in kEntries, so it ends as unsupported.
  const bool global = std::strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 ||
                      std::strcmp(name, "xrCreateInstance") == 0 ||
                      std::strcmp(name, "xrEnumerateApiLayerProperties") == 0;
  if (instance == XR_NULL_HANDLE && !global) return XR_ERROR_HANDLE_INVALID;
  for (const Entry& e : kEntries) {
    if (std::strcmp(e.name, name) != 0) continue;
    // An app that forgot to enable the extension is told that the function is not supported, even
    // though the code for it is there.
    if (e.extension && !R().enabled.count(e.extension)) return XR_ERROR_FUNCTION_UNSUPPORTED;
    *function = e.function;
    return XR_SUCCESS;
  }
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

extern "C" {

// The symbol the loader looks up by name after loading the library. The default visibility keeps
// it exported even when other symbols are hidden.
__attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(
    const GdxrNegotiateLoaderInfo* info, GdxrNegotiateRuntimeRequest* request) {
  // Both structs must carry their tags, and the loader's range of interface versions must contain
  // 1, the version spoken here: a range of 1 to 1 or 1 to 2 passes, 2 to 3 does not.
  if (!info || !request || info->structType != kLoaderInfo || request->structType != kRuntimeRequest ||
      info->minInterfaceVersion > 1 || info->maxInterfaceVersion < 1)
    return XR_ERROR_INITIALIZATION_FAILED;
  request->runtimeInterfaceVersion = 1;
  request->runtimeApiVersion = XR_CURRENT_API_VERSION;
  request->getInstanceProcAddr = GetInstanceProcAddr;
  return XR_SUCCESS;
}

void gdxr_reset() {
  LOCK;
  R().Reset();
}

// The pose is in STAGE and applies from the next locate call on. The quaternion is in x, y, z, w
// order and has to be of unit length.
void gdxr_set_head_pose(const float position[3], const float q[4]) {
  LOCK;
  std::copy(position, position + 3, R().head.p);
  std::copy(q, q + 4, R().head.q);
}

void gdxr_set_hand_pose(int hand, const char* which, const float position[3], const float q[4]) {
  LOCK;
  // 0 is the left hand and any other number the right; any word but "aim" means the grip pose.
  Pose& p = R().hands[hand == 0 ? 0 : 1][std::strcmp(which, "aim") == 0 ? 1 : 0];
  std::copy(position, position + 3, p.p);
  std::copy(q, q + 4, p.q);
}

void gdxr_set_interpupillary_distance(float metres) {
  LOCK;
  R().ipd = metres;
}

void gdxr_set_input(const char* path, float value) {
  LOCK;
  // The path must be spelled in full, as in a binding; for a stick each axis is set by itself,
  // ending in "/x" or "/y". The path is not checked, so a misspelled one is stored and never read.
  R().inputs[path] = value;
}

void gdxr_set_interaction_profile(const char* profile) {
  LOCK;
  // Takes effect at the app's next xrSyncActions, which then also raises the profile event if the
  // active profile changed.
  R().profile = profile;
}

void gdxr_set_max_session_state(int state) {
  LOCK;
  // Polls then move a running session towards this state, one step at a time and in either
  // direction.
  R().maxState = state;
}

void gdxr_request_stop() {
  LOCK;
  R().stopRequested = true;
}

void gdxr_request_loss_pending() {
  LOCK;
  R().lossPending = true;
}

void gdxr_set_user_present(int present) {
  LOCK;
  Runtime& r = R();
  // Setting the same value again must not queue another event.
  if (r.userPresent == (present != 0)) return;
  r.userPresent = present != 0;
  // With no session or without the extension, the value is only remembered; CreateSession reports
  // it when the next session starts.
  if (r.session && r.enabled.count("XR_EXT_user_presence")) {
    EventUserPresenceChanged e{kTypeEventUserPresenceChanged, nullptr, reinterpret_cast<XrSession>(r.session),
                               static_cast<XrBool32>(r.userPresent ? XR_TRUE : XR_FALSE)};
    r.PushEvent(e);
  }
}

// Returns how many swapchains have foveation set. The values come from the one with the lowest
// handle, which is the one made first; when the count is 0 they are not written.
int gdxr_foveation(int* level, int* dynamic, float* verticalOffset) {
  LOCK;
  Runtime& r = R();
  if (r.swapchainFoveation.empty()) return 0;
  const Runtime::Foveation& f = r.swapchainFoveation.begin()->second;
  *level = f.level;
  *dynamic = f.dynamic;
  *verticalOffset = f.verticalOffset;
  return static_cast<int>(r.swapchainFoveation.size());
}

float gdxr_display_refresh_rate() {
  LOCK;
  return R().refreshRate;
}

int gdxr_session_state() {
  LOCK;
  return R().state;
}

int gdxr_violation_count() {
  LOCK;
  return R().violations;
}

const char* gdxr_last_violation() {
  LOCK;
  // Points into the runtime's own string, so the text has to be copied if it is needed after
  // another violation or a reset.
  return R().lastViolation.c_str();
}

int64_t gdxr_frames_submitted() {
  LOCK;
  return R().framesSubmitted;
}

int gdxr_last_frame_view_count() {
  LOCK;
  return R().lastViewCount;
}

int gdxr_last_frame_had_depth() {
  LOCK;
  return R().lastHadDepth ? 1 : 0;
}

void gdxr_set_capture(int on) {
  LOCK;
  R().capture = on != 0;
}

// Lends the image last captured for an eye and returns 1, or returns 0 when there is none. The
// pixels stay the runtime's, and the next captured frame overwrites them, so a test has to compare
// or copy them before that.
int gdxr_eye_image(int eye, const uint8_t** rgba, int* width, int* height) {
  LOCK;
  Runtime& r = R();
  if (eye < 0 || eye > 1 || r.eyeImages[eye].empty()) return 0;
  *rgba = r.eyeImages[eye].data();
  *width = r.eyeWidth[eye];
  *height = r.eyeHeight[eye];
  return 1;
}

void gdxr_view_size(int* width, int* height) {
  *width = kViewWidth;
  *height = kViewHeight;
}

int gdxr_haptic_count() {
  LOCK;
  return static_cast<int>(R().haptics.size());
}

GdxrHaptic gdxr_haptic(int index) {
  LOCK;
  // Throws std::out_of_range for an index that is not below gdxr_haptic_count.
  return R().haptics.at(static_cast<size_t>(index));
}

// Names the actions bound to a full path, separated by commas, as in "grab,point", or gives an
// empty string if there are none. The text is valid until the next call of this function.
const char* gdxr_actions_bound_to(const char* path) {
  LOCK;
  Runtime& r = R();
  r.boundScratch.clear();
  // Before the first sync there is no active profile, so the bindings suggested for the profile
  // the test chose are searched instead.
  for (const auto& [action, bound] : r.suggested[r.activeProfile.empty() ? r.profile : r.activeProfile]) {
    if (bound != path) continue;
    auto it = r.actions.find(action);
    // The suggestions keep the ids of actions that have been destroyed since, and those have no
    // name left to give.
    if (it == r.actions.end()) continue;
    if (!r.boundScratch.empty()) r.boundScratch += ',';
    r.boundScratch += it->second.name;
  }
  return r.boundScratch.c_str();
}
}
