#include "platform/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/console/key_script.h"
#include "platform/display/pace.h"
#include "platform/kernel/kernel.h"
#include "platform/settings.h"
#include "platform/snapshot.h"
#include "platform/trace.h"

namespace platform {

namespace {

volatile std::sig_atomic_t g_exit_status = 0;

struct Session {
  bool started = false;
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

Session& S() {
  static Session s;
  return s;
}

int64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

extern "C" void on_signal(int sig) {
  if (g_exit_status != 0) {
    // A second signal while the first is still being carried out.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_exit_status = 128 + sig;
}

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

void prepare_snapshot_folder() {
  const std::string& dir = settings().snapshots;
  if (dir.empty()) return;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0777) != 0)
    setting_error("NOCTAVEL_SNAPSHOTS: cannot create the folder " + dir);
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    setting_error("NOCTAVEL_SNAPSHOTS: " + dir + " is not a folder");
}

graphics::detail::Kernel& K() { return graphics::detail::kernel(); }

// The RGB that each palette index shows right now.
void palette_in_force(Rgb out[kPaletteEntries]) {
  graphics::detail::Rgb8 rgb8[16];
  K().palette_rgb(rgb8);
  for (int i = 0; i < kPaletteEntries; ++i) out[i] = Rgb{rgb8[i].r, rgb8[i].g, rgb8[i].b};
}

}  // namespace

int exit_pending() { return g_exit_status; }

void request_exit(int status) {
  if (g_exit_status == 0) g_exit_status = status;
}

void start_session() {
  Session& s = S();
  if (s.started) return;
  s.started = true;
  std::string message;
  if (!validate_settings(settings(), &message)) setting_error(message);
  if (!trace::open_from_settings(&message)) setting_error(message);
  prepare_snapshot_folder();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait is interrupted and sees the exit
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::atexit(at_exit);
}

int open_display(const ModeInfo& mode) {
  Session& s = S();
  close_display();
  std::unique_ptr<Display> d = create_display(settings().display);
  if (!d) {
    if (settings().display == "auto")
      std::fprintf(stderr,
                   "noctavel: no display to show the picture on: no display server answers "
                   "and standard input and output are not both terminals (see NOCTAVEL_DISPLAY)\n");
    return graphics::code::not_detected;
  }
  int status = d->open(mode);
  if (status != 0) {
    d->close();
    return std::clamp(status, 1, 255);
  }
  s.display = std::move(d);
  s.keys.clear();
  s.pace = Pace(s.pace.costs());
  s.pace.restart(now_us());
  s.last_present_us = -1;
  s.presented_serial = ~uint64_t{0};
  s.pixels_seen = K().pixels_written();
  return 0;
}

void close_display() {
  Session& s = S();
  if (!s.display) return;
  s.display->close();
  s.display.reset();
}

TypeAhead& type_ahead() { return S().keys; }

void present_now() {
  Session& s = S();
  if (!s.display || !K().is_open()) return;
  if (K().serial() == s.presented_serial) return;
  Rgb rgb[kPaletteEntries];
  palette_in_force(rgb);
  Frame f;
  f.pixels = K().pixels();
  f.width = K().mode().width;
  f.height = K().mode().height;
  f.palette = rgb;
  f.serial = K().serial();
  s.display->present(f);
  s.presented_serial = f.serial;
  s.last_present_us = now_us();
}

namespace {

// Charges one call to the pace (a keyboard poll or a kernel call that wrote
// `pixels`) and shows the picture when it is due.
void pace_call(bool keyboard_poll) {
  check_exit();
  Session& s = S();
  if (!s.display || !s.display->real_time()) return;
  int64_t px = K().pixels_written();
  int64_t delta = std::max<int64_t>(px - s.pixels_seen, 0);
  s.pixels_seen = px;
  int64_t now = now_us();
  if (settings().paced()) {
    if (keyboard_poll)
      s.pace.charge_poll();
    else
      s.pace.charge_call(delta);
    int64_t ahead = s.pace.ahead_us(now);
    if (ahead > s.pace.costs().frame_us) {
      present_now();
      s.display->sleep(static_cast<int>(ahead / 1000), s.keys);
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
  Session& s = S();
  if (!s.display) {
    if (!s.spare_keyboard) {
      KeyScript script;
      std::string error;
      parse_key_script(settings().keys, &script, &error);
      s.spare_keyboard = std::make_unique<ScriptKeyboard>(std::move(script));
    }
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
  s.pace.restart(now_us());
}

void delay_ms(int ms) {
  Session& s = S();
  check_exit();
  if (!s.display || !s.display->real_time()) return;
  present_now();
  if (settings().paced()) {
    s.pace.charge_ms(ms);
    int64_t ahead = s.pace.ahead_us(now_us());
    if (ahead > 0) s.display->sleep(static_cast<int>(ahead / 1000), s.keys);
  } else {
    s.display->sleep(ms, s.keys);
  }
  check_exit();
}

void write_snapshot() {
  Session& s = S();
  const std::string& dir = settings().snapshots;
  if (dir.empty() || !K().is_open()) return;
  char name[32];
  std::snprintf(name, sizeof name, "/%04u.png", ++s.snapshot_count);
  Rgb rgb[kPaletteEntries];
  palette_in_force(rgb);
  std::string error;
  if (!write_indexed_png(dir + name, K().pixels(), K().mode().width, K().mode().height, rgb,
                         K().palette().size, &error) &&
      !s.snapshot_warned) {
    s.snapshot_warned = true;
    std::fprintf(stderr, "noctavel: NOCTAVEL_SNAPSHOTS: %s\n", error.c_str());
  }
}

void check_exit() {
  int status = g_exit_status;
  if (status != 0) shutdown(status);
}

void abandon_display(int status) {
  trace::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status & 0xFF);
}

void shutdown(int status) {
  trace::flush();
  close_display();
  std::fflush(stdout);
  std::exit(status & 0xFF);
}

}  // namespace platform
