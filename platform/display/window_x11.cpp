#include "platform/display/window_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>

#include "platform/exits.h"

namespace platform {

namespace {

int on_connection_lost(::Display*) { abandon(1); }

// Xlib's own handler prints the error and calls exit, whose handlers would
// then tear the window down against the same error again. An error means
// that the window is no longer the program's to draw in (another client
// destroyed it, or the server refused it a resource): the program ends as
// when the window is closed, with nothing left there to give back. Only an
// error that a destroyed window does not explain is named, in one line.
int on_x_error(::Display*, XErrorEvent* e) {
  const bool window_gone = e->error_code == BadWindow || e->error_code == BadDrawable ||
                           e->error_code == BadMatch || e->error_code >= FirstExtensionError;
  if (!window_gone)
    std::fprintf(stderr, "noctavel: window display: X error %d on request %d.%d\n", e->error_code,
                 e->request_code, e->minor_code);
  abandon(1);
}

}  // namespace

void watch_x_connection() {
  XSetIOErrorHandler(on_connection_lost);
  XSetErrorHandler(on_x_error);
}

// ---- Under a screen-saver host.

namespace {

XID g_host_window = 0;
XErrorHandler g_earlier_handler = nullptr;
bool g_probe_failed = false;

// A host's window raises errors that a window of the program's own does not:
// it can vanish while being drawn into, and the host may hold its button
// presses, which SDL asks for too when it adopts the window.
int on_host_error(::Display* dpy, XErrorEvent* e) {
  if (e->resourceid == g_host_window &&
      (e->error_code == BadWindow || e->error_code == BadDrawable))
    abandon(1);
  if (e->error_code == BadAccess && e->request_code == X_ChangeWindowAttributes) return 0;
  return g_earlier_handler != nullptr ? g_earlier_handler(dpy, e) : 0;
}

// A window id that names no window is a start failure, not a reason to end.
int on_probe_error(::Display*, XErrorEvent*) {
  g_probe_failed = true;
  return 0;
}

}  // namespace

uint64_t find_host_window(uint64_t id) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 0;
  const Window window = id != 0 ? static_cast<Window>(id) : DefaultRootWindow(dpy);
  g_probe_failed = false;
  XErrorHandler earlier = XSetErrorHandler(on_probe_error);
  XWindowAttributes attributes{};
  const bool found = XGetWindowAttributes(dpy, window, &attributes) != 0;
  XSync(dpy, False);
  XSetErrorHandler(earlier);
  XCloseDisplay(dpy);
  return found && !g_probe_failed ? window : 0;
}

void watch_host_window(uint64_t id) {
  g_host_window = static_cast<XID>(id);
  XErrorHandler earlier = XSetErrorHandler(on_host_error);
  if (earlier != on_host_error) g_earlier_handler = earlier;
}

void take_only_structure_events(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSelectInput(info.info.x11.display, info.info.x11.window, StructureNotifyMask | ExposureMask);
}

bool host_window_destroyed(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11) return false;
  const XEvent& e = msg.msg.x11.event;
  return e.type == DestroyNotify && e.xdestroywindow.window == g_host_window;
}

}  // namespace platform
