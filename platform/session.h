// The running session between the kernel, the console services and the
// display: the settings in force, which display is open, the type-ahead
// buffer, when the picture is shown, the period pace, snapshots, and the
// orderly ways out of the process.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/type_ahead.h"
#include "platform/display/display.h"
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
int open_display(const ModeInfo& mode);
void close_display();

TypeAhead& type_ahead();

// Called after every paced kernel call of the program: carries out a
// pending exit, charges the period pace and shows the picture when it is
// due.
void after_kernel_call();
// The same after kbhit, which costs the pace a keyboard poll.
void after_keyboard_poll();

// Shows the picture now if it changed since it was last shown.
void present_now();

// The keyboard for kbhit (block false) and getch (block true).
void poll_keys(bool block);

// delay(): real milliseconds, or none at all on the headless display.
void delay_ms(int ms);

// Writes the next snapshot (NOCTAVEL_SNAPSHOTS) of the whole screen.
void write_snapshot();

// Carries out an exit that a display or a signal asked for.
void check_exit();

// Gives the display back, flushes the log and output, and ends the process.
[[noreturn]] void shutdown(int status);

}  // namespace platform
