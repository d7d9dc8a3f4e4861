#pragma once
// An eye as the runtime locates it: its field of view as four angles (left and down negative,
// mirroring z between OpenXR's frame and the engine's keeps x and y), its pose relative to the
// head.
#include "platform/math/math.h"
#include "platform/vr/mixed_reality_capture.h"

namespace engine::xr {

struct FovAngles {
  float left = -0.7f;  // radians, negative to the left
  float right = 0.7f;
  float up = 0.7f;
  float down = -0.7f;  // negative downwards
};

// `pose` (an eye's pose in the tracking space) relative to `head` (the head's, same space).
Pose RelativeTo(const Pose& head, const Pose& pose);

}  // namespace engine::xr
