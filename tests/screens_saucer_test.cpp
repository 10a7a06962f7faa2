// The flying saucer screen: the captured image, the exclusive-or flight
// that restores the stars beneath it, and the clamp that keeps the image
// inside the drawing area over a long flight.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/noctavel.h"
#include "platform/kernel/kernel.h"
#include "tests/support/environment.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::Call;
using testsupport::ProgramRun;
using testsupport::RunSetup;
using testsupport::ScreenCalls;

// The saucer screen's calls in a run.
ScreenCalls saucer_screen(const ProgramRun& run) {
  for (const auto& s : testsupport::split_screens(run.calls))
    if (testsupport::screen_kind(run.calls, s) == "saucer") return s;
  return {};
}

size_t find(const std::vector<Call>& calls, const ScreenCalls& s, const char* name,
            size_t from = 0) {
  for (size_t i = std::max(s.begin, from); i < s.end; ++i)
    if (calls[i].is(name)) return i;
  return s.end;
}

// ---------------------------------------------------------------------------
// The image.

struct ImageCase {
  const char* adapter;
  int colours;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.adapter; }

class SaucerImageTest : public testing::TestWithParam<ImageCase> {};

// The drawing calls that the program logged before the capture, replayed on
// a fresh frame in this process: the box captured is 43 x 24, holds the
// whole saucer and only colours 0 and MaxColors - 1.
TEST_P(SaucerImageTest, TheCaptureHoldsTheWholeSaucerInTheFrameColourOnly) {
  const ImageCase& ic = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.adapter = ic.adapter;
  setup.keys = ic.colours == 16 ? "space space" : "space";
  setup.snapshots = false;
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 1);
  ScreenCalls s = saucer_screen(run);
  ASSERT_LT(s.begin, s.end);
  const auto& c = run.calls;
  size_t size_at = find(c, s, "imagesize");
  ASSERT_LT(size_at, s.end);
  EXPECT_EQ(c[size_at].args, (std::vector<std::string>{"79", "36", "121", "59"}));
  EXPECT_EQ(c[size_at + 1].line, "malloc(" + c[size_at].result + ") = ptr");
  EXPECT_EQ(c[size_at + 2].line, "getimage(79, 36, 121, 59, ptr)");
  EXPECT_EQ(c[size_at + 3].line, "putimage(79, 36, ptr, 1)");
  // The buffer goes back before the pause draws the status bar.
  size_t freed = find(c, s, "free");
  ASSERT_LT(freed, s.end);
  EXPECT_EQ(c[freed].line, "free(ptr)");
  EXPECT_LT(freed, find(c, s, "getch"));
  EXPECT_EQ(c[freed + 1].line.rfind("setviewport(0, 0,", 0), 0u) << c[freed + 1].line;

  // Replay: the frame, then every call from the viewport query to the
  // capture.
  testsupport::ScopedCwd cwd(NOCTAVEL_BUILD_DIR);
  testsupport::ScopedSettings settings({{"NOCTAVEL_ADAPTER", ic.adapter}});
  noctavel::Initialize();
  noctavel::MainWindow("Quarrendell");
  // The screen's own viewport query is the last one before the capture (the
  // first belongs to the border).
  size_t from = size_at;
  while (from > s.begin && !c[from].is("getviewsettings")) --from;
  for (size_t i = from; i < size_at; ++i) {
    const Call& k = c[i];
    auto a = [&](size_t n) { return static_cast<int16_t>(k.arg(n)); };
    if (k.is("getviewsettings") || k.is("getmaxcolor")) continue;
    if (k.is("setfillstyle"))
      graphics::setfillstyle(a(0), a(1));
    else if (k.is("setcolor"))
      graphics::setcolor(a(0));
    else if (k.is("setlinestyle"))
      graphics::setlinestyle(a(0), static_cast<uint16_t>(a(1)), a(2));
    else if (k.is("fillellipse"))
      graphics::fillellipse(a(0), a(1), a(2), a(3));
    else if (k.is("ellipse"))
      graphics::ellipse(a(0), a(1), a(2), a(3), a(4), a(5));
    else if (k.is("line"))
      graphics::line(a(0), a(1), a(2), a(3));
    else if (k.is("circle"))
      graphics::circle(a(0), a(1), a(2));
    else
      ADD_FAILURE() << "not replayed: " << k.line;
  }
  const auto& kern = graphics::detail::kernel();
  const int width = kern.mode().width;
  auto px = [&](int x, int y) { return kern.pixels()[static_cast<size_t>(y) * width + x]; };
  // Drawing-area coordinates (1, 13) from the screen's corner.
  int inside = 0;
  for (int y = 13; y < kern.mode().height - 13; ++y)
    for (int x = 1; x < width - 1; ++x) {
      int v = px(x, y);
      const bool in_box = x - 1 >= 79 && x - 1 <= 121 && y - 13 >= 36 && y - 13 <= 59;
      if (!in_box) {
        ASSERT_EQ(v, 0) << "saucer pixel outside the captured box at (" << x - 1 << ", " << y - 13
                        << ")";
        continue;
      }
      ASSERT_TRUE(v == 0 || v == ic.colours - 1) << "colour " << v;
      inside += v != 0;
    }
  EXPECT_GT(inside, 200);
  graphics::closegraph();
}

INSTANTIATE_TEST_SUITE_P(Adapters, SaucerImageTest,
                         testing::Values(ImageCase{"vga", 16}, ImageCase{"ega64", 4},
                                         ImageCase{"cga", 2}),
                         [](const auto& info) { return std::string(info.param.adapter); });

// ---------------------------------------------------------------------------
// The flight over the stars.

struct FlightCase {
  const char* adapter;
  const char* before;  // keys up to the saucer screen
  size_t snapshot;     // the saucer's pause
};

void PrintTo(const FlightCase& c, std::ostream* os) { *os << c.adapter; }

class SaucerFlightTest : public testing::TestWithParam<FlightCase> {};

// A flight of 400 frames over the star field leaves exactly the picture of
// a flight that never began: every pair of putimage restores the stars.
TEST_P(SaucerFlightTest, ALongFlightLeavesTheStarFieldExactlyAsItWas) {
  const FlightCase& fc = GetParam();
  ProgramRun none, flown;
  RunSetup setup;
  setup.adapter = fc.adapter;
  setup.trace = false;
  setup.keys = std::string(fc.before) + "space esc";
  testsupport::run_noctavel(setup, &none);
  setup.keys = std::string(fc.before) + "400 space esc";
  testsupport::run_noctavel(setup, &flown);
  ASSERT_EQ(none.result.status, 1);
  ASSERT_EQ(flown.result.status, 1);
  ASSERT_GE(none.snapshots.size(), fc.snapshot);
  ASSERT_GE(flown.snapshots.size(), fc.snapshot);
  testsupport::IndexedImage a = none.snapshot(fc.snapshot), b = flown.snapshot(fc.snapshot);
  ASSERT_EQ(a.width, b.width);
  size_t stars = 0, differ = 0;
  for (size_t i = 0; i < a.indices.size(); ++i) {
    differ += a.indices[i] != b.indices[i];
    stars += a.indices[i] != 0;
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(stars, 500u);
}

struct ClampCase {
  const char* adapter;
  const char* before;
  int max_x, max_y;  // the largest positions the clamp allows
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.adapter; }

class SaucerClampTest : public testing::TestWithParam<ClampCase> {};

// 3000 frames: each shows and erases the image at one place, then moves it
// by the two drawn steps (negative when bit 1 of the drawn value is set) and
// clamps it into the drawing area; the first frame is at the screen's centre.
TEST_P(SaucerClampTest, EveryFrameFollowsTheStepsAndStaysInsideTheDrawingArea) {
  const ClampCase& cc = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.adapter = cc.adapter;
  setup.keys = std::string(cc.before) + "3000 space esc";
  setup.snapshots = false;
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 1);
  ScreenCalls s = saucer_screen(run);
  const auto& c = run.calls;
  // The flight begins with the first kbhit, after the erase that follows the
  // capture and after the star field.
  size_t i = find(c, s, "kbhit", find(c, s, "putimage") + 1);
  auto sign = [](long long v) { return (v / 2) % 2 == 1 ? -v : v; };
  long long x = (cc.max_x + 44) / 2, y = -1;  // MaxX / 2, checked below
  int frames = 0;
  bool left_edge = false, top_edge = false;
  std::vector<long long> draws;
  for (; i < s.end; ++i) {
    const Call& k = c[i];
    if (k.is("kbhit") && k.value() == 1) break;
    if (k.is("putimage")) {
      ASSERT_EQ(k.args.size(), 4u);
      ASSERT_EQ(k.args[3], "1") << k.line;
      const long long px = k.arg(0), py = k.arg(1);
      ASSERT_TRUE(i + 2 < s.end && c[i + 1].line == "delay(70)" && c[i + 2].line == k.line)
          << "frame " << frames << " is not show, delay 70, erase at one place";
      if (frames == 0) {
        y = py;
        EXPECT_EQ(px, x) << k.line;
      } else {
        ASSERT_EQ(draws.size(), 2u) << "frame " << frames;
        x += sign(draws[0]);
        y += sign(draws[1]);
        if (x > cc.max_x)
          x = cc.max_x;
        else if (x < 0)
          x = 0;
        if (y > cc.max_y)
          y = cc.max_y;
        else if (y < 0)
          y = 0;
        ASSERT_EQ(px, x) << "frame " << frames << ": " << k.line;
        ASSERT_EQ(py, y) << "frame " << frames << ": " << k.line;
      }
      left_edge |= px == 0;
      top_edge |= py == 0;
      draws.clear();
      ++frames;
      i += 2;
      continue;
    }
    if (k.is("random")) {
      ASSERT_EQ(k.arg(0), draws.empty() ? 40 : 20) << k.line;
      draws.push_back(k.value());
    }
  }
  EXPECT_EQ(frames, 3000);
  // The drift toward the upper left brings the clamp into play.
  EXPECT_TRUE(left_edge);
  EXPECT_TRUE(top_edge);
}

INSTANTIATE_TEST_SUITE_P(Adapters, SaucerClampTest,
                         testing::Values(ClampCase{"vga", "space ", 595, 430},
                                         ClampCase{"ega", "space ", 595, 300},
                                         ClampCase{"herc", "", 675, 298},
                                         ClampCase{"cga", "", 595, 150}),
                         [](const auto& info) { return std::string(info.param.adapter); });

INSTANTIATE_TEST_SUITE_P(Adapters, SaucerFlightTest,
                         testing::Values(FlightCase{"vga", "space ", 2}, FlightCase{"ega64", "", 1},
                                         FlightCase{"herc", "", 1}),
                         [](const auto& info) { return std::string(info.param.adapter); });

}  // namespace
