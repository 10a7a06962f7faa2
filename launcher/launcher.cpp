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
#include <string>

#include "platform/quote.h"

namespace {

constexpr const char* kHelp =
    "Usage: noctavel [OPTION]...\n"
    "NOCTAVEL, a full-screen graphics screen saver from the MS-DOS era.\n"
    "Started by hand it runs through its screens once; a screen-saver host such\n"
    "as xscreensaver runs it in the window that it hands over, where the screens\n"
    "advance by themselves and the run starts again after the farewell screen.\n"
    "\n"
    "Options:\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "  -root, --root        draw into the host's window (XSCREENSAVER_WINDOW), or\n"
    "                       into the screen's root window when there is none\n"
    "  -window-id ID        draw into the X window ID (decimal or 0x-hexadecimal)\n"
    "  -display NAME        the X display to use (sets DISPLAY)\n"
    "  -window, -install, -noinstall, -visual VISUAL, -fps, -no-fps\n"
    "                       accepted from screen-saver hosts and ignored\n"
    "  Every option may also be written with two dashes.\n"
    "\n"
    "Keys (none are read under a host, which owns the keyboard):\n"
    "  any key but ESC      ends an animated screen, on to the next one\n"
    "  ESC                  at the end of an animated screen: ends the program\n"
    "  any key              ends the farewell screen\n"
    "  Ctrl+C               ends the program as an interrupt would\n"
    "\n"
    "Settings (environment variables):\n"
    "  NOCTAVEL_DISPLAY     auto (default), window, terminal, headless\n"
    "  NOCTAVEL_ADAPTER     vga (default), ega, ega64, egamono, mcga, cga, herc, none\n"
    "  NOCTAVEL_FULLSCREEN  1 (default) or 0: the window full screen or not\n"
    "  NOCTAVEL_SCALE       sharp (default), nearest, integer: the window's scaling\n"
    "  NOCTAVEL_SPEED       period (default) or max\n"
    "  NOCTAVEL_ADVANCE     seconds on a screen without a key before a space is typed\n"
    "                       (0: never; 20 under a host, 0 by hand)\n"
    "  NOCTAVEL_LOOP        1 or 0: start again after the farewell screen (1 under\n"
    "                       a host)\n"
    "  NOCTAVEL_CALM        1 or 0: palette changes at most 3 times a second (1\n"
    "                       under a host); the palette screen flashes otherwise\n"
    "  NOCTAVEL_KEYS        the headless display's key script\n"
    "  NOCTAVEL_SNAPSHOTS   a folder: a PNG of the screen at each key read\n"
    "  NOCTAVEL_TRACE       a file: the log of the program's calls\n"
    "  NOCTAVEL_RECORD      a file: the run as an animated GIF, every picture shown\n"
    "  NOCTAVEL_RECORD_SCALE\n"
    "                       its enlargement: 1 (default) to 8, \",4:3\" after it for\n"
    "                       the 4:3 shape (e.g. 2,4:3)\n"
    "  NOCTAVEL_RECORD_AFTER\n"
    "                       keys read before it starts: 0 (default) or more\n"
    "  NOCTAVEL_RECORD_PASSES\n"
    "                       passes of a loop that it holds: 1 (default), 0 all\n"
    "  NOCTAVEL_WINDOW      root or an X window id (what -root, -window-id set)\n"
    "  XSCREENSAVER_WINDOW  the X window that a screen-saver host hands over\n"
    "\n"
    "Exit status:\n"
    "  0      the run ended at the farewell screen\n"
    "  1      ESC; a graphics error (one line on standard output); the window\n"
    "         closed or destroyed, or the display server gone\n"
    "  2      a malformed setting or option (a message on standard error)\n"
    "  128+N  ended by signal N (SIGINT 130, SIGHUP 129, SIGTERM 143)\n"
    "  127    the program or its data folder is missing from the installation\n"
    "\n"
    "See noctavel(1) for the details.\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "noctavel: %s (see noctavel --help)\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void broken_installation(const std::string& what) {
  std::fprintf(stderr, "noctavel: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(127);
}

// The folder that holds this file, symbolic links resolved.
std::string own_folder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) broken_installation("cannot find where noctavel is installed");
  const std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// Settings that name a file or folder keep meaning the folder the user is
// in, although the program runs in its data folder.
void anchor_path_setting(const char* name, const std::string& cwd) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || *value == '/') return;
  setenv(name, (cwd + "/" + value).c_str(), 1);
}

// The option's name without its dashes ("root" for -root and --root), and
// its value when written as --name=value.
bool split_option(const std::string& arg, std::string* name, std::string* value, bool* has_value) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const size_t start = arg[1] == '-' ? 2 : 1;
  const size_t eq = arg.find('=');
  *has_value = eq != std::string::npos;
  *name = arg.substr(start, *has_value ? eq - start : std::string::npos);
  if (*has_value) *value = arg.substr(eq + 1);
  return !name->empty();
}

// Known options are told apart first, so that a message shows only their
// names as typed and anything else quoted, where it cannot act on the terminal.
bool known_option(const std::string& name) {
  for (const char* known : {"h", "help", "version", "root", "window-id", "display", "window",
                            "install", "noinstall", "visual", "fps", "no-fps"})
    if (name == known) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // xscreensaver-settings' preview appends -window-id to a command that
  // already says -root: the named window wins, whatever the order.
  bool window_named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string name, value;
    bool has_value = false;
    if (!split_option(arg, &name, &value, &has_value))
      usage_error("unknown argument " + platform::quoted(arg));
    if (!known_option(name)) usage_error("unknown option " + platform::quoted(arg));
    const bool takes_value = name == "window-id" || name == "display" || name == "visual";
    if (takes_value && !has_value) {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      value = argv[++i];
    }
    if (takes_value && value.empty()) {
      usage_error(arg + " needs a value");
    } else if (!takes_value && has_value) {
      usage_error(arg.substr(0, arg.find('=')) + " takes no value");
    }
    if (name == "h" || name == "help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (name == "version") {
      std::printf("noctavel %s\n", NOCTAVEL_VERSION);
      return 0;
    }
    if (name == "root") {
      if (!window_named) setenv("NOCTAVEL_WINDOW", "root", 1);
    } else if (name == "window-id") {
      setenv("NOCTAVEL_WINDOW", value.c_str(), 1);
      window_named = true;
    } else if (name == "display") {
      setenv("DISPLAY", value.c_str(), 1);
    }
  }

  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    anchor_path_setting("NOCTAVEL_TRACE", cwd);
    anchor_path_setting("NOCTAVEL_SNAPSHOTS", cwd);
    anchor_path_setting("NOCTAVEL_RECORD", cwd);
  }
  const std::string bin = own_folder();
  const std::string data = bin + "/" NOCTAVEL_DATA_FROM_BIN;
  const std::string program = bin + "/" NOCTAVEL_PROGRAM_FROM_BIN;
  if (chdir(data.c_str()) != 0) broken_installation("cannot enter the data folder " + data);
  char* const program_argv[] = {const_cast<char*>("noctavel"), nullptr};
  execv(program.c_str(), program_argv);
  broken_installation("cannot start " + program);
}
