#include "platform/display/window_wayland.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/quote.h"

namespace platform {
namespace {

// How long the compositor has to list its globals.
constexpr int64_t kListingUs = 5000000;

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

struct Listing {
  bool seat = false;
  bool done = false;
};

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) static_cast<Listing*>(data)->seat = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

void on_done(void* data, wl_callback*, uint32_t) { static_cast<Listing*>(data)->done = true; }

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};
const wl_callback_listener kDoneListener = {on_done};

// Reads the compositor's events until `listing` is done, for at most
// kListingUs; without blocking in libwayland, which has no time limit of its
// own. False with the reason in `why`.
bool wait_for_listing(wl_display* d, Listing& listing, std::string* why) {
  const int64_t deadline = monotonic_us() + kListingUs;
  while (!listing.done) {
    if (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) break;
      continue;
    }
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(d);
      break;
    }
    const int64_t left = deadline - monotonic_us();
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>((left + 999) / 1000)) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(d);
      if (ready < 0 && errno == EINTR) continue;
      *why = "does not list its globals within " + std::to_string(kListingUs / 1000000) + " s";
      return false;
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) break;
  }
  if (listing.done) return true;
  const int error = wl_display_get_error(d);
  *why = std::string("closed the connection") +
         (error != 0 ? ": " + std::string(std::strerror(error)) : "");
  return false;
}

// Whether the compositor on socket `fd` (which this takes) offers what SDL
// needs; when not, why, after "the Wayland compositor at PATH ".
bool offers_what_sdl_needs(int fd, std::string* why) {
  wl_display* d = wl_display_connect_to_fd(fd);
  if (d == nullptr) {
    const int error = errno;
    ::close(fd);
    *why = std::string("cannot be spoken to: ") + std::strerror(error);
    return false;
  }
  Listing listing;
  wl_registry* registry = wl_display_get_registry(d);
  wl_callback* done = wl_display_sync(d);
  bool ok = registry != nullptr && done != nullptr;
  if (ok) {
    wl_registry_add_listener(registry, &kRegistryListener, &listing);
    wl_callback_add_listener(done, &kDoneListener, &listing);
    ok = wait_for_listing(d, listing, why);
  } else {
    *why = "cannot be spoken to: out of memory";
  }
  if (ok && !listing.seat) {
    *why = "offers no seat (wl_seat: no keyboard), without which SDL's Wayland driver cannot start";
    ok = false;
  }
  if (done != nullptr) wl_callback_destroy(done);
  if (registry != nullptr) wl_registry_destroy(registry);
  wl_display_disconnect(d);
  return ok;
}

}  // namespace

bool wayland_answers(std::string* why) {
  if (env("WAYLAND_SOCKET") != nullptr) return true;
  const char* name = env("WAYLAND_DISPLAY");
  std::string path = name != nullptr ? name : "wayland-0";
  if (path[0] != '/') {
    const char* dir = env("XDG_RUNTIME_DIR");
    if (dir == nullptr) {
      *why = "no Wayland compositor: XDG_RUNTIME_DIR is not set";
      return false;
    }
    path = std::string(dir) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *why = "no Wayland compositor: the socket's path " + quoted(path) + " is too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    *why = "no Wayland compositor answers at " + quoted(path) + ": " + std::strerror(error);
    return false;
  }
  std::string reason;
  if (offers_what_sdl_needs(fd, &reason)) return true;
  *why = "the Wayland compositor at " + quoted(path) + " " + reason;
  return false;
}

}  // namespace platform
