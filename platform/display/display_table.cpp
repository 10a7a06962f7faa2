#include "platform/display/display.h"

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

std::unique_ptr<Display> create_display(const std::string& name) {
  for (const DisplayEntry& e : display_table()) {
    if (name == "auto") {
      if (e.available && e.available()) return e.create();
    } else if (name == e.name) {
      return e.create();
    }
  }
  return nullptr;
}

}  // namespace platform
