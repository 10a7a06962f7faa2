#include "platform/settings.h"

#include <cstdlib>

#include "platform/console/key_script.h"
#include "platform/display/display.h"

namespace platform {

namespace {

Settings read_environment() {
  Settings s;
  auto get = [](const char* name) -> const char* { return std::getenv(name); };
  if (const char* v = get("NOCTAVEL_DISPLAY"); v && *v) s.display = v;
  if (const char* v = get("NOCTAVEL_ADAPTER"); v && *v) s.adapter = v;
  if (const char* v = get("NOCTAVEL_KEYS")) s.keys = v;
  if (const char* v = get("NOCTAVEL_SNAPSHOTS")) s.snapshots = v;
  if (const char* v = get("NOCTAVEL_TRACE")) s.trace = v;
  if (const char* v = get("NOCTAVEL_SPEED"); v && *v) s.speed = v;
  if (const char* v = get("NOCTAVEL_FULLSCREEN"); v && *v) s.fullscreen_text = v;
  return s;
}

Settings& current() {
  static Settings s = read_environment();
  return s;
}

}  // namespace

const Settings& settings() { return current(); }

void reload_settings() { current() = read_environment(); }

bool validate_settings(const Settings& s, std::string* message) {
  bool known = s.display == "auto";
  std::string names = "auto";
  for (const DisplayEntry& e : display_table()) {
    known |= s.display == e.name;
    names += ", " + e.name;
  }
  if (!known) {
    *message = "NOCTAVEL_DISPLAY must be one of " + names + ", not \"" + s.display + "\"";
    return false;
  }
  if (s.speed != "period" && s.speed != "max") {
    *message = "NOCTAVEL_SPEED must be period or max, not \"" + s.speed + "\"";
    return false;
  }
  if (s.fullscreen_text != "0" && s.fullscreen_text != "1") {
    *message = "NOCTAVEL_FULLSCREEN must be 0 or 1, not \"" + s.fullscreen_text + "\"";
    return false;
  }
  KeyScript script;
  std::string error;
  if (!parse_key_script(s.keys, &script, &error)) {
    *message = "NOCTAVEL_KEYS: " + error;
    return false;
  }
  return true;
}

}  // namespace platform
