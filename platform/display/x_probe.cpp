/*
 * Connects to the display's socket, sends a minimal X11 greeting and waits for the first sign of a
 * reply, whose bytes are never read. One deadline, set on entry, is handed down to the connect
 * step and to the wait for the answer, so time spent connecting shortens the time left to answer.
 * The descriptor lives only within one probe.
 */
#include "platform/display/x_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/quote.h"

namespace platform {

namespace {

// Waits for `fd` to be ready for `events` until `deadline_us`.
bool ready_by(int fd, short events, int64_t deadline_us) {
  for (;;) {
    const int64_t left = deadline_us - monotonic_us();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // Rounded up to whole milliseconds: 400 us left gives 1, where rounding down would give 0 and
    // spin until the deadline.
    const int n = ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
    // An error or hang-up also counts as ready, so a server that closes the connection has
    // answered.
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
  // atoi stops at the first character that is no digit, so ":1.0" gives display 1 without its
  // screen.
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
      // The exact length, without a closing zero: in an abstract name every counted byte is part
      // of the name, after the leading zero that `addr{}` left in place.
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
    // A connection that failed also turns writable, so only SO_ERROR tells whether it was made.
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

}  // namespace

bool x_server_silent(const std::string& display, int64_t wait_us) {
  const int64_t deadline = monotonic_us() + wait_us;
  const int fd = connect_x_server(display, deadline);
  if (fd < 0) return false;
  // The connection's opening request, little-endian, protocol 11.0, no
  // authorization.
  static constexpr unsigned char kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Stays true when the greeting cannot be sent whole: only a wait that ends without a reply
  // counts as silence.
  bool answered = true;
  if (::send(fd, kSetup, sizeof kSetup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kSetup))
    answered = ready_by(fd, POLLIN, deadline);
  ::close(fd);
  return !answered;
}

std::string x_server_silent_reason(const std::string& display) {
  // Whole seconds of the constant, not of the wait a caller passed: 2000000 / 1000000 reads "2 s".
  return "the display server that DISPLAY names (" + quoted(display) +
         ") takes the connection but does not answer within " +
         std::to_string(kXAnswerWaitUs / 1000000) + " s";
}

}  // namespace platform
