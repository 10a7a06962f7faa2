// The running session: the top that ties the parts together. It reads the
// settings, opens and closes the display (and keeps it between a loop's
// passes), hands it to the paced show (pacer.h), starts and finishes the
// recording, writes the snapshots, and sets what carrying out an exit does
// (exits.h). The parts below report to it and never call it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/display/display.h"
#include "platform/pacer.h"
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

// Writes the next snapshot (NOCTAVEL_SNAPSHOTS) of the whole screen.
void write_snapshot();

// Gives the display back, flushes the log and output, and ends the process.
[[noreturn]] void shutdown(int status);

}  // namespace platform
