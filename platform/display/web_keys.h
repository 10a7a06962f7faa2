// How a browser's key events become the PC keyboard's codes, for the web
// display. Kept apart from the display so that the mapping is checked by the
// native tests, without a browser.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console/pc_keys.h"

namespace platform {

// The modifiers of a key event, as bits.
namespace web_modifier {
constexpr unsigned ctrl = 1;
constexpr unsigned shift = 2;
constexpr unsigned alt = 4;
constexpr unsigned meta = 8;
}  // namespace web_modifier

// Maps a key-down (first press or repeat) by its `key` value
// (KeyboardEvent.key: the character typed, which follows the keyboard layout
// and Num Lock, or the key's name) and `modifiers`, onto the PC keyboard's
// vocabulary (platform/console/pc_keys.h) as the window does: a typed
// character by its rule, Enter 13, Backspace 8, Tab 9 (Shift+Tab 0 and 15),
// ESC 27, the function and cursor keys as 0 and their scan code, the Ctrl
// chords; Ctrl+C and Ctrl+Break are the interrupt. A modifier alone, a dead
// key and any other name give nothing.
KeyEvent key_for_web(std::string_view key, unsigned modifiers);

}  // namespace platform
