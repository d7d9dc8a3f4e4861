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
Display* watchedDisplay = nullptr;
int (*syncDisplay)(Display*, Bool) = nullptr;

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
  syncDisplay = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(xlib, "XSync"));
  if (set && watchedWindow.exchange(info.info.x11.window) == 0) {
    watchedDisplay = info.info.x11.display;
    windowGone = false;
    // A handler left in place by an earlier watch (SDL kept its display open) is not its own
    // predecessor.
    if (XErrorHandler previous = set(OnXError); previous != OnXError) previousHandler = previous;
  }
  dlclose(xlib);  // still loaded by SDL and the GL driver
}

bool X11WindowDestroyed() { return windowGone.load(); }

void StopWatchingX11Window() {
  if (watchedWindow.load() == 0) return;
  if (windowGone.load() && syncDisplay && watchedDisplay) syncDisplay(watchedDisplay, False);
  watchedDisplay = nullptr;
  watchedWindow = 0;
}
#else
void WatchX11WindowForDestruction(SDL_Window*) {}
bool X11WindowDestroyed() { return false; }
void StopWatchingX11Window() {}
#endif

}  // namespace engine
