#pragma once
// The arithmetic between OpenXR's frame and the engine's: OpenXR is right-handed (-z forward),
// the engine left-handed (+z forward); a pose crosses by mirroring z (RuntimePose). A view's
// field of view is four angles, left and down negative; its projection is the engine's (the same
// clip depth, -1 to 1, as every other view the renderer draws).
#include "platform/math/math.h"
#include "platform/vr/mixed_reality_capture.h"

namespace engine::xr {

struct FovAngles {
  float left = -0.7f;  // radians, negative to the left
  float right = 0.7f;
  float up = 0.7f;
  float down = -0.7f;  // negative downwards
};

// The engine's projection matrix of a view with these angles.
Mat4 ProjectionFromFov(const FovAngles& fov, float nearClip, float farClip);

// `pose` (an eye's pose in the tracking space) relative to `head` (the head's, same space).
Pose RelativeTo(const Pose& head, const Pose& pose);

}  // namespace engine::xr
