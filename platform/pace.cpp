#include "platform/pace.h"

namespace platform {

void Pace::restart(int64_t now_us) {
  origin_real_us_ = now_us;
  modelled_us_ = 0;
  pending_ns_ = 0;
}

void Pace::charge_call(int64_t pixels_written) {
  pending_ns_ += pixels_written * costs_.pixel_ns;
  modelled_us_ += costs_.call_us + pending_ns_ / 1000;
  pending_ns_ %= 1000;
}

void Pace::charge_ms(int64_t ms) { modelled_us_ += ms * 1000; }

void Pace::catch_up(int64_t now_us) {
  const int64_t real = now_us - origin_real_us_;
  if (modelled_us_ < real) modelled_us_ = real;
}

int64_t Pace::ahead_us(int64_t now_us) const {
  const int64_t ahead = modelled_us_ - (now_us - origin_real_us_);
  return ahead > 0 ? ahead : 0;
}

}  // namespace platform
