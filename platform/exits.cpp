#include "platform/exits.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/output_file.h"

namespace platform {

namespace detail {
volatile std::sig_atomic_t g_exit_status = 0;
}

namespace {

using detail::g_exit_status;
// The signal whose default action is to be taken once the display is given
// back (one that dumps core), or 0.
volatile std::sig_atomic_t g_raise_signal = 0;
// Whether g_raise_signal goes to the whole process group.
volatile std::sig_atomic_t g_raise_in_group = 0;
// What the session does to carry an exit out.
ExitActions g_actions;
// What gives the display back from a signal handler, or null.
void (*volatile g_signal_restore)() = nullptr;

// Signals whose default action ends the process with a core dump, but for
// those of a fault (kCrashSignals), which keep it.
constexpr int kCoreSignals[] = {SIGQUIT, SIGXCPU, SIGXFSZ};

// Signals whose default action ends the process without a core dump.
constexpr int kTermSignals[] = {SIGHUP,  SIGINT,  SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,  SIGSTKFLT};

bool dumps_core(int sig) {
  for (int s : kCoreSignals)
    if (s == sig) return true;
  return false;
}

extern "C" void on_ending_signal(int sig) {
  if (g_exit_status != 0) {
    // A hang-up is one event, whether the terminal's end of input or its
    // SIGHUP told it first.
    if (sig == SIGHUP && g_exit_status == 128 + SIGHUP) return;
    // A second signal while the first is still being carried out: the
    // display is given back before the signal ends the process.
    if (void (*restore)() = g_signal_restore; restore != nullptr) restore();
    // The files that the first signal's clean-up had yet to finish are not
    // left behind under their temporary names.
    remove_part_files_now();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  if (dumps_core(sig)) g_raise_signal = sig;
  g_exit_status = 128 + sig;
}

// Catches `sig` unless it was ignored when the program started (nohup, or a
// parent that wants the program immune to it).
void catch_unless_ignored(int sig, const struct sigaction& sa) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

int signal_to_raise() { return g_exit_status == 128 + g_raise_signal ? g_raise_signal : 0; }

void set_exit_actions(const ExitActions& actions) { g_actions = actions; }

void check_exit() {
  const int status = exit_pending();
  if (status == 0) return;
  if (g_actions.shut_down != nullptr) g_actions.shut_down(status);
  std::fflush(stdout);
  std::_Exit(status & 0xFF);
}

void request_exit(int status) {
  if (g_exit_status == 0) g_exit_status = status;
}

void request_group_exit(int sig) {
  if (g_exit_status != 0) return;
  g_raise_signal = sig;
  g_raise_in_group = 1;
  g_exit_status = 128 + sig;
}

void set_signal_restore(void (*restore)()) { g_signal_restore = restore; }

void catch_ending_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait is interrupted and sees the exit
  for (int sig : kTermSignals) catch_unless_ignored(sig, sa);
  for (int sig : kCoreSignals) catch_unless_ignored(sig, sa);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_unless_ignored(sig, sa);
}

void end_by_signal(int sig) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  if (g_raise_in_group != 0)
    kill(0, sig);
  else
    std::raise(sig);
  // Only if the signal could not end the process: its status all the same.
  std::_Exit((128 + sig) & 0xFF);
}

void keep_standard_fds_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, the ones below being open.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void abandon(int status) {
  if (g_actions.before_abandon != nullptr) g_actions.before_abandon();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status & 0xFF);
}

}  // namespace platform
