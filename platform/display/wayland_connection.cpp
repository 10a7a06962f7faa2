/*
 * Finds the compositor's Unix socket, connects to it, and runs the connection's event loop one
 * bounded step at a time. A connection is opened first; each dispatch then flushes requests,
 * polls, reads and runs the listeners, and a roundtrip repeats such steps until a sync callback
 * has fired. The display pointer is the state they share, null while closed. Failures come back as
 * false or an empty path, with a message where the caller passed a string for it.
 */
#include "platform/display/wayland_connection.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/exits.h"
#include "platform/quote.h"

namespace platform {
namespace {

bool exit_asked() { return exit_pending() != 0; }

void on_done(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kDoneListener = {on_done};

}  // namespace

std::string wayland_socket_path(const DisplayServers& servers, std::string* why) {
  std::string path = !servers.wayland.empty() ? servers.wayland : "wayland-0";
  if (path[0] != '/') {
    if (servers.runtime_dir.empty()) {
      *why = "no Wayland compositor: XDG_RUNTIME_DIR is not set";
      return {};
    }
    path = servers.runtime_dir + "/" + path;
  }
  // The path must leave room for its NUL: with Linux's 108-byte sun_path, 107 characters fit and
  // 108 are refused.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    *why = "no Wayland compositor: the socket's path " + quoted(path) + " is too long";
    return {};
  }
  return path;
}

bool WaylandConnection::connect(const DisplayServers& servers, std::string* why) {
  close();
  if (!servers.wayland_socket.empty()) {
    // A connection handed over by the compositor that started the program.
    char* end = nullptr;
    const long fd = std::strtol(servers.wayland_socket.c_str(), &end, 10);
    // Trailing characters such as in "5x" leave `end` short of the NUL; the range check keeps the
    // cast to int below from changing the number.
    if (*end != '\0' || fd < 0 || fd > INT32_MAX) {
      *why = "WAYLAND_SOCKET is no descriptor: " + quoted(servers.wayland_socket);
      return false;
    }
    display_ = wl_display_connect_to_fd(static_cast<int>(fd));
    if (display_ == nullptr)
      *why =
          std::string("the connection in WAYLAND_SOCKET cannot be used: ") + std::strerror(errno);
    return display_ != nullptr;
  }
  const std::string path = wayland_socket_path(servers, why);
  if (path.empty()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because closing the descriptor may overwrite errno.
    const int error = errno;
    ::close(fd);
    *why = "no Wayland compositor answers at " + quoted(path) + ": " + std::strerror(error);
    return false;
  }
  // libwayland closes `fd` itself when it cannot make the connection.
  display_ = wl_display_connect_to_fd(fd);
  if (display_ == nullptr) {
    *why = "the Wayland compositor at " + quoted(path) +
           " cannot be spoken to: " + std::strerror(errno);
    return false;
  }
  return true;
}

void WaylandConnection::close() {
  if (display_ != nullptr) wl_display_disconnect(display_);
  display_ = nullptr;
}

bool WaylandConnection::dispatch(int64_t timeout_us, int wake_fd, bool* woken) {
  if (display_ == nullptr) return false;
  wl_display* d = display_;
  // Preparing to read fails while events are still queued, so those are dispatched first. Once it
  // succeeds, each way out must either read or cancel.
  while (wl_display_prepare_read(d) != 0)
    if (wl_display_dispatch_pending(d) < 0) return false;
  // A full socket is waited on too, until it takes what is queued.
  const int flushed = wl_display_flush(d);
  if (flushed < 0 && errno != EAGAIN) {
    wl_display_cancel_read(d);
    return false;
  }
  pollfd fds[2] = {
      {wl_display_get_fd(d), static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0)), 0},
      {wake_fd, POLLIN, 0}};
  const nfds_t n = wake_fd >= 0 ? 2 : 1;
  pollfd& p = fds[0];
  int ready = 0;
  if (timeout_us <= 0) {
    ready = ::poll(fds, n, 0);
  } else {
    // The stop is asked with every signal blocked and the signals let in
    // only inside ppoll: one that comes between the two still ends the wait.
    sigset_t all, old;
    // The signals in kCrashSignals stay unblocked, so a crash in the stop check is still
    // delivered.
    sigfillset(&all);
    for (int sig : kCrashSignals) sigdelset(&all, sig);
    sigprocmask(SIG_BLOCK, &all, &old);
    if (!(stop_ != nullptr ? stop_() : exit_asked())) {
      // The cap, about 12.7 days, keeps huge timeouts within range. 1500000 us becomes 1 s and
      // 500000000 ns.
      const int64_t us = std::min<int64_t>(timeout_us, int64_t{1} << 40);
      timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
      ready = ::ppoll(fds, n, &ts, &old);
    }
    // When a stop skipped the wait, `ready` is still 0, so the prepared read is cancelled below.
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  if (ready > 0 && n == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
      woken != nullptr)
    *woken = true;
  // Errors and hang-ups are read too, so that a lost connection comes out as a failed read.
  if (ready > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (wl_display_read_events(d) < 0) return false;
  } else {
    wl_display_cancel_read(d);
  }
  return wl_display_dispatch_pending(d) >= 0;
}

bool WaylandConnection::roundtrip(int64_t deadline_us, std::string* why) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  if (callback == nullptr) {
    *why = "out of memory";
    return false;
  }
  wl_callback_add_listener(callback, &kDoneListener, &done);
  bool ok = true;
  // One dispatch may end on a signal or on unrelated events, so the stop and the time left are
  // checked anew each round.
  while (!done) {
    const int64_t left = deadline_us - monotonic_us();
    if (stop_ != nullptr ? stop_() : exit_asked()) {
      why->clear();  // stopped: the caller knows why
      ok = false;
      break;
    }
    if (left <= 0) {
      *why = "does not answer in time";
      ok = false;
      break;
    }
    if (!dispatch(left)) {
      *why = lost_reason();
      ok = false;
      break;
    }
  }
  // Destroyed on timeout and stop as well: a late answer would otherwise write to `done` after
  // this function returned.
  wl_callback_destroy(callback);
  return ok;
}

std::string WaylandConnection::lost_reason() const {
  // The error is kept in the display, so this must be asked before close().
  const int error = display_ != nullptr ? wl_display_get_error(display_) : 0;
  if (error == EPROTO) return "found a fault in what the program sent it";
  return std::string("closed the connection") +
         (error != 0 ? ": " + std::string(std::strerror(error)) : "");
}

}  // namespace platform
