#include "platform/pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/session.h"
#include "tests/support/environment.h"
#include "tests/support/screen_passes.h"

namespace platform {
namespace {

// The modelled time since the last restart at real time 0.
int64_t modelled_us(Pace& pace) { return pace.ahead_us(0); }

struct ChargeCase {
  const char* name;
  int calls;
  WorkDone work;
  int64_t expected_us;
};

// Names the case in test listings.
void PrintTo(const ChargeCase& c, std::ostream* os) { *os << c.name; }

class PaceCharges : public testing::TestWithParam<ChargeCase> {};

// Each kind of call costs its own: a query far less than a bar, a bar by
// its runs and their pixels, a polygon by its vertices too.
TEST_P(PaceCharges, AddTheCostsOfTheWorkDone) {
  const ChargeCase& c = GetParam();
  Pace pace;
  pace.restart(0);
  int64_t returned = 0;
  for (int i = 0; i < c.calls; ++i) returned += pace.charge(c.work);
  EXPECT_EQ(modelled_us(pace), c.expected_us);
  EXPECT_EQ(returned, c.expected_us) << "each charge returns what it added";
}

const PaceCosts kCosts;
int64_t call_us(Work w) { return kCosts.kinds[static_cast<int>(w)].call_us; }
int64_t run_us(Work w) { return kCosts.kinds[static_cast<int>(w)].run_us; }

INSTANTIATE_TEST_SUITE_P(
    Table, PaceCharges,
    testing::Values(ChargeCase{"query", 1, {Work::query}, call_us(Work::query)},
                    ChargeCase{"single_pixel", 1, {Work::pixel, 1}, call_us(Work::pixel)},
                    // A bar of 100 rows of 340 pixels: each run and each of its pixels.
                    ChargeCase{"bar_of_100_runs",
                               1,
                               {Work::fill, 34000, 100, 34000},
                               call_us(Work::fill) + 100 * run_us(Work::fill) +
                                   34000 * kCosts.run_pixel_ns / 1000},
                    // The outline's pixels, outside runs, cost a plotted pixel each.
                    ChargeCase{"bar_with_outline",
                               1,
                               {Work::fill, 1040, 10, 1000},
                               call_us(Work::fill) + 10 * run_us(Work::fill) +
                                   1000 * kCosts.run_pixel_ns / 1000 +
                                   40 * kCosts.kinds[static_cast<int>(Work::fill)].plot_ns / 1000},
                    ChargeCase{
                        "circle_of_150_points",
                        1,
                        {Work::curve, 150},
                        call_us(Work::curve) +
                            150 * kCosts.kinds[static_cast<int>(Work::curve)].plot_ns / 1000},
                    ChargeCase{"polygon_of_6_points",
                               1,
                               {Work::polygon, 0, 0, 0, 6},
                               call_us(Work::polygon) + 6 * kCosts.vertex_us},
                    // Sub-microsecond costs carry from call to call: 8 run pixels of
                    // 125 ns make a microsecond, whichever call they came in.
                    ChargeCase{"run_pixels_carry",
                               8,
                               {Work::fill, 1, 0, 1},
                               8 * call_us(Work::fill) + 8 * kCosts.run_pixel_ns / 1000},
                    ChargeCase{"whole_vga_screen_cleared",
                               1,
                               {Work::fill, 640 * 480, 480, 640 * 480},
                               call_us(Work::fill) + 480 * run_us(Work::fill) +
                                   640 * 480 * kCosts.run_pixel_ns / 1000}),
    [](const testing::TestParamInfo<ChargeCase>& info) { return info.param.name; });

TEST(PaceClock, DelayAddsItsMilliseconds) {
  Pace pace;
  pace.restart(1000);
  pace.charge_ms(40);
  EXPECT_EQ(pace.ahead_us(1000), 40000);
  EXPECT_EQ(pace.ahead_us(1000 + 15000), 25000);
}

PaceCosts one_us_queries(int64_t frame_us) {
  PaceCosts c;
  c.kinds[static_cast<int>(Work::query)] = {1, 0, 0};
  c.frame_us = frame_us;
  return c;
}

TEST(PaceClock, SleepsOnlyWhenMoreThanAFrameAhead) {
  Pace pace(one_us_queries(100));
  pace.restart(0);
  for (int i = 0; i < 100; ++i) pace.charge({Work::query});
  EXPECT_FALSE(pace.should_sleep(0)) << "exactly one frame ahead is not yet too far";
  pace.charge({Work::query});
  EXPECT_TRUE(pace.should_sleep(0));
  EXPECT_FALSE(pace.should_sleep(1)) << "one microsecond of real time brings it back";
}

// A host slower than the modelled machine must not bank the difference and
// then run flat out once it catches up.
TEST(PaceClock, RealTimeAheadEarnsNoCredit) {
  Pace pace;
  pace.restart(0);
  pace.charge_ms(10);
  EXPECT_EQ(pace.ahead_us(50000), 0);
  EXPECT_EQ(pace.ahead_us(50000), 0) << "asking changes nothing";
  pace.catch_up(50000);
  pace.charge_ms(10);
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

// The rates of the screens at the default pace, in modelled time: the
// headless display's virtual clock counts the same costs that the pace
// charges on the window and the terminal.
class PaceRates : public testing::Test {
 protected:
  void SetUp() override {
    int16_t driver = 0, mode = 0;
    graphics::initgraph(&driver, &mode, "");
    ASSERT_EQ(graphics::graphresult(), 0);
    testsupport::set_drawing_area();
  }
  void TearDown() override { graphics::closegraph(); }

  // Modelled seconds that `passes` runs of `pass` take.
  static double modelled_seconds(int passes, const std::function<void()>& pass) {
    const int64_t start = virtual_time_us();
    for (int i = 0; i < passes; ++i) pass();
    return static_cast<double>(virtual_time_us() - start) / 1e6;
  }
  static double per_second(int passes, const std::function<void()>& pass) {
    return passes / modelled_seconds(passes, pass);
  }

  testsupport::ScopedSettings settings_{{{"NOCTAVEL_ADAPTER", "vga"}}};
};

// The scatter's ten thousand pixels must not keep the keyboard waiting for
// long: both passes together in one to two seconds.
TEST_F(PaceRates, ScatterTakesOneToTwoSeconds) {
  const double seconds = modelled_seconds(1, testsupport::scatter_passes);
  EXPECT_GE(seconds, 1.0);
  EXPECT_LE(seconds, 2.0);
}

// The figures still build up one by one: tens to hundreds a second.
TEST_F(PaceRates, FiguresComeAtTensToHundredsASecond) {
  struct Case {
    const char* name;
    void (*pass)();
  };
  for (const Case& c :
       {Case{"bars", testsupport::random_bar_pass}, Case{"arcs", testsupport::arc_pass},
        Case{"circles", testsupport::circle_pass}, Case{"polygons", testsupport::polygon_pass}}) {
    const double rate = per_second(2000, c.pass);
    EXPECT_GE(rate, 20.0) << c.name;
    EXPECT_LT(rate, 1000.0) << c.name;
  }
}

// A bar costs far more than a circle, and a circle more than a pixel.
TEST_F(PaceRates, BarsCostMoreThanCirclesAndCirclesMoreThanPixels) {
  const double bar = modelled_seconds(500, testsupport::random_bar_pass);
  const double circle = modelled_seconds(500, testsupport::circle_pass);
  const double pixel = modelled_seconds(500, [] { graphics::putpixel(10, 10, 1); });
  EXPECT_GT(bar, 3 * circle);
  EXPECT_GT(circle, 3 * pixel);
}

// Single-pixel calls are charged in a batch on the virtual clock: each one
// still costs its call, off the screen or a read alike, and a line drawn
// among them is charged its own pixels, and they none of its.
TEST_F(PaceRates, BatchedPixelCallsCostWhatTheyWouldOneByOne) {
  const auto line = [] { graphics::line(10, 10, 200, 100); };
  const double line_alone = modelled_seconds(1, line);
  const int64_t pixel_call_us = PaceCosts{}.kinds[static_cast<int>(Work::pixel)].call_us;
  const double mixed = modelled_seconds(1, [&] {
    for (int i = 0; i < 40; ++i) graphics::putpixel(static_cast<int16_t>(i), 5, 3);
    for (int i = 0; i < 40; ++i) graphics::putpixel(-5, static_cast<int16_t>(-i), 3);  // clipped
    line();
    for (int i = 0; i < 40; ++i) graphics::getpixel(static_cast<int16_t>(i), 5);
  });
  EXPECT_NEAR(mixed - line_alone, 120 * pixel_call_us / 1e6, 2e-6);
}

// The saucer is paced by its delay of 70 ms: about 14 frames a second.
TEST_F(PaceRates, SaucerFliesAtItsDelay) {
  testsupport::Saucer saucer;
  saucer.capture();
  const double rate = per_second(100, [&] { saucer.frame(); });
  EXPECT_GT(rate, 13.0);
  EXPECT_LT(rate, 1000.0 / 70);
}

}  // namespace
}  // namespace platform
