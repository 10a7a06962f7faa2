#include "platform/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/exits.h"
#include "platform/kernel/kernel.h"
#include "platform/quote.h"
#include "platform/record.h"
#include "platform/snapshot.h"
#include "platform/trace.h"

namespace platform {

using detail::charge_pixel_calls;

namespace {

struct Session {
  bool started = false;
  Settings settings;
  std::unique_ptr<Display> display;
  ModeInfo display_mode;
  unsigned snapshot_count = 0;
  bool snapshot_warned = false;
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

// The surface that the settings ask of the window.
Role display_role(const Settings& s) {
  if (s.hosted()) return Role::hosted;
  if (s.saver) return Role::saver;
  if (s.background) return Role::background;
  return Role::window;
}

// The recording that NOCTAVEL_RECORD asks for starts with the display's
// first opening, from the cleared screen.
void record_from_opening() {
  Session& s = session();
  if (s.settings.record.empty()) return;
  Rgb rgb[kPaletteEntries];
  palette_in_force(rgb);
  record::display_opened(s.settings, picture_in_force(rgb), kernel().palette().size,
                         show_clock_us(), s.display->real_time());
}

// What the ways out of exits.h do: the session's own.
void before_abandon() {
  finish_recording();
  trace::flush();
}

}  // namespace

// Before main, and so before anything that opens a file.
[[maybe_unused]] const bool g_standard_fds_kept = (keep_standard_fds_open(), true);
// Before main too: an exit may be carried out at a call before initgraph.
[[maybe_unused]] const bool g_exit_actions_set =
    (set_exit_actions(ExitActions{shutdown, before_abandon}), true);

const Settings& start_session() {
  Session& s = session();
  if (s.started) return s.settings;
  s.started = true;
  keep_standard_fds_open();
  std::string message;
  if (!read_settings(&s.settings, &message) || !check_settings(s.settings, &message) ||
      !trace::open(s.settings.trace, &message))
    setting_error(message);
  set_show_settings(s.settings);
  console::detail::start_generator_at(generator_start(s.settings.choice));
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
  set_show_settings(s.settings);
  return true;
}

int open_display(const ModeInfo& mode) {
  charge_pixel_calls();
  Session& s = session();
  // Another pass of the loop shows the same picture size on the same display.
  const bool next_pass = s.display && kept_between_passes() && s.display_mode.width == mode.width &&
                         s.display_mode.height == mode.height;
  if (!next_pass) {
    close_display();
    DisplayOptions options;
    options.fullscreen = s.settings.fullscreen;
    options.keys = s.settings.keys;
    options.keys_end_with_esc = s.settings.advance_seconds() == 0;
    options.scale = s.settings.scale;
    options.role = display_role(s.settings);
    options.host_window = s.settings.host_window.value_or(0);
    options.terminal = s.settings.terminal;
    options.servers = s.settings.servers;
    // A host hands over an X window, and the saver and the background are
    // the window's surfaces, so `auto` means the window display there.
    const std::string name = options.role != Role::window && s.settings.display == "auto"
                                 ? "window"
                                 : s.settings.display;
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
  show_on(s.display.get());
  record_from_opening();
  show_started();
  return 0;
}

void finish_recording() {
  if (record::on()) record::display_closed(show_clock_us());
}

void close_display() {
  charge_pixel_calls();
  finish_recording();
  // Taken out of the session first: an exit that closing raises finds no
  // display left to close a second time.
  show_off();
  std::unique_ptr<Display> d = std::move(session().display);
  if (d) d->close();
}

void release_display() {
  charge_pixel_calls();
  Session& s = session();
  if (record::on()) record::pass_ended(show_clock_us());
  if (s.display && s.settings.looping())
    keep_between_passes(true);
  else
    close_display();
}

void before_console_output() {
  if (kept_between_passes()) close_display();
}

bool start_again() {
  Session& s = session();
  if (!s.started) return false;
  // A run that read no key ran no screen (each ends on a key), and every
  // pass runs the same screens: started again, it would only spin.
  if (keys_read() == 0) {
    before_console_output();
    std::fprintf(stderr,
                 "noctavel: NOCTAVEL_SCREENS: no screen chosen runs on this adapter (the pixel "
                 "scatter runs on EGA and VGA only)\n");
    return false;
  }
  if (!s.settings.looping()) return false;
  console::detail::start_generator_at(generator_start(s.settings.choice));
  return true;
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

void shutdown(int status) {
  trace::flush();
  close_display();
  std::fflush(stdout);
  int sig = signal_to_raise();
  // A host ends its screen saver with SIGTERM and expects it to end by that
  // signal, as its stock screen savers do, and so do the idle timer and the
  // programs that start a saver or a wallpaper; by hand the status is 143.
  if (sig == 0 && status == 128 + SIGTERM && session().settings.unattended()) sig = SIGTERM;
  if (sig != 0) {
    trace::close();
    end_by_signal(sig);
  }
  std::exit(status & 0xFF);
}

}  // namespace platform
