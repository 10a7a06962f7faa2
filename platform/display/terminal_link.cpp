#include "platform/display/terminal_link.h"

#include <algorithm>
#include <cstdint>

namespace platform {

bool LinkPacer::take_answers(int arrived, int64_t now) {
  if (arrived <= 0) return false;
  bool startup = false;
  if (!answered_) {
    // The start-up answer, come at last: nothing more from it.
    answered_ = true;
    startup = true;
    --arrived;
  }
  // The terminal answers; pictures from now on wait for it.
  pacing_ = true;
  // The link's rate from a picture large enough to tell it (a small one's
  // answer is mostly the link's delay, or what it holds back for a burst):
  // the best seen lately.
  if (owed_ == 1 && arrived == 1 && timed_since_us_ >= 0 && timed_bytes_ >= kLeastPictureBytes) {
    const int64_t took = now - timed_since_us_;
    if (took > 0)
      rate_ = std::max(static_cast<double>(timed_bytes_) * 1e6 / static_cast<double>(took),
                       rate_ * 0.75);
  }
  timed_since_us_ = -1;
  owed_ = std::max(0, owed_ - arrived);
  answer_due_us_ = now + kAnswerWaitUs;
  return startup;
}

void LinkPacer::sent(size_t bytes, int64_t now) {
  if (!pacing_) return;
  if (owed_++ == 0) {
    answer_due_us_ = now + kAnswerWaitUs;
    timed_bytes_ = bytes;
    timed_since_us_ = now;
  } else {
    timed_since_us_ = -1;
  }
}

int64_t LinkPacer::caught_up_at() const {
  if (!pacing_ || owed_ == 0) return 0;
  // An answer overdue lets one more picture go, never a third.
  return owed_ < kMostPicturesOnTheirWay ? answer_due_us_ : answer_due_us_ + kAnswerWaitUs;
}

bool LinkPacer::caught_up(int64_t now) {
  if (now < caught_up_at()) return false;
  if (pacing_ && owed_ >= kMostPicturesOnTheirWay) {
    // No answer for this long: the terminal does not answer after all.
    pacing_ = false;
    owed_ = 0;
  }
  return true;
}

size_t LinkPacer::budget() const {
  if (rate_ <= 0) return SIZE_MAX;
  return std::max(kLeastPictureBytes, static_cast<size_t>(rate_ * kInFlightUs / 1e6));
}

}  // namespace platform
