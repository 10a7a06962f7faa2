// The X11 idle source: the MIT-SCREEN-SAVER extension tells how long ago
// the server last saw input. The source asks, then sleeps until the idle
// time could first have been reached, and asks again: one look per input
// that reset the count, never a busy loop.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "launcher/idle.h"
#include "platform/clock.h"
#include "platform/display/x_probe.h"
#include "platform/quote.h"

namespace launcher {

namespace {

// The connection that Xlib found broken. Xlib calls its I/O error handler
// and then its exit handler; both only note the loss here, so that the
// supervisor can end its saver and say why.
volatile bool g_lost = false;

int on_io_error(::Display*) {
  g_lost = true;
  return 0;
}

void on_io_exit(::Display*, void*) { g_lost = true; }

int on_error(::Display*, XErrorEvent*) { return 0; }

class X11Idle final : public IdleSource {
 public:
  explicit X11Idle(::Display* dpy) : dpy_(dpy), info_(XScreenSaverAllocInfo()) {}
  ~X11Idle() override {
    if (info_ != nullptr) XFree(info_);
    if (!g_lost) XCloseDisplay(dpy_);
  }

  IdleWait wait_idle(int seconds, int wake_fd) override {
    const int64_t need_ms = int64_t{seconds} * 1000;
    const int64_t start_ms = platform::monotonic_us() / 1000;
    for (;;) {
      const int64_t idle_ms = query_idle_ms();
      if (idle_ms < 0) return IdleWait::lost;
      const int64_t left_ms =
          idle_left_ms(idle_ms, platform::monotonic_us() / 1000 - start_ms, need_ms);
      if (left_ms == 0) return IdleWait::idle;
      const int64_t sleep_ms = std::min<int64_t>(left_ms, INT_MAX);
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {ConnectionNumber(dpy_), POLLIN, 0}};
      const int ready = poll(fds, 2, static_cast<int>(sleep_ms));
      if (ready < 0 && errno != EINTR) return IdleWait::lost;
      if (ready > 0 && fds[0].revents != 0) return IdleWait::woken;
      if (ready > 0 && fds[1].revents != 0 && !drain()) return IdleWait::lost;
    }
  }

  std::string name() const override { return "the X server's MIT-SCREEN-SAVER extension"; }

 private:
  // The server's idle time in milliseconds, or -1 when the connection is gone.
  int64_t query_idle_ms() {
    if (g_lost || info_ == nullptr) return -1;
    const Status ok = XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info_);
    if (g_lost || ok == 0) return -1;
    return static_cast<int64_t>(info_->idle);
  }

  // Takes what the server sent unasked (nothing is selected, but errors and
  // the extension's own events may come). False when the connection is gone.
  bool drain() {
    while (!g_lost && XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
    }
    return !g_lost;
  }

  ::Display* dpy_;
  XScreenSaverInfo* info_;
};

}  // namespace

std::unique_ptr<IdleSource> open_x11_idle(const platform::DisplayServers& servers,
                                          std::string* why) {
  const std::string& name = servers.x11;
  if (name.empty()) {
    *why = "DISPLAY is not set";
    return nullptr;
  }
  // Xlib would wait for a silent server's greeting for ever.
  if (platform::x_server_silent(name, platform::kXAnswerWaitUs)) {
    *why = platform::x_server_silent_reason(name);
    return nullptr;
  }
  XSetIOErrorHandler(on_io_error);
  XSetErrorHandler(on_error);
  g_lost = false;
  ::Display* dpy = XOpenDisplay(name.c_str());
  if (dpy == nullptr) {
    *why = "no X server answers at DISPLAY " + platform::quoted(name);
    return nullptr;
  }
  XSetIOErrorExitHandler(dpy, on_io_exit, nullptr);
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(dpy, &event_base, &error_base)) {
    XCloseDisplay(dpy);
    *why = "the X server at DISPLAY " + platform::quoted(name) +
           " has no MIT-SCREEN-SAVER extension, which tells how long the session has been idle";
    return nullptr;
  }
  return std::make_unique<X11Idle>(dpy);
}

}  // namespace launcher
