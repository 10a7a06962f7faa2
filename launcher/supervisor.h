// The idle timer (`noctavel --idle SECONDS`): waits until the session has
// had no input for SECONDS, starts the saver (`noctavel --saver`) as a child
// process, waits for it to end (the saver ends itself on input), and waits
// again, until SIGTERM, SIGINT or SIGHUP, which end the saver (SIGTERM, and
// SIGKILL if it has not gone within a few seconds) and then the timer, its
// status collected: no zombie is left behind.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>

#include "launcher/idle.h"

namespace launcher {

// The signals that the supervisor waits for, caught into a pipe so that
// every wait (the idle source's and the saver's) sees them: SIGTERM, SIGINT
// and SIGHUP end the timer, SIGCHLD tells that the saver ended. The
// handlers in force before are put back when this goes.
class SignalPipe {
 public:
  SignalPipe() = default;
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;
  ~SignalPipe();

  // False, with why, when the pipe cannot be made.
  bool open(std::string* why);
  // Readable once a signal came.
  int fd() const { return read_fd_; }
  // Empties the pipe: the first ending signal that came (0: none yet) stays
  // noted; whether a child ended since the last look is returned.
  bool take();
  int ending_signal() const { return ending_; }

  // Forks a child that runs `child` (which must not return) with the
  // signals as they were before open(); no signal meant for the child is
  // taken for the supervisor's. The child's id, or -1 with errno set.
  pid_t fork_child(const std::function<void()>& child);

 private:
  int read_fd_ = -1;
  int ending_ = 0;
  bool opened_ = false;
  struct sigaction old_[4] = {};
};

// How the supervisor starts its saver: the child's process id, or -1 with
// why.
using SaverStarter = std::function<pid_t(std::string* why)>;

// How long the saver has to go after SIGTERM before it is killed.
constexpr int kSaverTermMs = 5000;
// A saver that ends with an error status sooner than this after its start
// could not start (another client held the keyboard, say). The timer tries
// again at the next idle time, but after kSaverStartFailures such starts in
// a row it ends with the last one's status instead of failing again at
// every idle time. Later, an error only ends that showing.
constexpr int kSaverStartMs = 5000;
constexpr int kSaverStartFailures = 3;

// Runs the idle timer until a signal ends it or the session is lost; its
// exit status: 128 + N for signal N, 1 when the connection to the session
// was lost or the saver could not be started, the saver's own status when it
// could not start kSaverStartFailures times in a row. Messages go to
// standard error.
int supervise(IdleSource& source, int seconds, const SaverStarter& start_saver,
              SignalPipe& signals);

}  // namespace launcher
