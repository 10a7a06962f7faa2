// A child process for tests that act on it while it runs (signals, keys
// typed at its display): a chosen environment and working directory, its
// standard output kept in a file, and always killed and reaped at the latest
// when the object goes. Header-only; include as "tests/support/child.h".
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Variables to set (a value) or to remove (nullopt) in a child's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process; killed and reaped at the latest when this goes away.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill_now(); }

  // Starts `argv` in `cwd` with the environment changed by `env`. Standard
  // output goes to a file read by output(); standard error to /dev/null, or
  // after keep_errors() to a file read by errors(). `keep_fd` stays open in
  // the child.
  bool start(const std::vector<std::string>& argv, const EnvChanges& env,
             const std::string& cwd = "", int keep_fd = -1) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      // The test's own settings never leak into the child: it gets those
      // that `env` names.
      const std::string name = entry.substr(0, eq);
      if (name.rfind("NOCTAVEL_", 0) == 0 || name == "XSCREENSAVER_WINDOW") continue;
      vars[name] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        vars[name] = *value;
      } else {
        vars.erase(name);
      }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    char name[] = "/tmp/noctavel-child-XXXXXX";
    int out = mkstemp(name);
    if (out < 0) return false;
    output_path_ = name;
    int err = -1;
    if (keep_errors_) {
      char err_name[] = "/tmp/noctavel-child-XXXXXX";
      err = mkstemp(err_name);
      if (err < 0) return false;
      errors_path_ = err_name;
    }

    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(out, 1);
      dup2(err >= 0 ? err : null_fd, 2);
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep_fd) ::close(fd);
      }
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), envp.data());
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    ::close(out);
    if (err >= 0) ::close(err);
    return true;
  }

  // Waits up to `timeout_ms` for the child to end; its exit status (or 128 +
  // signal) goes to `status`. False on timeout, the child still running.
  bool wait(int timeout_ms, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
      int raw = 0;
      pid_t r = waitpid(pid_, &raw, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        signaled_ = WIFSIGNALED(raw);
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      pause_ms(20);
    }
    return false;
  }

  bool running() const { return pid_ > 0; }
  // Whether the child, once waited for, ended by a signal rather than exit.
  bool signaled() const { return signaled_; }
  pid_t pid() const { return pid_; }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int raw = 0;
      waitpid(pid_, &raw, 0);
      pid_ = -1;
    }
    for (std::string* path : {&output_path_, &errors_path_}) {
      if (path->empty()) continue;
      unlink(path->c_str());
      path->clear();
    }
  }

  // Standard error goes to a file from the next start() on.
  void keep_errors() { keep_errors_ = true; }

  std::string output() const { return read_file(output_path_); }
  std::string errors() const { return read_file(errors_path_); }

 private:
  static std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  pid_t pid_ = -1;
  bool signaled_ = false;
  bool keep_errors_ = false;
  std::string output_path_;
  std::string errors_path_;
};

}  // namespace testsupport
