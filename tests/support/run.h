// Running the built program as a child process: a chosen environment and
// working directory, stdout and stderr captured, a timeout, and the exit
// status. Also a scratch directory per test that cleans up after itself.
// Header-only; include as "tests/support/run.h".
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// The program and the directory it was built in (where its driver and font
// files lie).
inline std::string program_path() { return NOCTAVEL_BINARY; }
inline std::string build_dir() { return NOCTAVEL_BUILD_DIR; }

struct RunResult {
  int status = -1;         // exit status, or 128 + signal number
  bool signaled = false;   // ended by a signal
  bool timed_out = false;  // killed by run_program after the timeout
  std::string out;         // standard output
  std::string err;         // standard error
};

struct RunOptions {
  // Settings for the child. Every NOCTAVEL_* variable of the test's own
  // environment, and a host's XSCREENSAVER_WINDOW, is dropped first;
  // NOCTAVEL_DISPLAY defaults to headless.
  std::map<std::string, std::string> env;
  std::string cwd;  // working directory; empty: the build directory
  int timeout_ms = 60000;
  std::string binary;             // empty: the built program
  std::vector<std::string> args;  // arguments after the program's name
  // Variables removed from the child's environment, defaults included
  // (e.g. DISPLAY, or NOCTAVEL_DISPLAY to leave the program its own choice).
  std::vector<std::string> unset;
};

// Runs the program and waits for it (or kills it after the timeout).
inline RunResult run_program(const RunOptions& opt) {
  RunResult res;
  std::vector<std::string> env_strings;
  // Unset, or given a value of the test's own: a name twice in the
  // environment would leave the inherited value in force.
  auto removed = [&opt](const std::string& entry) {
    for (const std::string& name : opt.unset)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) return true;
    for (const auto& [name, value] : opt.env)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "NOCTAVEL_", 9) == 0 ||
        std::strncmp(*e, "XSCREENSAVER_WINDOW=", 20) == 0 || removed(*e))
      continue;
    env_strings.emplace_back(*e);
  }
  std::map<std::string, std::string> env = opt.env;
  if (!env.count("NOCTAVEL_DISPLAY")) env["NOCTAVEL_DISPLAY"] = "headless";
  for (const std::string& name : opt.unset) env.erase(name);
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string binary = opt.binary.empty() ? program_path() : opt.binary;
  std::string cwd = opt.cwd.empty() ? build_dir() : opt.cwd;

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return res;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return res;
  }

  std::vector<std::string> words{binary};
  words.insert(words.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // fork rather than posix_spawn: the child must change directory first.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return res;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      res.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.signaled = true;
    res.status = 128 + WTERMSIG(wstatus);
  }
  return res;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/noctavel-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Copies one of the kernel's files (noctavel.drv, triplex.jhf) from the
  // build directory.
  bool copy_from_build(const std::string& name) const {
    std::error_code ec;
    std::filesystem::copy_file(build_dir() + "/" + name, file(name),
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
  }
  // Both kernel files: a working directory in which the program runs.
  bool provide_kernel_files() const {
    return copy_from_build("noctavel.drv") && copy_from_build("triplex.jhf");
  }
  bool write(const std::string& name, const std::string& content) const {
    std::ofstream f(file(name), std::ios::binary);
    f << content;
    return static_cast<bool>(f);
  }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) lines.push_back(line);
  return lines;
}

// The snapshot files of a folder in order: 0001.png, 0002.png, ...
inline std::vector<std::string> snapshot_files(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".png") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testsupport
