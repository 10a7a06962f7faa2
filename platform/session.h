// The running session between the kernel, the console services and the
// display: the settings in force, which display is open, the type-ahead
// buffer, when the picture is shown, the period pace, snapshots, and the
// orderly ways out of the process.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/type_ahead.h"
#include "platform/display/display.h"
#include "platform/exits.h"
#include "platform/pace.h"
#include "platform/pixel_batch.h"
#include "platform/settings.h"

namespace platform {

// Reads and checks the settings, opens the call log and installs the
// handlers for signals and process exit; on a malformed setting prints a
// clear message on standard error and ends the process with status 2. Does
// its work once; returns the settings in force.
const Settings& start_session();

// Reads the settings from the environment again, for tests that change it:
// false (the settings left as they were) when they are malformed.
bool reload_settings();

// Opens the display that the settings name for `mode`: 0, -2 when no display
// can be had, or the display's own start status (1 to 255).
// Under NOCTAVEL_LOOP a display kept from the pass before is used again
// when the picture has the same size.
int open_display(const ModeInfo& mode);
void close_display();

// Finishes the recording under way (NOCTAVEL_RECORD) as the run ends, also
// on the way out that abandon() takes without closing the display.
void finish_recording();

// closegraph: closes the display, or keeps it for the next pass when the
// run loops, so that a window is not taken down and put up again.
void release_display();

// Before the program writes to the console: a display kept for a loop's next
// pass is given back first, so that the text lands on the restored screen.
void before_console_output();

// After a run that ended at the farewell screen: true when NOCTAVEL_LOOP asks
// for another, with the random generator back at its start state.
bool start_again();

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

// delay(): real milliseconds, or virtual ones on the headless display.
void delay_ms(int ms);

// The headless display's virtual clock: the modelled cost of every call and
// the milliseconds of every delay since the process started.
int64_t virtual_time_us();

// Writes the next snapshot (NOCTAVEL_SNAPSHOTS) of the whole screen.
void write_snapshot();

// Carries out an exit that a display or a signal asked for.
void check_exit();

// Gives the display back, flushes the log and output, and ends the process.
[[noreturn]] void shutdown(int status);

}  // namespace platform
