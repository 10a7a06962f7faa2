// The kernel's settings, read from the environment (NOCTAVEL_*). The program
// itself reads no settings; these choose how the platform runs it.
#pragma once

#include <string>

namespace platform {

struct Settings {
  std::string display = "auto";       // NOCTAVEL_DISPLAY: auto, window, terminal, headless
  std::string adapter = "vga";        // NOCTAVEL_ADAPTER
  std::string keys;                   // NOCTAVEL_KEYS: the headless keyboard script
  std::string snapshots;              // NOCTAVEL_SNAPSHOTS: folder for PNG snapshots
  std::string trace;                  // NOCTAVEL_TRACE: file for the call log
  std::string speed = "period";       // NOCTAVEL_SPEED: period (default) or max
  std::string fullscreen_text = "1";  // NOCTAVEL_FULLSCREEN: 1 (default) or 0

  bool paced() const { return speed != "max"; }
  bool fullscreen() const { return fullscreen_text != "0"; }
};

// The settings in force, read once from the environment on first use.
const Settings& settings();

// Reads the settings from the environment again (tests change it).
void reload_settings();

// Checks the settings; on a malformed value writes a clear message on
// standard error and returns false.
bool validate_settings(const Settings& s, std::string* message);

}  // namespace platform
