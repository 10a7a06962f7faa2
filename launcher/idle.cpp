/*
 * Works out how much longer a source has to sleep, and picks the session's idle source, trying
 * Wayland before X11 and leaving the reason in `why` on failure.
 */
#include "launcher/idle.h"

#include <algorithm>

#include "platform/quote.h"

namespace launcher {

int64_t idle_left_ms(int64_t idle_ms, int64_t waited_ms, int64_t need_ms) {
  // The smaller count wins: idle for 90000, waited 2000 and need 60000 leaves 58000.
  const int64_t quiet_ms = std::min(idle_ms, waited_ms);
  return quiet_ms >= need_ms ? 0 : need_ms - quiet_ms;
}

std::unique_ptr<IdleSource> open_idle_source(const platform::DisplayServers& servers,
                                             std::string* why) {
  std::string reason;
  if (!servers.wayland.empty()) {
    if (auto source = open_wayland_idle(servers, &reason)) return source;
    *why = "no idle source for the Wayland session at WAYLAND_DISPLAY " +
           platform::quoted(servers.wayland) + ": " + reason;
    // A Wayland failure ends the search, even if DISPLAY is set too.
    return nullptr;
  }
  if (!servers.x11.empty()) {
    if (auto source = open_x11_idle(servers, &reason)) return source;
    *why = "no idle source for the X session: " + reason;
    return nullptr;
  }
  *why = "no session to watch: neither WAYLAND_DISPLAY nor DISPLAY is set";
  return nullptr;
}

}  // namespace launcher
