// The terminal device underneath the terminal display: raw input, output
// that never blocks, the terminal given back on every way out (a crash, a
// second signal and a stop included) even when it has stopped reading, and
// the wake-up pipe through which signals reach the display's wait loop.
// Signal handlers are process-wide, so one TerminalTty is active at a time.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstdint>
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
  // How long giving the terminal back may wait for it to take the bytes
  // that restore its screen.
  static constexpr int64_t kRestoreWaitUs = 500000;

  TerminalTty() = default;
  ~TerminalTty() { close(); }
  TerminalTty(const TerminalTty&) = delete;
  TerminalTty& operator=(const TerminalTty&) = delete;

  // Saves the terminal's modes and takes raw input: keys arrive byte by
  // byte, unechoed, Ctrl+C and Ctrl+Z as bytes. False when the terminal
  // refuses, with its modes unchanged.
  bool enter_raw();

  // Opens the wake-up pipe and the terminal's output without blocking, and
  // installs the handlers; `leave` is what gives the screen back before a
  // crash, a second signal or a stop. False without a pipe.
  bool start(const std::string& leave);

  // Removes the handlers and gives the saved modes back at once, whether or
  // not the terminal has taken what was written. Keys typed but not read
  // stay queued for the shell. Safe to call twice.
  void close();

  bool active() const { return active_; }

  // The read end of the wake-up pipe and the output, for poll().
  int wake_fd() const { return wake_read_fd_; }
  int output_fd() const { return out_fd_; }
  // What woke the pipe since the last call; takes raw mode again after a
  // return from a stop.
  TtyWake take_wake();

  // True when SIGTSTP asked the program to stop (and no SIGCONT came since),
  // or Ctrl+Z was typed.
  bool stop_requested() const;
  // Asks for a stop for Ctrl+Z read as a byte. Unlike SIGTSTP's, which a
  // SIGCONT after it undoes as the system would have, the key's stop stays
  // asked for until it is carried out.
  void request_stop();
  // Whether a stop can be carried out: not in a process group that no
  // shell controls (an orphaned one, as under `script -c`, where the
  // session's leader is in it), since the system discards the stop there.
  bool stoppable() const;
  // Drops the stop asked for, which cannot be carried out.
  void drop_stop();
  // Gives the terminal back (`leave` after `cancel`, cooked mode), stops
  // the whole foreground process group as the terminal's own Ctrl+Z would,
  // and on its return takes raw mode again and writes `enter`. The caller
  // then repaints. Where the system discarded the stop after all, later
  // ones are not stoppable().
  void suspend(const std::string& cancel, const std::string& enter);

  // Puts `bytes`, read but never used, back in front of the keys still
  // waiting, so that the shell reads them all in the order they were
  // typed. Where the system forbids this (TIOCSTI), they are lost.
  void give_back_input(const std::string& bytes);

  // Writes what the terminal takes now, without waiting: the count of
  // bytes written (0 when it takes none), or -1 when the terminal can no
  // longer be written.
  ssize_t write_some(const char* bytes, size_t size);
  // Writes `bytes`, waiting for the terminal until `deadline_us` (monotonic
  // clock) at the latest; false when it did not take them all.
  bool write_until(const char* bytes, size_t size, int64_t deadline_us);

  // Whether the Linux console's font, read from the console itself, has the
  // upper and lower half blocks; false where it cannot be read (no console).
  static bool console_has_half_blocks();

  // Whether a picture is written only in part, so that a give-back from a
  // signal handler first ends the sequence the terminal is inside.
  void set_midway(bool midway);

 private:
  bool apply_raw() const;
  bool open_output();

  bool raw_ = false;
  bool active_ = false;
  bool key_stop_ = false;
  // A stop was discarded by the system: the process group is orphaned.
  bool orphaned_ = false;
  termios saved_{};
  termios raw_modes_{};
  std::string leave_;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  // The terminal opened again for writing without blocking, or standard
  // output itself with O_NONBLOCK set (and its flags to restore).
  int out_fd_ = -1;
  bool own_out_fd_ = false;
  int saved_out_flags_ = -1;
  struct sigaction old_winch_ {};
  struct sigaction old_cont_ {};
  struct sigaction old_tstp_ {};
  // One for each signal that a crash raises.
  std::array<struct sigaction, std::size(kCrashSignals)> old_crash_{};
};

// What ends a picture's sequence that was cut short, so that the bytes that
// follow are read afresh: CAN cancels a control sequence or a sixel image,
// ST ends an image string that CAN does not.
extern const char kCancelSequence[];

}  // namespace platform
