#include "launcher/idle.h"

#include <algorithm>
#include <cstdlib>

#include "platform/quote.h"

namespace launcher {

int64_t idle_left_ms(int64_t idle_ms, int64_t waited_ms, int64_t need_ms) {
  const int64_t quiet_ms = std::min(idle_ms, waited_ms);
  return quiet_ms >= need_ms ? 0 : need_ms - quiet_ms;
}

std::unique_ptr<IdleSource> open_idle_source(std::string* why) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  std::string reason;
  if (wayland != nullptr && *wayland != '\0') {
    if (auto source = open_wayland_idle(&reason)) return source;
    *why = "no idle source for the Wayland session at WAYLAND_DISPLAY " +
           platform::quoted(wayland) + ": " + reason;
    return nullptr;
  }
  if (x != nullptr && *x != '\0') {
    if (auto source = open_x11_idle(&reason)) return source;
    *why = "no idle source for the X session: " + reason;
    return nullptr;
  }
  *why = "no session to watch: neither WAYLAND_DISPLAY nor DISPLAY is set";
  return nullptr;
}

}  // namespace launcher
