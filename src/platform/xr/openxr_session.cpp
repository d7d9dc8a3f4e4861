// The OpenXR session: instance, system, session lifecycle, spaces, swapchains and frames. Sections:
// the shared context; opening; events; frames.
#include "platform/xr/openxr_session.h"

#include "platform/xr/openxr_context.h"
#include "platform/xr/openxr_input.h"
#include "platform/xr/surfaceless_egl.h"

#include <epoxy/gl.h>
#include <openxr/openxr_reflection.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace engine::xr {

// ------------------------------------------------------------------------------ shared context

std::string ResultName(XrInstance instance, XrResult result) {
  // The names from the headers' reflection list, also before there is an instance to ask.
  switch (result) {
// The header's list calls this macro for each result it knows, giving one case per name:
// XR_ERROR_HANDLE_INVALID returns the text "XR_ERROR_HANDLE_INVALID". The macro is undefined right
// after use to keep it out of the rest of the file.
#define GILDRAVE_XR_RESULT_NAME(name, value) \
  case name:                                 \
    return #name;
    XR_LIST_ENUM_XrResult(GILDRAVE_XR_RESULT_NAME)
#undef GILDRAVE_XR_RESULT_NAME
    default: break;
  }
  // Reached for values the headers do not list, such as an extension's newer result. The runtime
  // is asked when there is an instance; otherwise the number itself is printed.
  char text[XR_MAX_RESULT_STRING_SIZE] = {};
  if (instance != XR_NULL_HANDLE && xrResultToString(instance, result, text) == XR_SUCCESS) return text;
  return "XrResult " + std::to_string(static_cast<int>(result));
}

// A failure is not reported here: the path starts as XR_NULL_PATH, and the call that later uses it
// is the one to fail and be logged.
XrPath XrContext::Path(const char* text) const {
  XrPath path = XR_NULL_PATH;
  xrStringToPath(instance, text, &path);
  return path;
}

// Null and unreadable paths both give an empty string, which RefreshProfiles stores as "no
// profile".
std::string XrContext::PathText(XrPath path) const {
  if (path == XR_NULL_PATH) return {};
  char text[XR_MAX_PATH_LENGTH] = {};
  uint32_t count = 0;
  if (xrPathToString(instance, path, sizeof text, &count, text) != XR_SUCCESS) return {};
  return text;
}

// Success means any result of 0 or above, so qualified successes such as XR_SESSION_NOT_FOCUSED
// pass. Callers that care about the difference compare the result themselves.
bool XrContext::Check(XrResult result, const char* call) {
  if (XR_SUCCEEDED(result)) return true;
  // Keeps a call that fails on every frame from flooding the log. The key is the call name with
  // the result, so the same call failing in another way is logged again. The set lasts as long as
  // the thread, also across sessions.
  static thread_local std::set<std::pair<std::string, int>> logged;
  if (logged.insert({call, static_cast<int>(result)}).second)
    log.Warning("[XR] {} failed: {}", call, ResultName(instance, result));
  return false;
}

namespace {

// Swapchain formats in order of preference (GL enums): sRGB colour, then depth.
constexpr int64_t kColorFormats[] = {GL_SRGB8_ALPHA8, GL_RGBA8};
// Having none of these only drops depth submission, whereas having no colour format ends the
// opening.
constexpr int64_t kDepthFormats[] = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32F, GL_DEPTH24_STENCIL8};

// XR_EXT_user_presence came after the 1.0.20 headers: its event.
constexpr const char* kUserPresenceExtension = "XR_EXT_user_presence";
constexpr XrStructureType kTypeEventUserPresenceChanged = static_cast<XrStructureType>(1000470000);
// PollEvents reinterprets the runtime's event buffer as this struct, so the order and types of the
// fields must stay exactly those of the extension's event.
struct EventDataUserPresenceChangedEXT {
  XrStructureType type;
  const void* next;
  XrSession session;
  XrBool32 isUserPresent;
};

// Used as a group: all three are enabled or none, so later code can test for one of them.
constexpr const char* kFoveationExtensions[] = {XR_FB_FOVEATION_EXTENSION_NAME,
                                                XR_FB_FOVEATION_CONFIGURATION_EXTENSION_NAME,
                                                XR_FB_SWAPCHAIN_UPDATE_STATE_EXTENSION_NAME};

// A null handle means the swapchain is not in use, as for depth without the extension. The index
// in acquired means something only while held is true, from a successful wait until Release.
struct Swapchain {
  XrSwapchain handle = XR_NULL_HANDLE;
  std::vector<XrSwapchainImageOpenGLESKHR> images;
  int64_t format = 0;
  uint32_t acquired = 0;
  bool held = false;
};

}  // namespace

// One-way conversion for the engine's use. Poses handed back to the runtime in EndFrame come from
// the untouched XrView data and must not pass through here.
Pose EnginePose(const XrPosef& p) {
  return RuntimePose{Vec3(p.position.x, p.position.y, p.position.z),
                     QuatFromXYZW(p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w)}
      .ToEnginePose();
}

// Owns the OpenXR handles of the session. Open fills them in dependency order and Close releases
// them, also when Open stopped halfway.
struct OpenXrSession::Impl {
  explicit Impl(Log& log) : xr{log} {}

  XrContext xr;
  std::string runtimeName;
  // What the runtime lists, against what was requested at instance creation. Has looks at enabled,
  // because an extension that is offered but not requested may not be used.
  std::set<std::string> offered;
  std::set<std::string> enabled;
  // The runtime checks the type field of structs it fills in, so both elements are tagged here
  // before the first query.
  XrViewConfigurationView viewConfig[2]{{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
  Swapchain color[2], depth[2];
  // The eye poses and fields of view located by BeginFrame, in the runtime's own frame. EndFrame
  // submits them unchanged, so nothing may overwrite them in between.
  XrView views[2]{{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
  std::unique_ptr<OpenXrInput> input;
  // True from a successful xrBeginSession until the runtime asks for the session to stop. Frames
  // and input run only in that span.
  bool running = false;
  // Set on exit or loss and not cleared again; the session object is not reused afterwards.
  bool ended = false;
  bool exitRequested = false;
  int64_t framesSubmitted = 0;
  // Pairs xrBeginFrame with xrEndFrame, so that EndFrame does nothing for a frame that never
  // began.
  bool frameBegun = false;

  bool Has(const char* extension) const { return enabled.count(extension) > 0; }

  void Open(SurfacelessEgl& egl);
  void MakeSwapchains();
  void AskRefreshRate();
  void Close();
  // Returns false only on failure; a swapchain not in use succeeds with texture 0.
  bool Acquire(Swapchain& s, unsigned& texture);
  void Release(Swapchain& s);
};

// ------------------------------------------------------------------------------ opening

void OpenXrSession::Impl::Open(SurfacelessEgl& egl) {
  // The steps depend on each other: extensions, instance, system, views, graphics requirements,
  // actions, session, spaces, swapchains. A throw leaves the handles made so far in place for the
  // constructor's Close.
  Log& log = xr.log;
  uint32_t count = 0;
  // The usual two-call pattern of OpenXR: the first call, with capacity 0, gives the count, and
  // the second fills an array of that size. The enumerations below work the same way.
  XrResult r = xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr);
  if (XR_FAILED(r))
    throw XrUnavailable("no OpenXR runtime (" + ResultName(XR_NULL_HANDLE, r) +
                        "): install one or name its manifest in XR_RUNTIME_JSON");
  // Each element carries its type tag before the call, since the runtime writes into structs it
  // can recognise.
  std::vector<XrExtensionProperties> properties(count, {XR_TYPE_EXTENSION_PROPERTIES});
  xrEnumerateInstanceExtensionProperties(nullptr, count, &count, properties.data());
  for (const auto& p : properties) offered.insert(p.extensionName);

#ifdef __ANDROID__
  std::vector<const char*> names = {XR_KHR_OPENGL_ES_ENABLE_EXTENSION_NAME};
#else
  std::vector<const char*> names = {XR_KHR_OPENGL_ES_ENABLE_EXTENSION_NAME, XR_MNDX_EGL_ENABLE_EXTENSION_NAME};
#endif
  // Checked ahead of xrCreateInstance so that the error names the missing extension, where the
  // instance call would only report that some extension is not present.
  for (const char* needed : names)
    if (!offered.count(needed))
      throw XrUnavailable(std::string("the OpenXR runtime lacks ") + needed + ", which the game needs to draw with OpenGL ES");
  for (const char* optional : {XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME, kUserPresenceExtension,
                               XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME}) {
    if (offered.count(optional))
      names.push_back(optional);
    else
      log.Info("[XR] The runtime does not offer {}: {}", optional,
               std::strcmp(optional, kUserPresenceExtension) == 0 ? "the headset counts as worn"
               : std::strcmp(optional, XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME) == 0
                   ? "the display keeps the runtime's refresh rate"
                   : "no depth is submitted");
  }
  // Fixed foveated rendering: a level profile (XR_FB_foveation_configuration) set on the eyes'
  // swapchains (XR_FB_swapchain_update_state).
  bool foveation = true;
  // One missing extension turns foveation off altogether: a profile is of no use without the level
  // configuration or without a way to set it on a swapchain.
  for (const char* e : kFoveationExtensions) foveation = foveation && offered.count(e);
  if (foveation)
    names.insert(names.end(), std::begin(kFoveationExtensions), std::end(kFoveationExtensions));
  else
    log.Info("[XR] The runtime does not offer XR_FB_foveation with its configuration and swapchain state: "
             "no fixed foveated rendering");
  // Filled from the same list that goes to xrCreateInstance, so Has agrees with what the instance
  // was asked for. A new optional extension must join names before this point.
  for (const char* n : names) enabled.insert(n);

  XrInstanceCreateInfo create{XR_TYPE_INSTANCE_CREATE_INFO};
  std::snprintf(create.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "Gildrave");
  create.applicationInfo.applicationVersion = 1;
  std::snprintf(create.applicationInfo.engineName, XR_MAX_ENGINE_NAME_SIZE, "Gildrave");
  create.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
  create.enabledExtensionCount = static_cast<uint32_t>(names.size());
  create.enabledExtensionNames = names.data();
  r = xrCreateInstance(&create, &xr.instance);
  if (XR_FAILED(r)) throw XrUnavailable("the OpenXR runtime refused an instance (" + ResultName(XR_NULL_HANDLE, r) + ")");
  XrInstanceProperties instanceProperties{XR_TYPE_INSTANCE_PROPERTIES};
  xrGetInstanceProperties(xr.instance, &instanceProperties);
  runtimeName = instanceProperties.runtimeName;

  XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
  systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  r = xrGetSystem(xr.instance, &systemInfo, &xr.system);
  if (XR_FAILED(r))
    throw XrUnavailable("the OpenXR runtime '" + runtimeName + "' has no head-mounted display (" +
                        ResultName(xr.instance, r) + ")");
  // (XrSystemUserPresencePropertiesEXT is not asked for: the validation layer of the 1.0.20 SDK
  // refuses it in the next chain. A system without presence sends no events: always worn.)

  count = 0;
  xrEnumerateViewConfigurationViews(xr.instance, xr.system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &count,
                                    nullptr);
  // The arrays for view configurations, views, swapchains and eyes all hold two elements, so
  // another count cannot be handled.
  if (count != 2)
    throw XrUnavailable("the OpenXR runtime '" + runtimeName + "' has no stereo view configuration");
  xrEnumerateViewConfigurationViews(xr.instance, xr.system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &count,
                                    viewConfig);

  // Extension functions are fetched through the instance. This one is also a required step: OpenXR
  // refuses to create a session when the graphics requirements were never queried.
  PFN_xrGetOpenGLESGraphicsRequirementsKHR getRequirements = nullptr;
  xrGetInstanceProcAddr(xr.instance, "xrGetOpenGLESGraphicsRequirementsKHR",
                        reinterpret_cast<PFN_xrVoidFunction*>(&getRequirements));
  XrGraphicsRequirementsOpenGLESKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_ES_KHR};
  if (!getRequirements || XR_FAILED(getRequirements(xr.instance, xr.system, &requirements)))
    throw XrUnavailable("the OpenXR runtime '" + runtimeName + "' gives no OpenGL ES requirements");
  // Compares the major version alone: a minimum of 3.2 passes here, a minimum of 4.0 throws.
  if (XR_VERSION_MAJOR(requirements.minApiVersionSupported) > 3)
    throw XrUnavailable("the OpenXR runtime '" + runtimeName + "' needs OpenGL ES " +
                        std::to_string(XR_VERSION_MAJOR(requirements.minApiVersionSupported)));

  // Made between instance and session: it needs the first to create actions, and the second only
  // later, in Attach.
  input = std::make_unique<OpenXrInput>(xr);

#ifdef __ANDROID__
  // The headset's own binding (not buildable here: docs/xr.md says what an Android build needs).
  XrGraphicsBindingOpenGLESAndroidKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_ES_ANDROID_KHR};
  binding.display = egl.display();
  binding.config = egl.config();
  binding.context = egl.context();
#else
  XrGraphicsBindingEGLMNDX binding{XR_TYPE_GRAPHICS_BINDING_EGL_MNDX};
  binding.getProcAddress = eglGetProcAddress;
  binding.display = egl.display();
  binding.config = egl.config();
  binding.context = egl.context();
#endif
  XrSessionCreateInfo sessionInfo{XR_TYPE_SESSION_CREATE_INFO};
  // The binding travels in the next chain and tells the runtime which EGL context to share images
  // with. That context must stay alive for as long as the session does.
  sessionInfo.next = &binding;
  sessionInfo.systemId = xr.system;
  r = xrCreateSession(xr.instance, &sessionInfo, &xr.session);
  if (XR_FAILED(r))
    throw XrUnavailable("the OpenXR runtime '" + runtimeName + "' refused a session on the EGL context (" +
                        ResultName(xr.instance, r) + ")");

  // Spaces: STAGE where the runtime has it, else LOCAL lowered by the standing eye height.
  count = 0;
  xrEnumerateReferenceSpaces(xr.session, 0, &count, nullptr);
  std::vector<XrReferenceSpaceType> spaces(count);
  xrEnumerateReferenceSpaces(xr.session, count, &count, spaces.data());
  const bool stage = std::find(spaces.begin(), spaces.end(), XR_REFERENCE_SPACE_TYPE_STAGE) != spaces.end();
  XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
  // As in any OpenXR pose, w = 1 makes the rotation the identity; an all-zero quaternion would be
  // refused.
  spaceInfo.poseInReferenceSpace.orientation.w = 1.f;
  spaceInfo.referenceSpaceType = stage ? XR_REFERENCE_SPACE_TYPE_STAGE : XR_REFERENCE_SPACE_TYPE_LOCAL;
  if (!stage) {
    constexpr float kEyeHeight = 1.6f;
    // Moves the origin down to the assumed floor: a head at height 0 in LOCAL then reads as 1.6 m
    // in the tracking space, about as it would in STAGE.
    spaceInfo.poseInReferenceSpace.position.y = -kEyeHeight;
    log.Info("[XR] The runtime has no STAGE space: tracking in LOCAL with the floor {} m below", kEyeHeight);
  }
  xr.Check(xrCreateReferenceSpace(xr.session, &spaceInfo, &xr.trackingSpace), "xrCreateReferenceSpace");
  spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
  // The struct is reused from the tracking space. Without this reset the LOCAL fallback would put
  // the view space 1.6 m below the head, and every head pose with it.
  spaceInfo.poseInReferenceSpace.position.y = 0.f;
  xr.Check(xrCreateReferenceSpace(xr.session, &spaceInfo, &xr.viewSpace), "xrCreateReferenceSpace");

  MakeSwapchains();
  input->Attach();
  AskRefreshRate();
  log.Info("[XR] OpenXR runtime '{}': session on {}, 2 views of {}x{}{}", runtimeName,
           stage ? "STAGE" : "LOCAL", viewConfig[0].recommendedImageRectWidth,
           viewConfig[0].recommendedImageRectHeight, depth[0].handle ? ", with depth" : "");
}

// Makes a separate swapchain for each eye, at the size the runtime recommends for it. Throws when
// there is no usable colour format or a creation fails, the depth ones included.
void OpenXrSession::Impl::MakeSwapchains() {
  uint32_t count = 0;
  xrEnumerateSwapchainFormats(xr.session, 0, &count, nullptr);
  std::vector<int64_t> formats(count);
  xrEnumerateSwapchainFormats(xr.session, count, &count, formats.data());
  // The preference is the order of the wanted list, not the runtime's: if it offers GL_RGBA8
  // before GL_SRGB8_ALPHA8, the sRGB format is still chosen. A result of 0 means no match.
  auto pick = [&](const auto& wanted) -> int64_t {
    for (int64_t f : wanted)
      if (std::find(formats.begin(), formats.end(), f) != formats.end()) return f;
    return 0;
  };
  const int64_t colorFormat = pick(kColorFormats);
  if (!colorFormat) throw XrUnavailable("the OpenXR runtime '" + runtimeName + "' offers no RGBA colour swapchain");
  // With 0 no depth swapchain is made, and its null handle is what Acquire, Release, EndFrame and
  // submitsDepth go by later.
  const int64_t depthFormat = Has(XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME) ? pick(kDepthFormats) : 0;
  auto make = [&](Swapchain& s, int64_t format, XrSwapchainUsageFlags usage, int eye) {
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    info.usageFlags = usage;
    info.format = format;
    info.sampleCount = 1;
    info.width = viewConfig[eye].recommendedImageRectWidth;
    info.height = viewConfig[eye].recommendedImageRectHeight;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    if (!xr.Check(xrCreateSwapchain(xr.session, &info, &s.handle), "xrCreateSwapchain"))
      throw XrUnavailable("the OpenXR runtime '" + runtimeName + "' made no swapchain");
    uint32_t n = 0;
    xrEnumerateSwapchainImages(s.handle, 0, &n, nullptr);
    // The image count is the runtime's choice. The GL texture names are read once here and looked
    // up by the acquired index each frame.
    s.images.assign(n, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_ES_KHR});
    xrEnumerateSwapchainImages(s.handle, n, &n, reinterpret_cast<XrSwapchainImageBaseHeader*>(s.images.data()));
    s.format = format;
  };
  for (int eye = 0; eye < 2; ++eye) {
    make(color[eye], colorFormat, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT, eye);
    if (depthFormat) make(depth[eye], depthFormat, XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, eye);
  }
}

// Best effort: without the extension, its functions or a matching rate, the display keeps the rate
// it has.
void OpenXrSession::Impl::AskRefreshRate() {
  if (!Has(XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME)) return;
  PFN_xrEnumerateDisplayRefreshRatesFB enumerate = nullptr;
  PFN_xrRequestDisplayRefreshRateFB request = nullptr;
  xrGetInstanceProcAddr(xr.instance, "xrEnumerateDisplayRefreshRatesFB", reinterpret_cast<PFN_xrVoidFunction*>(&enumerate));
  xrGetInstanceProcAddr(xr.instance, "xrRequestDisplayRefreshRateFB", reinterpret_cast<PFN_xrVoidFunction*>(&request));
  if (!enumerate || !request) return;
  uint32_t count = 0;
  enumerate(xr.session, 0, &count, nullptr);
  std::vector<float> rates(count);
  enumerate(xr.session, count, &count, rates.data());
  // The first match wins: with 72, 90 and 120 offered it asks for 90, with 60 and 72 for 72, and
  // with 60 and 80 for nothing. Comparing floats for equality works because these whole numbers
  // are represented exactly.
  for (float wanted : {90.f, 72.f})
    if (std::find(rates.begin(), rates.end(), wanted) != rates.end()) {
      if (xr.Check(request(xr.session, wanted), "xrRequestDisplayRefreshRateFB"))
        xr.log.Info("[XR] Display refresh rate {} Hz", wanted);
      // Leaves after the first match even when the request is refused, so 72 is not tried after a
      // failed 90.
      return;
    }
}

// Serves both the destructor and an Open that threw, so each handle is tested before it is
// destroyed. Children go before parents: swapchains and spaces, then the input, the session and
// last the instance.
void OpenXrSession::Impl::Close() {
  if (xr.session != XR_NULL_HANDLE) {
    for (Swapchain* s : {&color[0], &color[1], &depth[0], &depth[1]})
      if (s->handle) xrDestroySwapchain(s->handle);
    if (xr.trackingSpace) xrDestroySpace(xr.trackingSpace);
    if (xr.viewSpace) xrDestroySpace(xr.viewSpace);
  }
  input.reset();  // its spaces and actions go before the session
  if (xr.session != XR_NULL_HANDLE) xrDestroySession(xr.session);
  if (xr.instance != XR_NULL_HANDLE) xrDestroyInstance(xr.instance);
  // Cleared handles make a second call harmless and make PollEvents return at once.
  xr.session = XR_NULL_HANDLE;
  xr.instance = XR_NULL_HANDLE;
}

OpenXrSession::OpenXrSession(Log& log, SurfacelessEgl& egl) : impl_(std::make_unique<Impl>(log)) {
  // A constructor that throws gets no destructor call, and Impl's own destruction does not release
  // the session's handles, so they are closed here before the exception goes on.
  try {
    impl_->Open(egl);
  } catch (...) {
    impl_->Close();
    throw;
  }
}

OpenXrSession::~OpenXrSession() { impl_->Close(); }

const std::string& OpenXrSession::runtimeName() const { return impl_->runtimeName; }
// The first view's size stands for both eyes, though each swapchain is made from its own view's
// numbers.
int OpenXrSession::viewWidth() const { return static_cast<int>(impl_->viewConfig[0].recommendedImageRectWidth); }
int OpenXrSession::viewHeight() const { return static_cast<int>(impl_->viewConfig[0].recommendedImageRectHeight); }
int64_t OpenXrSession::framesSubmitted() const { return impl_->framesSubmitted; }
bool OpenXrSession::submitsDepth() const { return impl_->depth[0].handle != XR_NULL_HANDLE; }
// False means the GL_RGBA8 fallback was chosen, where GL does not encode to sRGB when writing.
bool OpenXrSession::colorIsSrgb() const { return impl_->color[0].format == GL_SRGB8_ALPHA8; }
// Testing one name is enough because Open enables the three foveation extensions together.
bool OpenXrSession::foveationSupported() const { return impl_->Has(XR_FB_FOVEATION_EXTENSION_NAME); }

// Builds a profile from the level, sets it on both eyes' colour swapchains and drops it again. The
// setting stays with the swapchains, so a call is needed only when the level changes.
void OpenXrSession::SetFoveation(FoveationLevel level, bool dynamic) {
  Impl& m = *impl_;
  XrContext& xr = m.xr;
  if (!foveationSupported()) return;
  PFN_xrCreateFoveationProfileFB create = nullptr;
  PFN_xrDestroyFoveationProfileFB destroy = nullptr;
  PFN_xrUpdateSwapchainFB update = nullptr;
  xrGetInstanceProcAddr(xr.instance, "xrCreateFoveationProfileFB", reinterpret_cast<PFN_xrVoidFunction*>(&create));
  xrGetInstanceProcAddr(xr.instance, "xrDestroyFoveationProfileFB", reinterpret_cast<PFN_xrVoidFunction*>(&destroy));
  xrGetInstanceProcAddr(xr.instance, "xrUpdateSwapchainFB", reinterpret_cast<PFN_xrVoidFunction*>(&update));
  if (!create || !destroy || !update) return;
  XrFoveationLevelProfileCreateInfoFB levelInfo{XR_TYPE_FOVEATION_LEVEL_PROFILE_CREATE_INFO_FB};
  // The engine's "high, top" is the high level moved up the view, where less is looked at.
  levelInfo.level = level == FoveationLevel::Off      ? XR_FOVEATION_LEVEL_NONE_FB
                    : level == FoveationLevel::Low    ? XR_FOVEATION_LEVEL_LOW_FB
                    : level == FoveationLevel::Medium ? XR_FOVEATION_LEVEL_MEDIUM_FB
                                                      : XR_FOVEATION_LEVEL_HIGH_FB;
  levelInfo.verticalOffset = level == FoveationLevel::HighTop ? 0.25f : 0.f;
  levelInfo.dynamic = dynamic ? XR_FOVEATION_DYNAMIC_LEVEL_ENABLED_FB : XR_FOVEATION_DYNAMIC_DISABLED_FB;
  XrFoveationProfileCreateInfoFB profileInfo{XR_TYPE_FOVEATION_PROFILE_CREATE_INFO_FB};
  // The level is passed as a chained struct; the profile's own create info holds no settings.
  profileInfo.next = &levelInfo;
  XrFoveationProfileFB profile = XR_NULL_HANDLE;
  if (!xr.Check(create(xr.session, &profileInfo, &profile), "xrCreateFoveationProfileFB")) return;
  XrSwapchainStateFoveationFB state{XR_TYPE_SWAPCHAIN_STATE_FOVEATION_FB};
  state.profile = profile;
  // Depth swapchains are left as they are. A failed update on one eye is logged and the other eye
  // is still updated.
  for (Swapchain& s : m.color)
    xr.Check(update(s.handle, reinterpret_cast<const XrSwapchainStateBaseHeaderFB*>(&state)), "xrUpdateSwapchainFB");
  destroy(profile);
}
OpenXrInput& OpenXrSession::input() { return *impl_->input; }

// ------------------------------------------------------------------------------ events

void OpenXrSession::PollEvents() {
  // Drains the event queue and drives the session's lifecycle. It has to be called regularly, also
  // before the first frame: the session begins in here, and BeginFrame returns false until it has.
  Impl& m = *impl_;
  XrContext& xr = m.xr;
  if (xr.instance == XR_NULL_HANDLE) return;
  for (;;) {
    // A fresh buffer for each event, because the runtime overwrites the type field and expects it
    // to be XR_TYPE_EVENT_DATA_BUFFER again on the next call.
    XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
    const XrResult r = xrPollEvent(xr.instance, &event);
    // Tested before Check because an empty queue is a success code: Check would let it through and
    // the loop would not end.
    if (r == XR_EVENT_UNAVAILABLE) break;
    if (!xr.Check(r, "xrPollEvent")) break;
    switch (event.type) {
      case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
        const auto& changed = reinterpret_cast<const XrEventDataSessionStateChanged&>(event);
        xr.state = changed.state;
        // The runtime allows xrBeginSession only from READY. If the call fails, running stays
        // false and no frames start.
        if (changed.state == XR_SESSION_STATE_READY && !m.running) {
          XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
          begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
          m.running = xr.Check(xrBeginSession(xr.session, &begin), "xrBeginSession");
        } else if (changed.state == XR_SESSION_STATE_STOPPING && m.running) {
          // STOPPING is the one state in which xrEndSession is allowed. Running is cleared
          // whatever the call returns, which stops frames and input.
          xr.Check(xrEndSession(xr.session), "xrEndSession");
          m.running = false;
        } else if (changed.state == XR_SESSION_STATE_EXITING || changed.state == XR_SESSION_STATE_LOSS_PENDING) {
          m.ended = true;
        }
        break;
      }
      // The whole instance is about to go, not just the session, so the owner is told to finish in
      // the same way.
      case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
        m.ended = true;
        break;
      case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED:
        m.input->RefreshProfiles();
        break;
      default:
        // Compared by number because the event type is a constant of this file rather than a named
        // value of the header's enum.
        if (event.type == kTypeEventUserPresenceChanged)
          xr.userPresent = reinterpret_cast<const EventDataUserPresenceChangedEXT&>(event).isUserPresent == XR_TRUE;
        break;
    }
  }
}

// IDLE, UNKNOWN and states without a case of their own all come out as Idle.
XrSessionPhase OpenXrSession::phase() const {
  switch (impl_->xr.state) {
    case XR_SESSION_STATE_READY: return XrSessionPhase::Ready;
    case XR_SESSION_STATE_SYNCHRONIZED: return XrSessionPhase::Synchronized;
    case XR_SESSION_STATE_VISIBLE: return XrSessionPhase::Visible;
    case XR_SESSION_STATE_FOCUSED: return XrSessionPhase::Focused;
    case XR_SESSION_STATE_STOPPING: return XrSessionPhase::Stopping;
    case XR_SESSION_STATE_LOSS_PENDING: return XrSessionPhase::LossPending;
    case XR_SESSION_STATE_EXITING: return XrSessionPhase::Exiting;
    default: return XrSessionPhase::Idle;
  }
}

bool OpenXrSession::running() const { return impl_->running; }
// FOCUSED counts as visible too, since it is VISIBLE with input added.
bool OpenXrSession::visible() const {
  return impl_->xr.state == XR_SESSION_STATE_VISIBLE || impl_->xr.state == XR_SESSION_STATE_FOCUSED;
}
bool OpenXrSession::focused() const { return impl_->xr.state == XR_SESSION_STATE_FOCUSED; }
bool OpenXrSession::userPresent() const { return impl_->xr.userPresent; }
bool OpenXrSession::ended() const { return impl_->ended; }

void OpenXrSession::RequestExit() {
  // A running session is not ended on the spot: the runtime answers with STOPPING and later
  // EXITING, and PollEvents sets ended then. exitRequested records a successful request, so
  // repeated calls ask once, while a failed one can be tried again. With no running session there
  // is nothing to wind down and ended is set directly.
  if (impl_->running && !impl_->exitRequested)
    impl_->exitRequested = impl_->xr.Check(xrRequestExitSession(impl_->xr.session), "xrRequestExitSession");
  else if (!impl_->running)
    impl_->ended = true;
}

// ------------------------------------------------------------------------------ frames

bool OpenXrSession::Impl::Acquire(Swapchain& s, unsigned& texture) {
  // Cleared first, so the caller sees texture 0 both on failure and for a swapchain not in use.
  texture = 0;
  if (!s.handle) return true;
  XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
  if (!xr.Check(xrAcquireSwapchainImage(s.handle, &acquire, &s.acquired), "xrAcquireSwapchainImage")) return false;
  XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
  // Blocks until the compositor has finished reading the image; drawing earlier could change a
  // picture still on display.
  wait.timeout = XR_INFINITE_DURATION;
  // An image may be released only after a successful wait, so held is set from the wait and not
  // from the acquire.
  s.held = xr.Check(xrWaitSwapchainImage(s.handle, &wait), "xrWaitSwapchainImage");
  if (!s.held) return false;
  texture = s.images[s.acquired].image;
  return true;
}

void OpenXrSession::Impl::Release(Swapchain& s) {
  // Makes the call harmless for unused swapchains and for images that were never held, which lets
  // EndFrame release all four without checks.
  if (!s.handle || !s.held) return;
  XrSwapchainImageReleaseInfo release{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
  xr.Check(xrReleaseSwapchainImage(s.handle, &release), "xrReleaseSwapchainImage");
  s.held = false;
}

// Returns true once a frame has begun, and the caller must then call EndFrame even if shouldRender
// is false. False means no frame is open.
bool OpenXrSession::BeginFrame(XrFrame& frame) {
  Impl& m = *impl_;
  XrContext& xr = m.xr;
  if (!m.running) return false;
  XrFrameWaitInfo waitInfo{XR_TYPE_FRAME_WAIT_INFO};
  XrFrameState state{XR_TYPE_FRAME_STATE};
  // Blocks until the runtime wants the next frame, which paces the whole loop, and supplies the
  // display time that the poses below are predicted for.
  if (!xr.Check(xrWaitFrame(xr.session, &waitInfo, &state), "xrWaitFrame")) return false;
  XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO};
  if (!xr.Check(xrBeginFrame(xr.session, &beginInfo), "xrBeginFrame")) return false;
  // From here on every path returns true, with problems reported through shouldRender, because a
  // begun frame has to be ended.
  m.frameBegun = true;
  // OpenXrInput::Read locates the hands at this time, so reading input after BeginFrame gives
  // hands and eyes predicted for the same moment.
  xr.time = state.predictedDisplayTime;
  frame.displayTime = state.predictedDisplayTime;
  frame.displayPeriod = state.predictedDisplayPeriod;
  frame.shouldRender = state.shouldRender == XR_TRUE;

  XrSpaceLocation head{XR_TYPE_SPACE_LOCATION};
  frame.headTracked = XR_SUCCEEDED(xrLocateSpace(xr.viewSpace, xr.trackingSpace, xr.time, &head)) &&
                      (head.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) &&
                      (head.locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT);
  // Without valid tracking frame.head keeps what the caller passed in, and headTracked is false.
  if (frame.headTracked) frame.head = EnginePose(head.pose);

  // No image is acquired for a frame nobody will see, so EndFrame finds nothing held and submits
  // no layer.
  if (!frame.shouldRender) return true;
  XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
  locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  locate.displayTime = xr.time;
  locate.space = xr.trackingSpace;
  XrViewState viewState{XR_TYPE_VIEW_STATE};
  uint32_t count = 0;
  // Only the orientation has to be valid: a headset that has lost its position but still knows its
  // rotation goes on drawing.
  if (!xr.Check(xrLocateViews(xr.session, &locate, &viewState, 2, &count, m.views), "xrLocateViews") || count != 2 ||
      !(viewState.viewStateFlags & XR_VIEW_STATE_ORIENTATION_VALID_BIT)) {
    frame.shouldRender = false;
    return true;
  }
  for (int eye = 0; eye < 2; ++eye) {
    EyeFrame& e = frame.eyes[static_cast<size_t>(eye)];
    e.pose = EnginePose(m.views[eye].pose);
    e.fov = {m.views[eye].fov.angleLeft, m.views[eye].fov.angleRight, m.views[eye].fov.angleUp, m.views[eye].fov.angleDown};
    // A failure stops at that image. If the right eye's colour fails, the left eye's images are
    // already held, and EndFrame gives them back.
    if (!m.Acquire(m.color[eye], e.colorTexture) || !m.Acquire(m.depth[eye], e.depthTexture)) {
      frame.shouldRender = false;
      break;
    }
  }
  return true;
}

void OpenXrSession::EndFrame(const XrFrame& frame) {
  Impl& m = *impl_;
  XrContext& xr = m.xr;
  // Covers a BeginFrame that returned false; xrEndFrame without a begun frame would be a call
  // order error.
  if (!m.frameBegun) return;
  m.frameBegun = false;
  // Every image acquired goes back, drawn or not.
  bool complete = frame.shouldRender;
  for (int eye = 0; eye < 2; ++eye) {
    // Read before the releases, which clear held. If the right eye's depth image is missing,
    // complete turns false, yet all the images that are held still go back.
    complete = complete && m.color[eye].held && (!m.depth[eye].handle || m.depth[eye].held);
    m.Release(m.color[eye]);
    m.Release(m.depth[eye]);
  }
  XrCompositionLayerProjectionView views[2];
  XrCompositionLayerDepthInfoKHR depths[2];
  XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
  const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
  for (int eye = 0; eye < 2; ++eye) {
    views[eye] = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
    // Submits the poses and angles the eyes were given for drawing, in the runtime's own
    // convention, so the compositor can correct for head movement since then.
    views[eye].pose = m.views[eye].pose;
    views[eye].fov = m.views[eye].fov;
    views[eye].subImage.swapchain = m.color[eye].handle;
    views[eye].subImage.imageRect.extent = {static_cast<int32_t>(m.viewConfig[eye].recommendedImageRectWidth),
                                            static_cast<int32_t>(m.viewConfig[eye].recommendedImageRectHeight)};
    if (m.depth[eye].handle) {
      depths[eye] = {XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR};
      // Copies the colour image's rectangle and then swaps in the depth swapchain, as both were
      // made at the same size.
      depths[eye].subImage = views[eye].subImage;
      depths[eye].subImage.swapchain = m.depth[eye].handle;
      depths[eye].minDepth = 0.f;
      depths[eye].maxDepth = 1.f;
      // The clip distances must be those of the projection the depth was drawn with, since the
      // compositor uses them to turn depth values into distances.
      depths[eye].nearZ = frame.nearClip;
      depths[eye].farZ = frame.farClip;
      // Chained by pointer, like views and layer below, so these local arrays have to stay in
      // scope until xrEndFrame returns.
      views[eye].next = &depths[eye];
    }
  }
  layer.space = xr.trackingSpace;
  layer.viewCount = 2;
  layer.views = views;
  XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
  // OpenXR expects the time predicted by xrWaitFrame for this same frame, so the caller passes
  // back the XrFrame it got from BeginFrame.
  end.displayTime = frame.displayTime;
  end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  // An incomplete frame is ended with no layers, which is valid and keeps the frame loop going,
  // rather than showing images that were not fully drawn.
  end.layerCount = complete ? 1 : 0;
  end.layers = layers;
  // Counts frames that carried a picture and were accepted; frames ended without a layer are left
  // out.
  if (xr.Check(xrEndFrame(xr.session, &end), "xrEndFrame") && complete) ++m.framesSubmitted;
}

}  // namespace engine::xr
