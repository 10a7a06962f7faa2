/*
 * Picks the display server by trying X11 and then Wayland, or just the named driver, and reports
 * how that ended. The checks for a silent or refusing server come before start, which could
 * otherwise wait on it.
 */
#include "platform/display/server_probe.h"

#include <strings.h>

#include "platform/display/window_wayland.h"
#include "platform/display/x_probe.h"

namespace platform {

namespace {

bool names(const std::string& driver, const char* name) {
  return strcasecmp(driver.c_str(), name) == 0;
}

}  // namespace

ServerProbe probe_servers(const DisplayServers& servers,
                          const std::function<bool(const char* driver)>& start, std::string* why) {
  const std::string& named = servers.video_driver;
  const bool x_named = !servers.x11.empty() && (named.empty() || names(named, "x11"));
  if (x_named && x_server_silent(servers.x11, kXAnswerWaitUs)) {
    *why = x_server_silent_reason(servers.x11);
    return ServerProbe::silent;
  }
  if (!named.empty()) {
    if (names(named, "wayland") && !wayland_answers(servers, why)) return ServerProbe::refused;
    return start(named.c_str()) ? ServerProbe::started : ServerProbe::failed;
  }
  bool tried = false;
  if (!servers.x11.empty()) {
    if (start("x11")) return ServerProbe::started;
    // A failed X11 start still leaves Wayland to try, but from here the result can no longer be
    // refused.
    tried = true;
  }
  if (!servers.wayland.empty()) {
    std::string wayland_why;
    if (wayland_answers(servers, &wayland_why)) {
      if (start("wayland")) return ServerProbe::started;
      tried = true;
    } else if (!tried) {
      *why = wayland_why;
    }
  }
  if (tried) return ServerProbe::failed;
  // A reason already in why, such as the one Wayland gave above, is kept.
  if (why->empty()) *why = "none of DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER is set";
  return ServerProbe::refused;
}

}  // namespace platform
