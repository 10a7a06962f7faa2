#include "platform/display/display_wait.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/exits.h"

namespace platform {

void wait_on(DevicePump& device, TypeAhead& keys, int64_t deadline_us, bool until_key,
             int64_t slice_us) {
  device.pump(0, keys);
  // A look without waiting (kbhit's, at full speed millions of times a
  // second) reads no clock.
  if (deadline_us <= 0) return;
  for (;;) {
    if (exit_pending() != 0 || !device.can_wait() || (until_key && keys.has_code())) return;
    const int64_t left_us = deadline_us - monotonic_us();
    if (left_us <= 0) return;
    device.pump(std::min(left_us, slice_us), keys);
  }
}

}  // namespace platform
