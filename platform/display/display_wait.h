// The one way a display waits. A display says how it takes what its device
// sent (its pump, waiting at most a given time for something to arrive);
// poll, poll_until and sleep are then the same loop with different ends.
#pragma once

#include <cstdint>

#include "platform/console/type_ahead.h"

namespace platform {

class DevicePump {
 public:
  virtual ~DevicePump() = default;
  // Takes what the device sent (keys into `keys`), waiting at most
  // `timeout_us` for something to arrive; 0 only looks.
  virtual void pump(int64_t timeout_us, TypeAhead& keys) = 0;
  // False once there is nothing left to wait on (the window gone).
  virtual bool can_wait() const { return true; }
};

// No deadline: wait_on() then returns only for a key or an exit.
constexpr int64_t kNoDeadline = INT64_MAX;

// Pumps once, then again (each wait at most `slice_us`, so that an exit
// asked for by a signal is seen promptly) until an exit is pending, the
// device cannot wait, real time `deadline_us` has come, or, with
// `until_key`, a key is in `keys`.
void wait_on(DevicePump& device, TypeAhead& keys, int64_t deadline_us, bool until_key,
             int64_t slice_us);

}  // namespace platform
