#include "platform/pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/support/reference_random.h"

namespace platform {
namespace {

// The modelled time since the last restart at real time 0.
int64_t modelled_us(Pace& pace) { return pace.ahead_us(0); }

struct ChargeCase {
  const char* name;
  int calls;
  int64_t pixels_each;
  int64_t expected_us;
};

// Names the case in test listings.
void PrintTo(const ChargeCase& c, std::ostream* os) { *os << c.name; }

class PaceCharges : public testing::TestWithParam<ChargeCase> {};

TEST_P(PaceCharges, AddsCallAndPixelCosts) {
  const ChargeCase& c = GetParam();
  Pace pace(PaceCosts{.call_us = 450, .pixel_ns = 250, .frame_us = 16667});
  pace.restart(0);
  for (int i = 0; i < c.calls; ++i) pace.charge_call(c.pixels_each);
  EXPECT_EQ(modelled_us(pace), c.expected_us);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PaceCharges,
    testing::Values(ChargeCase{"query", 1, 0, 450},
                    ChargeCase{"bar_of_4000_pixels", 1, 4000, 450 + 1000},
                    // Three pixels of 250 ns stay below a microsecond...
                    ChargeCase{"three_single_pixels", 3, 1, 3 * 450},
                    // ...and the fourth completes it: sub-microsecond costs carry.
                    ChargeCase{"four_single_pixels", 4, 1, 4 * 450 + 1},
                    ChargeCase{"many_single_pixels", 1000, 1, 1000 * 450 + 250},
                    ChargeCase{"whole_vga_screen", 1, 640 * 480, 450 + 76800}),
    [](const testing::TestParamInfo<ChargeCase>& info) { return info.param.name; });

TEST(PaceClock, DelayAddsItsMilliseconds) {
  Pace pace;
  pace.restart(1000);
  pace.charge_ms(40);
  EXPECT_EQ(pace.ahead_us(1000), 40000);
  EXPECT_EQ(pace.ahead_us(1000 + 15000), 25000);
}

TEST(PaceClock, SleepsOnlyWhenMoreThanAFrameAhead) {
  Pace pace(PaceCosts{.call_us = 1, .pixel_ns = 0, .frame_us = 100});
  pace.restart(0);
  for (int i = 0; i < 100; ++i) pace.charge_call(0);
  EXPECT_FALSE(pace.should_sleep(0)) << "exactly one frame ahead is not yet too far";
  pace.charge_call(0);
  EXPECT_TRUE(pace.should_sleep(0));
  EXPECT_FALSE(pace.should_sleep(1)) << "one microsecond of real time brings it back";
}

// A host slower than the modelled machine must not bank the difference and
// then run flat out once it catches up.
TEST(PaceClock, RealTimeAheadEarnsNoCredit) {
  Pace pace(PaceCosts{.call_us = 10000, .pixel_ns = 0, .frame_us = 16667});
  pace.restart(0);
  pace.charge_call(0);
  EXPECT_EQ(pace.ahead_us(50000), 0);
  EXPECT_EQ(pace.ahead_us(50000), 0) << "asking changes nothing";
  pace.catch_up(50000);
  pace.charge_call(0);
  EXPECT_EQ(pace.ahead_us(50000), 10000);
}

// After a wait for a key the modelled lead from before the wait is gone.
TEST(PaceClock, RestartForgetsTheLead) {
  Pace pace;
  pace.restart(0);
  pace.charge_ms(1000);
  pace.restart(5000);
  EXPECT_EQ(pace.ahead_us(5000), 0);
  EXPECT_FALSE(pace.should_sleep(5000));
}

// The program's random generator, for figures like those it draws.
using Generator = testsupport::ReferenceGenerator;

// The drawing area of the 640 x 480 mode in its own coordinates.
constexpr int kAreaRight = 637;
constexpr int kAreaBottom = 453;
constexpr int kMaxX = 639;
constexpr int kMaxY = 479;

int64_t clipped_bar_pixels(int l, int t, int r, int b) {
  int x0 = std::min(l, r), x1 = std::min(std::max(l, r), kAreaRight);
  int y0 = std::min(t, b), y1 = std::min(std::max(t, b), kAreaBottom);
  if (x0 > x1 || y0 > y1) return 0;
  return int64_t{x1 - x0 + 1} * (y1 - y0 + 1);
}

int64_t clipped_circle_pixels(int cx, int cy, int radius) {
  std::vector<std::pair<int, int>> points;
  int x = 0, y = radius, d = 1 - radius;
  while (x <= y) {
    for (auto [px, py] :
         {std::pair{x, y}, {y, x}, {-x, y}, {-y, x}, {x, -y}, {y, -x}, {-x, -y}, {-y, -x}}) {
      int ax = cx + px, ay = cy + py;
      if (ax >= 0 && ax <= kAreaRight && ay >= 0 && ay <= kAreaBottom) points.push_back({ax, ay});
    }
    ++x;
    if (d < 0) {
      d += 2 * x + 1;
    } else {
      --y;
      d += 2 * (x - y) + 1;
    }
  }
  // The octants meet at shared points, which are written once.
  std::sort(points.begin(), points.end());
  return std::unique(points.begin(), points.end()) - points.begin();
}

constexpr int kPasses = 20000;

double figures_per_second(Pace& pace) {
  return kPasses / (static_cast<double>(modelled_us(pace)) / 1e6);
}

// The pace is there to make the random bars come at 50 to 200 a second in
// the VGA mode: one pass is setcolor, setfillstyle, four size queries, bar3d.
TEST(PaceRates, RandomBarsComeAtFiftyToTwoHundredASecond) {
  Generator g;
  Pace pace;
  pace.restart(0);
  for (int i = 0; i < kPasses; ++i) {
    g.random(15);
    pace.charge_call(0);
    g.random(11);
    pace.charge_call(0);
    pace.charge_call(0);
    int bottom = g.random(kMaxY);
    pace.charge_call(0);
    int right = g.random(kMaxX);
    pace.charge_call(0);
    int top = g.random(kMaxY);
    pace.charge_call(0);
    int left = g.random(kMaxX);
    pace.charge_call(clipped_bar_pixels(left, top, right, bottom));
  }
  double rate = figures_per_second(pace);
  EXPECT_GE(rate, 50.0);
  EXPECT_LE(rate, 200.0);
}

// ...and the random circles at roughly a thousand a second: setcolor, circle.
TEST(PaceRates, RandomCirclesComeAtRoughlyAThousandASecond) {
  Generator g;
  Pace pace;
  pace.restart(0);
  const int mradius = kMaxY / 10;
  for (int i = 0; i < kPasses; ++i) {
    g.random(15);
    pace.charge_call(0);
    int r = g.random(mradius);
    int y = g.random(kMaxY);
    int x = g.random(kMaxX);
    pace.charge_call(clipped_circle_pixels(x, y, r));
  }
  double rate = figures_per_second(pace);
  EXPECT_GE(rate, 800.0);
  EXPECT_LE(rate, 1250.0);
}

}  // namespace
}  // namespace platform
