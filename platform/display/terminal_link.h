// How fast pictures go to a terminal that may be far away: after each
// picture the terminal is asked its device attributes, which every terminal
// answers in the order of what it was sent, and the next picture waits for
// the answer, so that about one picture is ever on its way. The answers
// also tell the link's rate, and a picture holds no more bytes than the link
// carries in half a second. Plain bookkeeping on times handed in by the
// caller; the terminal display does the reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class LinkPacer {
 public:
  // How long the answer after a picture is waited for at least before the
  // next picture goes all the same (twice the longest that answers have
  // taken lately, over a link that is slow to answer); two pictures on
  // their way at most.
  static constexpr int64_t kAnswerWaitUs = 3000000;
  static constexpr int kMostPicturesOnTheirWay = 2;
  // A picture holds no more bytes than the link is seen to carry in this
  // time (but at least kLeastPictureBytes), so that ESC is never behind
  // more than this.
  static constexpr int64_t kInFlightUs = 500000;
  static constexpr size_t kLeastPictureBytes = 4096;

  // The start-up question went at `now`: it is owed an answer as a
  // picture's is, but the first picture goes once `wait_us` is over.
  void asked(int64_t now, int64_t wait_us);

  // `arrived` device attribute answers came at `now`, each settling the
  // oldest question owed. True when the first answer ever (the start-up
  // question's) was among them.
  bool take_answers(int arrived, int64_t now);

  // A picture of `bytes` (its question included) went at `now`; false when
  // no question follows it, since the terminal is not known to answer.
  bool asks_after_picture() const { return pacing_; }
  void sent(size_t bytes, int64_t now);

  // When the terminal will have caught up enough for the next picture (0
  // when it has).
  int64_t caught_up_at() const;
  // Whether the next picture may go at `now`. A terminal that has left two
  // pictures unanswered for that long is taken as one that does not answer.
  bool caught_up(int64_t now);

  // The most bytes the next picture may hold (SIZE_MAX while the rate is
  // unknown).
  size_t budget() const;

  // Whether the start-up answer came, and whether answers are still owed.
  bool answered() const { return answered_; }
  bool owes() const { return pacing_ && owed_ > 0; }
  bool awaited() const { return !answered_ || owes(); }
  int owed() const { return owed_; }
  bool pacing() const { return pacing_; }
  // The link's rate in bytes a second, 0 while unknown.
  double rate() const { return rate_; }

  // The answers owed are not waited for any more (the terminal was given
  // away meanwhile, by a stop).
  void forget_owed() { owed_ = 0; }
  // The last picture was cut short before its question went.
  void unsent() {
    if (owed_ > 0) --owed_;
  }
  // How long an answer is waited for now.
  int64_t answer_wait() const;

 private:
  bool answered_ = false;
  // Whether the terminal is known to answer, so that pictures wait for it;
  // the answers still owed for pictures sent.
  bool pacing_ = false;
  int owed_ = 0;
  // When the questions owed were sent, oldest first, and how long each is
  // waited for (0: answer_wait()); the longest time that an answer took
  // lately.
  struct Owed {
    int64_t sent_us = 0;
    int64_t wait_us = 0;
  };
  Owed owed_at_[kMostPicturesOnTheirWay] = {};
  int64_t answer_us_ = 0;
  // The rate as the answers tell it, from the picture that was sent alone
  // and its answer.
  double rate_ = 0;
  size_t timed_bytes_ = 0;
  int64_t timed_since_us_ = -1;
};

}  // namespace platform
