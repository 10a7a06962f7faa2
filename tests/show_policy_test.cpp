// The show's rules on made-up times: when a frame is due, when a changed
// palette may show, when a screen without a key is advanced, and when a
// recorded headless run's pictures come.
#include "platform/show_policy.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr int64_t kFrame = 16667;

ShowRules rules(bool paced, bool calm = false, bool unattended = false, int64_t advance_us = 0) {
  ShowRules r;
  r.frame_us = kFrame;
  r.paced = paced;
  r.calm = calm;
  r.unattended = unattended;
  r.advance_us = advance_us;
  return r;
}

// Paced, a frame is a frame of modelled time charged since the last one,
// whatever real time says; a new frame starts from nothing.
TEST(ShowPolicy, PacedFramesCountTheModelledTimeCharged) {
  ShowPolicy p(rules(true));
  p.frame_starts(0);
  EXPECT_FALSE(p.frame_due(kFrame - 1, 10'000'000)) << "real time must not make a frame due";
  EXPECT_TRUE(p.frame_due(1, 0)) << "charges add up to a frame";
  p.frame_starts(0);
  EXPECT_FALSE(p.frame_due(kFrame - 1, 0)) << "a new frame starts from nothing";
  EXPECT_TRUE(p.frame_due(kFrame, 0));
}

// Unpaced, a frame is a frame of real time since the last one started; at
// the display's opening (a start at 0) the first call shows at once.
TEST(ShowPolicy, UnpacedFramesCountRealTime) {
  ShowPolicy p(rules(false));
  p.frame_starts(0);
  EXPECT_TRUE(p.frame_due(0, 5'000'000));
  p.frame_starts(5'000'000);
  EXPECT_FALSE(p.frame_due(1'000'000, 5'000'000 + kFrame - 1)) << "charges must not count";
  EXPECT_TRUE(p.frame_due(0, 5'000'000 + kFrame));
}

struct CalmCase {
  const char* name;
  bool calm, unattended;
  int64_t interval_us;  // 0: never held back
};

void PrintTo(const CalmCase& c, std::ostream* os) { *os << c.name; }

class ShowPolicyCalm : public testing::TestWithParam<CalmCase> {};

// A changed palette shows at once the first time, and after that, when
// calm, only once its interval has passed since the last one shown.
TEST_P(ShowPolicyCalm, HoldsAChangedPaletteForItsInterval) {
  const CalmCase& c = GetParam();
  ShowPolicy p(rules(true, c.calm, c.unattended));
  // Early on the clock: the first palette is not held back by a time 0.
  const int64_t t0 = 100;
  EXPECT_TRUE(p.palette_may_change(t0)) << "the first palette waits for nothing";
  p.palette_changed(t0);
  if (c.interval_us == 0) {
    EXPECT_TRUE(p.palette_may_change(t0));
    return;
  }
  EXPECT_EQ(p.calm_interval_us(), c.interval_us);
  EXPECT_FALSE(p.palette_may_change(t0 + c.interval_us - 1));
  EXPECT_TRUE(p.palette_may_change(t0 + c.interval_us));
  EXPECT_EQ(p.calm_end_us(), t0 + c.interval_us);
}

INSTANTIATE_TEST_SUITE_P(Rules, ShowPolicyCalm,
                         testing::Values(CalmCase{"not_calm", false, false, 0},
                                         CalmCase{"not_calm_unattended", false, true, 0},
                                         CalmCase{"calm", true, false, 333334},
                                         CalmCase{"calm_unattended", true, true, 1000000}),
                         [](const testing::TestParamInfo<CalmCase>& info) {
                           return info.param.name;
                         });

struct AdvanceCase {
  const char* name;
  bool unattended;
  int64_t advance_us;
  int64_t pause_start_us;  // -1: no pause
  int64_t due_us;          // with the screen begun at 1 s
};

void PrintTo(const AdvanceCase& c, std::ostream* os) { *os << c.name; }

class ShowPolicyAdvance : public testing::TestWithParam<AdvanceCase> {};

// The advance is due its time after the screen began; unattended a pause
// ends sooner, 2.5 s after it began, when that comes first.
TEST_P(ShowPolicyAdvance, IsDueByTheScreenOrThePause) {
  const AdvanceCase& c = GetParam();
  ShowPolicy p(rules(true, false, c.unattended, c.advance_us));
  p.screen_begins(1'000'000);
  EXPECT_EQ(p.screen_start_us(), 1'000'000);
  const int64_t due = p.advance_due_us(c.pause_start_us);
  EXPECT_EQ(due, c.due_us);
  EXPECT_FALSE(p.advance_now(due, due - 1));
  EXPECT_TRUE(p.advance_now(due, due));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ShowPolicyAdvance,
    testing::Values(
        AdvanceCase{"by_hand", false, 20'000'000, -1, 21'000'000},
        AdvanceCase{"by_hand_pause_counts_the_screen", false, 20'000'000, 3'000'000, 21'000'000},
        AdvanceCase{"unattended_without_pause", true, 20'000'000, -1, 21'000'000},
        AdvanceCase{"unattended_pause_ends_sooner", true, 20'000'000, 3'000'000, 5'500'000},
        AdvanceCase{"unattended_screen_ends_first", true, 3'000'000, 2'000'000, 4'000'000}),
    [](const testing::TestParamInfo<AdvanceCase>& info) { return info.param.name; });

// Without an advance no screen is ever advanced, however long it waits.
TEST(ShowPolicy, NoAdvanceWithoutItsTime) {
  ShowPolicy p(rules(true, false, true, 0));
  p.screen_begins(0);
  EXPECT_FALSE(p.advance_now(p.advance_due_us(0), INT64_MAX / 2));
}

// A recorded headless run shows a picture each frame of virtual time after
// the last; without a recording none is ever due, and showing one moves
// nothing.
TEST(ShowPolicy, VirtualFramesComeAFrameAfterTheLast) {
  ShowPolicy p(rules(true));
  EXPECT_FALSE(p.virtual_frames_on());
  EXPECT_FALSE(p.virtual_frame_due(INT64_MAX - 1));
  p.virtual_frame_shown(100);
  EXPECT_FALSE(p.virtual_frames_on()) << "a picture shown must not start the frames";

  p.virtual_frames(true, 1000);
  EXPECT_TRUE(p.virtual_frames_on());
  EXPECT_FALSE(p.virtual_frame_due(1000 + kFrame - 1));
  EXPECT_TRUE(p.virtual_frame_due(1000 + kFrame));
  p.virtual_frame_shown(50'000);
  EXPECT_FALSE(p.virtual_frame_due(50'000 + kFrame - 1));
  EXPECT_TRUE(p.virtual_frame_due(50'000 + kFrame));

  p.virtual_frames(false, 60'000);
  EXPECT_FALSE(p.virtual_frame_due(INT64_MAX - 1));
}

// New rules keep what was shown and when: a calm that starts later still
// counts from the palette shown before.
TEST(ShowPolicy, NewRulesKeepWhatWasShown) {
  ShowPolicy p(rules(true));
  p.palette_changed(1'000'000);
  p.set_rules(rules(true, true));
  EXPECT_FALSE(p.palette_may_change(1'000'000 + 333334 - 1));
  EXPECT_TRUE(p.palette_may_change(1'000'000 + 333334));
}

}  // namespace
}  // namespace platform
