// The pixel scatter screen: pass one sets 5000 pixels that never touch the
// drawing area's outermost rows and columns, pass two replays the seeded
// sequence and takes every one of them away again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/frame.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::Call;
using testsupport::ProgramRun;
using testsupport::RunSetup;

struct ScatterCase {
  const char* adapter;
  int w, h;  // the drawing area's largest relative x and y
  int colours;
};

void PrintTo(const ScatterCase& c, std::ostream* os) { *os << c.adapter; }

class ScatterTest : public testing::TestWithParam<ScatterCase> {};

TEST_P(ScatterTest, PassOneStaysOffTheEdgesAndPassTwoLeavesTheAreaEmpty) {
  const ScatterCase& sc = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.adapter = sc.adapter;
  setup.keys = "esc";
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 1);

  // The calls between the two seeds are pass one, those after the second
  // seed up to the pause are pass two.
  std::vector<size_t> seeds;
  size_t pause = 0;
  for (size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].is("srand")) seeds.push_back(i);
    if (run.calls[i].is("getch") && !pause) pause = i;
  }
  ASSERT_EQ(seeds.size(), 2u);
  ASSERT_GT(pause, seeds[1]);

  struct Step {
    int x, y, c;
  };
  std::vector<Step> one;
  std::map<std::pair<int, int>, int> shown;  // what pass one leaves on screen
  for (size_t i = seeds[0]; i < seeds[1]; ++i) {
    const Call& c = run.calls[i];
    if (!c.is("putpixel")) continue;
    Step s{static_cast<int>(c.arg(0)), static_cast<int>(c.arg(1)), static_cast<int>(c.arg(2))};
    ASSERT_GE(s.x, 1) << c.line;
    ASSERT_LE(s.x, sc.w - 1) << c.line;
    ASSERT_GE(s.y, 1) << c.line;
    ASSERT_LE(s.y, sc.h - 1) << c.line;
    ASSERT_GE(s.c, 0) << c.line;
    ASSERT_LT(s.c, sc.colours) << c.line;
    one.push_back(s);
    shown[std::make_pair(s.x, s.y)] = s.c;
  }
  ASSERT_EQ(one.size(), 5000u);
  // Colour 0 is drawn too, about one step in MaxColors.
  size_t zeros = 0;
  for (const Step& s : one) zeros += s.c == 0;
  EXPECT_GT(zeros, 5000u / sc.colours / 2);

  // Pass two visits the same positions in the same order and erases only
  // where the pixel still shows the colour drawn for that step.
  size_t step = 0, erased = 0;
  int last_read = -1;
  for (size_t i = seeds[1]; i < pause; ++i) {
    const Call& c = run.calls[i];
    if (c.is("getpixel")) {
      ASSERT_LT(step, one.size());
      ASSERT_EQ(c.arg(0), one[step].x) << "step " << step;
      ASSERT_EQ(c.arg(1), one[step].y) << "step " << step;
      last_read = static_cast<int>(c.value());
      const int expected = shown[std::make_pair(one[step].x, one[step].y)];
      ASSERT_EQ(last_read, expected) << "step " << step;
      ++step;
    } else if (c.is("putpixel")) {
      ASSERT_EQ(c.arg(0), one[step - 1].x);
      ASSERT_EQ(c.arg(1), one[step - 1].y);
      ASSERT_EQ(c.arg(2), 0);
      ASSERT_EQ(last_read, one[step - 1].c) << "erased although the colour differs";
      shown[std::make_pair(one[step - 1].x, one[step - 1].y)] = 0;
      ++erased;
    }
  }
  EXPECT_EQ(step, 5000u);
  EXPECT_GT(erased, 0u);
  for (const auto& [pos, c] : shown) EXPECT_EQ(c, 0) << pos.first << ", " << pos.second;

  // And the picture agrees: the drawing area is empty at the pause.
  ASSERT_EQ(run.snapshots.size(), 1u);
  testsupport::IndexedImage img = run.snapshot(1);
  testsupport::FrameLayout f = testsupport::layout_of(img);
  EXPECT_EQ(f.area_right() - f.area_left(), sc.w);
  EXPECT_EQ(f.area_bottom() - f.area_top(), sc.h);
  testsupport::Extent e =
      testsupport::ink_extent(img, f.area_left(), f.area_top(), f.area_right(), f.area_bottom());
  EXPECT_TRUE(e.empty()) << e.count << " pixels left, first row " << e.top;
  EXPECT_EQ(testsupport::joined(testsupport::frame_faults(
                img, "Quarrendell", "PRESS A KEY OR ESC ABORTS SAVER PROGRAM")),
            "");
}

INSTANTIATE_TEST_SUITE_P(Adapters, ScatterTest,
                         testing::Values(ScatterCase{"vga", 637, 453, 16},
                                         ScatterCase{"ega", 637, 323, 16}),
                         [](const auto& info) { return std::string(info.param.adapter); });

// The seed is fixed: two runs scatter and erase exactly alike.
TEST(ScatterRepeatTest, TwoRunsDrawTheSameCalls) {
  ProgramRun a, b;
  RunSetup setup;
  setup.keys = "esc";
  setup.snapshots = false;
  testsupport::run_noctavel(setup, &a);
  testsupport::run_noctavel(setup, &b);
  ASSERT_EQ(a.calls.size(), b.calls.size());
  for (size_t i = 0; i < a.calls.size(); ++i)
    if (a.calls[i].line != b.calls[i].line) {
      ADD_FAILURE() << "line " << i << ": " << a.calls[i].line << " / " << b.calls[i].line;
      break;
    }
}

}  // namespace
