#include <algorithm>
#include <csignal>
#include <string>

#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/exits.h"

namespace platform {

// For a display without a bounded wait of its own: short sleeps, each of
// which still takes the keys typed meanwhile.
void Display::poll_until(TypeAhead& keys, int64_t deadline_us) {
  struct Slices final : DevicePump {
    explicit Slices(Display& d) : display(d) {}
    void pump(int64_t timeout_us, TypeAhead& keys) override {
      if (timeout_us > 0) display.sleep(static_cast<int>((timeout_us + 999) / 1000), keys);
      display.poll(keys, false);
    }
    Display& display;
  } slices(*this);
  wait_on(slices, keys, deadline_us, true, 20000);
}

std::vector<DisplayEntry>& display_table() {
  // In order of preference for `auto`; headless is only ever chosen by name.
  static std::vector<DisplayEntry> table = {
#ifdef __EMSCRIPTEN__
      // The web build has the page's canvas in place of the window and the terminal.
      {"web", make_web_display, [](const DisplayOptions&) { return web_display_available(); }},
#else
      {"window", make_window_display, window_display_available},
      // The terminal asks its own standard input and output, not the options.
      {"terminal", make_terminal_display,
       [](const DisplayOptions&) { return terminal_display_available(); }},
#endif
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
      if (e.available && e.available(options)) return e.create(options);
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
