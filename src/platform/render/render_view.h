#pragma once
// What a frame is seen from, as data: each view is an eye in the world (its pose), a full
// projection matrix (asymmetric frusta welcome: a headset's eyes, a capture camera's lens), the
// target it is drawn into and the layers it sees. The render system builds the frame's list of
// views (RenderSystem::BuildFrameViews); backends draw every view of the list and never pick a
// camera themselves.
#include "platform/math/math.h"

#include <cstdint>
#include <vector>

namespace engine {

class Camera;

// Where a view is drawn. A backend knows the size of each target it has and skips views of a
// target it does not have.
enum class ViewTarget : uint8_t {
  Screen,    // the window or the offscreen surface (screenshots)
  Capture,   // the mixed-reality capture camera's picture
  LeftEye,   // a headset's eyes
  RightEye,
};

struct ViewSize {
  int width = 1280;
  int height = 720;
  float aspect() const { return static_cast<float>(width) / static_cast<float>(height > 0 ? height : 1); }
};

struct RenderView {
  ViewTarget target = ViewTarget::Screen;
  // The eye's pose in the world; it looks along its +z, with +y up.
  Vec3 position{0.f};
  Quat rotation = QuatIdentity();
  // From view space (x right, y up, z forward) to clip space, OpenGL's depth range (-1..1).
  Mat4 projection{1.f};
  // Bit i set: layer i is drawn.
  uint32_t cullingMask = 0xffffffffu;
  Vec4 background{0.f, 0.f, 0.f, 1.f};

  Vec3 forward() const { return rotation * Vec3(0.f, 0.f, 1.f); }
  Mat4 WorldToView() const;
  Mat4 ViewProjection() const { return projection * WorldToView(); }

  // A symmetric perspective: vertical field of view in degrees, width over height.
  static Mat4 Perspective(float verticalFieldOfView, float aspect, float nearClip, float farClip);
  // An asymmetric perspective from the tangents of the four half angles (left and down counted
  // positive to their own side), as headsets and capture cameras report their lenses.
  static Mat4 Frustum(float leftTan, float rightTan, float downTan, float upTan, float nearClip, float farClip);
  // The view of `camera` (its node's pose, field of view, clip planes, culling mask and
  // background) into `target` of `size`.
  static RenderView Of(const Camera& camera, ViewTarget target, const ViewSize& size);
};

// The screen fade: every view is covered by `color` at opacity `alpha` (0: clear).
struct ScreenFade {
  float alpha = 0.f;
  Vec3 color{0.f};
};

// One frame's views, in drawing order, and the fade over them.
struct FrameViews {
  std::vector<RenderView> views;
  ScreenFade fade;
  // The first view of `target`, or nullptr.
  const RenderView* Find(ViewTarget target) const;
};

}  // namespace engine
