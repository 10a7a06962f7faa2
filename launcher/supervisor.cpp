/*
 * Runs the idle timer's loop: wait for idle time, start the saver, wait for its end, and judge how
 * it ended. The signal handler only writes the signal's number into a pipe, and the loop polls
 * that pipe, so a signal arriving just before a wait still ends it. open() must come before
 * fork_child() and supervise(). The handler finds the pipe through g_write_fd, which the whole
 * process shares, so one SignalPipe can be open at a time.
 */
#include "launcher/supervisor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/clock.h"

namespace launcher {

namespace {

// old_ in SignalPipe is indexed by the positions here, so a signal added to this list needs a
// larger old_ as well.
constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};

// The pipe's writing end, for the handler; -1 while no pipe is open.
volatile int g_write_fd = -1;

// Uses only write(), which may be called in a signal handler, and restores errno for the code it
// interrupted.
extern "C" void on_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // A full pipe already holds a signal to be seen.
  if (g_write_fd >= 0 && write(g_write_fd, &byte, 1) < 0) {
  }
  errno = saved;
}

void note(const std::string& line) { std::fprintf(stderr, "noctavel: --idle: %s\n", line.c_str()); }

// Waits for `fd` to be readable for at most `timeout_ms` (-1: no limit).
bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // The end is fixed once, so waits cut short by signals do not add up to more than the timeout.
  // poll() fails with EINTR in spite of SA_RESTART.
  const int64_t end = platform::monotonic_us() + int64_t{timeout_ms} * 1000;
  for (;;) {
    const int left =
        timeout_ms < 0
            ? -1
            : static_cast<int>(std::max<int64_t>(0, end - platform::monotonic_us()) / 1000);
    const int n = ::poll(&p, 1, left);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Ends the saver: SIGTERM, then SIGKILL once it has had kSaverTermMs, and
// collects its status.
void end_saver(pid_t pid, SignalPipe& signals) {
  kill(pid, SIGTERM);
  const int64_t end = platform::monotonic_us() + int64_t{kSaverTermMs} * 1000;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const int64_t left_ms = (end - platform::monotonic_us()) / 1000;
    if (left_ms <= 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    // Emptying the pipe matters: a byte left in it would make each further wait return at once,
    // and the loop would spin.
    if (readable(signals.fd(), static_cast<int>(left_ms))) signals.take();
  }
}

}  // namespace

SignalPipe::~SignalPipe() {
  if (!opened_) return;
  // The old handlers return before the pipe closes, so on_signal cannot write to a closed or
  // reused descriptor.
  for (size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &old_[i], nullptr);
  const int w = g_write_fd;
  g_write_fd = -1;
  ::close(w);
  ::close(read_fd_);
}

bool SignalPipe::open(std::string* why) {
  int fds[2];
  // O_NONBLOCK keeps the handler from hanging on a full pipe and lets take() read until it is
  // empty; O_CLOEXEC keeps both ends out of the saver.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *why = std::string("cannot make the signal pipe: ") + std::strerror(errno);
    return false;
  }
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // SIGCHLD only for a child that ended, not one that stopped.
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &sa, &old_[i]);
  opened_ = true;
  return true;
}

pid_t SignalPipe::fork_child(const std::function<void()>& child) {
  sigset_t caught, before;
  sigemptyset(&caught);
  for (int sig : kCaught) sigaddset(&caught, sig);
  // Blocked across the fork: a signal that comes meanwhile waits for the
  // handlers that are its own in each process.
  sigprocmask(SIG_BLOCK, &caught, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    // Handlers first, then the mask: otherwise a waiting signal would run on_signal in the child
    // and write into the pipe it shares with the supervisor.
    for (size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &old_[i], nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    child();
    _exit(127);
  }
  const int failed = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = failed;
  return pid;
}

bool SignalPipe::take() {
  bool child = false;
  unsigned char bytes[64];
  ssize_t n;
  while ((n = read(read_fd_, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == SIGCHLD)
        child = true;
      else if (ending_ == 0)
        ending_ = bytes[i];
    }
  }
  return child;
}

int supervise(IdleSource& source, int seconds, const SaverStarter& start_saver,
              SignalPipe& signals) {
  int failed_starts = 0;
  for (;;) {
    // Clears what the last saver's end left in the pipe, which would otherwise wake the next wait.
    signals.take();
    if (signals.ending_signal() != 0) return 128 + signals.ending_signal();
    const IdleWait waited = source.wait_idle(seconds, signals.fd());
    if (waited == IdleWait::woken) continue;
    if (waited == IdleWait::lost) {
      note("the connection to " + source.name() + " was lost");
      return 1;
    }
    std::string why;
    const int64_t started_us = platform::monotonic_us();
    const pid_t pid = start_saver(&why);
    if (pid < 0) {
      note("cannot start the saver: " + why);
      return 1;
    }
    int status = 0;
    for (;;) {
      if (readable(signals.fd(), -1)) signals.take();
      if (signals.ending_signal() != 0) {
        end_saver(pid, signals);
        return 128 + signals.ending_signal();
      }
      const pid_t done = waitpid(pid, &status, WNOHANG);
      // With ECHILD there is no status to collect; `status` stays 0 and counts as a normal end.
      if (done == pid || (done < 0 && errno == ECHILD)) break;
    }
    if (WIFSIGNALED(status)) {
      failed_starts = 0;
      const int sig = WTERMSIG(status);
      if (sig != SIGTERM && sig != SIGINT && sig != SIGHUP && sig != SIGKILL)
        note("the saver was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) +
             "); waiting for the next idle time");
      continue;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    const bool at_start = platform::monotonic_us() - started_us < int64_t{kSaverStartMs} * 1000;
    // Statuses 2, 2, 0, 2, each within 5000 ms, count 1, 2, 0, 1; three errors in a row reach the
    // limit. A failed exec, status 127, counts too.
    failed_starts = code != 0 && at_start ? failed_starts + 1 : 0;
    if (code == 0) continue;
    if (failed_starts >= kSaverStartFailures) {
      note("the saver could not start " + std::to_string(failed_starts) +
           " times in a row (status " + std::to_string(code) + "); the idle timer ends");
      return code;
    }
    note(std::string(at_start ? "the saver could not start" : "the saver ended") + " (status " +
         std::to_string(code) + "); waiting for the next idle time");
  }
}

}  // namespace launcher
