/*
 * Modelled time is kept relative to a real-time origin, so real readings are rebased before the
 * two are compared.
 */
#include "platform/pace.h"

namespace platform {

void Pace::restart(int64_t now_us) {
  origin_real_us_ = now_us;
  modelled_us_ = 0;
  pending_ns_ = 0;
}

int64_t Pace::charge_calls(const WorkDone& work, int64_t calls) {
  if (calls <= 0) return 0;
  const int64_t first = charge(work);
  // The first charge covers all the work; the rest add only their fixed cost, so three queries
  // cost 12 + 2 * 12 us.
  return first + add_us((calls - 1) * costs_.kinds[static_cast<int>(work.kind)].call_us);
}

int64_t Pace::charge_ms(int64_t ms) { return add_us(ms * 1000); }

void Pace::catch_up(int64_t now_us) {
  const int64_t real = now_us - origin_real_us_;
  if (modelled_us_ < real) modelled_us_ = real;
}

int64_t Pace::ahead_us(int64_t now_us) const {
  const int64_t ahead = modelled_us_ - (now_us - origin_real_us_);
  return ahead > 0 ? ahead : 0;
}

}  // namespace platform
