/*
 * Builds an OpenGL ES 3 context step by step, from display to configuration to context, and ends
 * by making it current on the calling thread. The destructor undoes this in reverse.
 */
#include "platform/xr/surfaceless_egl.h"

#include <epoxy/egl.h>

#include <stdexcept>

namespace engine::xr {

SurfacelessEgl::SurfacelessEgl() {
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) throw std::runtime_error("no surfaceless EGL display (EGL_MESA_platform_surfaceless)");
  if (!eglInitialize(display, nullptr, nullptr)) throw std::runtime_error("EGL could not be initialised");
  display_ = display;
  // EGL_SURFACE_TYPE defaults to window, which a surfaceless display does not offer, so pbuffer is
  // asked for although no surface is made.
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig can succeed with a count of 0 when nothing matches, so both are tested. A
  // throw here skips the destructor, hence the eglTerminate by hand.
  if (!eglChooseConfig(display, attributes, &config, 1, &count) || count == 0) {
    eglTerminate(display);
    throw std::runtime_error("no EGL configuration for OpenGL ES 3");
  }
  config_ = config;
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    eglTerminate(display);
    throw std::runtime_error("no OpenGL ES 3 context");
  }
  context_ = context;
  MakeCurrent();
}

SurfacelessEgl::~SurfacelessEgl() {
  // A context that is still current would only be marked for deletion, so it is unbound first.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display_, context_);
  eglTerminate(display_);
}

void SurfacelessEgl::MakeCurrent() const {
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
    throw std::runtime_error("the surfaceless OpenGL ES context cannot be made current");
}

}  // namespace engine::xr
