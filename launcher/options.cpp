/*
 * Turns the arguments into a Command and writes the --help text, both driven by the table
 * kOptions. parse_command_line() takes each argument through split_option() and find_option(),
 * checks its value, and notes what it asks for. Rules between options are judged after that loop,
 * because options may come in either order. Nothing is put in the environment here: the settings
 * leave as pairs whose order matters, since the launcher applies them one after another and a
 * later one overwrites an earlier one.
 */
#include "launcher/options.h"

#include <algorithm>
#include <charconv>

#include "platform/quote.h"
#include "platform/screen_choice.h"
#include "platform/settings.h"

namespace launcher {

namespace {

// The options in the order that --help lists them.
constexpr Option kOptions[] = {
    {"help", "h", nullptr, Action::help, nullptr, nullptr, nullptr, "show this help and exit"},
    {"version", nullptr, nullptr, Action::version, nullptr, nullptr, nullptr,
     "show the version and exit"},
    {"root", nullptr, nullptr, Action::root, "NOCTAVEL_WINDOW", "root", nullptr,
     "draw into the host's window (XSCREENSAVER_WINDOW), or\n"
     "into the screen's root window when there is none, as\n"
     "a wallpaper under the desktop's windows on X11"},
    {"window-id", nullptr, "ID", Action::window_id, "NOCTAVEL_WINDOW", nullptr,
     "XSCREENSAVER_WINDOW",
     "draw into the X window ID (decimal or 0x-hexadecimal);\n"
     "it wins over --root in either order"},
    {"display", nullptr, "NAME", Action::set, "DISPLAY", nullptr, nullptr,
     "the X display to use (sets DISPLAY)"},
    {"advance", nullptr, "N", Action::set, "NOCTAVEL_ADVANCE", nullptr, nullptr,
     "seconds on a screen without a key before the show\n"
     "moves on, 0 to 86400 (0: never; 20 under a host)"},
    {"adapter", nullptr, "NAME", Action::set, "NOCTAVEL_ADAPTER", nullptr, nullptr,
     "the display adapter: vga (default), ega, ega64,\n"
     "egamono, mcga, cga, herc"},
    {"calm", nullptr, nullptr, Action::set, "NOCTAVEL_CALM", "1", nullptr,
     "show palette changes at most 3 times a second, at most\n"
     "once a second under a host (the default there)"},
    {"no-calm", nullptr, nullptr, Action::set, "NOCTAVEL_CALM", "0", nullptr,
     "show every palette change (the default by hand)"},
    {"scale", nullptr, "MODE", Action::set, "NOCTAVEL_SCALE", nullptr, nullptr,
     "how the window enlarges the picture: sharp (default),\n"
     "nearest or integer"},
    {"speed", nullptr, "SPEED", Action::set, "NOCTAVEL_SPEED", nullptr, nullptr,
     "period (default): the pace of a PC of the time; max:\n"
     "flat out, a whole processor core"},
    {"screens", nullptr, "LIST", Action::set, "NOCTAVEL_SCREENS", nullptr, nullptr,
     "show only these screens, in the run's order: names\n"
     "of scatter, saucer, bars, palette, arcs, circles,\n"
     "polygons, farewell, apart by commas"},
    {"skip", nullptr, "NAME", Action::skip, "NOCTAVEL_SCREENS", nullptr, nullptr,
     "leave the screen NAME out (may be given again)"},
    {"shuffle", nullptr, nullptr, Action::set, "NOCTAVEL_SHUFFLE", "1", nullptr,
     "show the screens in a random order, the farewell\n"
     "screen last"},
    {"seed", nullptr, "N", Action::set, "NOCTAVEL_SEED", nullptr, nullptr,
     "start the random pictures elsewhere: a number from\n"
     "0 to 4294967295 (1 is the PC's own), or random"},
    {"saver", nullptr, nullptr, Action::set, "NOCTAVEL_SAVER", "1", nullptr,
     "be the screen saver by itself: cover every monitor,\n"
     "above all windows, until the first key, click or\n"
     "pointer motion (status 0); the show runs by itself"},
    {"idle", nullptr, "SECONDS", Action::idle, nullptr, nullptr, nullptr,
     "wait until the session has had no input for SECONDS\n"
     "(1 to 86400), then run as --saver; again after each\n"
     "input, until SIGTERM or SIGINT"},
    {"background", nullptr, nullptr, Action::set, "NOCTAVEL_BACKGROUND", "1", nullptr,
     "be a live wallpaper under every window, which input\n"
     "does not end (on X11 as --root without a host)"},
    {"xscreensaver-setup", nullptr, nullptr, Action::setup, nullptr, nullptr, nullptr,
     "add NOCTAVEL to the screen savers in ~/.xscreensaver\n"
     "(the old file kept as ~/.xscreensaver.bak) and exit"},
    {"select", nullptr, nullptr, Action::select, nullptr, nullptr, nullptr,
     "with --xscreensaver-setup: also make NOCTAVEL the only\n"
     "screen saver shown"},
    {"window", nullptr, nullptr, Action::ignored, nullptr, nullptr, nullptr, nullptr},
    {"install", nullptr, nullptr, Action::ignored, nullptr, nullptr, nullptr, nullptr},
    {"noinstall", nullptr, nullptr, Action::ignored, nullptr, nullptr, nullptr, nullptr},
    {"visual", nullptr, "VISUAL", Action::ignored, nullptr, nullptr, nullptr, nullptr},
    {"fps", nullptr, nullptr, Action::ignored, nullptr, nullptr, nullptr, nullptr},
    {"no-fps", nullptr, nullptr, Action::ignored, nullptr, nullptr, nullptr, nullptr},
};

// The column where an option's help starts.
constexpr size_t kHelpColumn = 26;

const char* kHelpHead =
    "Usage: noctavel [OPTION]...\n"
    "NOCTAVEL, a full-screen graphics screen saver from the MS-DOS era.\n"
    "Started by hand it runs through its screens once; a screen-saver host such\n"
    "as xscreensaver runs it in the window that it hands over, where the screens\n"
    "advance by themselves and the run starts again after the farewell screen.\n"
    "Where no host runs, --saver and --idle make it a screen saver by itself.\n"
    "\n"
    "Options:\n";

// Ends with the heading of the settings list, so help_text() has to add the settings' entries
// directly after it.
const char* kHelpTail =
    "Every option may also be written with one dash, and a value as --name=VALUE.\n"
    "\n"
    "Keys (none are read under a host, which owns the keyboard, nor by the saver,\n"
    "which any key ends with status 0):\n"
    "  any key but ESC      ends an animated screen, on to the next one\n"
    "  ESC                  at the end of an animated screen: ends the program\n"
    "  any key              ends the farewell screen\n"
    "  Ctrl+C               ends the program as an interrupt would\n"
    "\n"
    "Settings (environment variables):\n";

// Where a setting's help starts, after its variable.
constexpr size_t kSettingColumn = 23;

const char* kHelpEnd =
    "\n"
    "Exit status:\n"
    "  0      the run ended at the farewell screen; the saver was ended by input\n"
    "  1      ESC; a graphics error (one line on standard output); the window\n"
    "         closed or destroyed, or the display server gone; --idle: no idle\n"
    "         source, or the session lost (a message on standard error)\n"
    "  2      a malformed setting or option (a message on standard error)\n"
    "  128+N  ended by signal N (SIGINT 130, SIGHUP 129, SIGTERM 143)\n"
    "  127    the program or its data folder is missing from the installation\n"
    "\n"
    "See noctavel(1) for the details.\n";

// Adds the screens that --skip names (one, or several apart by commas) to
// `skipped` as "-NAME"; false, with what is wrong, for one that is no
// screen's name.
bool skip_list(const std::string& names, std::string* skipped, std::string* wrong) {
  // The bound is <= because `at` ends one past the size. "bars,arcs" has 9 characters: the first
  // part ends at 4, the second starts at 5 and ends at 9, and `at` becomes 10, which stops the
  // loop. `skipped` grows to "-bars,-arcs", and a later --skip adds to the same string.
  for (size_t at = 0; at <= names.size();) {
    // Without a further comma find() gives npos, the largest size_t, so the smaller of the two is
    // the end of the text.
    const size_t end = std::min(names.find(',', at), names.size());
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    // Doubled, leading and trailing commas are passed over: "bars,,arcs" names two screens.
    if (name.empty()) continue;
    if (!platform::screen_named(name)) {
      *wrong = "no screen named " + platform::quoted(name) + "; the names are " +
               platform::screen_names();
      // Names before the wrong one are already in `skipped` by now; the caller gives up the whole
      // command line, so they are not used.
      return false;
    }
    *skipped += (skipped->empty() ? "-" : ",-") + name;
  }
  return true;
}

// The idle timer's time: whole seconds from 1 to a day.
bool idle_seconds(const std::string& text, int* out, std::string* wrong) {
  int value = 0;
  const char* last = text.data() + text.size();
  // from_chars skips no spaces and takes no plus sign. "10s" stops at the s, so `end` is not
  // `last`; a number too large for an int sets `ec`; "-5" is read as a number and falls to the
  // range test. Starting at 1 leaves 0 free to mean that no idle timer was asked for.
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (ec != std::errc() || end != last || value < 1 || value > 86400) {
    *wrong = "must be a whole number of seconds from 1 to 86400, not " + platform::quoted(text);
    return false;
  }
  *out = value;
  return true;
}

// The option that `name` names, or nullptr.
const Option* find_option(const std::string& name) {
  // Both names are compared after the dashes are gone, so -h, --h, -help and --help all find the
  // same entry.
  for (const Option& o : kOptions)
    if (name == o.name || (o.short_name != nullptr && name == o.short_name)) return &o;
  return nullptr;
}

// The option's name without its dashes ("root" for -root and --root), and
// its value when written as --name=value.
bool split_option(const std::string& arg, std::string* name, std::string* value, bool* has_value) {
  // A lone "-" is too short, and "--" passes this test but leaves an empty name, which the last
  // line refuses. The caller reports either as an unknown argument.
  if (arg.size() < 2 || arg[0] != '-') return false;
  const size_t start = arg[1] == '-' ? 2 : 1;
  // The first = ends the name, so "--display=a=b" has the value "a=b". It cannot lie before
  // `start`, because the characters before `start` are dashes, so the length below does not wrap
  // around.
  const size_t eq = arg.find('=');
  *has_value = eq != std::string::npos;
  *name = arg.substr(start, *has_value ? eq - start : std::string::npos);
  // `value` is left alone when there is no =; the caller then decides whether the next argument is
  // the value.
  if (*has_value) *value = arg.substr(eq + 1);
  return !name->empty();
}

// "--name VALUE" as the help shows it.
std::string synopsis(const Option& o) {
  // The four spaces are as wide as "-h, ", so the long names line up whether or not an option has
  // a short one.
  std::string s = o.short_name != nullptr ? std::string("-") + o.short_name + ", " : "    ";
  s += std::string("--") + o.name;
  if (o.value != nullptr) s += std::string(" ") + o.value;
  return s;
}

// `text` after `head`, from `column` on, each of its lines indented.
void add_help_entry(const std::string& head, const char* text, std::string* out,
                    size_t column = kHelpColumn) {
  std::string line = "  " + head;
  // At least one space must stay between the head and its text. "--xscreensaver-setup" with its
  // indents is 26 wide, and 27 is more than 26, so it gets a line of its own; "--idle SECONDS"
  // comes to 20 and is padded to 26.
  if (line.size() + 1 > column) {
    *out += line + "\n";
    line.clear();
  }
  line.resize(column, ' ');
  // `text` must not be null. It needs no newline at its end, because the last line is written
  // after the loop.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      *out += line + "\n";
      line.assign(column, ' ');
    } else {
      line += *p;
    }
  }
  *out += line + "\n";
}

}  // namespace

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const Option> options() { return kOptions; }

bool parse_command_line(const std::vector<std::string>& args, Command* out, std::string* error) {
  // Filled in as a local and moved to *out on success, so a refused command line leaves the
  // caller's Command as it was.
  Command c;
  // Known options are told apart first, so that a message shows only their
  // names as typed and anything else quoted, where it cannot act on the
  // terminal.
  bool root = false;
  std::string window;
  bool saver = false, background = false;
  bool others = false;  // an option other than the set-up's own
  std::string screens;  // the last --screens
  std::string skipped;  // "-NAME,..." of every --skip
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name, value;
    bool has_value = false;
    if (!split_option(arg, &name, &value, &has_value)) {
      *error = "unknown argument " + platform::quoted(arg);
      return false;
    }
    const Option* o = find_option(name);
    if (o == nullptr) {
      *error = "unknown option " + platform::quoted(arg);
      return false;
    }
    // Without an = find() gives npos and the whole argument is kept; "--seed=5" becomes "--seed".
    const std::string typed = arg.substr(0, arg.find('='));
    if (o->value != nullptr && !has_value) {
      if (i + 1 >= args.size()) {
        *error = typed + " needs a value";
        return false;
      }
      // The next argument is the value whatever it looks like, a leading dash included. Moving `i`
      // on keeps the loop from reading it again as an option.
      value = args[++i];
    }
    // Catches both "--seed=" and an empty argument after --seed, so the checks below see a value
    // with at least one character.
    if (o->value != nullptr && value.empty()) {
      *error = typed + " needs a value";
      return false;
    }
    if (o->value == nullptr && has_value) {
      *error = typed + " takes no value";
      return false;
    }
    // --window-id sets NOCTAVEL_WINDOW but is checked by the rule of XSCREENSAVER_WINDOW. --idle
    // and --visual have neither variable nor rule, so the general check passes them by: the first
    // has its own check in idle_seconds(), and the second is dropped.
    const char* rule = o->checked_as != nullptr ? o->checked_as : o->variable;
    std::string wrong;
    // --skip takes plain names, while its variable takes a list in which they carry a dash, so it
    // is checked name by name here and as a whole list after the loop.
    if (o->action == Action::skip) {
      if (!skip_list(value, &skipped, &wrong)) {
        *error = typed + ": " + wrong;
        return false;
      }
    } else if (o->value != nullptr && rule != nullptr &&
               !platform::check_setting(rule, value, &wrong)) {
      *error = typed + ": " + wrong;
      return false;
    }
    // The ignored host options count as others too: --xscreensaver-setup with --fps is refused.
    others = others || (o->action != Action::setup && o->action != Action::select &&
                        o->action != Action::help && o->action != Action::version);
    switch (o->action) {
      case Action::help:
        c.help = true;
        break;
      case Action::version:
        c.version = true;
        break;
      case Action::set:
        // Repeated options are each kept in the order typed. --calm --no-calm gives NOCTAVEL_CALM
        // first 1 and then 0, and the launcher's setenv leaves 0.
        c.settings.emplace_back(o->variable, o->fixed != nullptr ? o->fixed : value);
        // Remembered apart from the settings because a --skip may still follow, and its names have
        // to be joined to this list.
        if (std::string(o->variable) == "NOCTAVEL_SCREENS") screens = value;
        break;
      // Its names went into `skipped` before the switch and become a setting only after the loop.
      case Action::skip:
        break;
      case Action::root:
        root = true;
        break;
      case Action::window_id:
        window = value;
        break;
      // Nothing is kept, but the value of --visual has been consumed above, so it is not mistaken
      // for an argument of its own.
      case Action::ignored:
        break;
      case Action::setup:
        c.setup = true;
        break;
      case Action::select:
        c.select = true;
        break;
      case Action::idle:
        if (!idle_seconds(value, &c.idle_seconds, &wrong)) {
          *error = typed + ": " + wrong;
          return false;
        }
        break;
    }
    // Judged by the variable that an option sets, not by its name. Options without a variable hold
    // nullptr, which must be ruled out before the string is made.
    saver = saver || (o->variable != nullptr && std::string(o->variable) == "NOCTAVEL_SAVER");
    background =
        background || (o->variable != nullptr && std::string(o->variable) == "NOCTAVEL_BACKGROUND");
  }
  // Help and version win over the conflicts tested below, so --help --select shows the help. They
  // do not win over an error found in the loop: --help with an unknown option still fails.
  if (c.help || c.version) {
    *out = std::move(c);
    return true;
  }
  if (c.select && !c.setup) {
    *error = "--select goes with --xscreensaver-setup";
    return false;
  }
  if (c.setup && others) {
    *error = "--xscreensaver-setup takes no other option but --select";
    return false;
  }
  // The screens left out come after the list named, in one value that
  // wins over the list's own.
  if (!skipped.empty()) {
    // --skip bars with --screens bars,arcs gives "bars,arcs,-bars" in either order; --skip bars
    // alone gives "-bars".
    const std::string list = screens.empty() ? skipped : screens + "," + skipped;
    std::string wrong;
    // The names have each passed a check by now, so a refusal of the joined list is reported as
    // nothing left to show, and the text in `wrong` is not used.
    if (!platform::check_setting("NOCTAVEL_SCREENS", list, &wrong)) {
      *error = "--skip leaves no screen to show";
      return false;
    }
    // Placed after the entry that --screens left in the settings, which is what lets it replace
    // that one.
    c.settings.emplace_back("NOCTAVEL_SCREENS", list);
  }
  // The saver, the background and the idle timer's saver are surfaces of
  // the program's own; a host's window is another's.
  const char* own = c.idle_seconds > 0 ? "--idle"
                    : saver            ? "--saver"
                    : background       ? "--background"
                                       : nullptr;
  // --saver together with --idle is let through, since the idle timer starts the saver anyway;
  // `own` then names --idle.
  if (saver && background) {
    *error = "--saver and --background are two ways to run: choose one";
    return false;
  }
  if (c.idle_seconds > 0 && background) {
    *error = "--idle starts the saver, not the background: leave out --background";
    return false;
  }
  // Tested before the window is chosen below, so --root is not silently dropped. When both were
  // typed, the message names both.
  if (own != nullptr && (root || !window.empty())) {
    *error = std::string(own) + " draws in a surface of its own: leave out " +
             (window.empty() ? "--root"
              : root         ? "--root and --window-id"
                             : "--window-id");
    return false;
  }
  // xscreensaver-settings' preview appends --window-id to a command that
  // already says --root: the named window wins, whatever the order.
  if (!window.empty())
    c.settings.emplace_back("NOCTAVEL_WINDOW", window);
  else if (root)
    c.settings.emplace_back("NOCTAVEL_WINDOW", "root");
  *out = std::move(c);
  // At most one NOCTAVEL_WINDOW entry has been added. With neither option there is none, and a
  // value already in the environment stays in force.
  return true;
}

std::string help_text() {
  std::string text = kHelpHead;
  std::string ignored;
  for (const Option& o : kOptions) {
    // These entries have no help text, so they must not reach add_help_entry(). They are gathered
    // into one line, with the value's name where there is one, as in "--visual VISUAL".
    if (o.action == Action::ignored) {
      ignored += (ignored.empty() ? "--" : ", --") + std::string(o.name);
      if (o.value != nullptr) ignored += std::string(" ") + o.value;
    } else {
      add_help_entry(synopsis(o), o.help, &text);
    }
  }
  text += "  " + ignored + "\n";
  // The list above may be wider than the help column, so it has a line of its own; the empty head
  // puts this explanation below it, in the column.
  add_help_entry("", "accepted from screen-saver hosts and ignored", &text);
  text += kHelpTail;
  for (const platform::SettingInfo& setting : platform::setting_table())
    add_help_entry(setting.variable, setting.help, &text, kSettingColumn);
  return text + kHelpEnd;
}

}  // namespace launcher
