#include "platform/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/exits.h"
#include "platform/kernel/kernel.h"
#include "platform/pace.h"
#include "platform/quote.h"
#include "platform/snapshot.h"
#include "platform/trace.h"

namespace platform {

namespace {

struct Session {
  bool started = false;
  Settings settings;
  std::unique_ptr<Display> display;
  TypeAhead keys;
  Pace pace;
  int64_t last_present_us = -1;
  uint64_t presented_serial = ~uint64_t{0};
  int64_t pixels_seen = 0;
  unsigned snapshot_count = 0;
  bool snapshot_warned = false;
  // Keys for getch/kbhit while no display is open.
  std::unique_ptr<ScriptKeyboard> spare_keyboard;
};

Session& session() {
  static Session s;
  return s;
}

graphics::detail::Kernel& kernel() { return graphics::detail::kernel(); }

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

// Checks what the settings alone cannot: the display's name against the
// table, and the snapshot folder, created when missing.
bool check_settings(const Settings& s, std::string* message) {
  if (!known_display(s.display)) {
    *message = "NOCTAVEL_DISPLAY: must be one of " + display_names() + ", not " + quoted(s.display);
    return false;
  }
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

// The RGB that each palette index shows right now.
void palette_in_force(Rgb out[kPaletteEntries]) { kernel().palette_rgb(out); }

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
  Session& s = session();
  close_display();
  const DisplayOptions options{s.settings.fullscreen, s.settings.keys};
  std::unique_ptr<Display> d = create_display(s.settings.display, options);
  if (!d) {
    if (s.settings.display == "auto")
      std::fprintf(stderr,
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
  s.keys.clear();
  s.pace = Pace(s.pace.costs());
  s.pace.restart(monotonic_us());
  s.last_present_us = -1;
  s.presented_serial = ~uint64_t{0};
  s.pixels_seen = kernel().pixels_written();
  return 0;
}

void close_display() {
  // Taken out of the session first: an exit that closing raises finds no
  // display left to close a second time.
  std::unique_ptr<Display> d = std::move(session().display);
  if (d) d->close();
}

TypeAhead& type_ahead() { return session().keys; }

void present_now() {
  Session& s = session();
  if (!s.display || !kernel().is_open()) return;
  if (kernel().serial() == s.presented_serial) return;
  Rgb rgb[kPaletteEntries];
  palette_in_force(rgb);
  Frame f;
  f.pixels = kernel().pixels();
  f.width = kernel().mode().width;
  f.height = kernel().mode().height;
  f.palette = rgb;
  f.serial = kernel().serial();
  s.display->present(f);
  s.presented_serial = f.serial;
  s.last_present_us = monotonic_us();
}

namespace {

// Charges one call to the pace (a keyboard poll or a kernel call that wrote
// `pixels`) and shows the picture when it is due.
void pace_call(bool keyboard_poll) {
  check_exit();
  Session& s = session();
  if (!s.display || !s.display->real_time()) return;
  const int64_t px = kernel().pixels_written();
  const int64_t delta = std::max<int64_t>(px - s.pixels_seen, 0);
  s.pixels_seen = px;
  const int64_t now = monotonic_us();
  if (s.settings.paced) {
    if (keyboard_poll)
      s.pace.charge_poll();
    else
      s.pace.charge_call(delta);
    s.pace.catch_up(now);
    if (s.pace.should_sleep(now)) {
      present_now();
      s.display->sleep(static_cast<int>(s.pace.ahead_us(now) / 1000), s.keys);
      check_exit();
      return;
    }
  }
  if (s.last_present_us < 0 || now - s.last_present_us >= s.pace.costs().frame_us) present_now();
}

}  // namespace

void after_kernel_call() { pace_call(false); }

void after_keyboard_poll() { pace_call(true); }

void poll_keys(bool block) {
  Session& s = session();
  if (!s.display) {
    if (!s.spare_keyboard) s.spare_keyboard = std::make_unique<ScriptKeyboard>(s.settings.keys);
    s.spare_keyboard->poll(s.keys, block);
    return;
  }
  if (!block) {
    s.display->poll(s.keys, false);
    check_exit();
    return;
  }
  present_now();
  while (!s.keys.has_code()) {
    s.display->poll(s.keys, true);
    check_exit();
  }
  // Waiting for a key earns the modelled clock no credit.
  s.pace.restart(monotonic_us());
}

void delay_ms(int ms) {
  Session& s = session();
  check_exit();
  if (!s.display || !s.display->real_time()) return;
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
  if (const int sig = signal_to_raise(); sig != 0) {
    trace::close();
    end_by_signal(sig);
  }
  std::exit(status & 0xFF);
}

}  // namespace platform
