// The installed command's options, kept in one table that both reads the
// command line and writes the --help text, as xscreensaver's hacks keep
// theirs. Each option either asks for something of the command itself (the
// help, the version, the screen-saver set-up) or sets one of the program's
// settings, which the program reads from its environment.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

enum class Action {
  help,
  version,
  set,        // sets `variable`: to the value typed, or to `fixed` for a flag
  root,       // NOCTAVEL_WINDOW=root, unless a window is named
  window_id,  // NOCTAVEL_WINDOW=ID, which wins over --root in either order
  skip,       // leaves screens out of NOCTAVEL_SCREENS, as "-NAME"
  ignored,    // what screen-saver hosts may pass their programs
  setup,      // --xscreensaver-setup
  select,     // --select, with --xscreensaver-setup
  idle,       // --idle SECONDS: the idle timer, which starts the saver
};

struct Option {
  const char* name;        // without its dashes
  const char* short_name;  // a second name, or nullptr
  const char* value;       // the value's name in the help, or nullptr for a flag
  Action action;
  const char* variable;  // the setting it sets, or nullptr
  const char* fixed;     // a flag's value for `variable`
  // The setting whose rule the value follows, when not `variable`'s own.
  const char* checked_as;
  const char* help;  // its text in --help; lines after the first on their own
};

std::span<const Option> options();

// What a command line asks for.
struct Command {
  bool help = false;
  bool version = false;
  bool setup = false;
  bool select = false;
  // --idle SECONDS: run the idle timer, which starts the program as the
  // saver after that long without input; 0 when not asked for.
  int idle_seconds = 0;
  // The settings to put in the program's environment, in this order.
  std::vector<std::pair<std::string, std::string>> settings;
};

// Reads the arguments after the command's name. False, with a message for
// standard error that names the argument as typed (quoted where it came
// from the user), when one is wrong.
bool parse_command_line(const std::vector<std::string>& args, Command* out, std::string* error);

// The --help text: the options from the table, then the keys, the settings
// from the settings table, and the exit statuses.
std::string help_text();

}  // namespace launcher
