// The link pacer alone, on times of the test's own: each device attributes
// answer settles one picture, a terminal that stops answering is no longer
// waited for, and the budget follows the link's rate as it changes, slower
// as well as faster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/display/terminal_link.h"

namespace platform {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kWait = LinkPacer::kAnswerWaitUs;

// A pacer whose terminal has answered the start-up question, asked at time
// 0, at once.
LinkPacer answering() {
  LinkPacer p;
  p.asked(0, kSecond);
  EXPECT_TRUE(p.take_answers(1, 0));
  return p;
}

// The start-up question is owed an answer as a picture's question is: the
// first picture goes once the start-up's wait is over, the next only with
// the answer, and a terminal that never answers is given up as one that
// left two pictures unanswered.
TEST(LinkPacer, TheStartUpQuestionIsOwedAsAPicturesIs) {
  LinkPacer p;
  p.asked(0, kSecond);
  EXPECT_FALSE(p.answered());
  EXPECT_TRUE(p.awaited());
  EXPECT_FALSE(p.caught_up(kSecond - 1));
  EXPECT_TRUE(p.caught_up(kSecond));
  ASSERT_TRUE(p.asks_after_picture());
  p.sent(1000, kSecond);
  EXPECT_EQ(p.owed(), 2);
  EXPECT_FALSE(p.caught_up(kSecond + kWait - 1));
  EXPECT_TRUE(p.caught_up(kSecond + kWait));
  EXPECT_FALSE(p.pacing()) << "a terminal that never answered is not waited for";
  EXPECT_FALSE(p.asks_after_picture());
  EXPECT_FALSE(p.answered());
}

TEST(LinkPacer, TheStartUpAnswerComesOnce) {
  LinkPacer p;
  p.asked(0, kSecond);
  EXPECT_FALSE(p.take_answers(0, 5)) << "no answer is no start-up answer";
  // The start-up answer and one more at once: nothing more is owed.
  EXPECT_TRUE(p.take_answers(2, 10));
  EXPECT_TRUE(p.answered());
  EXPECT_FALSE(p.awaited());
  EXPECT_EQ(p.owed(), 0);
  EXPECT_TRUE(p.caught_up(11)) << "no wait once it has answered";
  EXPECT_FALSE(p.take_answers(1, 20)) << "the start-up answer comes once";
}

// Over a link that answers late, each picture is waited for twice as long
// as answers have lately taken, so that a slow terminal is not taken for
// one that does not answer and flooded.
TEST(LinkPacer, ALinkThatAnswersLateIsWaitedForLonger) {
  LinkPacer p = answering();
  const int64_t slow = 5 * kSecond;
  p.sent(1000, 0);
  p.take_answers(1, slow);
  EXPECT_EQ(p.answer_wait(), 2 * slow);
  // One quick answer after it: the link is still taken as a slow one.
  LinkPacer quick = p;
  quick.sent(1000, slow);
  quick.take_answers(1, slow + 1000);
  EXPECT_GT(quick.answer_wait(), slow) << "a slow link forgotten at its first quick answer";
  p.sent(1000, slow);
  EXPECT_FALSE(p.caught_up(slow + 2 * slow - 1));
  EXPECT_TRUE(p.caught_up(slow + 2 * slow));
  p.sent(1000, 3 * slow);
  EXPECT_FALSE(p.caught_up(slow + 4 * slow - 1)) << "given up too soon";
  EXPECT_TRUE(p.pacing());
  // Quick answers again: the wait comes back down, to no less than the
  // least.
  for (int64_t t = 10 * slow; t < 40 * slow; t += kSecond) {
    while (p.owed() > 0) p.take_answers(1, t);
    p.sent(1000, t);
  }
  EXPECT_EQ(p.answer_wait(), kWait);
}

TEST(LinkPacer, EachAnswerSettlesOnePicture) {
  LinkPacer p = answering();
  p.sent(1000, 100);
  EXPECT_EQ(p.owed(), 1);
  EXPECT_FALSE(p.caught_up(101)) << "the next picture waits for the answer";
  EXPECT_EQ(p.caught_up_at(), 100 + kWait);
  // Overdue: one more picture goes, never a third.
  EXPECT_TRUE(p.caught_up(100 + kWait));
  p.sent(1000, 100 + kWait);
  EXPECT_EQ(p.owed(), 2);
  EXPECT_FALSE(p.caught_up(100 + 2 * kWait - 1));
  // The first picture's answer: the second is still owed.
  p.take_answers(1, 200 + kWait);
  EXPECT_EQ(p.owed(), 1);
  EXPECT_TRUE(p.owes());
  EXPECT_TRUE(p.awaited());
  EXPECT_FALSE(p.caught_up(201 + kWait)) << "the second picture's answer is waited for";
  EXPECT_EQ(p.caught_up_at(), 100 + kWait + p.answer_wait()) << "waited for from when it went";
  p.take_answers(1, 300 + kWait);
  EXPECT_EQ(p.owed(), 0);
  EXPECT_FALSE(p.owes());
  EXPECT_TRUE(p.caught_up(301 + kWait));
  // More answers than pictures owe nothing back.
  p.take_answers(3, 400 + kWait);
  EXPECT_EQ(p.owed(), 0);
  p.sent(1000, 500 + kWait);
  EXPECT_EQ(p.owed(), 1);
}

TEST(LinkPacer, ATerminalThatStopsAnsweringIsNoLongerWaitedFor) {
  LinkPacer p = answering();
  p.sent(1000, 0);
  ASSERT_TRUE(p.caught_up(kWait));
  p.sent(1000, kWait);
  EXPECT_FALSE(p.caught_up(2 * kWait - 1));
  EXPECT_TRUE(p.caught_up(2 * kWait));
  EXPECT_FALSE(p.pacing());
  EXPECT_FALSE(p.owes());
  EXPECT_FALSE(p.asks_after_picture()) << "no more questions after the pictures";
  // Its answers come after all: pictures wait for them again.
  p.take_answers(1, 3 * kWait);
  EXPECT_TRUE(p.asks_after_picture());
}

TEST(LinkPacer, AStopForgetsTheAnswersOwed) {
  LinkPacer p = answering();
  p.sent(1000, 0);
  p.forget_owed();
  EXPECT_FALSE(p.owes());
  EXPECT_TRUE(p.caught_up(1));
}

// A picture cut short before its question went is owed no answer; the one
// before it still is.
TEST(LinkPacer, APictureCutShortOwesNothing) {
  LinkPacer p = answering();
  p.sent(1000, 0);
  ASSERT_TRUE(p.caught_up(kWait));
  p.sent(1000, kWait);
  p.unsent();
  EXPECT_EQ(p.owed(), 1);
  p.unsent();
  p.unsent();
  EXPECT_EQ(p.owed(), 0) << "fewer than none owed";
  p.sent(1000, 2 * kWait);
  EXPECT_EQ(p.owed(), 1);
}

// A picture sent while the one before still owes its answer tells no rate,
// not even once it is cut short: the answer that comes is the other's.
TEST(LinkPacer, APictureCutShortTellsNoRate) {
  LinkPacer p = answering();
  p.sent(1000, 0);
  ASSERT_TRUE(p.caught_up(kWait));
  p.sent(100000, kWait);
  p.unsent();
  p.take_answers(1, kWait + kSecond / 4);
  EXPECT_EQ(p.rate(), 0);
  EXPECT_EQ(p.budget(), SIZE_MAX);
}

// Sends `bytes` at `at` and has its answer `took` later; the time after.
int64_t picture(LinkPacer& p, size_t bytes, int64_t at, int64_t took) {
  p.sent(bytes, at);
  p.take_answers(1, at + took);
  return at + took;
}

TEST(LinkPacer, TheRateComesFromAPictureSentAloneAndLargeEnough) {
  LinkPacer p = answering();
  EXPECT_EQ(p.budget(), SIZE_MAX) << "no limit while the rate is unknown";
  // Too small to tell the rate: mostly the link's delay.
  int64_t t = picture(p, LinkPacer::kLeastPictureBytes - 1, 0, kSecond / 10);
  EXPECT_EQ(p.rate(), 0);
  // Two pictures on their way: neither tells the rate.
  p.sent(100000, t);
  t += kWait;
  ASSERT_TRUE(p.caught_up(t));
  p.sent(100000, t);
  p.take_answers(1, t + kSecond);
  p.take_answers(1, t + 2 * kSecond);
  EXPECT_EQ(p.rate(), 0);
  // 100 kB answered in a second.
  t = picture(p, 100000, t + 3 * kSecond, kSecond);
  EXPECT_DOUBLE_EQ(p.rate(), 100000);
  EXPECT_EQ(p.budget(), static_cast<size_t>(100000 * LinkPacer::kInFlightUs / kSecond));
  EXPECT_EQ(p.budget(), 50000u) << "more than half a second of the link in one picture";
}

// Which answers tell the rate: a picture of at least the least bytes, sent
// alone and answered alone. Another answer with it (a question the pacer
// did not count) leaves the time it took uncertain.
TEST(LinkPacer, ThePicturesThatTellTheRate) {
  struct Case {
    const char* name;
    size_t bytes;
    int answers;
    double rate;
  };
  constexpr size_t kLeast = LinkPacer::kLeastPictureBytes;
  for (const Case& c : {Case{"one byte short of the least", kLeast - 1, 1, 0},
                        Case{"the least", kLeast, 1, kLeast * 4.0},
                        Case{"with an answer more than owed", 100000, 2, 0}}) {
    SCOPED_TRACE(c.name);
    LinkPacer p = answering();
    p.sent(c.bytes, kSecond);
    p.take_answers(c.answers, kSecond + kSecond / 4);
    EXPECT_DOUBLE_EQ(p.rate(), c.rate);
  }
}

struct RateCase {
  const char* name;
  double first, then;  // bytes a second
  int pictures;        // at `then` before the budget is `then`'s
};

class LinkRate : public ::testing::TestWithParam<RateCase> {};

// The estimate keeps the best rate seen lately, so that one picture held
// up says little, but follows a link that has really got slower within a
// few pictures, and a faster one at once.
TEST_P(LinkRate, FollowsTheLink) {
  const RateCase& c = GetParam();
  constexpr size_t kBytes = 60000;
  auto took = [&](double rate) { return static_cast<int64_t>(kBytes * 1e6 / rate); };
  LinkPacer p = answering();
  int64_t t = picture(p, kBytes, 0, took(c.first));
  ASSERT_NEAR(p.rate(), c.first, 1);
  for (int i = 1; i <= c.pictures; ++i) {
    t = picture(p, kBytes, t, took(c.then));
    if (i < c.pictures) {
      EXPECT_GT(p.rate(), c.then * 1.01) << "after " << i << " pictures";
    }
  }
  EXPECT_NEAR(p.rate(), c.then, c.then * 0.01);
  const size_t link_budget = static_cast<size_t>(c.then * LinkPacer::kInFlightUs / 1e6);
  EXPECT_NEAR(static_cast<double>(p.budget()),
              static_cast<double>(std::max(link_budget, LinkPacer::kLeastPictureBytes)),
              c.then * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkRate,
                         ::testing::Values(RateCase{"faster", 20000, 200000, 1},
                                           // A quarter of the rate: 0.75 a picture takes five.
                                           RateCase{"slower", 200000, 50000, 5},
                                           // Slower than the least picture's bytes in flight.
                                           RateCase{"crawling", 20000, 2000, 8}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace platform
