// The installed command: reads the command line, which the program itself
// never does, turns a screen-saver host's options into the program's
// settings, and starts the program in its data folder, where the kernel
// finds its driver and font files. The folders are found relative to this
// file, so an installed tree can be moved as a whole.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/idle.h"
#include "launcher/options.h"
#include "launcher/supervisor.h"
#include "launcher/xscreensaver_setup.h"
#include "platform/quote.h"
#include "platform/settings.h"

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "noctavel: %s (see noctavel --help)\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void broken_installation(const std::string& what, int error) {
  std::fprintf(stderr, "noctavel: %s: %s\n", what.c_str(), std::strerror(error));
  std::exit(127);
}

// The folder that holds this file, symbolic links resolved.
std::string own_folder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) broken_installation("cannot find where noctavel is installed", errno);
  const std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// The settings that name a file or folder to write.
constexpr const char* kPathSettings[] = {"NOCTAVEL_TRACE", "NOCTAVEL_SNAPSHOTS", "NOCTAVEL_RECORD"};

// Settings that name a file or folder keep meaning the folder the user is
// in, although the program runs in its data folder. Where that folder is
// gone (deleted, or out of reach), a relative path could only land in the
// data folder, among the program's own files: it is refused.
void anchor_path_settings() {
  char cwd[PATH_MAX];
  const bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
  const int why = errno;
  for (const char* name : kPathSettings) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || *value == '/') continue;
    if (!have_cwd) {
      std::fprintf(stderr,
                   "noctavel: %s: %s is relative, and the folder it was given in cannot be "
                   "found (%s): give the whole path\n",
                   name, platform::quoted(value).c_str(), std::strerror(why));
      std::exit(2);
    }
    const std::string folder = cwd;
    setenv(name, (folder == "/" ? "/" : folder + "/").append(value).c_str(), 1);
  }
}

// What was written to standard output reached it: a failed write (a full
// disk, a closed pipe) is an error, as it is for the tools of coreutils.
int flushed(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "noctavel: write error: %s\n", std::strerror(errno != 0 ? errno : EIO));
  return 1;
}

// Becomes the program, in its data folder.
[[noreturn]] void start_program(const std::string& data, const std::string& program) {
  // The paths are quoted: an install folder's name may hold any byte.
  if (chdir(data.c_str()) != 0) {
    const int failed = errno;
    broken_installation("cannot enter the data folder " + platform::quoted(data, PATH_MAX), failed);
  }
  char* const program_argv[] = {const_cast<char*>("noctavel"), nullptr};
  execv(program.c_str(), program_argv);
  const int failed = errno;
  broken_installation("cannot start " + platform::quoted(program, PATH_MAX), failed);
}

// --idle SECONDS: the idle timer, which starts the program as the saver each
// time the session has been idle that long. Its own errors before it runs
// are start errors (status 1), as a display's are.
int idle_timer(int seconds, const std::string& data, const std::string& program) {
  std::string why;
  // The installation is checked once, before the first wait, not at the
  // first idle time.
  if (access(program.c_str(), X_OK) != 0) {
    const int failed = errno;
    broken_installation("cannot start " + platform::quoted(program, PATH_MAX), failed);
  }
  // The saver's settings are checked as it would check them, so that a
  // malformed one is told now, not by three savers that fail at idle times.
  setenv("NOCTAVEL_SAVER", "1", 1);
  if (platform::Settings settings; !platform::read_settings(&settings, &why)) {
    std::fprintf(stderr, "noctavel: %s\n", why.c_str());
    std::exit(2);
  }
  std::unique_ptr<launcher::IdleSource> source =
      launcher::open_idle_source(platform::read_display_servers(), &why);
  if (!source) {
    std::fprintf(stderr, "noctavel: --idle: %s\n", why.c_str());
    return 1;
  }
  launcher::SignalPipe signals;
  if (!signals.open(&why)) {
    std::fprintf(stderr, "noctavel: --idle: %s\n", why.c_str());
    return 1;
  }
  const auto start_saver = [&](std::string* failed) -> pid_t {
    const pid_t pid = signals.fork_child([&] { start_program(data, program); });
    if (pid < 0) *failed = std::strerror(errno);
    return pid;
  };
  return launcher::supervise(*source, seconds, start_saver, signals);
}

}  // namespace

int main(int argc, char** argv) {
  launcher::Command command;
  std::string error;
  if (!launcher::parse_command_line({argv + 1, argv + argc}, &command, &error)) usage_error(error);
  if (command.help) {
    errno = 0;
    std::fputs(launcher::help_text().c_str(), stdout);
    return flushed(0);
  }
  if (command.version) {
    errno = 0;
    std::printf("noctavel %s\n", NOCTAVEL_VERSION);
    return flushed(0);
  }
  const std::string bin = own_folder();
  if (command.setup) {
    errno = 0;
    const int status = launcher::xscreensaver_setup(command.select, bin + "/noctavel",
                                                    bin + "/" NOCTAVEL_DESCRIPTION_FROM_BIN);
    return flushed(status);
  }
  for (const auto& [name, value] : command.settings) setenv(name.c_str(), value.c_str(), 1);

  anchor_path_settings();
  const std::string data = bin + "/" NOCTAVEL_DATA_FROM_BIN;
  const std::string program = bin + "/" NOCTAVEL_PROGRAM_FROM_BIN;
  if (command.idle_seconds > 0) return idle_timer(command.idle_seconds, data, program);
  start_program(data, program);
}
