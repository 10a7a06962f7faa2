// The program on a pseudo-terminal that the test plays the terminal for: it
// reads what the program writes (or stops reading, as a stalled link does),
// types keys and answers the program's questions, and sees the terminal's
// modes and the exit status. Header-only.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

struct PtyOptions {
  int cols = 100;
  int rows = 40;
  int px_width = 800;  // the size report's pixels; 0 for none
  int px_height = 640;
  // Settings over the defaults below (TERM=xterm-256color, truecolour, a
  // UTF-8 locale, the terminal display, flat out); nullopt unsets one.
  std::map<std::string, std::optional<std::string>> env;
  // The command; empty: the program itself.
  std::vector<std::string> argv;
  // Runs the command in the terminal's foreground as a process group of its
  // own that no process of the session is parent to (an orphaned group,
  // whose stops the system discards), under a session leader that only
  // waits. pid() and status() are then the leader's.
  bool orphaned_group = false;
};

class PtyProgram {
 public:
  explicit PtyProgram(const PtyOptions& options = {}) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(options.cols);
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_xpixel = static_cast<unsigned short>(options.px_width);
    ws.ws_ypixel = static_cast<unsigned short>(options.px_height);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      for (char** e = environ; *e != nullptr;) {
        if (std::strncmp(*e, "NOCTAVEL_", 9) == 0 || std::strncmp(*e, "XSCREENSAVER_", 13) == 0) {
          const std::string name(*e, std::strchr(*e, '=') - *e);
          unsetenv(name.c_str());
        } else {
          ++e;
        }
      }
      std::map<std::string, std::optional<std::string>> env = {
          {"NOCTAVEL_DISPLAY", "terminal"}, {"TERM", "xterm-256color"},
          {"COLORTERM", "truecolor"},       {"LANG", "C.UTF-8"},
          {"LC_ALL", std::nullopt},         {"LC_CTYPE", std::nullopt},
          {"NOCTAVEL_SPEED", "max"}};
      for (const auto& [k, v] : options.env) env[k] = v;
      for (const auto& [k, v] : env) {
        if (v)
          setenv(k.c_str(), v->c_str(), 1);
        else
          unsetenv(k.c_str());
      }
      if (chdir(NOCTAVEL_BUILD_DIR) != 0) _exit(126);
      std::vector<std::string> argv = options.argv;
      if (argv.empty()) argv.push_back(NOCTAVEL_BINARY);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      if (options.orphaned_group) run_orphaned();
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Closes the terminal's side, as a terminal window closed or a link lost
  // does; read nothing after it (status() with `drain` false).
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

  // Reads what the program writes until `done` holds for all of it or
  // `limit` passes; true when it held.
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(output_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!read_some(static_cast<int>(left.count()))) return done(output_);
    }
    return true;
  }
  // Reads what comes within `ms`; false once the program's side is closed.
  bool read_some(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    answer_questions();
    return true;
  }
  // From now on every question for the device attributes that the program
  // asks (after each picture) is answered with `reply`, as a terminal does.
  void answer_attributes(const std::string& reply) {
    attributes_reply_ = reply;
    asked_from_ = output_.size();
  }
  bool contains(const std::string& s, std::chrono::milliseconds limit = 20s) {
    return read_until(
        [&](const std::string& out) { return out.find(s, from_) != std::string::npos; }, limit);
  }
  // Later contains() calls look only at what comes from now on.
  void forget_output() { from_ = output_.size(); }
  void type(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::abort();
  }
  const std::string& output() const { return output_; }
  std::string output_since_forget() const { return output_.substr(from_); }

  // The exit status, or -1 while it runs after `limit`; with `drain`, what
  // it writes meanwhile is read, so that it never blocks on writing.
  int status(std::chrono::milliseconds limit, bool drain = true) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (ended_) return status_;
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        ended_ = true;
        signaled_ = WIFSIGNALED(st);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      if (drain)
        read_some(50);
      else
        usleep(20000);
    }
  }
  bool signaled() const { return signaled_; }

  // The terminal's modes as the program left them (a pty's master sees its
  // slave's).
  termios modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  bool cooked() const {
    const termios t = modes();
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool signaled_ = false;
  int status_ = -1;
  // In the session leader: the command's process (returning there) is a
  // grandchild in a foreground group of its own, whose parent has exited;
  // the leader keeps the session until it is killed.
  static void run_orphaned() {
    const pid_t middle = fork();
    if (middle < 0) _exit(127);
    if (middle == 0) {
      const pid_t self = getpid();
      const pid_t command = fork();
      if (command < 0) _exit(127);
      if (command > 0) _exit(0);
      // Once the middle process is gone, nothing of the session is parent
      // to the group.
      while (getppid() == self) usleep(1000);
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpgrp());
      signal(SIGTTOU, SIG_DFL);
      return;
    }
    waitpid(middle, nullptr, 0);
    for (;;) pause();
  }

  void answer_questions() {
    if (attributes_reply_.empty()) return;
    for (size_t at = output_.find("\033[c", asked_from_); at != std::string::npos;
         at = output_.find("\033[c", asked_from_)) {
      type(attributes_reply_);
      asked_from_ = at + 3;
    }
    // A question cut in two by the read is found whole by the next one.
    asked_from_ = std::max(asked_from_, output_.size() >= 2 ? output_.size() - 2 : 0);
  }

  std::string output_;
  size_t from_ = 0;
  std::string attributes_reply_;
  size_t asked_from_ = 0;
};

}  // namespace testsupport
