#include "platform/display/window_wayland.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/display/wayland_connection.h"
#include "platform/quote.h"

namespace platform {
namespace {

// How long the compositor has to list its globals.
constexpr int64_t kListingUs = 5000000;

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

bool wayland_answers(const DisplayServers& servers, std::string* why) {
  // A connection handed over can be taken only once: by the display.
  if (!servers.wayland_socket.empty()) return true;
  WaylandConnection connection;
  if (!connection.connect(servers, why)) return false;
  std::string path_why;
  const std::string path = quoted(wayland_socket_path(servers, &path_why));
  bool seat = false;
  wl_registry* registry = wl_display_get_registry(connection.display());
  if (registry == nullptr) {
    *why = "the Wayland compositor cannot be spoken to: out of memory";
    return false;
  }
  wl_registry_add_listener(registry, &kRegistryListener, &seat);
  std::string reason;
  bool ok = connection.roundtrip(monotonic_us() + kListingUs, &reason);
  // An exit asked for in the wait: the window is picked all the same, and
  // carries the exit out as it starts.
  if (!ok && reason.empty()) {
    wl_registry_destroy(registry);
    return true;
  }
  if (!ok && reason == "does not answer in time")
    reason = "does not list its globals within " + std::to_string(kListingUs / 1000000) + " s";
  if (ok && !seat) {
    reason = kNoSeatReason;
    ok = false;
  }
  wl_registry_destroy(registry);
  if (!ok) *why = "the Wayland compositor at " + path + " " + reason;
  return ok;
}

}  // namespace platform
