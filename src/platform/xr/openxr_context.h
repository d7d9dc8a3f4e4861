#pragma once
// What the OpenXR session and its input share, inside this folder's .cpp files only (it brings
// the OpenXR headers).
#include <epoxy/egl.h>
#ifdef __ANDROID__
#include <jni.h>
#define XR_USE_PLATFORM_ANDROID
#else
#define XR_USE_PLATFORM_EGL
#endif
#define XR_USE_GRAPHICS_API_OPENGL_ES
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "platform/log/log.h"
#include "platform/vr/mixed_reality_capture.h"

#include <string>

namespace engine::xr {

struct XrContext {
  Log& log;
  XrInstance instance = XR_NULL_HANDLE;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  XrSession session = XR_NULL_HANDLE;
  XrSpace trackingSpace = XR_NULL_HANDLE;  // STAGE, or LOCAL lowered to the floor
  XrSpace viewSpace = XR_NULL_HANDLE;
  XrTime time = 0;  // the predicted display time of the frame in hand
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  bool userPresent = true;

  XrPath Path(const char* text) const;
  std::string PathText(XrPath path) const;
  // Logs a failed call (once per call and result) and tells whether it succeeded.
  bool Check(XrResult result, const char* call);
};

std::string ResultName(XrInstance instance, XrResult result);
// A pose of the runtime's frame in the engine's.
Pose EnginePose(const XrPosef& pose);

}  // namespace engine::xr
