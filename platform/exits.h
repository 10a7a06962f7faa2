// The ways out of the process that are asked for from outside the program's
// own flow: a signal, the window being closed, Ctrl+C at a display, the
// display server going away. Displays and signal handlers report them here;
// what carrying one out means (the display given back, the recording
// finished, the call log flushed) is the session's, which sets it once, so
// that nothing here calls back up into it. A pending exit is carried out at
// the program's next call.
#pragma once

#include <csignal>

namespace platform {

namespace detail {
extern volatile std::sig_atomic_t g_exit_status;
}

// The signals that a fault in the process itself raises. They are left to
// their default action (the program cannot go on to its next call after
// them), and a display that took the terminal gives it back on the way.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTRAP, SIGSYS};

// The status of an exit asked for and not yet carried out, or 0: 1 for a
// closed window, 128 + N for signal N (Ctrl+C at a display counts as
// SIGINT). Safe to read from a signal handler.
inline int exit_pending() { return detail::g_exit_status; }

// What ends the process for an exit carried out, and what must be saved
// first when the display went away (abandon()): set once by the session.
// Without them, an exit ends the process at once.
struct ExitActions {
  void (*shut_down)(int status) = nullptr;  // does not return
  void (*before_abandon)() = nullptr;
};
void set_exit_actions(const ExitActions& actions);

// Carries out an exit that a display or a signal asked for, if one is
// pending: the session's shut_down ends the process with its status.
void check_exit();

// Asks for an exit with `status`. The first request wins: a signal's status
// is not overwritten by a close that follows it. Async-signal-safe.
void request_exit(int status);

// What request_exit() takes for an exit with status 0 (the saver ended by
// input), since a pending 0 would mean none: the process ends with its low
// 8 bits.
inline constexpr int kExitStatusZero = 256;

// Asks for the exit that `sig` sent by the terminal's own key (Ctrl+C) makes:
// once the display is given back, `sig` goes to the whole process group, so
// that a wrapper (`sh -c`, `timeout`) ends with the program, and ends the
// process by its default action. Async-signal-safe.
void request_group_exit(int sig);

// Sets what gives the display back from inside a signal handler, for a
// second signal that ends the process by its default action while the first
// exit is still being carried out; null for none. `restore` must be
// async-signal-safe.
void set_signal_restore(void (*restore)());

// Records the signals whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, ...) as exits to carry
// out, instead of ending it at once with the display still taken. A signal
// ignored when the program started stays ignored.
void catch_ending_signals();

// The signal to end the process by once the display is given back, or 0:
// set when the pending exit came from a signal that dumps core (SIGQUIT,
// SIGXCPU, SIGXFSZ), so that the parent sees the process end by it, or from
// request_group_exit().
int signal_to_raise();

// Ends the process by `sig`'s default action (after flushing the output);
// after request_group_exit() the whole process group gets `sig`.
[[noreturn]] void end_by_signal(int sig);

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file opened later (the call log, a snapshot) takes the place of standard
// input, output or error.
void keep_standard_fds_open();

// The display went away under the program (its server died): lets the
// session save what must not be lost (the recording finished, the call log
// flushed), flushes the output and ends the process at once with `status`,
// without touching the display or running the exit handlers that would.
[[noreturn]] void abandon(int status);

}  // namespace platform
