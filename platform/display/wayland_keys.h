// How key presses at the Wayland display become the PC keyboard's codes:
// xkbcommon's key symbols and the text they type. Kept apart from the
// display so that the mapping can be checked without a compositor.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/console/pc_keys.h"

namespace platform {

// The modifiers in force at a press, as far as the PC's codes depend on them.
namespace wlmod {
constexpr unsigned ctrl = 1;
constexpr unsigned shift = 2;
constexpr unsigned alt = 4;
constexpr unsigned logo = 8;
constexpr unsigned level3 = 16;  // AltGr: the chord types a character
}  // namespace wlmod

// What one press (or repeat) of a key gives: the key named by `sym` when it
// has no printable character (Enter, Backspace, Tab, ESC, the function and
// cursor keys, the keypad with Num Lock off, Ctrl+letter), else the
// characters that `text` (the press's UTF-8 as xkbcommon gives it) types by
// the rule for typed characters. Ctrl+C and Ctrl+Break are an interrupt; a
// modifier alone gives nothing.
std::vector<KeyEvent> keys_for_press(xkb_keysym_t sym, unsigned mods, std::string_view text);

}  // namespace platform
