#include "platform/display/terminal_link.h"

#include <algorithm>
#include <cstdint>

namespace platform {

void LinkPacer::asked(int64_t now, int64_t wait_us) {
  pacing_ = true;
  owed_ = 1;
  owed_at_[0] = {now, wait_us};
}

bool LinkPacer::take_answers(int arrived, int64_t now) {
  if (arrived <= 0) return false;
  const bool startup = !answered_;
  answered_ = true;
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
  // Each answer settles the oldest question owed; how long it took tells
  // how long the next may take, the longest seen lately.
  for (; arrived > 0 && owed_ > 0; --arrived) {
    answer_us_ = std::max(now - owed_at_[0].sent_us, answer_us_ * 3 / 4);
    owed_at_[0] = owed_at_[1];
    --owed_;
  }
  return startup;
}

void LinkPacer::sent(size_t bytes, int64_t now) {
  if (!pacing_) return;
  if (owed_ == 0) {
    timed_bytes_ = bytes;
    timed_since_us_ = now;
  } else {
    timed_since_us_ = -1;
  }
  // A third question goes only once the terminal no longer counts as
  // answering, when none are owed any more.
  if (owed_ < kMostPicturesOnTheirWay) owed_at_[owed_] = {now, 0};
  ++owed_;
}

int64_t LinkPacer::answer_wait() const { return std::max(kAnswerWaitUs, 2 * answer_us_); }

int64_t LinkPacer::caught_up_at() const {
  if (!pacing_ || owed_ == 0) return 0;
  const Owed& oldest = owed_at_[0];
  const int64_t due = oldest.sent_us + (oldest.wait_us > 0 ? oldest.wait_us : answer_wait());
  // An answer overdue lets one more picture go, never a third.
  return owed_ < kMostPicturesOnTheirWay ? due : due + answer_wait();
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
