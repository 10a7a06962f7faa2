// The platform's settings: the NOCTAVEL_* environment variables, read once
// at start-up into typed values and checked there. The program itself reads
// no settings; these choose how the platform runs it. Each part is handed
// the values it needs (the window its full-screen flag, the headless display
// its key script, the call log its path) and reads nothing itself.
//
// To add a setting: a field here, and one row in the table in settings.cpp
// that names its variable, says what it takes (the --help text and the
// documents come from that, or are held to it by a test) and turns its text
// into the field.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/console/key_script.h"
#include "platform/screen_choice.h"

namespace platform {

// How the window enlarges the picture to its 4:3 rectangle: nearest
// neighbour all the way, a whole factor by nearest neighbour and the last
// step smoothed (sharp), or a whole factor only, inside a black border.
enum class Scaling { nearest, sharp, integer };

// How the terminal display draws: as the terminal's answers say (ask), or
// as cells, sixel or kitty images whatever it answers.
enum class TerminalDrawing { ask, cells, sixel, kitty };

// How a recording enlarges the picture: each pixel `factor` times in both
// directions, and with `four_by_three` the rows repeated further (each a
// whole number of times) to the 4:3 shape of the monitors of the time.
struct RecordScale {
  int factor = 1;
  bool four_by_three = false;
};

// The display servers that the environment names, for the window display,
// which reads no environment of its own. Empty: not set.
struct DisplayServers {
  std::string x11;             // DISPLAY
  std::string wayland;         // WAYLAND_DISPLAY: a socket's name or path
  std::string wayland_socket;  // WAYLAND_SOCKET: a connection handed over by the compositor
  std::string runtime_dir;     // XDG_RUNTIME_DIR: where a socket's bare name lies
  std::string video_driver;    // SDL_VIDEODRIVER: the SDL driver named, over the others
  std::string session_bus;     // DBUS_SESSION_BUS_ADDRESS: the session's bus, which SDL joins

  // Without one of these SDL could only guess at a console device.
  bool any() const { return !x11.empty() || !wayland.empty() || !video_driver.empty(); }
};

struct Settings {
  std::string display = "auto";  // NOCTAVEL_DISPLAY: auto or a name in the display table
  std::string adapter = "vga";   // NOCTAVEL_ADAPTER: the adapter that detection finds
  KeyScript keys;                // NOCTAVEL_KEYS: the headless keyboard script
  std::string snapshots;         // NOCTAVEL_SNAPSHOTS: folder for PNG snapshots
  std::string trace;             // NOCTAVEL_TRACE: file for the call log
  bool paced = true;             // NOCTAVEL_SPEED: period (true) or max
  bool fullscreen = true;        // NOCTAVEL_FULLSCREEN: 1 or 0
  // XSCREENSAVER_WINDOW: the X window that a screen-saver host hands the
  // program to draw into (decimal or 0x-hex id); none when started by hand.
  // NOCTAVEL_WINDOW=ID overrides it (the launcher's -window-id).
  std::optional<uint64_t> host_window;
  // NOCTAVEL_WINDOW=root (the launcher's -root): the host's window when one
  // is named, else the screen's root window.
  bool host_root = false;
  // NOCTAVEL_ADVANCE: seconds on a screen without a key before a space is
  // typed (0: never); unset, 20 under a host and 0 by hand.
  std::optional<int> advance;
  std::optional<bool> loop;        // NOCTAVEL_LOOP: start again after the farewell screen
  std::optional<bool> calm;        // NOCTAVEL_CALM: palette changes shown at most 3 times a second
  Scaling scale = Scaling::sharp;  // NOCTAVEL_SCALE: how the window enlarges the picture
  // NOCTAVEL_TERMINAL: auto (ask), cells, sixel or kitty.
  TerminalDrawing terminal = TerminalDrawing::ask;
  std::string record;        // NOCTAVEL_RECORD: the GIF file the run is recorded to
  RecordScale record_scale;  // NOCTAVEL_RECORD_SCALE: its enlargement
  int record_passes = 1;     // NOCTAVEL_RECORD_PASSES: passes of a loop recorded, 0 all
  int record_after = 0;      // NOCTAVEL_RECORD_AFTER: keys read before it starts
  // NOCTAVEL_SAVER=1 (the launcher's --saver): the screen saver of its own,
  // over every monitor, ended with status 0 by the first key, click or
  // pointer motion.
  bool saver = false;
  // NOCTAVEL_BACKGROUND=1 (--background): a live wallpaper under every
  // window, which no input ends.
  bool background = false;
  DisplayServers servers;  // the display servers named, for the window
  ShowChoice choice;       // NOCTAVEL_SCREENS, NOCTAVEL_SHUFFLE, NOCTAVEL_SEED

  // Run under a screen-saver host: no keys of its own, the show unattended.
  // The headless display draws into no host's window, so a host's window
  // inherited there (a test run from a hosted shell) leaves it a hand run
  // that ends, not an endless show in virtual time.
  bool hosted() const { return (host_window.has_value() || host_root) && display != "headless"; }

  // Nobody is at the keyboard: under a host, or as the saver or the
  // background of its own. The show then runs by itself (the advance, the
  // loop, the calm palette and the short still pause).
  bool unattended() const { return hosted() || saver || background; }

  // The unattended show's settings in force: what was set, or else on when
  // unattended and off by hand.
  int advance_seconds() const { return advance.value_or(unattended() ? 20 : 0); }
  bool looping() const { return loop.value_or(unattended()); }
  bool calming() const { return calm.value_or(unattended()); }
};

// What one setting takes, as --help, the manual page, the README and the
// web page say it: one row of the settings table.
struct SettingInfo {
  const char* variable;
  // The words it takes, separated by spaces ("1 0", "auto cells sixel
  // kitty"); null when its value is a number, a name or a path.
  const char* choices;
  // Its value when unset; null when it has none, or when it depends on
  // whether a host runs the program.
  const char* fallback;
  // Its entry in --help after its name: lines after the first on their own.
  const char* help;
  // Whether the web page's address sets it, named as the variable without
  // NOCTAVEL_, in lower case.
  bool page;
};

// The settings table, in the order that the settings are read and listed.
std::span<const SettingInfo> setting_table();

// Reads the settings from the environment. False, with a message naming the
// variable and the values it takes, when one is malformed.
bool read_settings(Settings* out, std::string* message);

// The display servers that the environment names now (read_settings reads
// them too).
DisplayServers read_display_servers();

// Checks one variable's text as read_settings would, so that the installed
// command can name the option that the user typed: false, with what is
// wrong with the text ("must be ..., not ..."), when it is malformed.
bool check_setting(const std::string& variable, const std::string& text, std::string* wrong);

}  // namespace platform
