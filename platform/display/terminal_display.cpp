// The terminal display: shows the picture as character cells through chafa
// and reads the keyboard through libtermkey, for machines that a display
// server cannot be reached from but where the program runs in a terminal.
#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/terminal_keys.h"
#include "platform/display/terminal_renderer.h"
#include "platform/exits.h"

extern char** environ;

namespace platform {

namespace {

// Start statuses, reported by the kernel as "Graphics error (N)".
constexpr int kNotATerminal = 20;
constexpr int kSizeUnknown = 21;
constexpr int kTooSmall = 22;
constexpr int kNoRawMode = 23;
constexpr int kNoResources = 24;

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;

// At most this many pictures a second reach the terminal.
constexpr int64_t kFrameIntervalUs = 1000000 / 30;
// Rendering may take at most a quarter of the time between pictures.
constexpr int64_t kRenderShareInverse = 4;
// Longest single wait, so that a signal that slipped in between the check
// of exit_pending() and the wait is noticed soon.
constexpr int64_t kLongestWaitUs = 100000;

constexpr char kEnterSequence[] =
    "\033[?1049h"  // alternate screen
    "\033[?25l"    // hide the cursor
    "\033[?7l"     // no wrap, so the last cell never scrolls the screen
    "\033[0m\033[2J";
constexpr char kLeaveSequence[] =
    "\033[0m"       // default attributes
    "\033[?7h"      // wrap again
    "\033[?25h"     // show the cursor
    "\033[?1049l";  // the screen as it was

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

bool read_size(TerminalSize* size) {
  winsize ws{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &ws) != 0 && ioctl(kInputFd, TIOCGWINSZ, &ws) != 0) {
    return false;
  }
  if (ws.ws_col == 0 || ws.ws_row == 0) return false;
  size->cols = ws.ws_col;
  size->rows = ws.ws_row;
  size->px_width = ws.ws_xpixel;
  size->px_height = ws.ws_ypixel;
  return true;
}

// State that the signal handlers reach; plain data only.
struct SignalState {
  volatile sig_atomic_t armed = 0;
  termios saved{};
  int wake_write_fd = -1;
};
SignalState g_signals;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTRAP, SIGSYS};

// Gives the terminal back before a crash ends the process, then lets the
// crash take its default course (core dump included).
void on_crash(int sig) {
  if (g_signals.armed) {
    g_signals.armed = 0;
    [[maybe_unused]] ssize_t n = ::write(kOutputFd, kLeaveSequence, sizeof kLeaveSequence - 1);
    tcsetattr(kInputFd, TCSANOW, &g_signals.saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Wakes the wait loop on a resize or a return from a stop.
void on_wake_signal(int sig) {
  const int saved_errno = errno;
  if (g_signals.wake_write_fd >= 0) {
    const char tag = sig == SIGCONT ? 'c' : 'w';
    [[maybe_unused]] ssize_t n = ::write(g_signals.wake_write_fd, &tag, 1);
  }
  errno = saved_errno;
}

class TerminalDisplay final : public Display {
 public:
  ~TerminalDisplay() override { close(); }

  int open(const ModeInfo& mode) override;
  void present(const Frame& frame) override;
  void poll(TypeAhead& keys, bool block) override;
  void poll_until(TypeAhead& keys, int64_t deadline_us) override;
  void sleep(int ms, TypeAhead& keys) override;
  void close() override;
  bool real_time() const override { return true; }
  std::string open_error() const override { return error_; }

 private:
  // Fails open() with `status`, keeping why for open_error().
  int fail(int status, const std::string& why);
  bool enter_raw_mode();
  void install_handlers();
  void remove_handlers();
  // Waits up to `timeout_us` for input or a wake-up and handles what came.
  void pump(int64_t timeout_us, TypeAhead& keys);
  void read_input(TypeAhead& keys);
  void handle_wake();
  void deliver(TypeAhead& keys);
  // Shows the latest picture when one is waiting and the rate allows it.
  void flush_if_due();
  // Microseconds until the next moment that needs attention (a picture due,
  // a lone ESC to resolve), capped at `cap`.
  int64_t next_deadline(int64_t now, int64_t cap) const;
  void send(const std::string& bytes);

  bool open_ = false;
  std::string error_;
  bool output_broken_ = false;
  bool input_closed_ = false;
  termios saved_{};
  termios raw_{};
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  struct sigaction old_winch_ {};
  struct sigaction old_cont_ {};
  std::array<struct sigaction, std::size(kCrashSignals)> old_crash_{};
  TerminalSize size_;
  std::unique_ptr<TerminalRenderer> renderer_;
  std::unique_ptr<TerminalKeyDecoder> decoder_;
  std::vector<KeyEvent> events_;
  // The picture most recently presented, kept so that it can be shown once
  // the rate allows, and redrawn after a resize.
  std::vector<uint8_t> pixels_;
  std::array<Rgb, kPaletteEntries> palette_{};
  Frame frame_;
  bool have_frame_ = false;
  bool dirty_ = false;
  int64_t last_output_us_ = 0;
  // The time to wait between pictures: a thirtieth of a second, or longer
  // when turning a picture into cells takes long, so that drawing keeps
  // most of the processor (see flush_if_due).
  int64_t interval_us_ = kFrameIntervalUs;
  int64_t escape_deadline_us_ = -1;
  std::string out_;
};

int TerminalDisplay::fail(int status, const std::string& why) {
  error_ = "terminal display: " + why;
  return status;
}

int TerminalDisplay::open(const ModeInfo&) {
  if (open_) return 0;
  error_.clear();
  if (!isatty(kInputFd) || !isatty(kOutputFd))
    return fail(kNotATerminal, "standard input and output are not both terminals");
  if (!read_size(&size_)) return fail(kSizeUnknown, "the terminal does not tell its size");
  if (!terminal_big_enough(size_))
    return fail(kTooSmall, "the terminal has " + std::to_string(size_.cols) + " x " +
                               std::to_string(size_.rows) + " cells, fewer than " +
                               std::to_string(kMinTerminalCols) + " x " +
                               std::to_string(kMinTerminalRows));
  if (tcgetattr(kInputFd, &saved_) != 0)
    return fail(kNoRawMode, std::string("cannot read the terminal's mode: ") + strerror(errno));

  const bool utf8 = locale_is_utf8(environ);
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environ);
  if (info == nullptr) return fail(kNoResources, "chafa knows no terminal of this kind");
  renderer_ = std::make_unique<TerminalRenderer>(info, terminal_caps(info, utf8));
  chafa_term_info_unref(info);
  decoder_ = std::make_unique<TerminalKeyDecoder>(std::getenv("TERM"), utf8);
  int fds[2];
  if (!decoder_->ok() || pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    const std::string why = !decoder_->ok()
                                ? "libtermkey cannot read keys from this terminal"
                                : std::string("no pipe for signals: ") + strerror(errno);
    renderer_.reset();
    decoder_.reset();
    return fail(kNoResources, why);
  }
  wake_read_fd_ = fds[0];
  wake_write_fd_ = fds[1];

  if (!enter_raw_mode()) {
    ::close(wake_read_fd_);
    ::close(wake_write_fd_);
    wake_read_fd_ = wake_write_fd_ = -1;
    renderer_.reset();
    decoder_.reset();
    return fail(kNoRawMode, "the terminal cannot be put in raw mode");
  }
  open_ = true;
  output_broken_ = false;
  input_closed_ = false;
  install_handlers();
  send(kEnterSequence);
  renderer_->invalidate();
  have_frame_ = dirty_ = false;
  last_output_us_ = monotonic_us() - kFrameIntervalUs;
  escape_deadline_us_ = -1;
  return 0;
}

bool TerminalDisplay::enter_raw_mode() {
  raw_ = saved_;
  // Ctrl+C and Ctrl+Z arrive as bytes; Ctrl+C is turned into the
  // interrupt here, so that it is handled like every other way out.
  raw_.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw_.c_cflag |= CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  if (tcsetattr(kInputFd, TCSANOW, &raw_) != 0) return false;
  // tcsetattr succeeds when any one change took; check the ones we need.
  termios now{};
  if (tcgetattr(kInputFd, &now) != 0 || (now.c_lflag & (ICANON | ECHO | ISIG)) != 0) {
    tcsetattr(kInputFd, TCSANOW, &saved_);
    return false;
  }
  return true;
}

void TerminalDisplay::install_handlers() {
  g_signals.saved = saved_;
  g_signals.wake_write_fd = wake_write_fd_;
  g_signals.armed = 1;

  struct sigaction wake {};
  wake.sa_handler = on_wake_signal;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &wake, &old_winch_);
  sigaction(SIGCONT, &wake, &old_cont_);

  struct sigaction crash {};
  crash.sa_handler = on_crash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    sigaction(kCrashSignals[i], &crash, &old_crash_[i]);
  }
}

void TerminalDisplay::remove_handlers() {
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    sigaction(kCrashSignals[i], &old_crash_[i], nullptr);
  }
  sigaction(SIGWINCH, &old_winch_, nullptr);
  sigaction(SIGCONT, &old_cont_, nullptr);
  g_signals.armed = 0;
  g_signals.wake_write_fd = -1;
}

void TerminalDisplay::close() {
  if (!open_) return;
  open_ = false;
  remove_handlers();
  if (!output_broken_) write_all(kOutputFd, kLeaveSequence, sizeof kLeaveSequence - 1);
  // Keys typed but not read stay for the shell, as they would on the PC.
  tcsetattr(kInputFd, TCSADRAIN, &saved_);
  ::close(wake_read_fd_);
  ::close(wake_write_fd_);
  wake_read_fd_ = wake_write_fd_ = -1;
  renderer_.reset();
  decoder_.reset();
  events_.clear();
  have_frame_ = dirty_ = false;
}

void TerminalDisplay::send(const std::string& bytes) {
  if (output_broken_ || bytes.empty()) return;
  if (!write_all(kOutputFd, bytes.data(), bytes.size())) output_broken_ = true;
}

void TerminalDisplay::present(const Frame& frame) {
  if (!open_ || frame.pixels == nullptr || frame.palette == nullptr) return;
  if (!have_frame_ || frame.serial != frame_.serial || frame.width != frame_.width ||
      frame.height != frame_.height) {
    const size_t count = static_cast<size_t>(frame.width) * frame.height;
    pixels_.assign(frame.pixels, frame.pixels + count);
    std::copy(frame.palette, frame.palette + kPaletteEntries, palette_.begin());
    frame_ = frame;
    frame_.pixels = pixels_.data();
    frame_.palette = palette_.data();
    have_frame_ = true;
    dirty_ = true;
  }
  flush_if_due();
}

void TerminalDisplay::flush_if_due() {
  if (!dirty_ || !have_frame_) return;
  const int64_t now = monotonic_us();
  if (now - last_output_us_ < interval_us_) return;
  out_.clear();
  renderer_->render(frame_, size_, out_);
  send(out_);
  dirty_ = false;
  const int64_t done = monotonic_us();
  interval_us_ = std::max(kFrameIntervalUs, kRenderShareInverse * (done - now));
  last_output_us_ = done;
}

int64_t TerminalDisplay::next_deadline(int64_t now, int64_t cap) const {
  int64_t wait = cap;
  if (dirty_) wait = std::min(wait, last_output_us_ + interval_us_ - now);
  if (escape_deadline_us_ >= 0) wait = std::min(wait, escape_deadline_us_ - now);
  return std::max<int64_t>(wait, 0);
}

void TerminalDisplay::deliver(TypeAhead& keys) {
  for (const KeyEvent& event : events_) deliver_key(event, keys);
  events_.clear();
}

void TerminalDisplay::read_input(TypeAhead& keys) {
  char buf[512];
  const ssize_t n = ::read(kInputFd, buf, sizeof buf);
  if (n > 0) {
    decoder_->feed(buf, static_cast<size_t>(n));
    const bool partial = decoder_->take(events_);
    escape_deadline_us_ = partial ? monotonic_us() + decoder_->wait_ms() * int64_t{1000} : -1;
    deliver(keys);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // The terminal went away: nobody is left to press a key.
    input_closed_ = true;
    request_exit(128 + SIGHUP);
  }
}

void TerminalDisplay::handle_wake() {
  char tags[64];
  bool resized = false;
  bool continued = false;
  ssize_t n;
  while ((n = ::read(wake_read_fd_, tags, sizeof tags)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (tags[i] == 'c') continued = true;
      resized = true;
    }
  }
  if (continued) {
    // Back from a stop: the shell may have reset the terminal meanwhile.
    tcsetattr(kInputFd, TCSANOW, &raw_);
    send(kEnterSequence);
  }
  if (resized) {
    read_size(&size_);
    renderer_->invalidate();
    if (have_frame_) dirty_ = true;
  }
}

void TerminalDisplay::pump(int64_t timeout_us, TypeAhead& keys) {
  pollfd fds[2] = {{wake_read_fd_, POLLIN, 0}, {input_closed_ ? -1 : kInputFd, POLLIN, 0}};
  timespec ts{static_cast<time_t>(timeout_us / 1000000),
              static_cast<long>((timeout_us % 1000000) * 1000)};
  const int ready = ppoll(fds, 2, &ts, nullptr);
  if (ready > 0) {
    if ((fds[0].revents & POLLIN) != 0) handle_wake();
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_input(keys);
  }
  if (escape_deadline_us_ >= 0 && monotonic_us() >= escape_deadline_us_) {
    escape_deadline_us_ = -1;
    decoder_->flush(events_);
    deliver(keys);
  }
}

void TerminalDisplay::poll(TypeAhead& keys, bool block) {
  if (!open_) return;
  pump(0, keys);
  flush_if_due();
  while (block && !keys.has_code() && exit_pending() == 0) {
    pump(next_deadline(monotonic_us(), kLongestWaitUs), keys);
    flush_if_due();
  }
}

void TerminalDisplay::poll_until(TypeAhead& keys, int64_t deadline_us) {
  if (!open_) return;
  pump(0, keys);
  flush_if_due();
  while (!keys.has_code() && exit_pending() == 0) {
    const int64_t now = monotonic_us();
    if (now >= deadline_us) return;
    pump(next_deadline(now, std::min(deadline_us - now, kLongestWaitUs)), keys);
    flush_if_due();
  }
}

void TerminalDisplay::sleep(int ms, TypeAhead& keys) {
  if (!open_) return;
  const int64_t end = monotonic_us() + int64_t{ms} * 1000;
  for (;;) {
    flush_if_due();
    if (exit_pending() != 0) return;
    const int64_t now = monotonic_us();
    if (now >= end) break;
    pump(next_deadline(now, std::min(end - now, kLongestWaitUs)), keys);
  }
}

}  // namespace

bool terminal_display_available() { return isatty(kInputFd) && isatty(kOutputFd); }

std::unique_ptr<Display> make_terminal_display(const DisplayOptions&) {
  return std::make_unique<TerminalDisplay>();
}

}  // namespace platform
