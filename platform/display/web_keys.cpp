#include "platform/display/web_keys.h"

#include <array>
#include <utility>

namespace platform {
namespace {

// The named keys that have a PC code of their own. Browsers before the
// current names (old Edge) wrote Up, Down, Left, Right, Del and Esc.
constexpr std::array<std::pair<std::string_view, Key>, 31> kNamedKeys{{
    {"Enter", ascii_key(keycode::enter)},
    {"Backspace", ascii_key(keycode::backspace)},
    {"Escape", ascii_key(keycode::esc)},
    {"Esc", ascii_key(keycode::esc)},
    {"F1", extended_key(scan::f1)},
    {"F2", extended_key(scan::f1 + 1)},
    {"F3", extended_key(scan::f1 + 2)},
    {"F4", extended_key(scan::f1 + 3)},
    {"F5", extended_key(scan::f1 + 4)},
    {"F6", extended_key(scan::f1 + 5)},
    {"F7", extended_key(scan::f1 + 6)},
    {"F8", extended_key(scan::f1 + 7)},
    {"F9", extended_key(scan::f1 + 8)},
    {"F10", extended_key(scan::f10)},
    {"F11", extended_key(scan::f11)},
    {"F12", extended_key(scan::f12)},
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
  for (const auto& [name, code] : kNamedKeys)
    if (key == name) return KeyEvent::press(code);
  if (key.size() != 1) return {};
  const auto c = static_cast<unsigned char>(key[0]);
  if (plain_ctrl) {
    if (c >= 'a' && c <= 'z') return KeyEvent::press(ascii_key(static_cast<uint8_t>(c - 'a' + 1)));
    if (c >= 'A' && c <= 'Z') return KeyEvent::press(ascii_key(static_cast<uint8_t>(c - 'A' + 1)));
    return {};
  }
  if (c >= 0x20 && c < 0x7F) return KeyEvent::press(ascii_key(c));
  return {};
}

}  // namespace platform
