// `noctavel --xscreensaver-setup [--select]`: NOCTAVEL's entry in the
// programs: list of ~/.xscreensaver, and with --select the mode that shows
// only it, written as xscreensaver-settings writes that file and read back
// as xscreensaver reads it: logical lines joined at a backslash just before
// the line's end (one with blanks after it ends the line), `#`, `!` and `;`
// lines comments, the unstarred `programs:` key only, and its value one
// entry per `\n`, `[-] [VISUAL:] ["LABEL"] COMMAND`, counted from 0 in the
// order stored, disabled ones (`-`) included.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace launcher {

struct PreferencesEdit {
  std::string text;       // the file as it is to be written
  bool changed = false;   // whether that differs from the file there was
  bool added = false;     // NOCTAVEL's entry was added
  bool enabled = false;   // NOCTAVEL's entry was there but disabled, and is enabled
  bool replaced = false;  // an entry of NOCTAVEL's whose program is gone now runs this one
  int index = -1;         // NOCTAVEL's index in programs:, as `selected:` counts it (from 0)
  int count = 0;          // the entries in programs:, as the daemon counts them
};

// ~/.xscreensaver as it is (`old`, nullopt when there is none) with the
// entry `entry` (`"NOCTAVEL" COMMAND --root`) in programs: unless NOCTAVEL
// is there, and with `select` also `mode: one` and `selected:` its index.
// `runnable` tells whether an entry's program is there (a path, or a name
// that the daemon finds); an entry of NOCTAVEL's whose program is not is
// replaced by `entry`, unless another one's is. Without it, every program
// is taken to be there. A key given twice counts where it is last, as it
// does for the daemon.
// Everything else is kept as it was. Without a file, or without programs:
// in it, the list starts as the system's defaults have it (`defaults`, the
// text of xscreensaver's app-defaults file, may be empty), and a new file
// starts with the defaults' preferences, as xscreensaver-settings writes it.
PreferencesEdit edit_preferences(const std::optional<std::string>& old, const std::string& defaults,
                                 const std::string& entry, bool select,
                                 const std::function<bool(const std::string&)>& runnable = {});

// The whole set-up for the user running it: reads and writes
// ~/.xscreensaver (keeping the old file as ~/.xscreensaver.bak) and says
// what it did. Only a regular file of that user's, writable by its owner and
// of an xscreensaver file's size, is edited (through a link too), keeping
// its mode and group, and not when it changed while the set-up ran; it says
// what a running xscreensaver and xscreensaver-settings make of it. `command` is the installed
// command's path; `description` that of NOCTAVEL's noctavel.xml in the same installation. Returns
// the exit status: 0, or 1 with a message on standard error.
int xscreensaver_setup(bool select, const std::string& command, const std::string& description);

// ~/.xscreensaver's contents and what stood there when they were read.
struct PreferencesFile {
  std::string path;                 // the file itself, links resolved
  std::optional<std::string> text;  // nullopt: there was none
  long long device = 0, inode = 0, size = 0, mtime_ns = 0, ctime_ns = 0;
  unsigned mode = 0;  // its permissions
  unsigned group = 0;
};

// The largest ~/.xscreensaver edited: the daemon's files are kilobytes.
constexpr long long kLargestPreferences = 1 << 20;

// Reads the file that `path` names for editing by this user. False, with
// `error` saying why, when it is not one to edit.
bool read_preferences(const std::string& path, PreferencesFile* file, std::string* error);

// Writes `text` over `file` through a temporary file beside it, keeping the
// old one as `backup`, unless the file is not as it was read (an editor
// saved it meanwhile): then nothing is written, and false with `error`.
bool replace_preferences(const PreferencesFile& file, const std::string& text,
                         const std::string& backup, std::string* error);

}  // namespace launcher
