// The keyboard's type-ahead buffer. Like the PC's BIOS buffer it holds a
// fixed number of key presses; a key typed into a full buffer is dropped.
#pragma once

#include <cstdint>

#include "platform/console/pc_keys.h"

namespace platform {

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
