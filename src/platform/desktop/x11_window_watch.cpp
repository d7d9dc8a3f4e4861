#include "platform/desktop/x11_window_watch.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <atomic>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <dlfcn.h>
#endif

namespace engine {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {
// Xlib calls its error handler with no user data, so what it needs lives here.
std::atomic<unsigned long> watchedWindow{0};
std::atomic<bool> windowGone{false};
XErrorHandler previousHandler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  const unsigned long window = watchedWindow.load();
  const bool aboutTheWindow =
      (error->error_code == BadDrawable || error->error_code == BadWindow) && error->resourceid == window;
  // Once the window is gone, the requests still on their way that used it (the GL driver's
  // presenting, SDL's own clean-up) fail as well; none of them matters any more.
  if (window != 0 && (aboutTheWindow || windowGone.load())) {
    windowGone = true;
    return 0;
  }
  return previousHandler ? previousHandler(display, error) : 0;
}
}  // namespace

void WatchX11WindowForDestruction(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // SDL loads Xlib at run time, so the handler is set through the library it has loaded.
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!xlib) return;
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  auto set = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler"));
  if (set && watchedWindow.exchange(info.info.x11.window) == 0) previousHandler = set(OnXError);
  dlclose(xlib);  // still loaded by SDL and the GL driver
}

bool X11WindowDestroyed() { return windowGone.load(); }
#else
void WatchX11WindowForDestruction(SDL_Window*) {}
bool X11WindowDestroyed() { return false; }
#endif

}  // namespace engine
