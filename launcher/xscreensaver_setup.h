// `noctavel --xscreensaver-setup [--select]`: NOCTAVEL's entry in the
// programs: list of ~/.xscreensaver, and with --select the mode that shows
// only it, written as xscreensaver-settings writes that file and read back
// as xscreensaver reads it: logical lines joined at a backslash before the
// line's end, `#`, `!` and `;` lines comments, and the programs: value one
// entry per `\n`, `[-] [VISUAL:] ["LABEL"] COMMAND`, counted from 0 in the
// order stored, disabled ones (`-`) included.
#pragma once

#include <optional>
#include <string>

namespace launcher {

struct PreferencesEdit {
  std::string text;      // the file as it is to be written
  bool changed = false;  // whether that differs from the file there was
  bool added = false;    // NOCTAVEL's entry was added
  bool enabled = false;  // NOCTAVEL's entry was there but disabled, and is enabled
  int index = -1;        // NOCTAVEL's index in programs:, as `selected:` counts it
};

// ~/.xscreensaver as it is (`old`, nullopt when there is none) with the
// entry `entry` (`"NOCTAVEL" COMMAND --root`) in programs: unless NOCTAVEL
// is there, and with `select` also `mode: one` and `selected:` its index.
// Everything else is kept as it was. Without a file, or without programs:
// in it, the list starts as the system's defaults have it (`defaults`, the
// text of xscreensaver's app-defaults file, may be empty), and a new file
// starts with the defaults' preferences, as xscreensaver-settings writes it.
PreferencesEdit edit_preferences(const std::optional<std::string>& old, const std::string& defaults,
                                 const std::string& entry, bool select);

// The whole set-up for the user running it: reads and writes
// ~/.xscreensaver (keeping the old file as ~/.xscreensaver.bak) and says
// what it did, and what a running xscreensaver and xscreensaver-settings
// make of it. `command` is the installed command's path; `description` that
// of NOCTAVEL's noctavel.xml in the same installation. Returns the exit
// status: 0, or 1 with a message on standard error.
int xscreensaver_setup(bool select, const std::string& command, const std::string& description);

}  // namespace launcher
