// The terminal device underneath the terminal display: raw input, the
// terminal given back on every way out (a crash and a stop included), and
// the wake-up pipe through which signals reach the display's wait loop.
// Signal handlers are process-wide, so one TerminalTty is active at a time.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <iterator>
#include <string>

#include "platform/exits.h"

namespace platform {

// What the signals that woke the display asked for.
struct TtyWake {
  bool resized = false;
  bool continued = false;
};

class TerminalTty {
 public:
  static constexpr int kInputFd = 0;
  static constexpr int kOutputFd = 1;

  TerminalTty() = default;
  ~TerminalTty() { close(); }
  TerminalTty(const TerminalTty&) = delete;
  TerminalTty& operator=(const TerminalTty&) = delete;

  // Saves the terminal's modes and takes raw input: keys arrive byte by
  // byte, unechoed, Ctrl+C and Ctrl+Z as bytes. False when the terminal
  // refuses, with its modes unchanged.
  bool enter_raw();

  // Opens the wake-up pipe and installs the handlers; `leave` is what
  // gives the screen back before a crash or a stop. False without a pipe.
  bool start(const std::string& leave);

  // Removes the handlers and gives the saved modes back. Keys typed but
  // not read stay queued for the shell. Safe to call twice.
  void close();

  bool active() const { return active_; }

  // The read end of the wake-up pipe, for poll().
  int wake_fd() const { return wake_read_fd_; }
  // What woke the pipe since the last call; takes raw mode again after a
  // return from a stop.
  TtyWake take_wake();

  // True when SIGTSTP asked the program to stop.
  bool stop_requested() const;
  // Asks for a stop as SIGTSTP would (Ctrl+Z read as a byte).
  void request_stop();
  // Gives the terminal back (`leave`, cooked mode), stops the process as
  // SIGTSTP does, and on its return takes raw mode again and writes
  // `enter`. The caller then repaints.
  void suspend(const std::string& enter);

  // Puts `bytes`, read but never used, back in front of the keys still
  // waiting, so that the shell reads them all in the order they were
  // typed. Where the system forbids this (TIOCSTI), they are lost.
  void give_back_input(const std::string& bytes);

  // Writes all of `bytes`; false when the terminal can no longer be
  // written.
  static bool write_all(const char* bytes, size_t size);

 private:
  bool apply_raw() const;

  bool raw_ = false;
  bool active_ = false;
  termios saved_{};
  termios raw_modes_{};
  std::string leave_;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  struct sigaction old_winch_ {};
  struct sigaction old_cont_ {};
  struct sigaction old_tstp_ {};
  // One for each signal that a crash raises.
  std::array<struct sigaction, std::size(kCrashSignals)> old_crash_{};
};

}  // namespace platform
