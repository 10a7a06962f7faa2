// The keyboard's type-ahead buffer. Like the PC's BIOS buffer it holds a
// fixed number of key presses; a key typed into a full buffer is dropped.
#pragma once

#include <cstdint>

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

class TypeAhead {
 public:
  static constexpr int kCapacity = 15;

  // Adds a key press; false when the buffer is full and the key was dropped.
  bool push(Key key);
  // True while a code waits: a buffered key or the second code of an
  // extended key whose first code was already taken.
  bool has_code() const { return pending_scan_ >= 0 || count_ > 0; }
  // Takes the next code; only call when has_code().
  int16_t take();
  int count() const { return count_; }
  void clear();

 private:
  Key keys_[kCapacity];
  int head_ = 0;
  int count_ = 0;
  int pending_scan_ = -1;
};

}  // namespace platform
