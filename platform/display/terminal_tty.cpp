#include "platform/display/terminal_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

// State that the signal handlers reach; plain data only.
struct SignalState {
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t stop = 0;
  termios saved{};
  int wake_write_fd = -1;
  char leave[64] = {};
  size_t leave_size = 0;
};
SignalState g_signals;

void give_back_from_handler() {
  [[maybe_unused]] ssize_t n =
      ::write(TerminalTty::kOutputFd, g_signals.leave, g_signals.leave_size);
  tcsetattr(TerminalTty::kInputFd, TCSANOW, &g_signals.saved);
}

// Gives the terminal back before a crash ends the process, then lets the
// crash take its default course (core dump included).
void on_crash(int sig) {
  if (g_signals.armed) {
    g_signals.armed = 0;
    give_back_from_handler();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void wake(char tag) {
  if (g_signals.wake_write_fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(g_signals.wake_write_fd, &tag, 1);
  }
}

// Wakes the wait loop on a resize or a return from a stop.
void on_wake_signal(int sig) {
  const int saved_errno = errno;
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

bool TerminalTty::write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(kOutputFd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{kOutputFd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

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
  wake_read_fd_ = fds[0];
  wake_write_fd_ = fds[1];
  leave_ = leave;
  g_signals.saved = saved_;
  g_signals.wake_write_fd = wake_write_fd_;
  g_signals.leave_size = std::min(leave.size(), sizeof g_signals.leave);
  std::memcpy(g_signals.leave, leave.data(), g_signals.leave_size);
  g_signals.stop = 0;
  g_signals.armed = 1;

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
    for (size_t i = 0; i < old_crash_.size(); ++i) {
      sigaction(kCrashSignals[i], &old_crash_[i], nullptr);
    }
    sigaction(SIGWINCH, &old_winch_, nullptr);
    sigaction(SIGCONT, &old_cont_, nullptr);
    sigaction(SIGTSTP, &old_tstp_, nullptr);
    g_signals.armed = 0;
    g_signals.stop = 0;
    g_signals.wake_write_fd = -1;
    ::close(wake_read_fd_);
    ::close(wake_write_fd_);
    wake_read_fd_ = wake_write_fd_ = -1;
  }
  if (raw_) {
    raw_ = false;
    // TCSADRAIN lets the last picture out and, unlike TCSAFLUSH, keeps the
    // keys typed but not read for the shell.
    tcsetattr(kInputFd, TCSADRAIN, &saved_);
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
    // terminal meanwhile.
    apply_raw();
  }
  return w;
}

bool TerminalTty::stop_requested() const { return active_ && g_signals.stop != 0; }

void TerminalTty::request_stop() {
  if (active_) g_signals.stop = 1;
}

void TerminalTty::suspend(const std::string& enter) {
  g_signals.stop = 0;
  if (!active_) return;
  write_all(leave_.data(), leave_.size());
  tcsetattr(kInputFd, TCSADRAIN, &saved_);
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop_default, &ours);
  // Stops here until `fg` (or continues at once in a process group that no
  // shell controls, where a stop is not allowed).
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  apply_raw();
  write_all(enter.data(), enter.size());
}

}  // namespace platform
