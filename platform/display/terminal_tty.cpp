#include "platform/display/terminal_tty.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/exits.h"

namespace platform {

const char kCancelSequence[] = "\030\033\\";

namespace {

// State that the signal handlers reach; plain data only.
struct SignalState {
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t stop = 0;
  volatile sig_atomic_t midway = 0;
  // SIGCONTs received, which tell that a stop was carried out.
  volatile sig_atomic_t continues = 0;
  termios saved{};
  int wake_write_fd = -1;
  int out_fd = -1;
  // Standard output's flags before O_NONBLOCK was set on it, or -1.
  int out_flags = -1;
  char leave[64] = {};
  size_t leave_size = 0;
};
SignalState g_signals;

// The monotonic clock in microseconds; async-signal-safe.
int64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// Writes `bytes` to the non-blocking `fd`, waiting for the terminal until
// `deadline_us` at the latest. Async-signal-safe.
bool write_bounded(int fd, const char* bytes, size_t size, int64_t deadline_us) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int64_t left = deadline_us - now_us();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>((left + 999) / 1000, 100)));
  }
  return true;
}

// Sets the terminal's modes now, even from a background process group (a
// shell that took the terminal back first), where SIGTTOU would stop the
// process instead. Async-signal-safe.
void set_modes(const termios& modes) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetattr(TerminalTty::kInputFd, TCSANOW, &modes);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Gives the terminal back from a signal handler: as far as it takes the
// bytes within the restore's wait, and its modes in any case.
void give_back_from_handler() {
  const int saved_errno = errno;
  const int64_t deadline = now_us() + TerminalTty::kRestoreWaitUs;
  if (g_signals.out_fd >= 0) {
    if (g_signals.midway)
      write_bounded(g_signals.out_fd, kCancelSequence, sizeof kCancelSequence - 1, deadline);
    write_bounded(g_signals.out_fd, g_signals.leave, g_signals.leave_size, deadline);
  }
  set_modes(g_signals.saved);
  if (g_signals.out_flags >= 0) fcntl(TerminalTty::kOutputFd, F_SETFL, g_signals.out_flags);
  errno = saved_errno;
}

// For a signal that ends the process while an exit is already under way.
void give_back_once() {
  if (g_signals.armed) {
    g_signals.armed = 0;
    give_back_from_handler();
  }
}

// Gives the terminal back before a crash ends the process, then lets the
// crash take its default course (core dump included).
void on_crash(int sig) {
  give_back_once();
  signal(sig, SIG_DFL);
  raise(sig);
}

void wake(char tag) {
  if (g_signals.wake_write_fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(g_signals.wake_write_fd, &tag, 1);
  }
}

// Wakes the wait loop on a resize or a return from a stop. A SIGCONT also
// undoes a stop asked for before it and not yet carried out, as it would
// have undone the stop itself: the program is not stopped again once it
// has been continued.
void on_wake_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGCONT) {
    g_signals.stop = 0;
    g_signals.continues = g_signals.continues + 1;
  }
  wake(sig == SIGCONT ? 'c' : 'w');
  errno = saved_errno;
}

// The stop itself waits for the display, which gives the terminal back
// between two pictures rather than in the middle of one.
void on_stop_signal(int) {
  const int saved_errno = errno;
  g_signals.stop = 1;
  wake('z');
  errno = saved_errno;
}

}  // namespace

bool TerminalTty::open_output() {
  // A description of the terminal of our own, so that not blocking on it
  // changes nothing for the shell, which shares standard output's.
  const char* name = ttyname(kOutputFd);
  if (name != nullptr) {
    out_fd_ = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (out_fd_ >= 0 && isatty(out_fd_)) {
      own_out_fd_ = true;
      return true;
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  // Standard output itself, its flags restored on every way out.
  saved_out_flags_ = fcntl(kOutputFd, F_GETFL);
  if (saved_out_flags_ < 0 || fcntl(kOutputFd, F_SETFL, saved_out_flags_ | O_NONBLOCK) != 0) {
    saved_out_flags_ = -1;
    out_fd_ = -1;
    return false;
  }
  out_fd_ = kOutputFd;
  own_out_fd_ = false;
  return true;
}

ssize_t TerminalTty::write_some(const char* data, size_t size) {
  if (out_fd_ < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(out_fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
  }
  return static_cast<ssize_t>(done);
}

bool TerminalTty::write_until(const char* data, size_t size, int64_t deadline_us) {
  return out_fd_ >= 0 && write_bounded(out_fd_, data, size, deadline_us);
}

bool TerminalTty::console_has_half_blocks() {
  std::vector<unipair> pairs(1024);
  for (int tries = 0; tries < 3; ++tries) {
    unimapdesc map{static_cast<unsigned short>(pairs.size()), pairs.data()};
    if (ioctl(kOutputFd, GIO_UNIMAP, &map) == 0) {
      bool upper = false, lower = false;
      for (size_t i = 0; i < map.entry_ct && i < pairs.size(); ++i) {
        upper = upper || pairs[i].unicode == 0x2580;
        lower = lower || pairs[i].unicode == 0x2584;
      }
      return upper && lower;
    }
    // Too small a table: the count says how large the font's is.
    if (errno != ENOMEM || map.entry_ct <= pairs.size()) return false;
    pairs.resize(map.entry_ct);
  }
  return false;
}

void TerminalTty::set_midway(bool midway) { g_signals.midway = midway ? 1 : 0; }

bool TerminalTty::enter_raw() {
  if (raw_) return true;
  if (tcgetattr(kInputFd, &saved_) != 0) return false;
  raw_modes_ = saved_;
  // Ctrl+C and Ctrl+Z arrive as bytes and are handled like every other
  // way out: signals from the terminal would reach the shell that started
  // the program as well.
  raw_modes_.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw_modes_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_modes_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_modes_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw_modes_.c_cflag |= CS8;
  raw_modes_.c_cc[VMIN] = 1;
  raw_modes_.c_cc[VTIME] = 0;
  if (!apply_raw()) {
    tcsetattr(kInputFd, TCSANOW, &saved_);
    return false;
  }
  raw_ = true;
  return true;
}

bool TerminalTty::apply_raw() const {
  if (tcsetattr(kInputFd, TCSANOW, &raw_modes_) != 0) return false;
  // tcsetattr succeeds when any one change took; check the ones we need.
  termios now{};
  return tcgetattr(kInputFd, &now) == 0 && (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

bool TerminalTty::start(const std::string& leave) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  if (!open_output()) {
    const int saved_errno = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = saved_errno;
    return false;
  }
  wake_read_fd_ = fds[0];
  wake_write_fd_ = fds[1];
  leave_ = leave;
  g_signals.saved = saved_;
  g_signals.wake_write_fd = wake_write_fd_;
  g_signals.out_fd = out_fd_;
  g_signals.out_flags = saved_out_flags_;
  g_signals.leave_size = std::min(leave.size(), sizeof g_signals.leave);
  std::memcpy(g_signals.leave, leave.data(), g_signals.leave_size);
  g_signals.stop = 0;
  key_stop_ = false;
  g_signals.midway = 0;
  g_signals.armed = 1;
  set_signal_restore(give_back_once);

  struct sigaction wake_action {};
  wake_action.sa_handler = on_wake_signal;
  sigemptyset(&wake_action.sa_mask);
  wake_action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &wake_action, &old_winch_);
  sigaction(SIGCONT, &wake_action, &old_cont_);

  struct sigaction stop_action {};
  stop_action.sa_handler = on_stop_signal;
  sigemptyset(&stop_action.sa_mask);
  stop_action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &stop_action, &old_tstp_);

  struct sigaction crash {};
  crash.sa_handler = on_crash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < old_crash_.size(); ++i) {
    sigaction(kCrashSignals[i], &crash, &old_crash_[i]);
  }
  active_ = true;
  return true;
}

void TerminalTty::close() {
  if (active_) {
    active_ = false;
    set_signal_restore(nullptr);
    for (size_t i = 0; i < old_crash_.size(); ++i) {
      sigaction(kCrashSignals[i], &old_crash_[i], nullptr);
    }
    sigaction(SIGWINCH, &old_winch_, nullptr);
    sigaction(SIGCONT, &old_cont_, nullptr);
    sigaction(SIGTSTP, &old_tstp_, nullptr);
    g_signals.armed = 0;
    g_signals.stop = 0;
    key_stop_ = false;
    g_signals.midway = 0;
    g_signals.wake_write_fd = -1;
    g_signals.out_fd = -1;
    g_signals.out_flags = -1;
    ::close(wake_read_fd_);
    ::close(wake_write_fd_);
    wake_read_fd_ = wake_write_fd_ = -1;
  }
  if (raw_) {
    raw_ = false;
    // At once: waiting for the output to drain would wait for ever on a
    // terminal that has stopped reading. The keys typed but not read stay
    // for the shell.
    set_modes(saved_);
  }
  if (out_fd_ >= 0) {
    if (own_out_fd_) ::close(out_fd_);
    if (saved_out_flags_ >= 0) fcntl(kOutputFd, F_SETFL, saved_out_flags_);
    out_fd_ = -1;
    own_out_fd_ = false;
    saved_out_flags_ = -1;
  }
}

void TerminalTty::give_back_input(const std::string& bytes) {
  if (bytes.empty()) return;
  // A byte can only be added behind those waiting: try one, and when the
  // system allows it, take the waiting keys out and put everything back in
  // order. When it does not, the waiting keys are untouched.
  if (ioctl(kInputFd, TIOCSTI, &bytes[0]) != 0) return;
  std::string waiting;
  char buf[256];
  for (;;) {
    int count = 0;
    if (ioctl(kInputFd, FIONREAD, &count) != 0 || count <= 0) break;
    const ssize_t n = ::read(kInputFd, buf, std::min<size_t>(sizeof buf, count));
    if (n <= 0) break;
    waiting.append(buf, static_cast<size_t>(n));
  }
  // The probe byte came back last.
  if (!waiting.empty()) waiting.pop_back();
  const std::string all = bytes + waiting;
  for (char c : all) {
    if (ioctl(kInputFd, TIOCSTI, &c) != 0) break;
  }
}

TtyWake TerminalTty::take_wake() {
  TtyWake w;
  char tags[64];
  ssize_t n;
  while (wake_read_fd_ >= 0 && (n = ::read(wake_read_fd_, tags, sizeof tags)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (tags[i] == 'c') w.continued = true;
      if (tags[i] != 'z') w.resized = true;
    }
  }
  if (w.continued) {
    // Back from a stop that was not ours: the shell may have reset the
    // terminal meanwhile. Continued in the background, this stops the
    // program again (SIGTTOU) until the shell gives it the terminal.
    apply_raw();
  }
  return w;
}

bool TerminalTty::stop_requested() const { return active_ && (key_stop_ || g_signals.stop != 0); }

void TerminalTty::request_stop() {
  if (active_) key_stop_ = true;
}

bool TerminalTty::stoppable() const {
  // The leader of a session is never stopped by its terminal's job
  // control: no shell waits on its group.
  return !orphaned_ && getpgrp() != getsid(0);
}

void TerminalTty::drop_stop() {
  g_signals.stop = 0;
  key_stop_ = false;
}

void TerminalTty::suspend(const std::string& cancel, const std::string& enter) {
  g_signals.stop = 0;
  key_stop_ = false;
  if (!active_) return;
  const int64_t deadline = now_us() + kRestoreWaitUs;
  if (!cancel.empty()) write_until(cancel.data(), cancel.size(), deadline);
  g_signals.midway = 0;
  write_until(leave_.data(), leave_.size(), deadline);
  set_modes(saved_);
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop_default, &ours);
  // The whole foreground process group stops, as at the terminal's own
  // Ctrl+Z: a wrapper (`sh -c`, `timeout`) stops with the program, and the
  // shell sees its job stopped. Stops here until `fg` (or continues at once
  // in a process group that no shell controls, where a stop is not allowed).
  const sig_atomic_t continues = g_signals.continues;
  kill(0, SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  if (g_signals.continues == continues) orphaned_ = true;
  apply_raw();
  write_until(enter.data(), enter.size(), now_us() + kRestoreWaitUs);
}

}  // namespace platform
