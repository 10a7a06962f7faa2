// The terminal display: shows the picture as character cells or images and
// reads the keyboard through libtermkey, for machines that a display server
// cannot be reached from but where the program runs in a terminal.
#include <chafa.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/display/picture_copy.h"
#include "platform/display/terminal_keys.h"
#include "platform/display/terminal_layout.h"
#include "platform/display/terminal_renderer.h"
#include "platform/display/terminal_tty.h"
#include "platform/exits.h"

extern char** environ;

namespace platform {

namespace {

// Start statuses of the terminal display, reported as "Graphics error (N)".
namespace status {
constexpr int not_a_terminal = 20;
constexpr int size_unknown = 21;
constexpr int too_small = 22;
constexpr int no_raw_mode = 23;
constexpr int no_resources = 24;
}  // namespace status

constexpr int kInputFd = TerminalTty::kInputFd;
constexpr int kOutputFd = TerminalTty::kOutputFd;

// At most this many pictures a second reach the terminal.
constexpr int64_t kFrameIntervalUs = 1000000 / 30;
// Rendering may take at most a quarter of the time between pictures.
constexpr int64_t kRenderShareInverse = 4;
// Longest single wait, so that a signal that slipped in between the check
// of exit_pending() and the wait is noticed soon.
constexpr int64_t kLongestWaitUs = 100000;
// How long the terminal may take to answer what it can show.
constexpr int64_t kAnswerWaitUs = 150000;

// The PC's code for Ctrl+Z, which stops the program as in any full-screen
// terminal program.
constexpr uint8_t kCtrlZ = 26;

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

class TerminalDisplay final : public Display, private DevicePump {
 public:
  ~TerminalDisplay() override { close(); }

  int open(const ModeInfo& mode) override;
  void present(const Frame& frame) override;
  void poll(TypeAhead& keys, bool block) override;
  void sleep(int ms, TypeAhead& keys) override;
  void close() override;
  bool real_time() const override { return true; }
  std::string open_error() const override { return error_; }
  void poll_until(TypeAhead& keys, int64_t deadline_us) override;

 private:
  // Fails open() with `status`, keeping why for open_error().
  int fail(int status, const std::string& why);
  // Asks the terminal whether it shows images, and the size of its cells.
  ImageProtocol ask_terminal();
  void update_size();
  // Waits up to `timeout_us` for a key (when `keys` wants one) or a
  // wake-up, and handles what came.
  void wait_device(int64_t timeout_us, TypeAhead& keys);
  // The wait that poll, poll_until and sleep share (display_wait.h): the
  // device, no longer than the next picture or lone ESC needs, and then
  // the picture if it is due.
  void pump(int64_t timeout_us, TypeAhead& keys) override;
  // Reads bytes until one key is complete or none are waiting.
  void read_key(TypeAhead& keys, bool ready);
  // Hands the decoded keys to `keys`; `bytes` are those they came from.
  void deliver(TypeAhead& keys, const std::string& bytes);
  void handle_wake();
  void suspend_if_asked();
  // Shows the latest picture when one is waiting and the rate allows it.
  void flush_if_due();
  // Microseconds until the next moment that needs attention (a picture due,
  // a lone ESC to resolve), capped at `cap`.
  int64_t next_deadline(int64_t now, int64_t cap) const;
  void send(const char* bytes, size_t size);
  void send(const std::string& bytes) { send(bytes.data(), bytes.size()); }

  bool open_ = false;
  std::string error_;
  bool output_broken_ = false;
  bool input_closed_ = false;
  TerminalTty tty_;
  TerminalSize size_;
  // Cell size from the terminal's answer, for terminals whose size report
  // has no pixels.
  int cell_px_w_ = 0;
  int cell_px_h_ = 0;
  std::unique_ptr<TerminalRenderer> renderer_;
  std::unique_ptr<TerminalKeyDecoder> decoder_;
  std::vector<KeyEvent> events_;
  // Bytes read from the terminal but not yet decoded, oldest first.
  std::string unread_;
  // Bytes of the key being decoded, for telling a lone ESC.
  std::string partial_;
  // The terminal did not answer in time at start-up: its answers may still
  // come, and must not be taken for keys.
  bool answer_late_ = false;
  // Inside a terminal's answer string (APC or DCS), and just after its ESC.
  bool in_string_ = false;
  bool string_escape_ = false;
  // The bytes of the keys most recently put into the type-ahead buffer,
  // oldest first, and that buffer: the keys still in it when the program
  // ends go back to the terminal, for the shell, as they would on the PC.
  std::deque<std::string> delivered_;
  TypeAhead* keys_ = nullptr;
  // The picture most recently presented, kept so that it can be shown once
  // the rate allows, and redrawn after a resize, with the rows that changed
  // since the last render.
  PictureCopy picture_;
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
    return fail(status::not_a_terminal, "standard input and output are not both terminals");
  if (!read_size(&size_)) return fail(status::size_unknown, "the terminal does not tell its size");
  if (!terminal_big_enough(size_))
    return fail(status::too_small, "the terminal has " + std::to_string(size_.cols) + " x " +
                                       std::to_string(size_.rows) + " cells, fewer than " +
                                       std::to_string(kMinTerminalCols) + " x " +
                                       std::to_string(kMinTerminalRows));

  const bool utf8 = locale_is_utf8(environ);
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environ);
  if (info == nullptr) return fail(status::no_resources, "chafa knows no terminal of this kind");
  decoder_ = std::make_unique<TerminalKeyDecoder>(std::getenv("TERM"), utf8);
  if (!decoder_->ok()) {
    chafa_term_info_unref(info);
    decoder_.reset();
    return fail(status::no_resources, "libtermkey cannot read keys from this terminal");
  }
  if (!tty_.enter_raw()) {
    const std::string why =
        std::string("the terminal cannot be put in raw mode: ") + strerror(errno);
    chafa_term_info_unref(info);
    decoder_.reset();
    return fail(status::no_raw_mode, why);
  }
  if (!tty_.start(kLeaveSequence)) {
    const std::string why = std::string("no pipe for signals: ") + strerror(errno);
    tty_.close();
    chafa_term_info_unref(info);
    decoder_.reset();
    return fail(status::no_resources, why);
  }
  open_ = true;
  output_broken_ = false;
  input_closed_ = false;
  unread_.clear();
  partial_.clear();
  in_string_ = string_escape_ = false;
  send(kEnterSequence, sizeof kEnterSequence - 1);
  TerminalCaps caps = terminal_caps(info, utf8);
  caps.images = ask_terminal();
  update_size();
  renderer_ = std::make_unique<TerminalRenderer>(info, caps);
  chafa_term_info_unref(info);
  have_frame_ = dirty_ = false;
  last_output_us_ = monotonic_us() - kFrameIntervalUs;
  escape_deadline_us_ = -1;
  return 0;
}

ImageProtocol TerminalDisplay::ask_terminal() {
  send(kTerminalQuery, std::strlen(kTerminalQuery));
  std::string bytes;
  TerminalAnswer answer;
  std::string keys;
  const int64_t end = monotonic_us() + kAnswerWaitUs;
  for (int64_t now = monotonic_us(); now < end && !output_broken_; now = monotonic_us()) {
    pollfd p{kInputFd, POLLIN, 0};
    const int64_t wait = end - now;
    timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>((wait % 1000000) * 1000)};
    if (ppoll(&p, 1, &ts, nullptr) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(kInputFd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    keys.clear();
    answer = parse_terminal_answer(bytes, &keys);
    if (answer.complete) break;
  }
  keys.clear();
  answer = parse_terminal_answer(bytes, &keys);
  // Keys typed before the answers came are still keys.
  unread_ = keys;
  answer_late_ = !answer.complete;
  cell_px_w_ = answer.cell_px_width;
  cell_px_h_ = answer.cell_px_height;
  return choose_images(answer);
}

void TerminalDisplay::update_size() {
  read_size(&size_);
  if ((size_.px_width <= 0 || size_.px_height <= 0) && cell_px_w_ > 0 && cell_px_h_ > 0) {
    size_.px_width = cell_px_w_ * size_.cols;
    size_.px_height = cell_px_h_ * size_.rows;
  }
}

void TerminalDisplay::close() {
  if (!open_) return;
  open_ = false;
  if (!output_broken_) TerminalTty::write_all(kLeaveSequence, sizeof kLeaveSequence - 1);
  std::string unused;
  const int waiting = keys_ != nullptr ? std::min<int>(keys_->count(), delivered_.size()) : 0;
  for (size_t i = delivered_.size() - static_cast<size_t>(waiting); i < delivered_.size(); ++i)
    unused += delivered_[i];
  unused += partial_;
  unused += unread_;
  tty_.give_back_input(unused);
  delivered_.clear();
  partial_.clear();
  unread_.clear();
  tty_.close();
  renderer_.reset();
  decoder_.reset();
  events_.clear();
  have_frame_ = dirty_ = false;
}

void TerminalDisplay::send(const char* bytes, size_t size) {
  if (output_broken_ || size == 0) return;
  if (!TerminalTty::write_all(bytes, size)) output_broken_ = true;
}

void TerminalDisplay::present(const Frame& frame) {
  if (!open_ || frame.pixels == nullptr || frame.palette == nullptr) return;
  suspend_if_asked();
  if (have_frame_ && frame.serial == picture_.serial() && frame.width == picture_.width() &&
      frame.height == picture_.height()) {
    flush_if_due();
    return;
  }
  // Only the rows that changed are copied, and they join those that wait
  // to be shown; the first picture since the display opened is taken whole.
  if (!have_frame_) picture_ = PictureCopy{};
  picture_.update(frame);
  have_frame_ = true;
  dirty_ = true;
  flush_if_due();
}

void TerminalDisplay::flush_if_due() {
  if (!dirty_ || !have_frame_) return;
  const int64_t now = monotonic_us();
  if (now - last_output_us_ < interval_us_) return;
  out_.clear();
  renderer_->render(picture_.frame(), size_, out_);
  picture_.shown();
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

void TerminalDisplay::deliver(TypeAhead& keys, const std::string& bytes) {
  for (size_t i = 0; i < events_.size(); ++i) {
    const KeyEvent& event = events_[i];
    if (event.kind == KeyEvent::Kind::key && event.key.ascii == kCtrlZ && event.key.scan == 0) {
      tty_.request_stop();
      continue;
    }
    const int before = keys.count();
    deliver_key(event, keys);
    if (keys.count() > before) {
      delivered_.push_back(i + 1 == events_.size() ? bytes : std::string());
      if (delivered_.size() > TypeAhead::kCapacity) delivered_.pop_front();
    }
  }
  keys_ = &keys;
  events_.clear();
}

void TerminalDisplay::read_key(TypeAhead& keys, bool ready) {
  // One byte at a time, and only while no key waits: the keys that the
  // program does not take stay in the terminal, for the shell after it.
  while (!keys.has_code() && exit_pending() == 0 && !tty_.stop_requested()) {
    char byte;
    if (!unread_.empty()) {
      byte = unread_.front();
      unread_.erase(0, 1);
    } else {
      int waiting = 0;
      if (ioctl(kInputFd, FIONREAD, &waiting) != 0) waiting = 0;
      if (waiting <= 0 && !ready) return;
      ready = false;
      const ssize_t n = ::read(kInputFd, &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (n <= 0) {
        // The terminal went away: nobody is left to press a key.
        input_closed_ = true;
        request_exit(128 + SIGHUP);
        return;
      }
    }
    if (in_string_) {
      // An answer string that came after the wait for it (a slow link):
      // it ends at ST and is no key.
      in_string_ = !(string_escape_ && byte == '\\');
      string_escape_ = byte == '\033';
      continue;
    }
    if (answer_late_ && partial_ == "\033" && (byte == '_' || byte == 'P')) {
      decoder_->flush(events_);
      events_.clear();
      partial_.clear();
      escape_deadline_us_ = -1;
      in_string_ = true;
      string_escape_ = false;
      continue;
    }
    if (partial_ == "\033" && byte != '[' && byte != 'O') {
      // A lone ESC followed by a byte that begins no sequence: the ESC is
      // a key of its own, and the byte begins the next one.
      decoder_->flush(events_);
      escape_deadline_us_ = -1;
      unread_.insert(unread_.begin(), byte);
      deliver(keys, partial_);
      partial_.clear();
      continue;
    }
    decoder_->feed(&byte, 1);
    partial_ += byte;
    if (decoder_->take(events_)) {
      escape_deadline_us_ = monotonic_us() + decoder_->wait_ms() * int64_t{1000};
    } else {
      escape_deadline_us_ = -1;
      // The device attributes come last of the answers.
      if (answer_late_ && partial_.size() > 3 && partial_.compare(0, 3, "\033[?") == 0 &&
          partial_.back() == 'c') {
        answer_late_ = false;
      }
      deliver(keys, partial_);
      partial_.clear();
    }
  }
}

void TerminalDisplay::handle_wake() {
  const TtyWake wake = tty_.take_wake();
  if (wake.continued) send(kEnterSequence, sizeof kEnterSequence - 1);
  if (wake.resized) {
    update_size();
    renderer_->invalidate();
    if (have_frame_) dirty_ = true;
  }
}

void TerminalDisplay::suspend_if_asked() {
  if (!tty_.stop_requested()) return;
  tty_.suspend(kEnterSequence);
  update_size();
  renderer_->invalidate();
  if (have_frame_) dirty_ = true;
}

void TerminalDisplay::wait_device(int64_t timeout_us, TypeAhead& keys) {
  const bool want_key = !keys.has_code() && !input_closed_;
  if (want_key && !unread_.empty()) {
    read_key(keys, false);
    if (keys.has_code()) timeout_us = 0;
  }
  pollfd fds[2] = {{tty_.wake_fd(), POLLIN, 0}, {want_key ? kInputFd : -1, POLLIN, 0}};
  timespec ts{static_cast<time_t>(timeout_us / 1000000),
              static_cast<long>((timeout_us % 1000000) * 1000)};
  const int ready = ppoll(fds, 2, &ts, nullptr);
  if (ready > 0) {
    if ((fds[0].revents & POLLIN) != 0) handle_wake();
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_key(keys, true);
  }
  if (escape_deadline_us_ >= 0 && monotonic_us() >= escape_deadline_us_) {
    escape_deadline_us_ = -1;
    decoder_->flush(events_);
    deliver(keys, partial_);
    partial_.clear();
  }
  suspend_if_asked();
}

void TerminalDisplay::pump(int64_t timeout_us, TypeAhead& keys) {
  wait_device(next_deadline(monotonic_us(), timeout_us), keys);
  flush_if_due();
}

void TerminalDisplay::poll(TypeAhead& keys, bool block) {
  if (open_) wait_on(*this, keys, block ? kNoDeadline : 0, true, kLongestWaitUs);
}

void TerminalDisplay::poll_until(TypeAhead& keys, int64_t deadline_us) {
  if (open_) wait_on(*this, keys, deadline_us, true, kLongestWaitUs);
}

void TerminalDisplay::sleep(int ms, TypeAhead& keys) {
  if (open_) wait_on(*this, keys, monotonic_us() + int64_t{ms} * 1000, false, kLongestWaitUs);
}

}  // namespace

bool terminal_display_available() { return isatty(kInputFd) && isatty(kOutputFd); }

std::unique_ptr<Display> make_terminal_display(const DisplayOptions&) {
  return std::make_unique<TerminalDisplay>();
}

}  // namespace platform
