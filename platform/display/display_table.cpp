#include <csignal>

#include "platform/display/display.h"
#include "platform/exits.h"

namespace platform {

std::vector<DisplayEntry>& display_table() {
  // In order of preference for `auto`; headless is only ever chosen by name.
  static std::vector<DisplayEntry> table = {
      {"window", make_window_display, window_display_available},
      {"terminal", make_terminal_display, terminal_display_available},
      {"headless", make_headless_display, nullptr},
  };
  return table;
}

bool known_display(const std::string& name) {
  if (name == "auto") return true;
  for (const DisplayEntry& e : display_table())
    if (e.name == name) return true;
  return false;
}

std::string display_names() {
  std::string names = "auto";
  for (const DisplayEntry& e : display_table()) names += ", " + e.name;
  return names;
}

std::unique_ptr<Display> create_display(const std::string& name, const DisplayOptions& options) {
  for (const DisplayEntry& e : display_table()) {
    if (name == "auto") {
      if (e.available && e.available()) return e.create(options);
    } else if (name == e.name) {
      return e.create(options);
    }
  }
  return nullptr;
}

void deliver_key(const KeyEvent& event, TypeAhead& keys) {
  if (event.kind == KeyEvent::Kind::interrupt) request_exit(128 + SIGINT);
  if (event.kind == KeyEvent::Kind::key) keys.push(event.key);
}

}  // namespace platform
