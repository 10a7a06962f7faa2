// The random shape screens and the farewell screen: the draws of each pass
// in their order and ranges, the arcs' fixed radius, two colours drawing in
// colour 1 only, bars with swapped corners, and the farewell message's place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/noctavel.h"
#include "platform/kernel/kernel.h"
#include "tests/support/environment.h"
#include "tests/support/frame.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::Call;
using testsupport::ProgramRun;
using testsupport::RunSetup;
using testsupport::ScreenCalls;

// max_x and max_y are the screen's largest coordinates, not the drawing area's as in the scatter
// test. They are also the bounds handed to random, so a drawn coordinate stays at least one below
// them.
struct ShapeCase {
  const char* adapter;
  const char* keys;  // 300 passes of each shape screen
  int max_x, max_y, colours;
};

// GoogleTest finds this by argument-dependent lookup and prints the adapter's name in place of the
// struct's raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.adapter; }

// A number lets a screen run that many passes before the space that ends it. The two 1s go to the
// saucer and palette screens, which are not under test here. The 16-colour rows start with an
// extra space because one more screen precedes the saucer there, and the last space answers the
// farewell screen.
const ShapeCase kShapeCases[] = {
    {"vga", "space 1 space 300 space 1 space 300 space 300 space 300 space space", 639, 479, 16},
    {"ega", "space 1 space 300 space 1 space 300 space 300 space 300 space space", 639, 349, 16},
    {"ega64", "1 space 300 space 1 space 300 space 300 space 300 space space", 639, 349, 4},
    {"cga", "1 space 300 space 1 space 300 space 300 space 300 space space", 639, 199, 2},
    {"herc", "1 space 300 space 1 space 300 space 300 space 300 space space", 719, 347, 2},
};

// Each test makes its own run of the whole program, then looks only at the screens of the kind it
// asks for. The kinds are the names that screen_kind returns, so the strings given to passes must
// match them.
class ShapeScreensTest : public testing::TestWithParam<ShapeCase> {
 protected:
  void SetUp() override {
    RunSetup setup;
    setup.adapter = GetParam().adapter;
    setup.keys = GetParam().keys;
    testsupport::run_noctavel(setup, &run_);
    // The run must reach the farewell screen and end with status 0; ending it with esc gives 1. A
    // fatal failure here keeps the test body from running on an incomplete log.
    ASSERT_EQ(run_.result.status, 0);
    for (const auto& s : testsupport::split_screens(run_.calls))
      kinds_[testsupport::screen_kind(run_.calls, s)] = s;
  }
  // The calls of one pass each: from the kbhit that found no key to the next
  // kbhit.
  std::vector<std::vector<const Call*>> passes(const char* kind) {
    std::vector<std::vector<const Call*>> out;
    // operator[] adds a default entry for a kind that was not logged, which is why kinds_ cannot
    // be const here.
    const ScreenCalls s = kinds_[kind];
    for (size_t i = s.begin; i < s.end; ++i) {
      const Call& c = run_.calls[i];
      // A kbhit of 0 opens a pass and any other value ends the screen. With a count of 300 the log
      // has 300 zeros and then the key, which gives 300 passes.
      if (c.is("kbhit")) {
        if (c.value() != 0) break;
        out.emplace_back();
        continue;
      }
      // Calls before the first kbhit are the screen's set-up and belong to no pass.
      if (!out.empty()) out.back().push_back(&c);
    }
    return out;
  }
  // The calls of a pass as "name" or "name = value" for random draws.
  static void expect_names(const std::vector<const Call*>& pass,
                           const std::vector<std::string>& names) {
    // A draw keeps its argument but not its value, so this compares the order of calls and the
    // random ranges. The callers compare the values.
    std::vector<std::string> got;
    for (const Call* c : pass)
      got.push_back(c->is("random") ? "random(" + c->args[0] + ")" : c->name);
    ASSERT_EQ(got, names);
  }
  // passes returns pointers into run_.calls, so the log must not change while a test holds them.
  ProgramRun run_;
  std::map<std::string, ScreenCalls> kinds_;
};

TEST_P(ShapeScreensTest, BarsDrawSixValuesInOrderAndPassThemUnordered) {
  const ShapeCase& sc = GetParam();
  const std::string my = std::to_string(sc.max_y), mx = std::to_string(sc.max_x);
  const std::string colour = "random(" + std::to_string(sc.colours - 1) + ")";
  auto all = passes("bars");
  ASSERT_EQ(all.size(), 300u);
  bool swapped_x = false, swapped_y = false;
  for (const auto& p : all) {
    // The corners are drawn as bottom, right, top, left, while bar3d takes left, top, right,
    // bottom. Draws of 100, 200, 300 and 50 must give bar3d(50, 300, 200, 100, 0, 0), where top
    // exceeds bottom and the program leaves it so.
    expect_names(p, {colour, "setcolor", "random(11)", "setfillstyle", "getmaxy",
                     "random(" + my + ")", "getmaxx", "random(" + mx + ")", "getmaxy",
                     "random(" + my + ")", "getmaxx", "random(" + mx + ")", "bar3d"});
    // The added 1 keeps colour 0 out: random(15) + 1 gives 1 to 15 with 16 colours. The fill
    // pattern is shifted the same way, to 1 to 11.
    const long long c = p[0]->value() + 1;
    EXPECT_EQ(p[1]->arg(0), c);
    EXPECT_EQ(p[3]->arg(0), p[2]->value() + 1);
    EXPECT_EQ(p[3]->arg(1), c);
    const long long bottom = p[5]->value(), right = p[7]->value(), top = p[9]->value(),
                    left = p[11]->value();
    EXPECT_EQ(p[12]->args,
              (std::vector<std::string>{std::to_string(left), std::to_string(top),
                                        std::to_string(right), std::to_string(bottom), "0", "0"}));
    swapped_x |= left > right;
    swapped_y |= top > bottom;
  }
  // Over 300 passes both kinds of swap must turn up, which shows that the corners are not sorted
  // before the call.
  EXPECT_TRUE(swapped_x && swapped_y);
}

TEST_P(ShapeScreensTest, ArcsHaveTheFixedRadiusAndLinesFromTheReportedCentre) {
  const ShapeCase& sc = GetParam();
  // Integer division: 479 gives 47, 349 and 347 give 34, and 199 gives 19.
  const int mradius = sc.max_y / 10;
  auto all = passes("arcs");
  ASSERT_EQ(all.size(), 300u);
  for (const auto& p : all) {
    // The range of the fourth call depends on the third: a draw of 99 makes the end angle 100, and
    // the start angle must then come from random(100). That keeps the start below the end, so no
    // arc is empty or runs backwards.
    expect_names(
        p, {"random(" + std::to_string(sc.colours - 1) + ")", "setcolor", "random(358)",
            "random(" + std::to_string(p[2]->value() + 1) + ")",
            "random(" + std::to_string(sc.max_y) + ")", "random(" + std::to_string(sc.max_x) + ")",
            "arc", "getarccoords", "line", "line"});
    const long long eangle = p[2]->value() + 1, start = p[3]->value();
    const Call& arc = *p[6];
    // The centre's y is drawn before its x, but arc takes x first, hence p[5] ahead of p[4].
    EXPECT_EQ(arc.args,
              (std::vector<std::string>{std::to_string(p[5]->value()),
                                        std::to_string(p[4]->value()), std::to_string(start),
                                        std::to_string(eangle), std::to_string(mradius)}));
    ASSERT_LT(start, eangle);
    ASSERT_LE(eangle, 358);
    // The lines: centre to start point, centre to end point, as reported.
    std::vector<long long> ai = testsupport::numbers_in(p[7]->result);
    // The six numbers are the x and y of the centre, the start point and the end point, in that
    // order.
    ASSERT_EQ(ai.size(), 6u) << p[7]->line;
    EXPECT_EQ(ai[0], arc.arg(0));
    EXPECT_EQ(ai[1], arc.arg(1));
    // substr(4) drops the word "line" and leaves the argument list.
    EXPECT_EQ(testsupport::numbers_in(p[8]->line.substr(4)),
              (std::vector<long long>{ai[0], ai[1], ai[2], ai[3]}));
    EXPECT_EQ(testsupport::numbers_in(p[9]->line.substr(4)),
              (std::vector<long long>{ai[0], ai[1], ai[4], ai[5]}));
  }
}

TEST_P(ShapeScreensTest, CirclesTakeRadiiBelowATenthOfMaxY) {
  const ShapeCase& sc = GetParam();
  const int mradius = sc.max_y / 10;
  auto all = passes("circles");
  ASSERT_EQ(all.size(), 300u);
  bool zero = false;
  for (const auto& p : all) {
    // The radius is random(mradius), so with max_y 479 it runs from 0 to 46 and never reaches 47.
    expect_names(
        p, {"random(" + std::to_string(sc.colours - 1) + ")", "setcolor",
            "random(" + std::to_string(mradius) + ")", "random(" + std::to_string(sc.max_y) + ")",
            "random(" + std::to_string(sc.max_x) + ")", "circle"});
    EXPECT_EQ(p[5]->arg(0), p[4]->value());
    EXPECT_EQ(p[5]->arg(1), p[3]->value());
    EXPECT_EQ(p[5]->arg(2), p[2]->value());
    zero |= p[5]->arg(2) == 0;
  }
  // Whether a radius of 0 turns up in 300 passes depends on the random sequence, so it is required
  // only for the tallest screen.
  if (sc.max_y == 479) {
    EXPECT_TRUE(zero) << "radius 0 reaches circle unchanged";
  }
}

TEST_P(ShapeScreensTest, PolygonsAreFiveDrawnCornersAndTheFirstAgain) {
  const ShapeCase& sc = GetParam();
  auto all = passes("polygons");
  ASSERT_EQ(all.size(), 300u);
  for (const auto& p : all) {
    std::vector<std::string> names = {"random(" + std::to_string(sc.colours - 1) + ")",
                                      "random(10)", "setfillstyle", "setcolor"};
    // Here x is drawn before y, the reverse of the arcs and circles.
    for (int i = 0; i < 5; ++i) {
      names.push_back("random(" + std::to_string(sc.max_x) + ")");
      names.push_back("random(" + std::to_string(sc.max_y) + ")");
    }
    names.push_back("fillpoly");
    expect_names(p, names);
    const long long c = p[0]->value() + 1;
    // The pattern is used as drawn, 0 to 9, without the 1 that the bars add.
    EXPECT_EQ(p[2]->args,
              (std::vector<std::string>{std::to_string(p[1]->value()), std::to_string(c)}));
    EXPECT_EQ(p[3]->arg(0), c);
    std::vector<long long> pts;
    // Four calls come before the corners, so the ten coordinates are p[4] to p[13] and fillpoly is
    // p[14]. Repeating the first corner closes the outline, which makes six points and twelve
    // numbers.
    for (int i = 0; i < 10; ++i) pts.push_back(p[4 + i]->value());
    pts.push_back(pts[0]);
    pts.push_back(pts[1]);
    ASSERT_EQ(p[14]->args.size(), 2u);
    EXPECT_EQ(p[14]->arg(0), 6);
    EXPECT_EQ(testsupport::numbers_in(p[14]->args[1]), pts);
  }
}

// With two colours the pass colour random(1) + 1 is always 1.
TEST_P(ShapeScreensTest, EveryFigureTakesAColourFrom1ToMaxColorsMinus1) {
  const ShapeCase& sc = GetParam();
  for (const char* kind : {"bars", "arcs", "circles", "polygons"}) {
    SCOPED_TRACE(kind);
    for (const auto& p : passes(kind))
      for (const Call* c : p) {
        if (c->is("setcolor")) {
          ASSERT_GE(c->arg(0), 1);
          ASSERT_LE(c->arg(0), sc.colours - 1);
          if (sc.colours == 2) {
            ASSERT_EQ(c->arg(0), 1);
          }
        }
        if (c->is("setfillstyle")) {
          // With more than two colours both sides are the same value, so this line binds only the
          // two-colour adapters. The bars and polygons tests compare the fill colour with the pass
          // colour for the others.
          ASSERT_EQ(c->arg(1), sc.colours == 2 ? 1 : c->arg(1));
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, ShapeScreensTest, testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.adapter); });

// ---------------------------------------------------------------------------
// Bars with their corners in either order, in this process.

TEST(BarCornersTest, SwappedCornersGiveTheSameBar) {
  // The directory and the adapter setting must be in place before Initialize, and both guards last
  // until after closegraph.
  testsupport::ScopedCwd cwd(NOCTAVEL_BUILD_DIR);
  testsupport::ScopedSettings settings({{"NOCTAVEL_ADAPTER", "vga"}});
  noctavel::Initialize();
  const auto& k = graphics::detail::kernel();
  const size_t n = static_cast<size_t>(k.mode().width) * k.mode().height;
  // Returns a copy of the whole screen, because the next draw overwrites the kernel's pixels.
  // Comparing full screens also catches a stray pixel outside the bar or damage to the frame.
  auto draw = [&](int pattern, int l, int t, int r, int b) {
    noctavel::MainWindow("Quarrendell");
    noctavel::StatusLine("PRESS A KEY OR ESC ABORTS SAVER PROGRAM");
    graphics::setcolor(5);
    graphics::setfillstyle(static_cast<int16_t>(pattern), 5);
    graphics::bar3d(static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
                    static_cast<int16_t>(b), 0, 0);
    return std::vector<uint8_t>(k.pixels(), k.pixels() + n);
  };
  struct Corners {
    int l, t, r, b;
  };
  // Inside, cut at the right and bottom edges, a single row and column.
  const Corners corners[] = {
      {40, 30, 300, 200}, {500, 400, 638, 478}, {10, 77, 600, 77}, {123, 5, 123, 300}};
  // These are the patterns the bars screen can draw, random(11) + 1.
  for (int pattern = 1; pattern <= 11; ++pattern)
    for (const Corners& c : corners) {
      SCOPED_TRACE("pattern " + std::to_string(pattern) + " at " + std::to_string(c.l) + ", " +
                   std::to_string(c.t));
      const std::vector<uint8_t> plain = draw(pattern, c.l, c.t, c.r, c.b);
      // The first corners, (40, 30) and (300, 200), are drawn again as (300, 200, 40, 30), then
      // with only x swapped and then with only y swapped.
      EXPECT_EQ(draw(pattern, c.r, c.b, c.l, c.t), plain);
      EXPECT_EQ(draw(pattern, c.r, c.t, c.l, c.b), plain);
      EXPECT_EQ(draw(pattern, c.l, c.b, c.r, c.t), plain);
    }
  graphics::closegraph();
}

// ---------------------------------------------------------------------------
// The farewell screen.

TEST(FarewellTest, TheMessageIsCentredOnTheDrawingArea) {
  ProgramRun run;
  RunSetup setup;
  setup.keys = "space 1 space 1 space 1 space 1 space 1 space 1 space space";
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 0);
  // One snapshot for each of the eight spaces in the keys; the last is the farewell screen.
  ASSERT_EQ(run.snapshots.size(), 8u);
  testsupport::IndexedImage img = run.snapshot(8);
  EXPECT_EQ(
      testsupport::joined(testsupport::frame_faults(
          img, "Quarrendell - NOCTAVEL v1.0 - By: Tammerlin", "PRESS A KEY TO EXIT SAVER PROGRAM")),
      "");
  // The box is the drawing area in screen coordinates: it starts at (1, 13) and reaches 637 and
  // 453 further, to (638, 466).
  testsupport::Extent e = testsupport::ink_extent(img, 1, 13, 638, 466);
  ASSERT_FALSE(e.empty());
  // The screen point (319, 239): the message in the stroked font at size 4
  // spans most of the width, well away from the frame.
  EXPECT_NEAR((e.left + e.right) / 2.0, 319, 3);
  EXPECT_NEAR((e.top + e.bottom) / 2.0, 239, 6);
  EXPECT_GT(e.right - e.left, 300);
  EXPECT_GT(e.left, 20);
  EXPECT_LT(e.right, 618);
  for (const Call& c : run.calls)
    if (c.is("outtextxy") && c.args.size() == 3 && c.args[2] == "\"A Quarrendell Program!\"") {
      // outtextxy takes positions relative to the drawing area: 637 / 2 is 318 and 453 / 2 is 226.
      // Adding the area's corner (1, 13) gives the screen point (319, 239) used above.
      EXPECT_EQ(c.arg(0), 318);
      EXPECT_EQ(c.arg(1), 226);
    }
}

}  // namespace
