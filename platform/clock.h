// The one clock that the paced show and the displays measure real time by.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Microseconds on the monotonic clock, from an arbitrary origin.
inline int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace platform
