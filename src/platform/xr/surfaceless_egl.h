#pragma once
// SurfacelessEgl: an OpenGL ES 3 context on Mesa's surfaceless EGL platform, with no window and no
// surface (the headset's images are the runtime's swapchain textures). The OpenXR session binds
// it through XR_MNDX_egl_enable; it is current on the creating thread while it lives.
#include <memory>
#include <string>

namespace engine::xr {

class SurfacelessEgl {
 public:
  // Throws std::runtime_error naming what EGL could not do.
  SurfacelessEgl();
  ~SurfacelessEgl();
  SurfacelessEgl(const SurfacelessEgl&) = delete;
  SurfacelessEgl& operator=(const SurfacelessEgl&) = delete;

  // EGLDisplay, EGLConfig and EGLContext, as the binding wants them.
  void* display() const { return display_; }
  void* config() const { return config_; }
  void* context() const { return context_; }
  void MakeCurrent() const;

 private:
  void* display_ = nullptr;
  void* config_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace engine::xr
