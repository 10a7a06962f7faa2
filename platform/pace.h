// The period pace: on the interactive displays the kernel runs at the speed
// of a PC of the program's time, so that figures accumulate visibly instead
// of filling the screen within a second. Every kernel call costs modelled
// time (a fixed cost a call plus a cost a pixel written) and delay() costs
// its milliseconds; whenever the modelled clock runs more than a frame ahead
// of the real one, the kernel shows the picture and sleeps until real time
// has caught up.
#pragma once

#include <cstdint>

namespace platform {

// The costs are chosen so that in the 640 x 480 mode the random bars (about
// 34,000 pixels each once clipped, seven calls a pass) come at about 85 a
// second and the random circles (about 120 pixels, two calls a pass) at
// about 1,000 a second.
struct PaceCosts {
  // Modelled cost of one kernel call, in microseconds.
  int64_t call_us = 450;
  // Modelled cost of one pixel written, in nanoseconds: every pixel that an
  // operation stores counts, the background pixels of a patterned fill too.
  int64_t pixel_ns = 250;
  // Modelled cost of asking the keyboard (kbhit), in microseconds: a loop
  // that does nothing but ask is paced too, instead of spinning.
  int64_t poll_us = 50;
  // The picture is shown and the process sleeps once the modelled clock is
  // this far ahead of the real one (about one frame at 60 Hz).
  int64_t frame_us = 16667;
};

// The modelled clock, driven by the caller's readings of real time (in
// microseconds from any fixed origin), so that it can be tested without
// sleeping.
class Pace {
 public:
  explicit Pace(PaceCosts costs = {}) : costs_(costs) {}

  // Starts (or restarts, after the program waited for a key) the modelled
  // clock at real time `now_us`.
  void restart(int64_t now_us);
  void charge_call(int64_t pixels_written);
  void charge_ms(int64_t ms);
  void charge_poll() { modelled_us_ += costs_.poll_us; }
  // When real time `now_us` has overtaken the modelled clock, pulls the
  // modelled clock forward to it: a slow host earns no credit.
  void catch_up(int64_t now_us);
  // How many microseconds the modelled clock is ahead of real time `now_us`
  // (0 when it is behind).
  int64_t ahead_us(int64_t now_us) const;
  // True when the caller should show the picture and sleep ahead_us().
  bool should_sleep(int64_t now_us) const { return ahead_us(now_us) > costs_.frame_us; }
  const PaceCosts& costs() const { return costs_; }

 private:
  PaceCosts costs_;
  int64_t origin_real_us_ = 0;
  int64_t modelled_us_ = 0;  // modelled time since the origin, in us
  int64_t pending_ns_ = 0;   // pixel cost below one microsecond
};

}  // namespace platform
