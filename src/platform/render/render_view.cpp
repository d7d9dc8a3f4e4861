/*
 * Builds the matrices a view needs and turns a scene camera into a view that can be drawn. Of
 * copies the pose and settings, taking its projection from Perspective; Frustum fills the same
 * slot for lopsided lenses. WorldToView is derived from the stored pose on each call, so moving a
 * view needs no refresh.
 */
#include "platform/render/render_view.h"

#include "platform/engine/node.h"
#include "platform/render/components.h"

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

Mat4 RenderView::WorldToView() const { return glm::inverse(TRS(position, rotation, Vec3(1.f))); }

Mat4 RenderView::Perspective(float verticalFieldOfView, float aspect, float nearClip, float farClip) {
  return glm::perspectiveLH_NO(glm::radians(verticalFieldOfView), aspect, nearClip, farClip);
}

Mat4 RenderView::Frustum(float leftTan, float rightTan, float downTan, float upTan, float nearClip, float farClip) {
  // Written out: in this left-handed view space the clip w is +z, so the off-centre terms take
  // the opposite sign of a right-handed frustum.
  Mat4 m(0.f);
  // Maps the lens edges to -1 and 1 after the divide by z. With leftTan 1 and rightTan 3 the terms
  // are 0.5 and -0.5, so at z = 1, x = 3 gives 1 and x = -1 gives -1.
  m[0][0] = 2.f / (rightTan + leftTan);
  m[1][1] = 2.f / (upTan + downTan);
  m[2][0] = -(rightTan - leftTan) / (rightTan + leftTan);
  m[2][1] = -(upTan - downTan) / (upTan + downTan);
  m[2][2] = (farClip + nearClip) / (farClip - nearClip);
  m[2][3] = 1.f;
  m[3][2] = -2.f * farClip * nearClip / (farClip - nearClip);
  return m;
}

RenderView RenderView::Of(const Camera& camera, ViewTarget target, const ViewSize& size) {
  RenderView v;
  v.target = target;
  const Node& n = camera.node();
  v.position = n.position();
  v.rotation = n.rotation();
  v.projection = Perspective(camera.fieldOfView, size.aspect(), camera.nearClip, camera.farClip);
  v.cullingMask = camera.cullingMask;
  v.background = camera.backgroundColor;
  return v;
}

const RenderView* FrameViews::Find(ViewTarget target) const {
  for (const RenderView& v : views)
    if (v.target == target) return &v;
  return nullptr;
}

}  // namespace engine
