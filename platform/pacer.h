// The paced show: the way of every kernel and console call of the program
// after it has done its work. It charges the period pace for the work, moves
// the headless display's virtual clock, shows the picture when the show
// policy says a frame is due, sleeps when the pace is ahead, and reads the
// keyboard. The session hands it the display to show on and the settings'
// rules; it calls nothing above it, and an exit that it finds pending is
// carried out by what the session set (check_exit in exits.h).
#pragma once

#include <cstdint>

#include "platform/console/type_ahead.h"
#include "platform/display/display.h"
#include "platform/pace.h"
#include "platform/pixel_batch.h"
#include "platform/settings.h"

namespace platform {

// The show's rules and the keys for getch and kbhit while no display is
// open, from the settings in force.
void set_show_settings(const Settings& settings);

// The show goes to `display` from now (the session owns it): the keys, the
// pace, the frames and the screen's time start again. show_started() follows
// once the recording of the opening is started.
void show_on(Display* display);
void show_started();
// No display shown on any more.
void show_off();
// Between a loop's passes the display stays open but shows and charges
// nothing.
void keep_between_passes(bool kept);
bool kept_between_passes();

// The clock that the display's pictures are shown by: real time, or the
// headless display's virtual time.
int64_t show_clock_us();

// The RGB that each palette index shows right now.
void palette_in_force(Rgb out[kPaletteEntries]);
// The picture as it stands, in the colours `rgb`; every row counts as changed.
Frame picture_in_force(const Rgb* rgb);

TypeAhead& type_ahead();

namespace detail {
void charge_pixel_calls();
}

// Before every paced kernel call of the program but the single-pixel ones:
// the batched pixel calls are charged while the kernel's written pixels are
// theirs alone.
inline void before_kernel_call() {
  if (pixel_batch().pending()) detail::charge_pixel_calls();
}

// Called after every paced kernel call of the program: carries out a
// pending exit, charges the period pace for the work of `kind` (and a
// polygon's `vertices`) and shows the picture when a frame is due.
void after_kernel_call(Work kind, int vertices = 0);

// The same after a putpixel or getpixel that went the long way (see
// PixelBatch): counted with the batch when it is on, else charged now.
void after_pixel_call();

// The same after kbhit, which costs the pace a keyboard poll, and after
// random(), which costs it the generator's arithmetic.
void after_keyboard_poll();
void after_random();

// Shows the picture now if it changed since it was last shown; false when
// NOCTAVEL_CALM holds a palette change back for now.
bool present_now();

// The keyboard for kbhit (block false) and getch (block true).
void poll_keys(bool block);

// The keys that getch has read since the process started: a run that read
// none ran no screen.
int64_t keys_read();

// delay(): real milliseconds, or virtual ones on the headless display.
void delay_ms(int ms);

// The headless display's virtual clock: the modelled cost of every call and
// the milliseconds of every delay since the process started.
int64_t virtual_time_us();

}  // namespace platform
