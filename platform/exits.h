// The ways out of the process that are asked for from outside the program's
// own flow: a signal, the window being closed, Ctrl+C at a display, the
// display server going away. Displays and the session both use this; the
// session carries a pending exit out at the program's next call.
#pragma once

namespace platform {

// The status of an exit asked for and not yet carried out, or 0: 1 for a
// closed window, 128 + N for signal N (Ctrl+C at a display counts as
// SIGINT). Safe to read from a signal handler.
int exit_pending();

// Asks for an exit with `status`. The first request wins: a signal's status
// is not overwritten by a close that follows it. Async-signal-safe.
void request_exit(int status);

// Records the signals that end the process as exits to carry out, instead
// of ending it at once with the display still taken.
void catch_ending_signals();

// The display went away under the program (its server died): flushes the
// call log and the output and ends the process at once with `status`,
// without touching the display or running the exit handlers that would.
[[noreturn]] void abandon(int status);

}  // namespace platform
