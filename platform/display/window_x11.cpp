/*
 * Speaks Xlib on two kinds of connection: SDL's own, reached through SDL_GetWindowWMInfo, and
 * separate ones opened for a probe or held by XWatch. Xlib keeps its error handlers for the whole
 * process, so those installed here judge both kinds, comparing a failed request's id with
 * g_watched. The probes turn a missing server or host window into a reason text. XWatch must be
 * opened first, since its queries give empty answers without a connection; a successful grab then
 * makes take report keys, buttons and motion as well as screen changes.
 */
#include "platform/display/window_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/exits.h"
#include "platform/quote.h"

namespace platform {

namespace {

// Both users test for 0 before comparing, so an error that carries resource id 0 is not taken for
// the window's loss.
XID g_watched = 0;

// Xlib ends the process by itself if this handler returns, so abandon must not come back.
int on_connection_lost(::Display*) { abandon(1); }

int on_x_error(::Display* dpy, XErrorEvent* e) {
  const bool about_a_window = e->error_code == BadWindow || e->error_code == BadDrawable;
  // Has to stand before the next test, which would swallow the watched window's loss with the
  // others.
  if (about_a_window && g_watched != 0 && e->resourceid == g_watched) abandon(1);
  if (about_a_window) return 0;
  // SDL asks for a host's button presses too, which the host holds.
  if (e->error_code == BadAccess && e->request_code == X_ChangeWindowAttributes) return 0;
  // An error handler may send no request of its own; XGetErrorText keeps to that, as it looks the
  // text up on the client's side.
  char name[80] = "";
  XGetErrorText(dpy, e->error_code, name, sizeof name);
  std::fprintf(stderr, "noctavel: window display: the X server refused request %d.%d: %s\n",
               e->request_code, e->minor_code, quoted(name).c_str());
  abandon(1);
}

// Why a connection that the program could not open failed, as far as the
// process itself can tell: a descriptor or memory short, else the server.
std::string connection_failure(const std::string& server) {
  // The socket is never connected: creating it shows whether this process can still have a
  // descriptor. With none left, errno gives "Too many open files" instead of blaming the server.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "no server answers at " + server;
}

}  // namespace

void install_x_handlers() {
  XSetIOErrorHandler(on_connection_lost);
  XSetErrorHandler(on_x_error);
}

// Sends nothing to the server. The loss shows up later, as an error in on_x_error or as a
// DestroyNotify in watched_window_destroyed.
void watch_window(uint64_t id) { g_watched = static_cast<XID>(id); }

bool x_server_answers(const std::string& display, std::string* why) {
  if (display.empty()) {
    *why = "DISPLAY is not set";
    return false;
  }
  install_x_handlers();
  ::Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    *why = connection_failure("DISPLAY " + quoted(display));
    return false;
  }
  XCloseDisplay(dpy);
  return true;
}

namespace {

bool g_probe_failed = false;

// A window id that names no window is a start failure, not a reason to end.
int on_probe_error(::Display*, XErrorEvent*) {
  g_probe_failed = true;
  return 0;
}

}  // namespace

uint64_t find_host_window(const std::string& display, uint64_t id, std::string* why) {
  ::Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    *why = connection_failure("DISPLAY " + quoted(display));
    return 0;
  }
  // The root's real id is what gets returned for 0, so a result of 0 can stand for failure alone.
  const Window window = id != 0 ? static_cast<Window>(id) : DefaultRootWindow(dpy);
  g_probe_failed = false;
  XErrorHandler earlier = XSetErrorHandler(on_probe_error);
  XWindowAttributes attributes{};
  const bool found = XGetWindowAttributes(dpy, window, &attributes) != 0;
  // Brings in any error still on its way while on_probe_error is in place; after the next line it
  // would go to the earlier handler.
  XSync(dpy, False);
  XSetErrorHandler(earlier);
  XCloseDisplay(dpy);
  if (!found || g_probe_failed) {
    *why = "the host's window does not exist";
    return 0;
  }
  if (attributes.c_class == InputOnly) {
    *why = "the host's window is an InputOnly window, which nothing can be drawn in";
    return 0;
  }
  return window;
}

void take_only_structure_events(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL checks this version before it fills the struct, and the call fails without it.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // Replaces this client's whole event mask on the window, so it must follow SDL's own selection.
  // The host's mask is separate and stays. StructureNotifyMask is also what delivers the
  // DestroyNotify that ends the program.
  XSelectInput(info.info.x11.display, info.info.x11.window, StructureNotifyMask | ExposureMask);
}

bool watched_window_destroyed(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11) return false;
  const XEvent& e = msg.msg.x11.event;
  // The type is tested first because XEvent is a union: xdestroywindow means nothing for another
  // event.
  return e.type == DestroyNotify && g_watched != 0 && e.xdestroywindow.window == g_watched;
}

uint64_t x_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
    return 0;
  return info.info.x11.window;
}

// Anything that cannot be asked, such as a null window or one not on X11, counts as known; a depth
// of exactly 30 gives false.
bool sdl_framebuffer_knows(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
    return true;
  XWindowAttributes a{};
  if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a) == 0) return true;
  return a.depth != 30;
}

bool XWatch::open(const std::string& display) {
  close();
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_ == nullptr) return false;
  int events = 0, errors = 0, major = 0, minor = 0;
  // RandR 1.5 gives 1 * 100 + 5 = 105 and passes, 1.4 gives 104 and does not. Without it open
  // still succeeds, and the size, pointer and grab calls work.
  if (XRRQueryExtension(dpy_, &events, &errors) && XRRQueryVersion(dpy_, &major, &minor) &&
      major * 100 + minor >= 105) {
    randr_events_ = events;
    XRRSelectInput(dpy_, DefaultRootWindow(dpy_),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // The selection is merely queued until flushed; sent now, it makes the server report changes
    // from here on.
    XFlush(dpy_);
  }
  return true;
}

void XWatch::close() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);  // which lets any grab go
  dpy_ = nullptr;
  randr_events_ = -1;
  grabbed_ = false;
}

PixelSize XWatch::screen_size() {
  if (dpy_ == nullptr) return {};
  XWindowAttributes root{};
  if (!XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &root)) return {};
  return {root.width, root.height};
}

std::vector<PixelRect> XWatch::monitors_of(uint64_t window) {
  std::vector<PixelRect> monitors;
  if (dpy_ == nullptr || randr_events_ < 0 || window == 0) return monitors;
  int x = 0, y = 0;
  Window child = 0;
  // Finds the window's top left corner on the root. With it at (1920, 0), a monitor at x 1920
  // comes out at 0 and one at x 0 at -1920.
  if (!XTranslateCoordinates(dpy_, static_cast<Window>(window), DefaultRootWindow(dpy_), 0, 0, &x,
                             &y, &child))
    return monitors;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n);
  for (int i = 0; i < n; ++i)
    monitors.push_back({info[i].x - x, info[i].y - y, info[i].width, info[i].height});
  if (info != nullptr) XRRFreeMonitors(info);
  return monitors;
}

namespace {

// The 32-bit values of property `name` of `window`, as many as there are
// up to `most`; none when it is not set.
std::vector<long> cardinals(::Display* dpy, Window window, const char* name, long most) {
  std::vector<long> values;
  // True looks the name up without creating it: a name the server has never seen cannot be set on
  // a window.
  const Atom property = XInternAtom(dpy, name, True);
  if (property == None) return values;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, property, 0, most, False, AnyPropertyType, &type, &format, &n,
                         &left, &data) == Success &&
      format == 32 && data != nullptr) {
    // Xlib hands values of format 32 over as C longs, even where a long has 64 bits, so reading
    // them as int32_t would go wrong.
    const long* v = reinterpret_cast<const long*>(data);
    values.assign(v, v + n);
  }
  if (data != nullptr) XFree(data);
  return values;
}

}  // namespace

XWatch::FrameExtents XWatch::frame_extents(uint64_t window, int64_t wait_us) {
  FrameExtents frame;
  if (dpy_ == nullptr || window == 0) return frame;
  const Window w = static_cast<Window>(window);
  const Atom extents = XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False);
  const Atom request = XInternAtom(dpy_, "_NET_REQUEST_FRAME_EXTENTS", False);
  // Only a window manager that says it answers is asked, so that a screen
  // without one costs no wait.
  const std::vector<long> supported =
      cardinals(dpy_, DefaultRootWindow(dpy_), "_NET_SUPPORTED", 4096);
  bool answers = false;
  for (long atom : supported) answers = answers || static_cast<Atom>(atom) == request;
  // The four values come as left, right, top, bottom, the order of FrameExtents' members.
  std::vector<long> told = cardinals(dpy_, w, "_NET_FRAME_EXTENTS", 4);
  if (told.size() < 4 && answers) {
    // Selected before the request goes out, so that a quick answer's PropertyNotify is not missed.
    XSelectInput(dpy_, w, PropertyChangeMask);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = request;
    e.xclient.format = 32;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy_);
    const int64_t end = monotonic_us() + wait_us;
    bool set = false;
    while (!set) {
      // Xlib's queue is emptied before poll, which sees the socket alone and would sleep over
      // events already read from it.
      while (!set && XPending(dpy_) > 0) {
        XEvent got;
        XNextEvent(dpy_, &got);
        set = got.type == PropertyNotify && got.xproperty.window == w &&
              got.xproperty.atom == extents;
      }
      const int64_t left_us = end - monotonic_us();
      if (set || left_us <= 0) break;
      // Rounded up to whole milliseconds: 1500 us waits 2 ms, and 300 us waits 1 instead of 0,
      // which would spin until the end.
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>((left_us + 999) / 1000));
    }
    XSelectInput(dpy_, w, NoEventMask);
    // Read again even after a timeout: the property's value decides, not the event.
    told = cardinals(dpy_, w, "_NET_FRAME_EXTENTS", 4);
  }
  // A side beyond 4096 pixels is no frame to believe.
  if (told.size() == 4 &&
      std::all_of(told.begin(), told.end(), [](long v) { return v >= 0 && v <= 4096; }))
    frame = {static_cast<int>(told[0]), static_cast<int>(told[1]), static_cast<int>(told[2]),
             static_cast<int>(told[3])};
  return frame;
}

bool XWatch::grab(uint64_t window, int64_t patience_us, bool* pointer, std::string* why) {
  *pointer = false;
  if (dpy_ == nullptr) {
    *why = "no connection to the X server to take the keyboard on";
    return false;
  }
  const Window w = static_cast<Window>(window);
  const int64_t end = monotonic_us() + patience_us;
  // Starting both as not taken makes the first pass try both; later passes retry just the one
  // still missing.
  int keyboard = AlreadyGrabbed, mouse = AlreadyGrabbed;
  for (;;) {
    if (keyboard != GrabSuccess)
      keyboard = XGrabKeyboard(dpy_, w, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (mouse != GrabSuccess)
      mouse = XGrabPointer(dpy_, w, False, ButtonPressMask | PointerMotionMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime);
    // Tested after the tries, so a patience of 0 still gets one. With 100000 us and sleeps of
    // 20000 there are at most six.
    if ((keyboard == GrabSuccess && mouse == GrabSuccess) || monotonic_us() >= end) break;
    usleep(20000);
  }
  if (keyboard != GrabSuccess) {
    // A pointer held without the keyboard is let go, so that failure leaves nothing grabbed.
    if (mouse == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
    XFlush(dpy_);
    *why = keyboard == GrabFrozen ? "another client has frozen the keyboard"
           : keyboard == GrabNotViewable
               ? "the saver's window did not come up in time to take the keyboard"
               : "another client holds the keyboard, and its keys would go past the saver to "
                 "the window under it";
    return false;
  }
  *pointer = mouse == GrabSuccess;
  grabbed_ = true;
  return true;
}

bool XWatch::pointer(int* x, int* y) {
  if (dpy_ == nullptr) return false;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, x, y, &wx, &wy, &mask) != 0;
}

XWatch::Seen XWatch::take() {
  Seen seen;
  if (dpy_ == nullptr) return seen;
  // XPending reads what has arrived without blocking, and XNextEvent does not wait while an event
  // is queued.
  while (XPending(dpy_) > 0) {
    XEvent e;
    XNextEvent(dpy_, &e);
    // RandR's events are numbered from its base: with a base of 89, a screen change is 89 and
    // RRNotify 90.
    if (randr_events_ >= 0 && e.type == randr_events_ + RRScreenChangeNotify) {
      // Updates the screen size that Xlib stores for this connection.
      XRRUpdateConfiguration(&e);
      seen.screen = true;
    } else if (randr_events_ >= 0 && e.type == randr_events_ + RRNotify) {
      seen.screen = true;
    } else if (grabbed_ && (e.type == KeyPress || e.type == ButtonPress)) {
      seen.pressed = true;
    } else if (grabbed_ && e.type == MotionNotify) {
      // Later motion overwrites earlier, leaving the last position, in root coordinates as
      // pointer() gives them.
      seen.moved = true;
      seen.x = e.xmotion.x_root;
      seen.y = e.xmotion.y_root;
    }
  }
  return seen;
}

}  // namespace platform
