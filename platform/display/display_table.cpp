#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/exits.h"
#include "platform/quote.h"

namespace platform {

#ifndef __EMSCRIPTEN__
namespace {

// How long `auto` waits for the X server that DISPLAY names to answer.
constexpr int64_t kXAnswerWaitUs = 2000000;

// Waits for `fd` to be ready for `events` until `deadline_us`.
bool ready_by(int fd, short events, int64_t deadline_us) {
  for (;;) {
    const int64_t left = deadline_us - monotonic_us();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A connection to the X server that `display` names (":N", "unix:N",
// "host:N"), started without blocking; -1 when there is none to be had.
int connect_x_server(const std::string& display, int64_t deadline_us) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = display.substr(0, colon);
  if (const size_t slash = host.find('/'); slash != std::string::npos) host.erase(0, slash + 1);
  const int number = std::atoi(display.c_str() + colon + 1);
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    // The abstract socket first, as Xlib does, then the file.
    for (const bool abstract : {true, false}) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
      const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                                   (abstract ? 1 : 0));
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
      ::close(fd);
    }
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0)
    return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 &&
        (errno != EINPROGRESS || !ready_by(fd, POLLOUT, deadline_us))) {
      ::close(fd);
      fd = -1;
      continue;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// False only when the X server that `display` names takes the connection
// and then says nothing in time: it answers even a request that it refuses.
bool x_server_answers(const std::string& display) {
  const int64_t deadline = monotonic_us() + kXAnswerWaitUs;
  const int fd = connect_x_server(display, deadline);
  // Nothing to connect to: SDL finds that out quickly by itself.
  if (fd < 0) return true;
  // The connection's opening request, little-endian, protocol 11.0, no
  // authorization.
  static constexpr unsigned char kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool answered = true;
  if (::send(fd, kSetup, sizeof kSetup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kSetup))
    answered = ready_by(fd, POLLIN, deadline);
  ::close(fd);
  return answered;
}

// `auto` takes the window only from a display server that answers: one that
// accepts the connection and then stays silent would hold the start for
// ever, and with it the keys, which would land in the shell.
bool window_display_answers() {
  const char* display = std::getenv("DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (display != nullptr && *display != '\0' && (driver == nullptr || *driver == '\0') &&
      !x_server_answers(display)) {
    std::fprintf(stderr,
                 "noctavel: the display server that DISPLAY names (%s) does not answer within "
                 "%d s; the window is not used\n",
                 quoted(display).c_str(), static_cast<int>(kXAnswerWaitUs / 1000000));
    return false;
  }
  return window_display_available();
}

}  // namespace
#endif

// For a display without a bounded wait of its own: short sleeps, each of
// which still takes the keys typed meanwhile.
void Display::poll_until(TypeAhead& keys, int64_t deadline_us) {
  struct Slices final : DevicePump {
    explicit Slices(Display& d) : display(d) {}
    void pump(int64_t timeout_us, TypeAhead& keys) override {
      if (timeout_us > 0) display.sleep(static_cast<int>((timeout_us + 999) / 1000), keys);
      display.poll(keys, false);
    }
    Display& display;
  } slices(*this);
  wait_on(slices, keys, deadline_us, true, 20000);
}

std::vector<DisplayEntry>& display_table() {
  // In order of preference for `auto`; headless is only ever chosen by name.
  static std::vector<DisplayEntry> table = {
#ifdef __EMSCRIPTEN__
      // The web build has the page's canvas in place of the window and the terminal.
      {"web", make_web_display, web_display_available},
#else
      {"window", make_window_display, window_display_answers},
      {"terminal", make_terminal_display, terminal_display_available},
#endif
      {"headless", make_headless_display, nullptr},
  };
  return table;
}

bool known_display(const std::string& name) {
  if (name == "auto") return true;
  for (const DisplayEntry& e : display_table())
    if (e.name == name) return true;
  return false;
}

std::string display_names() {
  std::string names = "auto";
  for (const DisplayEntry& e : display_table()) names += ", " + e.name;
  return names;
}

std::unique_ptr<Display> create_display(const std::string& name, const DisplayOptions& options) {
  for (const DisplayEntry& e : display_table()) {
    if (name == "auto") {
      if (e.available && e.available()) return e.create(options);
    } else if (name == e.name) {
      return e.create(options);
    }
  }
  return nullptr;
}

void deliver_key(const KeyEvent& event, TypeAhead& keys) {
  if (event.kind == KeyEvent::Kind::interrupt) request_exit(128 + SIGINT);
  if (event.kind == KeyEvent::Kind::key) keys.push(event.key);
}

}  // namespace platform
