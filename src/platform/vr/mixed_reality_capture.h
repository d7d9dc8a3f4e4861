#pragma once
// The types of mixed-reality capture: an external tracked camera films the player while the game
// renders a second view from that camera's point of view. The headset's runtime knows the
// camera's calibration (its extrinsics, in the runtime's own right-handed form, and its
// intrinsics); the game may override the camera's pose with a static one, given in the tracking
// space's stage frame.
#include "platform/math/math.h"

#include <cstdint>
#include <string>

namespace engine {

// A pose in the engine's left-handed frame (metres).
struct Pose {
  Vec3 position{0.f};
  Quat rotation = QuatIdentity();

  // This pose applied after `local`: position = position + rotation * local.position, rotation =
  // rotation * local.rotation.
  Pose operator*(const Pose& local) const { return {position + rotation * local.position, rotation * local.rotation}; }
};

// A pose in the runtime's right-handed frame, as the runtime hands it over.
struct RuntimePose {
  Vec3 position{0.f};
  Quat orientation = QuatIdentity();

  // The same pose in the engine's frame: z of the position and z and w of the orientation negated.
  Pose ToEnginePose() const;
  static RuntimePose FromEnginePose(const Pose& pose);
};

// The runtime's text forms: "(x, y, z)" and "(x, y, z, w)" with two decimals.
std::string RuntimeText(const Vec3& v);
std::string RuntimeText(const Quat& q);

// Where a mixed-reality camera sits, as calibrated: relative to the tracking space.
struct MixedRealityCameraExtrinsics {
  bool isValid = false;
  RuntimePose relativePose;
};

// A field of view as the tangents of its four half angles.
struct FovTangents {
  float upTan = 1.f;
  float downTan = 1.f;
  float leftTan = 1.f;
  float rightTan = 1.f;
};

struct MixedRealityCameraIntrinsics {
  bool isValid = false;
  FovTangents fov;
  int32_t imageSensorPixelWidth = 0;
  int32_t imageSensorPixelHeight = 0;
};

// One mixed-reality camera as a backend reports it.
struct MixedRealityCamera {
  MixedRealityCameraExtrinsics extrinsics;
  MixedRealityCameraIntrinsics intrinsics;
};

// The static pose override of an external camera: while `enabled`, the camera renders from `pose`
// (the engine's frame, relative to the tracking space's stage origin).
struct ExternalCameraOverride {
  bool enabled = false;
  Pose pose;
};

}  // namespace engine
