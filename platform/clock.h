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

// The same clock to the last tick of the system's timer (a few
// milliseconds), for what only needs to know whether a millisecond or so
// has passed: cheaper to read.
inline int64_t coarse_monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// How often a loop that would read the clock at every turn reads it: the
// turns between two readings, made more while they come closer together
// than `interval_us` and fewer while farther apart, so that the clock is
// read about once an interval however long a turn takes. At full speed the
// show makes millions of calls a second, and a reading costs more than many
// of them.
class ClockBatch {
 public:
  explicit ClockBatch(int64_t interval_us) : interval_us_(interval_us) {}

  // True when this turn is to read the clock.
  bool due() { return --left_ <= 0; }
  // The clock read at `now_us`: the turns until the next reading.
  void read(int64_t now_us) {
    if (last_us_ >= 0) {
      const int64_t gap = now_us - last_us_;
      if (gap < interval_us_ / 2 && turns_ < kMostTurns) turns_ *= 2;
      if (gap > interval_us_ * 2 && turns_ > 1) turns_ /= 2;
    }
    last_us_ = now_us;
    left_ = turns_;
  }
  // Every turn reads the clock again until the next read(): after a wait,
  // whose turn took unknown time.
  void restart() {
    turns_ = left_ = 1;
    last_us_ = -1;
  }
  int turns() const { return turns_; }

 private:
  static constexpr int kMostTurns = 1 << 16;
  const int64_t interval_us_;
  int turns_ = 1, left_ = 0;
  int64_t last_us_ = -1;
};

}  // namespace platform
