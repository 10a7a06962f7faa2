/*
 * Works out the deadline for advancing a keyless screen.
 */
#include "platform/show_policy.h"

#include <algorithm>

namespace platform {

int64_t ShowPolicy::advance_due_us(int64_t pause_start_us) const {
  // With advance_us 0 this is the screen's start; advance_now() then refuses.
  int64_t due = screen_start_us_ + rules_.advance_us;
  if (pause_start_us >= 0 && rules_.unattended)
    due = std::min(due, pause_start_us + kUnattendedPauseUs);
  return due;
}

}  // namespace platform
