#include "platform/pacer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "platform/exits.h"
#include "platform/kernel/kernel.h"
#include "platform/record.h"
#include "platform/show_policy.h"
#include "platform/trace.h"

namespace platform {

using detail::charge_pixel_calls;

namespace {

// Unpaced, the clock is read about this often, not at every call; paced,
// once this much modelled time has been charged.
constexpr int64_t kUnpacedClockIntervalUs = 100;
constexpr int64_t kPacedClockChargeUs = 1000;

struct Show {
  Display* display = nullptr;  // the session's, while it is open
  // The kernel is closed but the display kept for the next pass of a loop.
  bool kept_between_passes = false;
  TypeAhead keys;
  int64_t keys_read = 0;  // by getch, since the process started
  Pace pace;
  ShowPolicy policy;
  // The keys for getch and kbhit while no display is open: the settings'
  // key script, read from the first such call.
  KeyScript key_script;
  std::unique_ptr<ScriptKeyboard> keyboard_without_display;
  uint64_t presented_serial = ~uint64_t{0};
  int64_t pixels_seen = 0, runs_seen = 0, run_pixels_seen = 0;
  // The headless display's virtual clock: the modelled cost of every call
  // and the milliseconds of every delay.
  int64_t virtual_us = 0;
  // The palette last shown.
  Rgb shown_palette[kPaletteEntries] = {};
  bool palette_shown = false;
  // When the clock is read (see after_charge).
  ClockBatch unpaced_clock{kUnpacedClockIntervalUs};
  int64_t charged_since_clock_us = 0;
};

// Inline: every paced call of the program asks for it.
[[gnu::always_inline]] inline Show& show() {
  static Show s;
  return s;
}

graphics::detail::Kernel& kernel() { return graphics::detail::kernel(); }

// Whether the show charges and shows: a display is open and not only kept
// for the next pass.
bool showing(const Show& s) { return s.display != nullptr && !s.kept_between_passes; }

// Whether single-pixel calls may be counted and charged later: only on a
// display that keeps virtual time, where nothing but the show reads it,
// and not while its pictures are recorded, which fall between calls.
void update_pixel_batching() {
  const Show& s = show();
  pixel_batch().set(showing(s) && !s.display->real_time() && !record::on(),
                    kernel().is_open() && !trace::on());
}

int64_t clock_us(const Show& s) {
  return s.display != nullptr && !s.display->real_time() ? s.virtual_us : monotonic_us();
}

void after_charge(int64_t us);

}  // namespace

// Charges the pixel calls counted since the last charge: first thing in
// every call that charges the pace or reads its clock.
void detail::charge_pixel_calls() {
  const int64_t calls = pixel_batch().take();
  if (calls == 0) return;
  Show& s = show();
  const int64_t plotted = kernel().pixels_written() - s.pixels_seen;
  s.pixels_seen = kernel().pixels_written();
  if (!showing(s)) return;
  WorkDone work;
  work.kind = Work::pixel;
  work.pixels = plotted;
  after_charge(s.pace.charge_calls(work, calls));
}

void set_show_settings(const Settings& settings) {
  Show& s = show();
  ShowRules rules;
  rules.frame_us = s.pace.costs().frame_us;
  rules.advance_us = int64_t{settings.advance_seconds()} * 1000000;
  rules.calm = settings.calming();
  rules.unattended = settings.unattended();
  rules.paced = settings.paced;
  s.policy.set_rules(rules);
  s.key_script = settings.keys;
  s.keyboard_without_display.reset();
}

void show_on(Display* display) {
  Show& s = show();
  s.display = display;
  s.kept_between_passes = false;
  s.keys.clear();
  s.pace = Pace(s.pace.costs());
  s.pace.restart(monotonic_us());
  s.unpaced_clock.restart();
  s.charged_since_clock_us = 0;
  s.policy.frame_starts(0);
  s.presented_serial = ~uint64_t{0};
  s.pixels_seen = kernel().pixels_written();
  s.runs_seen = kernel().runs_filled();
  s.run_pixels_seen = kernel().run_pixels_written();
  s.policy.screen_begins(display->real_time() ? monotonic_us() : s.virtual_us);
}

void show_started() {
  Show& s = show();
  // On the headless display a recording's pictures come where a real
  // display's would: at each wait, and once a frame of modelled time has
  // passed since the last picture or wait.
  s.policy.virtual_frames(record::on() && !s.display->real_time(), s.virtual_us);
  update_pixel_batching();
}

void show_off() {
  Show& s = show();
  s.display = nullptr;
  s.kept_between_passes = false;
  update_pixel_batching();
}

void keep_between_passes(bool kept) {
  show().kept_between_passes = kept;
  update_pixel_batching();
}

bool kept_between_passes() { return show().kept_between_passes; }

int64_t show_clock_us() { return clock_us(show()); }

void palette_in_force(Rgb out[kPaletteEntries]) { kernel().palette_rgb(out); }

Frame picture_in_force(const Rgb* rgb) {
  Frame f;
  f.pixels = kernel().pixels();
  f.width = kernel().mode().width;
  f.height = kernel().mode().height;
  f.palette = rgb;
  f.serial = kernel().serial();
  return f;
}

TypeAhead& type_ahead() { return show().keys; }

bool present_now() {
  Show& s = show();
  if (!showing(s) || !kernel().is_open()) return true;
  if (kernel().serial() == s.presented_serial) return true;
  Rgb rgb[kPaletteEntries];
  palette_in_force(rgb);
  const bool changed =
      !s.palette_shown || std::memcmp(rgb, s.shown_palette, sizeof s.shown_palette) != 0;
  if (changed) {
    const int64_t now = clock_us(s);
    if (!s.policy.palette_may_change(now)) return false;
    s.policy.palette_changed(now);
    std::memcpy(s.shown_palette, rgb, sizeof s.shown_palette);
    s.palette_shown = true;
  }
  Frame f = picture_in_force(rgb);
  const graphics::Damage& drawn = kernel().changed();
  f.damage = &drawn;
  f.changed_top = drawn.top();
  f.changed_bottom = drawn.bottom();
  s.display->present(f);
  s.presented_serial = f.serial;
  if (record::on()) record::shown(f, clock_us(s));
  kernel().clear_changed();
  return true;
}

namespace {

// The clock that the advance counts: real time, or the headless display's
// virtual time.
int64_t screen_clock_us() {
  charge_pixel_calls();
  return clock_us(show());
}

// Types a space, as a key at the device would, once the screen has gone
// without a key until `due_us`. True when it did.
bool advance_if_due(int64_t due_us) {
  Show& s = show();
  if (s.policy.rules().advance_us == 0 || s.keys.has_code()) return false;
  if (!s.policy.advance_now(due_us, screen_clock_us())) return false;
  deliver_key(KeyEvent::press(ascii_key(keycode::space)), s.keys);
  s.policy.screen_begins(screen_clock_us());
  return true;
}

// On the headless display while recording: the picture that a real display
// would show now that a frame of modelled time has passed.
void show_virtual_frame() {
  Show& s = show();
  if (!record::on())
    s.policy.virtual_frames(false, s.virtual_us);
  else if (present_now())
    s.policy.virtual_frame_shown(s.virtual_us);
}

// After a call that cost `us` of modelled time: the headless display's
// virtual clock moves on; elsewhere the picture is shown when a frame is due
// and the pace sleeps when it is ahead.
void after_charge(int64_t us) {
  Show& s = show();
  if (!s.display->real_time()) {
    s.virtual_us += us;
    if (s.policy.virtual_frame_due(s.virtual_us)) show_virtual_frame();
    return;
  }
  if (!s.policy.rules().paced) {
    // At full speed the clock is read once a batch of calls, about once
    // kUnpacedClockIntervalUs: a frame is due that late at most.
    if (!s.unpaced_clock.due()) return;
    const int64_t now = monotonic_us();
    s.unpaced_clock.read(now);
    if (s.policy.frame_due(us, now) && present_now()) s.policy.frame_starts(now);
    return;
  }
  // Paced, frames come by the modelled clock; real time is read when one is
  // due and otherwise once kPacedClockChargeUs of modelled time have been
  // charged, which is soon enough to sleep when the pace is ahead by a frame.
  const bool due = s.policy.frame_due(us, 0);
  s.charged_since_clock_us += us;
  if (!due && s.charged_since_clock_us < kPacedClockChargeUs) return;
  s.charged_since_clock_us = 0;
  const int64_t now = monotonic_us();
  s.pace.catch_up(now);
  if (due && present_now()) s.policy.frame_starts(now);
  if (s.pace.should_sleep(now)) {
    s.display->sleep(static_cast<int>(s.pace.ahead_us(now) / 1000), s.keys);
    check_exit();
  }
}

// The work the kernel did since the show last looked, which it now has.
inline WorkDone take_work(Show& s, Work kind, int vertices) {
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
  Show& s = show();
  // On the virtual clock, with no pixel calls to charge first and no exit
  // to carry out, a call only adds its cost to the clock: the path that the
  // benchmarks and the tests' whole runs take for every drawing call.
  if (pixel_batch().batched() && exit_pending() == 0 && !pixel_batch().pending()) {
    s.virtual_us += s.pace.charge(take_work(s, kind, vertices));
    return;
  }
  charge_pixel_calls();
  check_exit();
  if (!showing(s)) return;
  after_charge(s.pace.charge(take_work(s, kind, vertices)));
}

void after_pixel_call() {
  if (!pixel_batch().count()) after_kernel_call(Work::pixel);
}

void after_keyboard_poll() {
  charge_pixel_calls();
  check_exit();
  Show& s = show();
  if (showing(s)) after_charge(s.pace.charge_poll());
}

void after_random() {
  charge_pixel_calls();
  Show& s = show();
  if (showing(s)) after_charge(s.pace.charge_random());
}

void poll_keys(bool block) {
  charge_pixel_calls();
  Show& s = show();
  if (s.display == nullptr) {
    if (!s.keyboard_without_display)
      s.keyboard_without_display = std::make_unique<ScriptKeyboard>(s.key_script);
    s.keyboard_without_display->poll(s.keys, block);
    return;
  }
  if (!block) {
    advance_if_due(s.policy.advance_due_us(-1));
    s.display->poll(s.keys, false);
    check_exit();
    return;
  }
  bool shown = present_now();
  const int64_t due = s.policy.advance_due_us(screen_clock_us());
  const int64_t advance_us = s.policy.rules().advance_us;
  while (!s.keys.has_code()) {
    if (advance_if_due(due)) break;
    if (!s.display->real_time()) {
      // The script gives its next key; once it is used up with the advance
      // on, virtual time passes until the advance types its space (in an
      // unattended pause, its short time).
      s.display->poll(s.keys, true);
      if (!s.keys.has_code()) s.virtual_us = std::max(s.virtual_us, due);
    } else {
      int64_t deadline = advance_us > 0 ? due : -1;
      if (!shown) {
        const int64_t calm_end = s.policy.calm_end_us();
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
  ++s.keys_read;
  s.policy.screen_begins(screen_clock_us());
  s.pace.restart(monotonic_us());
  s.unpaced_clock.restart();
  s.charged_since_clock_us = 0;
  s.policy.frame_starts(monotonic_us());
  if (record::on()) record::key_read();
  s.policy.virtual_frame_shown(s.virtual_us);
}

void delay_ms(int ms) {
  charge_pixel_calls();
  Show& s = show();
  check_exit();
  if (!showing(s)) return;
  if (!s.display->real_time()) {
    // Recorded, the picture is shown for the delay as on a real display.
    if (s.policy.virtual_frames_on()) present_now();
    s.virtual_us += s.pace.charge_ms(ms);
    s.policy.virtual_frame_shown(s.virtual_us);
    return;
  }
  present_now();
  if (s.policy.rules().paced) {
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
  s.policy.frame_starts(monotonic_us());
}

int64_t virtual_time_us() {
  charge_pixel_calls();
  return show().virtual_us;
}

int64_t keys_read() { return show().keys_read; }

}  // namespace platform
