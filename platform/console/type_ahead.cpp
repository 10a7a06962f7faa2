/*
 * Keeps key presses in a ring, its index wrapping at kCapacity, and hands them out code by code.
 */
#include "platform/console/type_ahead.h"

namespace platform {

bool TypeAhead::push(Key key) {
  if (count_ == kCapacity) return false;
  keys_[(head_ + count_) % kCapacity] = key;
  ++count_;
  return true;
}

int16_t TypeAhead::take() {
  if (pending_scan_ >= 0) {
    int16_t code = static_cast<int16_t>(pending_scan_);
    pending_scan_ = -1;
    return code;
  }
  if (count_ == 0) return 0;
  Key key = keys_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  // The key has already left the ring, so count() excludes it while its scan code waits.
  if (key.ascii == 0) pending_scan_ = key.scan;
  return key.ascii;
}

void TypeAhead::clear() {
  head_ = 0;
  count_ = 0;
  pending_scan_ = -1;
}

}  // namespace platform
