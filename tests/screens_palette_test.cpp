// The palette screen: the 15 x 10 grid and its colour sequence, the random
// palette changes that never touch entry 0 or the frame colour, and the
// start-up palette back in force whatever key ends the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/frame.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::Call;
using testsupport::IndexedImage;
using testsupport::ProgramRun;
using testsupport::RunSetup;
using testsupport::ScreenCalls;

struct PaletteCase {
  const char* adapter;
  const char* before;  // keys up to the palette screen
  size_t snapshot;     // its pause
  int colours;
  int cell_w, cell_h;  // (right - left) / 15 and (bottom - top) / 10
  int area_w, area_h;  // the drawing area's largest relative x and y
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.adapter; }

const PaletteCase kCases[] = {
    {"vga", "space 1 space 1 space ", 4, 16, 42, 45, 637, 453},
    {"ega", "space 1 space 1 space ", 4, 16, 42, 32, 637, 323},
    {"ega64", "1 space 1 space ", 3, 4, 42, 32, 637, 323},
    {"cga", "1 space 1 space ", 3, 2, 42, 17, 637, 173},
    {"herc", "1 space 1 space ", 3, 2, 47, 32, 717, 321},
};

ScreenCalls palette_screen(const ProgramRun& run) {
  for (const auto& s : testsupport::split_screens(run.calls))
    if (testsupport::screen_kind(run.calls, s) == "palette") return s;
  return {};
}

class PaletteScreenTest : public testing::TestWithParam<PaletteCase> {
 protected:
  // The grid's colour for cell n in drawing order, with fewer than three
  // colours always 1.
  static std::vector<int> colour_sequence(int colours) {
    std::vector<int> seq;
    int c = 1;
    for (int n = 0; n < 150; ++n) {
      seq.push_back(c);
      c = colours >= 3 ? ((c + 1) % (colours - 2)) + 1 : 1;
    }
    return seq;
  }
};

TEST_P(PaletteScreenTest, GridCoversTheAreaInTheColourSequenceAndThePaletteIsPutBack) {
  const PaletteCase& pc = GetParam();
  for (const char* end : {"esc", "space 2 esc"}) {
    SCOPED_TRACE(end);
    ProgramRun run;
    RunSetup setup;
    setup.adapter = pc.adapter;
    setup.keys = std::string(pc.before) + "3000 " + end;
    testsupport::run_noctavel(setup, &run);
    ASSERT_EQ(run.result.status, 1);
    ASSERT_GE(run.snapshots.size(), pc.snapshot);
    IndexedImage first = run.snapshot(1), img = run.snapshot(pc.snapshot);
    ASSERT_EQ(first.palette.size(), static_cast<size_t>(pc.colours));

    // Every pixel of the drawing area belongs to one cell: the cells step by
    // one more than their extent, and the last column and row are cut at
    // the area's edges.
    const std::vector<int> seq = colour_sequence(pc.colours);
    for (int y = 0; y <= pc.area_h; ++y)
      for (int x = 0; x <= pc.area_w; ++x) {
        const int i = x / (pc.cell_w + 1), j = y / (pc.cell_h + 1);
        ASSERT_LT(i, 15);
        ASSERT_LT(j, 10);
        ASSERT_EQ(img.at(x + 1, y + 13), seq[j * 15 + i]) << "(" << x << ", " << y << ")";
      }
    EXPECT_EQ(testsupport::joined(testsupport::frame_faults(
                  img, "Quarrendell", "PRESS A KEY OR ESC ABORTS SAVER PROGRAM")),
              "");

    // The start-up palette is in force at the pause, and on the next screen.
    EXPECT_EQ(img.palette, first.palette);
    if (run.snapshots.size() > pc.snapshot) {
      EXPECT_EQ(run.snapshot(pc.snapshot + 1).palette, first.palette);
    }

    ScreenCalls s = palette_screen(run);
    const auto& c = run.calls;
    size_t changes = 0, sixty_four = 0, restore = 0, key = 0;
    for (size_t i = s.begin; i < s.end; ++i) {
      if (c[i].is("setallpalette")) {
        restore = i;
        EXPECT_EQ(c[i].args, std::vector<std::string>{c[2].result}) << "not the start-up palette";
      }
      if (c[i].is("getch") && !key) key = i;
      if (!c[i].is("setpalette")) continue;
      ++changes;
      const long long entry = c[i].arg(0), value = c[i].arg(1);
      ASSERT_GE(entry, 1) << c[i].line;
      ASSERT_LE(entry, pc.colours - 2) << c[i].line;
      ASSERT_GE(value, 0) << c[i].line;
      ASSERT_LE(value, 64) << c[i].line;
      sixty_four += value == 64;
      // The value is drawn first, then the entry.
      ASSERT_EQ(c[i - 2].line, "random(65) = " + std::to_string(value));
      ASSERT_EQ(c[i - 1].line,
                "random(" + std::to_string(pc.colours - 2) + ") = " + std::to_string(entry - 1));
    }
    ASSERT_TRUE(c[2].is("getpalette")) << c[2].line;
    EXPECT_GT(restore, 0u);
    EXPECT_LT(restore, key);
    if (pc.colours >= 3) {
      EXPECT_EQ(changes, 3000u);
      EXPECT_GT(sixty_four, 0u);
    } else {
      EXPECT_EQ(changes, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, PaletteScreenTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.adapter); });

}  // namespace
