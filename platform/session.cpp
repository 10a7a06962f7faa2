#include "platform/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exits.h"
#include "platform/kernel/kernel.h"
#include "platform/pace.h"
#include "platform/quote.h"
#include "platform/record.h"
#include "platform/snapshot.h"
#include "platform/trace.h"

namespace platform {

using detail::charge_pixel_calls;

namespace {

// A changed palette is shown at most this often when calm: 3 times a
// second, and once a second under a host, where the show runs unwatched
// for hours and nobody chose to see it flash.
constexpr int64_t kCalmIntervalUs = 333334;
constexpr int64_t kHostedCalmIntervalUs = 1000000;
// Under a host, a pause whose picture no longer changes ends after this
// long, whatever the advance: an unchanging picture is an empty stretch of
// the show.
constexpr int64_t kHostedPauseUs = 2500000;
constexpr int64_t kNever = INT64_MAX;

struct Session {
  bool started = false;
  Settings settings;
  std::unique_ptr<Display> display;
  ModeInfo display_mode;
  // The kernel is closed but the display kept for the next pass of a loop.
  bool held = false;
  TypeAhead keys;
  Pace pace;
  // Since the picture was last shown or a wait ended: the modelled time
  // charged under the pace (a catch-up with a slow host never counts, so a
  // frame never falls between two calls that belong together), and without
  // the pace the real time when that was.
  int64_t charged_since_frame_us = 0;
  int64_t frame_mark_us = 0;
  uint64_t presented_serial = ~uint64_t{0};
  int64_t pixels_seen = 0, runs_seen = 0, run_pixels_seen = 0;
  // The headless display's virtual clock: the modelled cost of every call
  // and the milliseconds of every delay.
  int64_t virtual_us = 0;
  // While the headless display's run is recorded: when, on its virtual
  // clock, the next picture is due, as a real display's frame would come.
  int64_t virtual_frame_due_us = kNever;
  // When the screen began, for the advance: the display's opening or the
  // last key read (real time; virtual time on the headless display).
  int64_t screen_start_us = 0;
  // The palette last shown, and when a changed one was last shown.
  Rgb shown_palette[kPaletteEntries] = {};
  bool palette_shown = false;
  int64_t palette_shown_us = 0;
  unsigned snapshot_count = 0;
  bool snapshot_warned = false;
  // Keys for getch/kbhit while no display is open.
  std::unique_ptr<ScriptKeyboard> spare_keyboard;
};

// Inline: every paced call of the program asks for it.
[[gnu::always_inline]] inline Session& session() {
  static Session s;
  return s;
}

graphics::detail::Kernel& kernel() { return graphics::detail::kernel(); }

// Whether single-pixel calls may be counted and charged later: only on a
// display that keeps virtual time, where nothing but the session reads it,
// and not while its pictures are recorded, which fall between calls.
void update_pixel_batching() {
  const Session& s = session();
  pixel_batch().set(s.display && !s.held && !s.display->real_time() && !record::on(),
                    kernel().is_open() && !trace::on());
}

void after_charge(int64_t us);

}  // namespace

// Charges the pixel calls counted since the last charge: first thing in
// every session call that charges the pace or reads its clock.
void detail::charge_pixel_calls() {
  const int64_t calls = pixel_batch().take();
  if (calls == 0) return;
  Session& s = session();
  const int64_t plotted = kernel().pixels_written() - s.pixels_seen;
  s.pixels_seen = kernel().pixels_written();
  if (!s.display || s.held) return;
  WorkDone work;
  work.kind = Work::pixel;
  work.pixels = plotted;
  after_charge(s.pace.charge_calls(work, calls));
}

namespace {

void at_exit() {
  close_display();
  trace::close();
  std::fflush(stdout);
}

[[noreturn]] void setting_error(const std::string& message) {
  std::fprintf(stderr, "noctavel: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(2);
}

// A recording is written beside its file's name, in a folder that must be
// there.
bool check_record_path(const std::string& path, std::string* message) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *message = "NOCTAVEL_RECORD: no folder " + quoted(folder) + " to write " + quoted(path) + " in";
    return false;
  }
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *message = "NOCTAVEL_RECORD: " + quoted(path) + " is a folder, not a file";
    return false;
  }
  return true;
}

// Checks what the settings alone cannot: the display's name against the
// table, the recording's folder, and the snapshot folder, created when
// missing.
bool check_settings(const Settings& s, std::string* message) {
  if (!known_display(s.display)) {
    *message = "NOCTAVEL_DISPLAY: must be one of " + display_names() + ", not " + quoted(s.display);
    return false;
  }
  if (!s.record.empty() && !check_record_path(s.record, message)) return false;
  if (s.snapshots.empty()) return true;
  struct stat st {};
  if (stat(s.snapshots.c_str(), &st) != 0 && mkdir(s.snapshots.c_str(), 0777) != 0) {
    *message = "NOCTAVEL_SNAPSHOTS: cannot create the folder " + quoted(s.snapshots);
    return false;
  }
  if (stat(s.snapshots.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *message = "NOCTAVEL_SNAPSHOTS: " + quoted(s.snapshots) + " is not a folder";
    return false;
  }
  return true;
}

int64_t calm_interval_us() {
  return session().settings.hosted() ? kHostedCalmIntervalUs : kCalmIntervalUs;
}

// The RGB that each palette index shows right now.
void palette_in_force(Rgb out[kPaletteEntries]) { kernel().palette_rgb(out); }

// The picture as it stands, in the colours `rgb`; every row counts as changed.
Frame picture_in_force(const Rgb* rgb) {
  Frame f;
  f.pixels = kernel().pixels();
  f.width = kernel().mode().width;
  f.height = kernel().mode().height;
  f.palette = rgb;
  f.serial = kernel().serial();
  return f;
}

// The clock that the display's pictures are shown by: real time, or the
// headless display's virtual time.
int64_t display_clock_us(const Session& s) {
  return s.display && !s.display->real_time() ? s.virtual_us : monotonic_us();
}

// The recording that NOCTAVEL_RECORD asks for starts with the display's
// first opening, from the cleared screen. On the headless display its
// pictures then come where a real display's would: at each wait, and once a
// frame of modelled time has passed since the last picture or wait.
void record_from_opening() {
  Session& s = session();
  if (!s.settings.record.empty()) {
    Rgb rgb[kPaletteEntries];
    palette_in_force(rgb);
    record::display_opened(s.settings, picture_in_force(rgb), kernel().palette().size,
                           display_clock_us(s));
  }
  s.virtual_frame_due_us =
      record::on() && !s.display->real_time() ? s.virtual_us + s.pace.costs().frame_us : kNever;
}

}  // namespace

// Before main, and so before anything that opens a file.
[[maybe_unused]] const bool g_standard_fds_kept = (keep_standard_fds_open(), true);

const Settings& start_session() {
  Session& s = session();
  if (s.started) return s.settings;
  s.started = true;
  keep_standard_fds_open();
  std::string message;
  if (!read_settings(&s.settings, &message) || !check_settings(s.settings, &message) ||
      !trace::open(s.settings.trace, &message))
    setting_error(message);
  catch_ending_signals();
  std::atexit(at_exit);
  return s.settings;
}

bool reload_settings() {
  Settings fresh;
  std::string message;
  if (!read_settings(&fresh, &message) || !check_settings(fresh, &message)) return false;
  Session& s = session();
  s.settings = std::move(fresh);
  s.spare_keyboard.reset();
  return true;
}

int open_display(const ModeInfo& mode) {
  charge_pixel_calls();
  Session& s = session();
  if (s.display && s.held && s.display_mode.width == mode.width &&
      s.display_mode.height == mode.height) {
    // Another pass of the loop: the same picture size on the same display.
    s.held = false;
  } else {
    close_display();
    DisplayOptions options;
    options.fullscreen = s.settings.fullscreen;
    options.keys = s.settings.keys;
    options.keys_end_with_esc = s.settings.advance_seconds() == 0;
    options.scale = s.settings.scale;
    options.hosted = s.settings.hosted();
    options.host_window = s.settings.host_window.value_or(0);
    options.terminal = s.settings.terminal;
    options.servers = s.settings.servers;
    // A host hands over an X window, so `auto` means the window display there.
    const std::string name =
        options.hosted && s.settings.display == "auto" ? "window" : s.settings.display;
    std::unique_ptr<Display> d = create_display(name, options);
    if (!d) {
      if (s.settings.display == "auto")
        std::fprintf(
            stderr,
            "noctavel: no display to show the picture on: no display server answers "
            "and standard input and output are not both terminals (see NOCTAVEL_DISPLAY)\n");
      return graphics::code::not_detected;
    }
    int status = d->open(mode);
    if (status != 0) {
      const std::string why = d->open_error();
      d->close();
      status = std::clamp(status, 1, 255);
      if (why.empty())
        std::fprintf(stderr, "noctavel: the display could not start (status %d)\n", status);
      else
        std::fprintf(stderr, "noctavel: %s\n", why.c_str());
      return status;
    }
    s.display = std::move(d);
    s.display_mode = mode;
  }
  s.keys.clear();
  s.pace = Pace(s.pace.costs());
  s.pace.restart(monotonic_us());
  s.frame_mark_us = 0;
  s.charged_since_frame_us = 0;
  s.presented_serial = ~uint64_t{0};
  s.pixels_seen = kernel().pixels_written();
  s.runs_seen = kernel().runs_filled();
  s.run_pixels_seen = kernel().run_pixels_written();
  s.screen_start_us = s.display->real_time() ? monotonic_us() : s.virtual_us;
  record_from_opening();
  update_pixel_batching();
  return 0;
}

void finish_recording() {
  if (record::on()) record::display_closed(display_clock_us(session()));
}

void close_display() {
  charge_pixel_calls();
  finish_recording();
  // Taken out of the session first: an exit that closing raises finds no
  // display left to close a second time.
  session().held = false;
  std::unique_ptr<Display> d = std::move(session().display);
  update_pixel_batching();
  if (d) d->close();
}

void release_display() {
  charge_pixel_calls();
  Session& s = session();
  if (record::on()) record::pass_ended(display_clock_us(s));
  if (s.display && s.settings.looping())
    s.held = true;
  else
    close_display();
  update_pixel_batching();
}

void before_console_output() {
  if (session().held) close_display();
}

bool start_again() {
  Session& s = session();
  if (!s.started || !s.settings.looping()) return false;
  console::detail::restart_generator();
  return true;
}

TypeAhead& type_ahead() { return session().keys; }

bool present_now() {
  Session& s = session();
  if (!s.display || s.held || !kernel().is_open()) return true;
  if (kernel().serial() == s.presented_serial) return true;
  Rgb rgb[kPaletteEntries];
  palette_in_force(rgb);
  const bool changed =
      !s.palette_shown || std::memcmp(rgb, s.shown_palette, sizeof s.shown_palette) != 0;
  if (changed) {
    const int64_t now = display_clock_us(s);
    if (s.settings.calming() && s.palette_shown && now - s.palette_shown_us < calm_interval_us())
      return false;
    s.palette_shown_us = now;
    std::memcpy(s.shown_palette, rgb, sizeof s.shown_palette);
    s.palette_shown = true;
  }
  Frame f = picture_in_force(rgb);
  const graphics::detail::RowRange rows = kernel().take_changed_rows();
  f.changed_top = rows.top;
  f.changed_bottom = rows.bottom;
  s.display->present(f);
  s.presented_serial = f.serial;
  if (record::on()) record::shown(f, display_clock_us(s));
  return true;
}

namespace {

// The clock that the advance counts: real time, or the headless display's
// virtual time.
int64_t screen_clock_us() {
  charge_pixel_calls();
  return display_clock_us(session());
}

int64_t advance_us() { return int64_t{session().settings.advance_seconds()} * 1000000; }

// When the advance is due on the screen clock: the advance's time after the
// screen began, or under a host, in a pause that began at `pause_start_us`
// (-1: none), the pause's short time after that if sooner.
int64_t advance_due_us(int64_t pause_start_us) {
  Session& s = session();
  int64_t due = s.screen_start_us + advance_us();
  if (pause_start_us >= 0 && s.settings.hosted())
    due = std::min(due, pause_start_us + kHostedPauseUs);
  return due;
}

// Types a space, as a key at the device would, once the screen has gone
// without a key until `due_us`. True when it did.
bool advance_if_due(int64_t due_us) {
  Session& s = session();
  if (advance_us() == 0 || s.keys.has_code()) return false;
  if (screen_clock_us() < due_us) return false;
  deliver_key(KeyEvent::press(ascii_key(keycode::space)), s.keys);
  s.screen_start_us = screen_clock_us();
  return true;
}

// On the headless display while recording: the picture that a real display
// would show now that a frame of modelled time has passed.
void show_virtual_frame() {
  Session& s = session();
  if (!record::on())
    s.virtual_frame_due_us = kNever;
  else if (present_now())
    s.virtual_frame_due_us = s.virtual_us + s.pace.costs().frame_us;
}

// After a call that cost `us` of modelled time: the headless display's
// virtual clock moves on; elsewhere the picture is shown when a frame is due
// and the pace sleeps when it is ahead.
void after_charge(int64_t us) {
  Session& s = session();
  if (!s.display->real_time()) {
    s.virtual_us += us;
    if (s.virtual_us >= s.virtual_frame_due_us) show_virtual_frame();
    return;
  }
  const int64_t now = monotonic_us();
  const int64_t frame_us = s.pace.costs().frame_us;
  if (!s.settings.paced) {
    if (now - s.frame_mark_us >= frame_us && present_now()) s.frame_mark_us = now;
    return;
  }
  s.pace.catch_up(now);
  s.charged_since_frame_us += us;
  if (s.charged_since_frame_us >= frame_us && present_now()) s.charged_since_frame_us = 0;
  if (s.pace.should_sleep(now)) {
    s.display->sleep(static_cast<int>(s.pace.ahead_us(now) / 1000), s.keys);
    check_exit();
  }
}

}  // namespace

namespace {

// The work the kernel did since the session last looked, which it now has.
inline WorkDone take_work(Session& s, Work kind, int vertices) {
  WorkDone work;
  work.kind = kind;
  work.pixels = std::max<int64_t>(kernel().pixels_written() - s.pixels_seen, 0);
  work.runs = std::max<int64_t>(kernel().runs_filled() - s.runs_seen, 0);
  work.run_pixels = std::max<int64_t>(kernel().run_pixels_written() - s.run_pixels_seen, 0);
  work.vertices = vertices;
  s.pixels_seen = kernel().pixels_written();
  s.runs_seen = kernel().runs_filled();
  s.run_pixels_seen = kernel().run_pixels_written();
  return work;
}

}  // namespace

void after_kernel_call(Work kind, int vertices) {
  Session& s = session();
  // On the virtual clock, with no pixel calls to charge first and no exit
  // to carry out, a call only adds its cost to the clock: the path that the
  // benchmarks and the tests' whole runs take for every drawing call.
  if (pixel_batch().batched() && exit_pending() == 0 && !pixel_batch().pending()) {
    s.virtual_us += s.pace.charge(take_work(s, kind, vertices));
    return;
  }
  charge_pixel_calls();
  check_exit();
  if (!s.display || s.held) return;
  after_charge(s.pace.charge(take_work(s, kind, vertices)));
}

void after_pixel_call() {
  if (!pixel_batch().count()) after_kernel_call(Work::pixel);
}

void after_keyboard_poll() {
  charge_pixel_calls();
  check_exit();
  Session& s = session();
  if (s.display && !s.held) after_charge(s.pace.charge_poll());
}

void after_random() {
  charge_pixel_calls();
  Session& s = session();
  if (s.display && !s.held) after_charge(s.pace.charge_random());
}

void poll_keys(bool block) {
  charge_pixel_calls();
  Session& s = session();
  if (!s.display) {
    if (!s.spare_keyboard) s.spare_keyboard = std::make_unique<ScriptKeyboard>(s.settings.keys);
    s.spare_keyboard->poll(s.keys, block);
    return;
  }
  if (!block) {
    advance_if_due(advance_due_us(-1));
    s.display->poll(s.keys, false);
    check_exit();
    return;
  }
  bool shown = present_now();
  const int64_t due = advance_due_us(screen_clock_us());
  while (!s.keys.has_code()) {
    if (advance_if_due(due)) break;
    if (!s.display->real_time()) {
      // The script gives its next key; once it is used up with the advance
      // on, virtual time passes until the advance types its space.
      s.display->poll(s.keys, true);
      if (!s.keys.has_code())
        s.virtual_us = std::max(s.virtual_us, s.screen_start_us + advance_us());
    } else {
      int64_t deadline = advance_us() > 0 ? due : -1;
      if (!shown) {
        const int64_t calm_end = s.palette_shown_us + calm_interval_us();
        deadline = deadline < 0 ? calm_end : std::min(deadline, calm_end);
      }
      if (deadline < 0)
        s.display->poll(s.keys, true);
      else
        s.display->poll_until(s.keys, deadline);
      if (!shown) shown = present_now();
    }
    check_exit();
  }
  // A key is read: the screen's time starts again, and waiting for it
  // earns the modelled clock no credit.
  s.screen_start_us = screen_clock_us();
  s.pace.restart(monotonic_us());
  s.frame_mark_us = monotonic_us();
  s.charged_since_frame_us = 0;
  if (record::on()) record::key_read();
  if (s.virtual_frame_due_us != kNever)
    s.virtual_frame_due_us = s.virtual_us + s.pace.costs().frame_us;
}

void delay_ms(int ms) {
  charge_pixel_calls();
  Session& s = session();
  check_exit();
  if (!s.display || s.held) return;
  if (!s.display->real_time()) {
    // Recorded, the picture is shown for the delay as on a real display.
    if (s.virtual_frame_due_us != kNever) present_now();
    s.virtual_us += s.pace.charge_ms(ms);
    if (s.virtual_frame_due_us != kNever)
      s.virtual_frame_due_us = s.virtual_us + s.pace.costs().frame_us;
    return;
  }
  present_now();
  if (s.settings.paced) {
    s.pace.charge_ms(ms);
    const int64_t now = monotonic_us();
    s.pace.catch_up(now);
    const int64_t ahead = s.pace.ahead_us(now);
    if (ahead > 0) s.display->sleep(static_cast<int>(ahead / 1000), s.keys);
  } else {
    s.display->sleep(ms, s.keys);
  }
  check_exit();
  // The picture shown for the delay counts from its end: the frame after
  // it comes a whole frame later, never straight after the next call.
  s.frame_mark_us = monotonic_us();
  s.charged_since_frame_us = 0;
}

int64_t virtual_time_us() {
  charge_pixel_calls();
  return session().virtual_us;
}

void write_snapshot() {
  Session& s = session();
  const std::string& dir = s.settings.snapshots;
  if (dir.empty() || !kernel().is_open()) return;
  char name[32];
  std::snprintf(name, sizeof name, "/%04u.png", ++s.snapshot_count);
  Rgb rgb[kPaletteEntries];
  palette_in_force(rgb);
  std::string error;
  if (!write_indexed_png(dir + name, kernel().pixels(), kernel().mode().width,
                         kernel().mode().height, rgb, kernel().palette().size, &error) &&
      !s.snapshot_warned) {
    s.snapshot_warned = true;
    std::fprintf(stderr, "noctavel: NOCTAVEL_SNAPSHOTS: %s\n", error.c_str());
  }
}

void check_exit() {
  const int status = exit_pending();
  if (status != 0) shutdown(status);
}

void shutdown(int status) {
  trace::flush();
  close_display();
  std::fflush(stdout);
  int sig = signal_to_raise();
  // A host ends its screen saver with SIGTERM and expects it to end by that
  // signal, as its stock screen savers do; by hand the status is 143.
  if (sig == 0 && status == 128 + SIGTERM && session().settings.hosted()) sig = SIGTERM;
  if (sig != 0) {
    trace::close();
    end_by_signal(sig);
  }
  std::exit(status & 0xFF);
}

}  // namespace platform
