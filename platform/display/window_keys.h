// How key presses at the window become the PC keyboard's codes. Kept apart
// from the window so that the mapping can be checked without a display.
#pragma once

#include <SDL_keycode.h>

#include <cstdint>

#include "platform/console/pc_keys.h"

namespace platform {

// Maps a key-down (first press or repeat) to the keys that printable text
// input does not deliver: Enter, Backspace, Tab, ESC, the function and cursor
// keys, the keypad with Num Lock off and Ctrl+letter. Ctrl+C (and Ctrl+Break)
// is an interrupt. Printable characters give nothing here: they arrive as
// text input, which follows the user's keyboard layout, and keys_for_text()
// (pc_keys.h) gives their codes.
KeyEvent key_for_keydown(SDL_Keycode sym, uint16_t mod);

}  // namespace platform
