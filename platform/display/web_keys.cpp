#include "platform/display/web_keys.h"

#include <array>
#include <optional>
#include <utility>

#include "platform/console/pc_keys.h"
#include "platform/utf8.h"

namespace platform {
namespace {

// The named keys other than the function keys that have a PC code. Browsers
// before the current names (old Edge) wrote Up, Down, Left, Right, Del, Esc.
constexpr std::array<std::pair<std::string_view, Key>, 19> kNamedKeys{{
    {"Enter", ascii_key(keycode::enter)},
    {"Backspace", ascii_key(keycode::backspace)},
    {"Escape", ascii_key(keycode::esc)},
    {"Esc", ascii_key(keycode::esc)},
    {"Home", extended_key(scan::home)},
    {"ArrowUp", extended_key(scan::up)},
    {"Up", extended_key(scan::up)},
    {"PageUp", extended_key(scan::pgup)},
    {"ArrowLeft", extended_key(scan::left)},
    {"Left", extended_key(scan::left)},
    {"ArrowRight", extended_key(scan::right)},
    {"Right", extended_key(scan::right)},
    {"End", extended_key(scan::end)},
    {"ArrowDown", extended_key(scan::down)},
    {"Down", extended_key(scan::down)},
    {"PageDown", extended_key(scan::pgdn)},
    {"Insert", extended_key(scan::ins)},
    {"Delete", extended_key(scan::del)},
    {"Del", extended_key(scan::del)},
}};

// F1 to F12 by their names; none for any other value.
std::optional<Key> function_key_named(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return std::nullopt;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return key[1] == '0' ? std::nullopt : function_key(n);
}

}  // namespace

KeyEvent key_for_web(std::string_view key, unsigned modifiers) {
  const bool ctrl = (modifiers & web_modifier::ctrl) != 0;
  // AltGr arrives as Ctrl+Alt on some systems: such chords type characters.
  const bool plain_ctrl = ctrl && (modifiers & (web_modifier::alt | web_modifier::meta)) == 0;
  if (ctrl && (key == "c" || key == "C" || key == "Cancel" || key == "Pause"))
    return KeyEvent::interrupt();
  if (key == "Tab") {
    // Shift+Tab is the extended back-tab key.
    return KeyEvent::press((modifiers & web_modifier::shift) != 0 ? extended_key(scan::back_tab)
                                                                  : ascii_key(keycode::tab));
  }
  if (const std::optional<Key> f = function_key_named(key)) return KeyEvent::press(*f);
  for (const auto& [name, code] : kNamedKeys)
    if (key == name) return KeyEvent::press(code);
  // Any other value is a key's name, unless it is one character.
  const Utf8Char c = decode_utf8(key);
  if (c.kind != Utf8Char::Kind::character || c.length != key.size()) return {};
  if (plain_ctrl) {
    const std::optional<Key> chord = ctrl_key(c.code_point);
    return chord ? KeyEvent::press(*chord) : KeyEvent{};
  }
  const std::optional<Key> typed = key_for_character(c.code_point);
  return typed ? KeyEvent::press(*typed) : KeyEvent{};
}

}  // namespace platform
