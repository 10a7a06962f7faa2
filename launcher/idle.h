// The idle timer's sources: how `noctavel --idle SECONDS` learns that the
// session has had no input for a while. A source blocks, without polling,
// until the session has been idle long enough, until a wake-up descriptor
// (the supervisor's signal pipe) is readable, or until its connection to the
// display server is lost.
//
// - X11: the MIT-SCREEN-SAVER extension's idle time (idle_x11.cpp).
// - Wayland: ext-idle-notify-v1, else org_kde_kwin_idle (idle_wayland.cpp,
//   over platform/display/wayland_idle).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/settings.h"

namespace launcher {

enum class IdleWait {
  idle,   // the session had no input for the time asked
  woken,  // the wake-up descriptor is readable
  lost,   // the connection to the display server is gone
};

class IdleSource {
 public:
  virtual ~IdleSource() = default;

  // Blocks until the session has had no input for `seconds`, counted from
  // the last input or from this call, whichever came later (so that a saver
  // that ended without input is not started again at once), or until
  // `wake_fd` is readable, or until the connection is lost.
  virtual IdleWait wait_idle(int seconds, int wake_fd) = 0;

  // What tells the source the session's input, for messages
  // ("the X server's MIT-SCREEN-SAVER extension").
  virtual std::string name() const = 0;
};

// For a source that can tell how long ago the last input was: how long it
// has yet to sleep before the time asked can have come, when the last input
// was `idle_ms` ago and the wait began `waited_ms` ago, for `need_ms` of no
// input; 0 once it has come. No input can make the session idle sooner, so
// the source sleeps that long and asks again.
int64_t idle_left_ms(int64_t idle_ms, int64_t waited_ms, int64_t need_ms);

// The X server that `servers.x11` (DISPLAY) names, through
// MIT-SCREEN-SAVER. Null, with why in `why`, when none is named, no server
// answers, or the server lacks the extension.
std::unique_ptr<IdleSource> open_x11_idle(const platform::DisplayServers& servers,
                                          std::string* why);

// The Wayland compositor that `servers` (WAYLAND_DISPLAY) names, through
// ext-idle-notify-v1 or org_kde_kwin_idle. Null, with why in `why`, when it
// cannot be had: no compositor answers, or it offers neither protocol.
std::unique_ptr<IdleSource> open_wayland_idle(const platform::DisplayServers& servers,
                                              std::string* why);

// The source of the session the launcher runs in: Wayland's when
// WAYLAND_DISPLAY is set (an X server there is Xwayland, which sees only its
// own clients' input), else X11's when DISPLAY is set. Null, with a line
// that names what is missing, when neither can be had.
std::unique_ptr<IdleSource> open_idle_source(const platform::DisplayServers& servers,
                                             std::string* why);

}  // namespace launcher
