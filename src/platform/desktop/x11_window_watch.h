#pragma once
// Notices when another X client destroys the game's window (for example `xdotool windowclose`).
// Xlib's default error handler ends the process with exit status 1 at the first request that names
// the vanished window; with the watch the errors about that window are swallowed and the loss is
// reported, so the game can end as it does on a close request, with what it saves.

struct SDL_Window;

namespace engine {

// Starts watching `window` (does nothing when it is not an X11 window). One window per process:
// Xlib's error handler is the process's own.
void WatchX11WindowForDestruction(SDL_Window* window);

// True once an X error has shown that the watched window no longer exists.
bool X11WindowDestroyed();

// Ends the watch once SDL has let go of the window (before SDL closes its display, when it puts
// back Xlib's default handler): the failures of SDL's own clean-up of a destroyed window are
// collected first.
void StopWatchingX11Window();

}  // namespace engine
