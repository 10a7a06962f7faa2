// The terminal display: shows the picture as character cells or images and
// reads the keyboard through libtermkey, for machines that a display server
// cannot be reached from but where the program runs in a terminal.
//
// The terminal may be far away, behind a slow link, or stop reading
// altogether. Nothing written to it ever blocks: a picture that the terminal
// does not take at once is finished as it takes the bytes, and newer
// pictures wait meanwhile, the newest going next, when the link pacer
// (terminal_link.h) lets them: after each picture the terminal is asked its
// device attributes, and the next picture goes once the answer is back.
#include <chafa.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/display/picture_copy.h"
#include "platform/display/terminal_keys.h"
#include "platform/display/terminal_layout.h"
#include "platform/display/terminal_link.h"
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
constexpr int no_terminal_type = 25;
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
// How long the terminal may take at start-up to answer what it can show:
// over a slow link the answer comes late, and without it a sixel or kitty
// terminal would get cells. With the way of drawing chosen by the user,
// only the sizes are waited for, and not as long.
constexpr int64_t kAnswerWaitUs = 1000000;
constexpr int64_t kChosenAnswerWaitUs = 150000;
// How long an answer is waited for at most.
constexpr int64_t kPictureAnswerWaitUs = LinkPacer::kAnswerWaitUs;
// How long the way out waits at most for the answers still owed, which
// would otherwise reach the shell as typed text: a link that holds a few
// seconds of pictures, and a terminal that answers two seconds late.
constexpr int64_t kOwedAnswersWaitUs = 5000000;
// How long a string sequence (an answer such as kitty's, or one that a
// terminal sends of its own) may take from its first byte to its end: an
// answer comes in one burst, and the keys typed into one that never ends
// are lost for no longer than this.
constexpr int64_t kStringWaitUs = 1000000;

// The PC's code for Ctrl+Z, which stops the program as in any full-screen
// terminal program.
constexpr uint8_t kCtrlZ = 26;
constexpr char kNoSixel[] =
    "NOCTAVEL_TERMINAL=sixel: the terminal's device attributes list no sixel graphics, "
    "so it may have shown none of the pictures, which went as sixel images all the same";
constexpr char kNoKitty[] =
    "NOCTAVEL_TERMINAL=kitty: the terminal did not answer kitty's graphics query, "
    "so it may have shown none of the pictures, which went as kitty images all the same";
constexpr char kCannotStop[] =
    "Ctrl+Z could not stop the program: no shell controls its process group here "
    "(as under script -c), so it went on";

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
// Synchronized output: the terminal shows the picture once it is complete.
constexpr char kBeginPicture[] = "\033[?2026h";
constexpr char kEndPicture[] = "\033[?2026l";

bool read_size(TerminalSize* size) {
  winsize ws{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &ws) != 0 && ioctl(kInputFd, TIOCGWINSZ, &ws) != 0) {
    return false;
  }
  if (ws.ws_col == 0 || ws.ws_row == 0) return false;
  if (ws.ws_col > kMaxTerminalCells || ws.ws_row > kMaxTerminalCells) return false;
  size->cols = ws.ws_col;
  size->rows = ws.ws_row;
  size->px_width = ws.ws_xpixel;
  size->px_height = ws.ws_ypixel;
  return true;
}

// Why the terminal named by TERM cannot show the picture, or empty.
std::string unusable_terminal_type(const char* term) {
  if (term == nullptr || *term == '\0')
    return "TERM is not set, so the terminal's type and its sequences are unknown";
  if (std::strcmp(term, "dumb") == 0)
    return "TERM is dumb: such a terminal cannot place the cursor or show colours";
  return {};
}

bool linux_console(const char* term) {
  return term != nullptr && std::string_view(term).substr(0, 5) == "linux";
}

class TerminalDisplay final : public Display, private DevicePump {
 public:
  explicit TerminalDisplay(const DisplayOptions& options) : drawing_(options.terminal) {}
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
  // Asks the terminal what it can show and waits for its answer.
  void ask_terminal();
  // The images that the terminal is to get, by the user's choice or by its
  // answer.
  ImageProtocol images() const;
  // Makes the renderer for what the terminal is now known to show.
  void make_renderer();
  // Keeps `notice` to print once on standard error after the terminal is
  // given back.
  void note(const char* notice);
  // Takes in what the terminal's latest answers told.
  void take_answers();
  void update_size();
  // Waits up to `timeout_us` for a key (when `keys` wants one), a wake-up,
  // an answer or room to write, and handles what came.
  void wait_device(int64_t timeout_us, TypeAhead& keys);
  // The wait that poll, poll_until and sleep share (display_wait.h): the
  // device, no longer than the next picture, answer or lone ESC needs, and
  // then the picture if it is due.
  void pump(int64_t timeout_us, TypeAhead& keys) override;
  // Reads bytes until one key is complete or none are waiting.
  void read_key(TypeAhead& keys, bool ready);
  // Reads one byte from the terminal into the answer scanner: false when
  // none was waiting (and `ready` did not say one was).
  bool read_byte(bool ready);
  // Reads while the terminal's answers are awaited and bytes are waiting;
  // keys among them are kept for later.
  void read_answers(bool ready);
  bool answers_awaited() const;
  // Before the terminal is given back: waits until `deadline_us` at the
  // latest for the answers still owed, which would otherwise reach the
  // shell as typed text.
  void collect_answers(int64_t deadline_us);
  // Drops the string sequence being read once its time is over.
  void expire_string(int64_t now);
  // Hands the decoded keys to `keys`; `bytes` are those they came from.
  void deliver(TypeAhead& keys, const std::string& bytes);
  // No more of the key being decoded is coming (a lone ESC, bytes held too
  // long): what it has so far is decoded as it stands and handed on.
  void end_key(TypeAhead& keys);
  void handle_wake();
  void suspend_if_asked();
  // Shows the latest picture when one is waiting, the rate allows it, the
  // last picture is written whole and the terminal has answered after it.
  void flush_if_due();
  // Writes what the terminal takes of the bytes waiting; true when none are
  // left.
  bool write_pending();
  bool midway() const { return pending_at_ > 0 && pending_at_ < pending_.size(); }
  // Microseconds until the next moment that needs attention (a picture due,
  // a lone ESC to resolve, an answer overdue), capped at `cap`.
  int64_t next_deadline(int64_t now, int64_t cap) const;
  // Queues `bytes` behind those waiting and writes what the terminal takes.
  void send(std::string_view bytes);
  // Forgets the bytes not yet written; the question at their end, if it
  // was not written, is not owed an answer.
  void drop_pending();

  TerminalDrawing drawing_;
  bool open_ = false;
  // What is said on standard error after the terminal is given back.
  std::vector<const char*> notices_;
  std::string error_;
  bool output_broken_ = false;
  bool input_closed_ = false;
  TerminalTty tty_;
  TerminalSize size_;
  ChafaTermInfo* info_ = nullptr;
  TerminalCaps caps_;
  std::unique_ptr<TerminalRenderer> renderer_;
  std::unique_ptr<TerminalKeyDecoder> decoder_;
  std::vector<KeyEvent> events_;

  // The terminal's answers, picked out of what it sends.
  AnswerScanner scanner_;
  TerminalAnswer answer_;
  // When the start-up question was asked, the device attribute questions
  // sent and the answers taken in so far.
  int64_t asked_us_ = 0;
  int questions_ = 0;
  int device_answers_ = 0;
  // The pictures' pace by those answers.
  LinkPacer link_;
  // When bytes held as the beginning of an answer are given up as keys,
  // and when a string sequence that has not ended is dropped.
  int64_t held_deadline_us_ = -1;
  int64_t string_deadline_us_ = -1;
  // Bytes given up that way end the key they belong to.
  bool flush_after_held_ = false;

  // Key bytes read from the terminal but not yet decoded, oldest first.
  std::string unread_;
  // Bytes of the key being decoded, for telling a lone ESC.
  std::string partial_;
  // The bytes of the keys most recently put into the type-ahead buffer,
  // oldest first, and that buffer: the keys still in it when the program
  // ends go back to the terminal, for the shell, as they would on the PC.
  std::deque<std::string> delivered_;
  TypeAhead* keys_ = nullptr;
  // The picture most recently presented, kept so that it can be shown once
  // the rate allows (and the terminal has caught up), and redrawn after a
  // resize, with the rows that changed since the last render.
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
  // Bytes for the terminal not yet written, and how far they are.
  std::string pending_;
  size_t pending_at_ = 0;
};

void TerminalDisplay::note(const char* notice) {
  if (std::find(notices_.begin(), notices_.end(), notice) == notices_.end())
    notices_.push_back(notice);
}

int TerminalDisplay::fail(int status, const std::string& why) {
  error_ = "terminal display: " + why;
  return status;
}

int TerminalDisplay::open(const ModeInfo&) {
  if (open_) return 0;
  error_.clear();
  if (!isatty(kInputFd) || !isatty(kOutputFd))
    return fail(status::not_a_terminal, "standard input and output are not both terminals");
  const char* term = std::getenv("TERM");
  if (const std::string why = unusable_terminal_type(term); !why.empty())
    return fail(status::no_terminal_type, why);
  if (!read_size(&size_)) return fail(status::size_unknown, "the terminal does not tell its size");
  if (!terminal_big_enough(size_))
    return fail(status::too_small, "the terminal has " + std::to_string(size_.cols) + " x " +
                                       std::to_string(size_.rows) + " cells, fewer than " +
                                       std::to_string(kMinTerminalCols) + " x " +
                                       std::to_string(kMinTerminalRows));

  const bool utf8 = locale_is_utf8(environ);
  info_ = chafa_term_db_detect(chafa_term_db_get_default(), environ);
  if (info_ == nullptr) return fail(status::no_resources, "chafa knows no terminal of this kind");
  auto give_up = [&](int status, const std::string& why) {
    chafa_term_info_unref(info_);
    info_ = nullptr;
    decoder_.reset();
    return fail(status, why);
  };
  decoder_ = std::make_unique<TerminalKeyDecoder>(term, utf8);
  if (!decoder_->ok())
    return give_up(status::no_resources, "libtermkey cannot read keys from this terminal");
  if (!tty_.enter_raw())
    return give_up(status::no_raw_mode,
                   std::string("the terminal cannot be put in raw mode: ") + strerror(errno));
  if (!tty_.start(kLeaveSequence)) {
    const std::string why = std::string("no pipe for signals or no output: ") + strerror(errno);
    tty_.close();
    return give_up(status::no_resources, why);
  }
  open_ = true;
  output_broken_ = false;
  input_closed_ = false;
  unread_.clear();
  partial_.clear();
  pending_.clear();
  pending_at_ = 0;
  scanner_ = AnswerScanner();
  answer_ = TerminalAnswer();
  link_ = LinkPacer();
  questions_ = device_answers_ = 0;
  held_deadline_us_ = escape_deadline_us_ = string_deadline_us_ = -1;
  caps_ = terminal_caps(info_, utf8);
  if (linux_console(term)) {
    // The console's fonts hold few of the block elements: the half blocks
    // where the font has them, else only the full block.
    caps_.console_pens = true;
    if (utf8)
      caps_.symbols =
          TerminalTty::console_has_half_blocks() ? CellSymbols::halves : CellSymbols::blocks;
  }
  send(kEnterSequence);
  ask_terminal();
  update_size();
  make_renderer();
  have_frame_ = dirty_ = false;
  last_output_us_ = monotonic_us() - kFrameIntervalUs;
  return 0;
}

ImageProtocol TerminalDisplay::images() const {
  switch (drawing_) {
    case TerminalDrawing::cells:
      return ImageProtocol::none;
    case TerminalDrawing::sixel:
      return ImageProtocol::sixel;
    case TerminalDrawing::kitty:
      return ImageProtocol::kitty;
    case TerminalDrawing::ask:
      break;
  }
  return caps_.console_pens ? ImageProtocol::none : choose_images(answer_);
}

void TerminalDisplay::make_renderer() {
  TerminalCaps caps = caps_;
  caps.images = images();
  if (answer_.sixel_width > 0) {
    caps.sixel_width = answer_.sixel_width;
    caps.sixel_height = answer_.sixel_height;
  } else if (size_.px_width > 0 && size_.px_height > 0) {
    // No largest image told: the window's own pixels, which a sixel
    // terminal draws over (mlterm, for one).
    caps.sixel_width = size_.px_width;
    caps.sixel_height = size_.px_height;
  }
  caps.sixel_see_through = answer_.xterm;
  renderer_ = std::make_unique<TerminalRenderer>(info_, caps);
  if (have_frame_) dirty_ = true;
}

void TerminalDisplay::ask_terminal() {
  // The Linux console knows none of the other questions (and may print
  // them); the device attributes it answers.
  const bool ask_all = drawing_ == TerminalDrawing::ask && !caps_.console_pens;
  ++questions_;
  if (caps_.console_pens) {
    send(kDeviceAttributesQuery);
  } else {
    send(terminal_query(ask_all || drawing_ == TerminalDrawing::kitty,
                        ask_all || drawing_ == TerminalDrawing::sixel));
  }
  scanner_.expect_kitty(ask_all || drawing_ == TerminalDrawing::kitty);
  asked_us_ = monotonic_us();
  const int64_t wait = ask_all ? kAnswerWaitUs : kChosenAnswerWaitUs;
  link_.asked(asked_us_, wait);
  const int64_t end = asked_us_ + wait;
  for (int64_t now = monotonic_us(); now < end && !link_.answered() && exit_pending() == 0;
       now = monotonic_us()) {
    write_pending();
    pollfd fds[2] = {{kInputFd, POLLIN, 0}, {pending_.empty() ? -1 : tty_.output_fd(), POLLOUT, 0}};
    const int64_t wait = end - now;
    timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>((wait % 1000000) * 1000)};
    if (ppoll(fds, 2, &ts, nullptr) <= 0 || (fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    // All that has come, each answer taken in as it completes.
    if (!read_byte(true)) break;
    while (!link_.answered() && read_byte(false)) {
    }
  }
}

void TerminalDisplay::take_answers() {
  const TerminalAnswer& a = scanner_.answer();
  const bool sizes_changed = a.cell_px_width != answer_.cell_px_width ||
                             a.cell_px_height != answer_.cell_px_height ||
                             a.window_px_width != answer_.window_px_width ||
                             a.window_px_height != answer_.window_px_height;
  const bool caps_changed = a.sixel_width != answer_.sixel_width ||
                            a.sixel_height != answer_.sixel_height || a.xterm != answer_.xterm ||
                            choose_images(a) != choose_images(answer_);
  answer_ = a;
  const int arrived = scanner_.device_answers() - device_answers_;
  device_answers_ = scanner_.device_answers();
  // After the start-up answer the kitty question's is no longer coming.
  if (link_.take_answers(arrived, monotonic_us())) scanner_.expect_kitty(false);
  if (!renderer_) return;
  if (sizes_changed) update_size();
  // Sixel's largest image may follow the window's pixels.
  if (caps_changed || (sizes_changed && images() == ImageProtocol::sixel)) {
    make_renderer();
  } else if (sizes_changed) {
    renderer_->invalidate();
    if (have_frame_) dirty_ = true;
  }
}

void TerminalDisplay::update_size() {
  read_size(&size_);
  if (cell_pixels(size_).known()) return;
  // No pixels in the size report: a cell's size from the terminal's answer,
  // else the window's pixels over its cells.
  size_.px_width = size_.px_height = 0;
  if (answer_.cell_px_width > 0) {
    size_.px_width = answer_.cell_px_width * size_.cols;
    size_.px_height = answer_.cell_px_height * size_.rows;
  } else if (answer_.window_px_width > 0) {
    size_.px_width = answer_.window_px_width;
    size_.px_height = answer_.window_px_height;
  }
  if (!cell_pixels(size_).known()) size_.px_width = size_.px_height = 0;
}

void TerminalDisplay::close() {
  if (!open_) return;
  open_ = false;
  // A way of drawing chosen for a terminal that said it cannot show it.
  if (link_.answered() && drawing_ == TerminalDrawing::sixel && !answer_.sixel) note(kNoSixel);
  if (link_.answered() && drawing_ == TerminalDrawing::kitty && !answer_.kitty) note(kNoKitty);
  // The picture on its way is cut short; the terminal gets back its screen
  // as far as it takes the bytes within the wait, the answers it still owes
  // are read, and its modes given back in any case.
  const int64_t start = monotonic_us();
  std::string leave = midway() ? kCancelSequence : "";
  leave += kLeaveSequence;
  drop_pending();
  tty_.set_midway(false);
  // The answers owed are read after the screen is back and before the
  // shell gets the terminal, for as long as a late link may need.
  if (!output_broken_ &&
      tty_.write_until(leave.data(), leave.size(), start + TerminalTty::kRestoreWaitUs))
    collect_answers(start + kOwedAnswersWaitUs);
  scanner_.release(&unread_);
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
  if (info_ != nullptr) chafa_term_info_unref(info_);
  info_ = nullptr;
  events_.clear();
  have_frame_ = dirty_ = false;
  for (const char* notice : notices_) std::fprintf(stderr, "noctavel: %s\n", notice);
  if (!notices_.empty()) std::fflush(stderr);
  notices_.clear();
}

void TerminalDisplay::send(std::string_view bytes) {
  if (output_broken_ || bytes.empty()) return;
  if (pending_at_ >= pending_.size()) {
    pending_.clear();
    pending_at_ = 0;
  }
  pending_.append(bytes);
  write_pending();
}

void TerminalDisplay::drop_pending() {
  if (pending_at_ < pending_.size() &&
      std::string_view(pending_).ends_with(kDeviceAttributesQuery)) {
    --questions_;
    link_.unsent();
  }
  pending_.clear();
  pending_at_ = 0;
}

bool TerminalDisplay::write_pending() {
  if (pending_at_ >= pending_.size()) return true;
  const ssize_t n = output_broken_ ? -1
                                   : tty_.write_some(pending_.data() + pending_at_,
                                                     pending_.size() - pending_at_);
  if (n < 0) {
    // The terminal is gone: nothing more is written.
    output_broken_ = true;
    pending_.clear();
    pending_at_ = 0;
  } else {
    pending_at_ += static_cast<size_t>(n);
  }
  tty_.set_midway(midway());
  if (pending_at_ < pending_.size()) return false;
  pending_.clear();
  pending_at_ = 0;
  return true;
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
  // Newer pictures wait until the terminal has taken the last one whole.
  if (!write_pending() || !dirty_ || !have_frame_) return;
  const int64_t now = monotonic_us();
  if (now - last_output_us_ < interval_us_ || !link_.caught_up(now)) return;
  out_.clear();
  if (answer_.synchronized) out_ += kBeginPicture;
  const size_t start = out_.size();
  // Rows left over by the budget are the renderer's to send next time.
  dirty_ = !renderer_->render(picture_.frame(), size_, out_, link_.budget());
  picture_.shown();
  const int64_t done = monotonic_us();
  interval_us_ = std::max(kFrameIntervalUs, kRenderShareInverse * (done - now));
  last_output_us_ = done;
  if (out_.size() == start) return;
  if (answer_.synchronized) out_ += kEndPicture;
  if (link_.asks_after_picture()) {
    out_ += kDeviceAttributesQuery;
    ++questions_;
    link_.sent(out_.size(), done);
  }
  send(out_);
}

int64_t TerminalDisplay::next_deadline(int64_t now, int64_t cap) const {
  int64_t wait = cap;
  if (dirty_ && pending_.empty()) {
    const int64_t due = std::max(last_output_us_ + interval_us_, link_.caught_up_at());
    wait = std::min(wait, due - now);
  }
  if (escape_deadline_us_ >= 0) wait = std::min(wait, escape_deadline_us_ - now);
  if (held_deadline_us_ >= 0) wait = std::min(wait, held_deadline_us_ - now);
  if (string_deadline_us_ >= 0) wait = std::min(wait, string_deadline_us_ - now);
  return std::max<int64_t>(wait, 0);
}

void TerminalDisplay::deliver(TypeAhead& keys, const std::string& bytes) {
  for (size_t i = 0; i < events_.size(); ++i) {
    const KeyEvent& event = events_[i];
    if (event.kind == KeyEvent::Kind::key && event.key.ascii == kCtrlZ && event.key.scan == 0) {
      tty_.request_stop();
      continue;
    }
    if (event.kind == KeyEvent::Kind::interrupt) {
      // As the terminal's own Ctrl+C: the whole foreground job ends.
      request_group_exit(SIGINT);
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

void TerminalDisplay::end_key(TypeAhead& keys) {
  escape_deadline_us_ = -1;
  decoder_->flush(events_);
  deliver(keys, partial_);
  partial_.clear();
}

bool TerminalDisplay::read_byte(bool ready) {
  int waiting = 0;
  if (ioctl(kInputFd, FIONREAD, &waiting) != 0) waiting = 0;
  if (waiting <= 0 && !ready) return false;
  char byte;
  const ssize_t n = ::read(kInputFd, &byte, 1);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n <= 0) {
    // The terminal went away: nobody is left to press a key.
    input_closed_ = true;
    request_exit(128 + SIGHUP);
    return false;
  }
  const bool in_string = scanner_.in_string();
  if (scanner_.feed(byte, &unread_) == AnswerScanner::Fed::answer) take_answers();
  if (!scanner_.in_string()) {
    string_deadline_us_ = -1;
  } else if (!in_string) {
    string_deadline_us_ = monotonic_us() + kStringWaitUs;
  }
  held_deadline_us_ = -1;
  if (scanner_.holding()) {
    // An answer split by a slow link is waited for as long as an answer
    // is; a key's bytes come together.
    const bool long_wait = scanner_.holding_answer() && answers_awaited();
    held_deadline_us_ =
        monotonic_us() + (long_wait ? kPictureAnswerWaitUs : decoder_->wait_ms() * int64_t{1000});
  }
  return true;
}

void TerminalDisplay::expire_string(int64_t now) {
  if (string_deadline_us_ < 0 || now < string_deadline_us_) return;
  string_deadline_us_ = -1;
  // An ESC that ended it is a key of its own.
  const size_t before = unread_.size();
  scanner_.drop_string(&unread_);
  if (unread_.size() > before) flush_after_held_ = true;
}

bool TerminalDisplay::answers_awaited() const { return link_.awaited(); }

void TerminalDisplay::collect_answers(int64_t deadline_us) {
  // Answers to questions the terminal was never sent are not waited for.
  if (output_broken_ || !pending_.empty()) return;
  // The start-up answer is waited for only while it may still be on its
  // way: a terminal that never answered will not now.
  auto owed = [&] {
    return scanner_.holding_answer() ||
           (questions_ > device_answers_ &&
            (link_.answered() || monotonic_us() - asked_us_ < kPictureAnswerWaitUs));
  };
  while (!input_closed_ && owed()) {
    const int64_t now = monotonic_us();
    expire_string(now);
    if (deadline_us <= now) return;
    // No longer than the string being read may last.
    const int64_t left =
        (string_deadline_us_ >= 0 ? std::min(deadline_us, string_deadline_us_) : deadline_us) - now;
    pollfd p{kInputFd, POLLIN, 0};
    timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>((left % 1000000) * 1000)};
    if (ppoll(&p, 1, &ts, nullptr) <= 0) continue;
    if ((p.revents & (POLLIN | POLLHUP)) == 0 || !read_byte(true)) return;
    while (owed() && read_byte(false)) {
    }
  }
}

void TerminalDisplay::read_answers(bool ready) {
  // One byte at a time, and no further than the answer: keys typed after
  // it stay in the terminal.
  while (answers_awaited() && exit_pending() == 0 && read_byte(ready)) ready = false;
}

void TerminalDisplay::read_key(TypeAhead& keys, bool ready) {
  // One byte at a time, and only while no key waits: the keys that the
  // program does not take stay in the terminal, for the shell after it.
  while (!keys.has_code() && exit_pending() == 0 && !tty_.stop_requested()) {
    if (unread_.empty()) {
      if (flush_after_held_ && !partial_.empty()) {
        // The bytes given up by the answer scanner after its wait end
        // their key.
        flush_after_held_ = false;
        end_key(keys);
        continue;
      }
      flush_after_held_ = false;
      if (!read_byte(ready)) return;
      ready = false;
      continue;
    }
    const char byte = unread_.front();
    unread_.erase(0, 1);
    if (partial_ == "\033" && byte != '[' && byte != 'O') {
      // A lone ESC followed by a byte that begins no sequence: the ESC is
      // a key of its own, and the byte begins the next one.
      unread_.insert(unread_.begin(), byte);
      end_key(keys);
      continue;
    }
    decoder_->feed(&byte, 1);
    partial_ += byte;
    if (decoder_->take(events_)) {
      escape_deadline_us_ = monotonic_us() + decoder_->wait_ms() * int64_t{1000};
    } else {
      escape_deadline_us_ = -1;
      deliver(keys, partial_);
      partial_.clear();
    }
  }
}

void TerminalDisplay::handle_wake() {
  const TtyWake wake = tty_.take_wake();
  if (wake.continued) send(kEnterSequence);
  if (wake.resized) {
    update_size();
    if (images() == ImageProtocol::sixel) {
      // The largest sixel image follows the window in xterm: asked again,
      // and the picture waits for the answer as for a picture's.
      send(terminal_query(false, true));
      ++questions_;
      link_.sent(0, monotonic_us());
      make_renderer();
    } else {
      renderer_->invalidate();
    }
    if (have_frame_) dirty_ = true;
  }
}

void TerminalDisplay::suspend_if_asked() {
  if (!tty_.stop_requested()) return;
  if (!tty_.stoppable()) {
    // Nothing would stop: the picture stays, and why is said after the run.
    tty_.drop_stop();
    note(kCannotStop);
    return;
  }
  // The picture on its way is cut short and drawn whole on the return;
  // the answers owed are read first, so that the shell does not get them.
  const std::string cancel = midway() ? kCancelSequence : "";
  if (pending_at_ >= pending_.size()) collect_answers(monotonic_us() + TerminalTty::kRestoreWaitUs);
  drop_pending();
  tty_.suspend(cancel, kEnterSequence);
  // Answers owed from before are not waited for.
  link_.forget_owed();
  questions_ = device_answers_;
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
  const bool want_input = !input_closed_ && (want_key || answers_awaited());
  pollfd fds[3] = {{tty_.wake_fd(), POLLIN, 0},
                   {want_input ? kInputFd : -1, POLLIN, 0},
                   {pending_.empty() ? -1 : tty_.output_fd(), POLLOUT, 0}};
  timespec ts{static_cast<time_t>(timeout_us / 1000000),
              static_cast<long>((timeout_us % 1000000) * 1000)};
  const int ready = ppoll(fds, 3, &ts, nullptr);
  if (ready > 0) {
    if ((fds[0].revents & POLLIN) != 0) handle_wake();
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (want_key) {
        read_key(keys, true);
      } else {
        read_answers(true);
      }
    }
    if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) write_pending();
  }
  const int64_t now = monotonic_us();
  if (held_deadline_us_ >= 0 && now >= held_deadline_us_) {
    // What was held as the beginning of an answer is keys after all.
    held_deadline_us_ = -1;
    scanner_.release(&unread_);
    flush_after_held_ = true;
    if (want_key) read_key(keys, false);
  }
  if (escape_deadline_us_ >= 0 && now >= escape_deadline_us_) end_key(keys);
  if (string_deadline_us_ >= 0 && now >= string_deadline_us_) {
    expire_string(now);
    if (want_key) read_key(keys, false);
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

std::unique_ptr<Display> make_terminal_display(const DisplayOptions& options) {
  return std::make_unique<TerminalDisplay>(options);
}

}  // namespace platform
