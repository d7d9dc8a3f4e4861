/*
 * Drives the world's rendering from the headset's frame loop. BeginFrame polls events, waits for
 * the runtime's frame, points the renderer at the eyes' swapchain images and returns the time step
 * in seconds. While the world draws, the mainCameraViews callback turns the main camera into two
 * eye views, and the presenter callback then submits the frame. The frameOpen flag ties these
 * steps together, so that a begun frame is ended once, whether it was drawn, skipped or cut short
 * by Close or the destructor.
 */
#include "platform/xr/xr_display.h"

#include "platform/engine/node.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/vr/vr_runtime.h"
#include "platform/xr/openxr_input.h"
#include "platform/xr/openxr_session.h"
#include "platform/xr/surfaceless_egl.h"
#include "platform/xr/xr_views.h"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

namespace engine::xr {

namespace {

// A framebuffer per pair of swapchain images (colour, depth), made when first drawn into.
class EyeFramebuffers {
 public:
  ~EyeFramebuffers() {
    for (auto& [key, fbo] : fbos_) glDeleteFramebuffers(1, &fbo);
    if (depth_) glDeleteRenderbuffers(1, &depth_);
  }
  unsigned For(unsigned color, unsigned depth, int width, int height) {
    // A new pair gets a 0 that is filled in below; a known pair returns its framebuffer at once,
    // with no GL call. Swapchain images come round again, so the map stops growing after the first
    // few frames.
    auto [it, made] = fbos_.try_emplace({color, depth}, 0u);
    if (!made) return it->second;
    glGenFramebuffers(1, &it->second);
    glBindFramebuffer(GL_FRAMEBUFFER, it->second);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    if (depth) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    } else {
      // Without a depth swapchain both eyes share one depth buffer of their own.
      if (!depth_) {
        // The first call fixes the size, so later calls must pass the same width and height, as
        // BeginFrame does with the session's view size.
        glGenRenderbuffers(1, &depth_);
        glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
      }
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return it->second;
  }

 private:
  std::map<std::pair<unsigned, unsigned>, unsigned> fbos_;
  unsigned depth_ = 0;
};

constexpr ViewTarget kEyeTargets[2] = {ViewTarget::LeftEye, ViewTarget::RightEye};

}  // namespace

struct XrDisplay::Impl {
  explicit Impl(World& w) : world(w) {}
  World& world;
  std::unique_ptr<SurfacelessEgl> egl;
  std::unique_ptr<OpenXrSession> session;
  // Borrowed: the RenderSystem owns the backend once the constructor has handed it over.
  gl::GlRenderBackend* renderer = nullptr;
  std::unique_ptr<EyeFramebuffers> framebuffers;
  XrFrame frame;
  bool frameOpen = false;  // begun and not yet submitted
  int64_t lastDisplayTime = 0;

  void Submit() {
    if (!frameOpen) return;
    // Cleared before EndFrame, so a further call, such as the destructor's after the presenter's,
    // does nothing.
    frameOpen = false;
    session->EndFrame(frame);
  }
  void NoEyes() {
    if (renderer) renderer->SetEyeTargets({});
  }
};

XrDisplay::XrDisplay(World& world) : impl_(std::make_unique<Impl>(world)) {
  Impl& m = *impl_;
  // The context comes first because the session binds to it and must not outlive it.
  m.egl = std::make_unique<SurfacelessEgl>();
  m.session = std::make_unique<OpenXrSession>(world.log(), *m.egl);
  auto backend = std::make_unique<gl::GlRenderBackend>(m.session->viewWidth(), m.session->viewHeight());
  m.renderer = backend.get();
  m.framebuffers = std::make_unique<EyeFramebuffers>();
  // The frame goes to the runtime as soon as both eyes are drawn.
  m.renderer->presenter = [this](gl::GlRenderBackend&) { impl_->Submit(); };
  RenderSystem& render = world.GetSystem<RenderSystem>() ? *world.GetSystem<RenderSystem>()
                                                          : world.AddSystem<RenderSystem>();
  render.SetBackend(std::move(backend));
  // The main camera is the head: each eye is the camera moved by the eye's place on the head.
  render.mainCameraViews = [this](World&, const Camera& camera, FrameViews& out) {
    Impl& d = *impl_;
    if (!d.frameOpen || !d.frame.shouldRender) return;
    const Node& head = camera.node();
    const Pose world{head.position(), head.rotation()};
    for (int eye = 0; eye < 2; ++eye) {
      const EyeFrame& e = d.frame.eyes[static_cast<size_t>(eye)];
      // Takes the head's tracked pose out, so that the camera's node alone places the head in the
      // world. Without rotation, a head at x = 1.00 and an eye at 1.03 give an offset of 0.03, and
      // a camera at x = 5 draws that eye from 5.03.
      const Pose onHead = d.frame.headTracked ? RelativeTo(d.frame.head, e.pose) : e.pose;
      const Pose p = world * onHead;
      RenderView v;
      v.target = kEyeTargets[eye];
      v.position = p.position;
      v.rotation = p.rotation;
      // Left and down angles are negative on their own side of the axis, so they are negated to
      // give positive extents: a left of -0.785 rad becomes about 1.0.
      v.projection = RenderView::Frustum(std::tan(-e.fov.left), std::tan(e.fov.right), std::tan(-e.fov.down),
                                         std::tan(e.fov.up), camera.nearClip, camera.farClip);
      v.cullingMask = camera.cullingMask;
      v.background = camera.backgroundColor;
      out.views.push_back(v);
    }
    // EndFrame receives this frame after drawing, so it must carry the clip planes that the
    // projections above used.
    d.frame.nearClip = camera.nearClip;
    d.frame.farClip = camera.farClip;
  };
  VrRuntime::Of(world).SetBackend(std::make_unique<OpenXrVrBackend>(*m.session));
}

XrDisplay::~XrDisplay() {
  Impl& m = *impl_;
  m.Submit();
  // The OpenXR backend was built on the session, so it is replaced before the session goes.
  VrRuntime::Of(m.world).SetBackend(std::make_unique<ScriptedVrBackend>(m.world));
  if (auto* render = m.world.GetSystem<RenderSystem>()) {
    render->mainCameraViews = nullptr;
    render->SetBackend(nullptr);  // the GL objects go while the context is current
  }
  // Reverse order of creation: deleting framebuffers needs the current context, and the session
  // must end before the context it is bound to.
  m.framebuffers.reset();
  m.session.reset();
  m.egl.reset();
}

double XrDisplay::BeginFrame() {
  Impl& m = *impl_;
  // A frame that the world did not draw goes back empty.
  if (m.frameOpen) {
    m.frame.shouldRender = false;
    m.Submit();
  }
  // Clearing the targets first means that each early return below leaves the renderer without eyes
  // to draw into.
  m.NoEyes();
  m.session->PollEvents();
  if (m.session->ended()) return 0.0;
  if (!m.session->BeginFrame(m.frame)) {
    // Not running (idle, or stopping): nothing paces the loop, so it waits a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0.0;
  }
  m.frameOpen = true;
  const int64_t previous = m.lastDisplayTime;
  // Stored for undrawn frames too, so the next step counts from the last frame begun, not from the
  // last one drawn.
  m.lastDisplayTime = m.frame.displayTime;
  if (!m.frame.shouldRender) return 0.0;
  std::array<gl::EyeTarget, 2> targets;
  for (int eye = 0; eye < 2; ++eye) {
    const EyeFrame& e = m.frame.eyes[static_cast<size_t>(eye)];
    gl::EyeTarget& t = targets[static_cast<size_t>(eye)];
    t.width = m.session->viewWidth();
    t.height = m.session->viewHeight();
    t.framebuffer = m.framebuffers->For(e.colorTexture, e.depthTexture, t.width, t.height);
    t.srgb = m.session->colorIsSrgb();
  }
  m.renderer->SetEyeTargets(targets);
  const double period = static_cast<double>(m.frame.displayPeriod) * 1e-9;
  // The first frame has no predecessor and uses the display period: 11,111,111 ns gives about
  // 0.011 s. Later frames use the gap between display times, so a gap of 3 s is cut to 0.1 by the
  // clamp.
  const double dt = previous > 0 ? static_cast<double>(m.frame.displayTime - previous) * 1e-9 : period;
  // A long stall (the runtime's menu) is not played as one huge step.
  return std::clamp(dt, 0.0, 0.1);
}

bool XrDisplay::ended() const { return impl_->session->ended(); }

void XrDisplay::Close() {
  Impl& m = *impl_;
  m.Submit();
  m.NoEyes();
  m.session->RequestExit();
  // The exit arrives through events while frames keep cycling, so the loop goes on polling and
  // submitting empty frames until the session has ended. The 300 rounds bound the wait: if no
  // frame can be begun, the sleeps add up to about 0.6 s.
  for (int i = 0; i < 300 && !m.session->ended(); ++i) {
    m.session->PollEvents();
    if (m.session->BeginFrame(m.frame)) {
      m.frame.shouldRender = false;
      m.frameOpen = true;
      m.Submit();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

OpenXrSession& XrDisplay::session() { return *impl_->session; }

std::string XrDisplay::Summary() const {
  const OpenXrSession& s = *impl_->session;
  return fmt::format("OpenXR runtime '{}': {} frames submitted, 2 views of {}x{}", s.runtimeName(), s.framesSubmitted(),
                     s.viewWidth(), s.viewHeight());
}

double XrDisplay::lastDrawMilliseconds() const { return impl_->renderer->lastStats().cpuMilliseconds; }
int XrDisplay::lastDrawCalls() const { return impl_->renderer->lastStats().drawCalls; }

}  // namespace engine::xr
