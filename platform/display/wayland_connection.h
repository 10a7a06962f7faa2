// A connection to a Wayland compositor that never waits without a time
// limit and never sleeps through a signal: every wait is one poll on the
// connection's descriptor with the signals let in only inside it (ppoll), so
// that a signal that comes just before the wait still ends it. Shared by the
// Wayland display and the idle sources.
#pragma once

#include <cstdint>
#include <string>

#include "platform/settings.h"

struct wl_display;

namespace platform {

// Where the compositor's socket is: `servers`' WAYLAND_DISPLAY (wayland-0
// when unset) in XDG_RUNTIME_DIR, or the path it names; empty, with the
// reason in `why`, when it cannot be said.
std::string wayland_socket_path(const DisplayServers& servers, std::string* why);

class WaylandConnection {
 public:
  WaylandConnection() = default;
  ~WaylandConnection() { close(); }
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Connects to the compositor that `servers` names (the connection handed
  // over in WAYLAND_SOCKET, else the socket above). False, with why, when
  // none answers; libwayland prints nothing of its own.
  bool connect(const DisplayServers& servers, std::string* why);
  void close();
  wl_display* display() const { return display_; }
  bool is_open() const { return display_ != nullptr; }

  // What ends a wait early besides the compositor: for the program an exit
  // asked for (the default); `stop` must be cheap and is asked with every
  // signal blocked.
  void set_stop(bool (*stop)()) { stop_ = stop; }

  // Sends what is queued, waits at most `timeout_us` (0: only looks) for
  // the compositor's events, an early stop or a signal (or `wake_fd`, when
  // one is given, to be readable: then `*woken` is set), and dispatches what
  // came. False once the connection is lost (the compositor went away, or
  // it found a protocol error).
  bool dispatch(int64_t timeout_us, int wake_fd = -1, bool* woken = nullptr);

  // Waits until the compositor has answered every request sent so far, or
  // until real time `deadline_us`, or a stop. False, with why, when the
  // connection is lost or the deadline passes; false with `why` empty for a
  // stop.
  bool roundtrip(int64_t deadline_us, std::string* why);

  // Why the connection was lost, for a message.
  std::string lost_reason() const;

 private:
  wl_display* display_ = nullptr;
  bool (*stop_)() = nullptr;
};

}  // namespace platform
