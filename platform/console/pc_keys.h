// The PC keyboard's vocabulary, shared by every source of keys (the window,
// the terminal, the headless key script, a browser): the codes a key press
// gives, the names of the keys that have no printable character, and the
// rule for characters that the PC cannot type. Depends on no device library.
// Each source maps its own key symbols onto these codes, its cursor block
// onto scan::up and the rest; everything else is decided here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// One key press: `ascii` is the character code, or 0 for an extended key
// (function and cursor keys), whose `scan` code then follows as a second code.
struct Key {
  uint8_t ascii = 0;
  uint8_t scan = 0;
};

// The PC keyboard's character codes for the keys that have no printable
// character of their own.
namespace keycode {
constexpr uint8_t backspace = 8;
constexpr uint8_t tab = 9;
constexpr uint8_t enter = 13;
constexpr uint8_t esc = 27;
constexpr uint8_t space = ' ';
}  // namespace keycode

// Classic scan codes of the extended keys.
namespace scan {
constexpr uint8_t ctrl_at = 3;    // Ctrl+@ (Ctrl+Space on a terminal)
constexpr uint8_t back_tab = 15;  // Shift+Tab
constexpr uint8_t f1 = 59;        // f1..f10 are 59..68
constexpr uint8_t f10 = 68;
constexpr uint8_t f11 = 133;
constexpr uint8_t f12 = 134;
constexpr uint8_t home = 71;
constexpr uint8_t up = 72;
constexpr uint8_t pgup = 73;
constexpr uint8_t left = 75;
constexpr uint8_t keypad_centre = 76;  // the keypad's middle key, between Left and Right
constexpr uint8_t right = 77;
constexpr uint8_t end = 79;
constexpr uint8_t down = 80;
constexpr uint8_t pgdn = 81;
constexpr uint8_t ins = 82;
constexpr uint8_t del = 83;
}  // namespace scan

constexpr Key extended_key(uint8_t scan_code) { return Key{0, scan_code}; }
constexpr Key ascii_key(uint8_t code) { return Key{code, 0}; }

// What one press at a device means to the program: nothing (a modifier
// alone, a mouse report), a key for the type-ahead buffer, or Ctrl+C, which
// ends the program as an interrupt would.
struct KeyEvent {
  enum class Kind : uint8_t { none, key, interrupt };
  Kind kind = Kind::none;
  Key key;

  static constexpr KeyEvent press(Key k) { return KeyEvent{Kind::key, k}; }
  static constexpr KeyEvent interrupt() { return KeyEvent{Kind::interrupt, {}}; }
};

// Function key Fn, n from 1 to 12: the scan codes are not one run (F11 and
// F12 came later than F1–F10). None for any other n.
constexpr std::optional<Key> function_key(int n) {
  if (n >= 1 && n <= 10) return extended_key(static_cast<uint8_t>(scan::f1 + n - 1));
  if (n == 11) return extended_key(scan::f11);
  if (n == 12) return extended_key(scan::f12);
  return std::nullopt;
}

// Ctrl held with a character key, where the PC gives a code for the chord:
// Ctrl+A to Ctrl+Z (either case) are 1 to 26, Ctrl+[ \ ] ^ _ are 27 to 31,
// and Ctrl+@ is the extended key 3. None for any other character.
constexpr std::optional<Key> ctrl_key(char32_t c) {
  if (c == '@') return extended_key(scan::ctrl_at);
  if ((c >= 'A' && c <= '_') || (c >= 'a' && c <= 'z')) {
    return ascii_key(static_cast<uint8_t>(c & 0x1F));
  }
  return std::nullopt;
}

// The key called `name`, in any case: esc, space, enter, tab, backspace,
// f1 to f12, up, down, left, right, home, end, pgup, pgdn, ins, del (the
// names the headless key script accepts). None for any other name.
std::optional<Key> named_key(std::string_view name);

// The rule for a typed character (a Unicode code point): a character of
// the PC's code page 437 (codes 32–126 and 128–255) gives its code there;
// any other printable character gives `?`, so that the press still counts
// as a key; a control character (C0, DEL, C1) is no typed character and
// gives none.
std::optional<Key> key_for_character(char32_t c);

// The keys that typed UTF-8 text gives, one a character by the rule above;
// bytes that are not well-formed UTF-8 give no key.
std::vector<Key> keys_for_text(std::string_view utf8);

}  // namespace platform
