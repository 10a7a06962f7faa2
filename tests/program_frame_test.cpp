// The frame every screen shares, read from the framebuffer: the title above
// the border, the border around the drawing area and the status bar, at the
// sizes of the VGA, EGA, Hercules and CGA modes; the status bar erased
// whatever lay beneath it; and no figure ever drawn over the frame.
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

using testsupport::IndexedImage;
using testsupport::ProgramRun;
using testsupport::RunSetup;

const std::string kTitle = "Quarrendell";
const std::string kStatus = "PRESS A KEY OR ESC ABORTS SAVER PROGRAM";

// The title as the bitmap font draws it: its eleven 8 x 8 cells, centred on
// the screen's middle column, from row 2.
const char* const kTitlePicture[] = {
    "..###........................................................#............##......##....",
    ".#...#.......................................................#.............#.......#....",
    ".#...#...#...#....####...#.##....#.##.....###....####.....####....###......#.......#....",
    ".#...#...#...#...#...#...##..#...##..#...#####...#...#...#...#...#####.....#.......#....",
    ".#..##...#..##...#..##...#.......#.......#.......#...#...#...#...#.........#.......#....",
    "..###.....##.#....##.#...#.......#........####...#...#....####....####....###.....###...",
    "....##..................................................................................",
    "........................................................................................",
};

struct FrameCase {
  const char* adapter;
  const char* keys;  // end on the random bars screen with its key waiting
  size_t snapshot;   // that screen's pause
  int width, height;
  // The drawing area in screen coordinates, as the worked examples give it.
  int left, top, right, bottom;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.adapter; }

const FrameCase kFrames[] = {
    {"vga", "space space space", 3, 640, 480, 1, 13, 638, 466},
    {"ega", "space space space", 3, 640, 350, 1, 13, 638, 336},
    {"herc", "space space", 2, 720, 348, 1, 13, 718, 334},
    {"cga", "space space", 2, 640, 200, 1, 13, 638, 186},
};

class FrameGeometryTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameGeometryTest, TitleBorderDrawingAreaAndStatusBarLieWhereTheyBelong) {
  const FrameCase& fc = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.adapter = fc.adapter;
  setup.keys = fc.keys;
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 1);
  ASSERT_GE(run.snapshots.size(), fc.snapshot);
  IndexedImage img = run.snapshot(fc.snapshot);
  ASSERT_EQ(img.width, fc.width);
  ASSERT_EQ(img.height, fc.height);
  const int fg = static_cast<int>(img.palette.size()) - 1;
  const int max_x = fc.width - 1, max_y = fc.height - 1;

  // The viewport that the frame leaves for the screen.
  auto screens = testsupport::split_screens(run.calls);
  ASSERT_GE(screens.size(), fc.snapshot);
  std::string last_viewport;
  for (size_t i = screens[fc.snapshot - 1].begin; i < screens[fc.snapshot - 1].end; ++i) {
    if (run.calls[i].is("getch")) break;
    if (run.calls[i].is("setviewport")) last_viewport = run.calls[i].line;
  }
  EXPECT_EQ(last_viewport, "setviewport(" + std::to_string(fc.left) + ", " +
                               std::to_string(fc.top) + ", " + std::to_string(fc.right) + ", " +
                               std::to_string(fc.bottom) + ", 1)");

  // The border lies one pixel around the drawing area; its bottom row is the
  // status bar's top row; the bar reaches the screen's last row.
  for (int x = 0; x <= max_x; ++x) {
    ASSERT_EQ(img.at(x, fc.top - 1), fg) << "border top at x " << x;
    ASSERT_EQ(img.at(x, fc.bottom + 1), fg) << "border bottom at x " << x;
    ASSERT_EQ(img.at(x, max_y), fg) << "status bar bottom at x " << x;
  }
  for (int y = fc.top - 1; y <= max_y; ++y) {
    ASSERT_EQ(img.at(0, y), fg) << "left edge at y " << y;
    ASSERT_EQ(img.at(max_x, y), fg) << "right edge at y " << y;
  }
  EXPECT_EQ(img.at(0, fc.top - 2), 0);
  EXPECT_EQ(img.at(max_x, fc.top - 2), 0);
  // Nothing inside the drawing area: the screen drew nothing.
  EXPECT_TRUE(testsupport::ink_extent(img, fc.left, fc.top, fc.right, fc.bottom).empty());
  // Inside the bar, the row under its top edge and the row above its
  // bottom edge are blank; the text begins two rows below the top edge.
  for (int x = 1; x < max_x; ++x) {
    ASSERT_EQ(img.at(x, fc.bottom + 2), 0) << x;
    ASSERT_EQ(img.at(x, max_y - 1), 0) << x;
  }
  testsupport::Extent text = testsupport::ink_extent(img, 1, fc.bottom + 2, max_x - 1, max_y - 1);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.top, fc.bottom + 4);
  EXPECT_GE(text.top, fc.bottom + 3);
  // The title: its top on row 2.
  testsupport::Extent title = testsupport::ink_extent(img, 0, 0, max_x, fc.top - 2);
  ASSERT_FALSE(title.empty());
  EXPECT_GE(title.top, 2);
  EXPECT_LE(title.top, 3);
  // Pixel for pixel, and nothing else above the border.
  const int title_left = max_x / 2 - 8 * static_cast<int>(kTitle.size()) / 2;
  for (int y = 0; y < fc.top - 1; ++y)
    for (int x = 0; x <= max_x; ++x) {
      const int row = y - 2, col = x - title_left;
      const bool ink = row >= 0 && row < 8 && col >= 0 &&
                       col < 8 * static_cast<int>(kTitle.size()) && kTitlePicture[row][col] == '#';
      ASSERT_EQ(img.at(x, y), ink ? fg : 0) << "title row at " << x << "," << y;
    }

  EXPECT_EQ(testsupport::joined(testsupport::frame_faults(img, kTitle, kStatus)), "");
}

INSTANTIATE_TEST_SUITE_P(Adapters, FrameGeometryTest, testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.adapter); });

// ---------------------------------------------------------------------------
// Long runs of the animated screens leave the frame whole.

struct LongRun {
  const char* adapter;
  const char* keys;
  std::vector<size_t> snapshots;  // the animated screens' pauses
};

void PrintTo(const LongRun& r, std::ostream* os) { *os << r.adapter; }

class FiguresStayInsideTest : public testing::TestWithParam<LongRun> {};

TEST_P(FiguresStayInsideTest, AfterManyPassesTheFrameIsIntact) {
  const LongRun& lr = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.adapter = lr.adapter;
  setup.keys = lr.keys;
  setup.trace = false;
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 1);
  for (size_t n : lr.snapshots) {
    ASSERT_GE(run.snapshots.size(), n);
    IndexedImage img = run.snapshot(n);
    EXPECT_EQ(testsupport::joined(testsupport::frame_faults(img, kTitle, kStatus)), "")
        << "snapshot " << n;
    testsupport::FrameLayout f = testsupport::layout_of(img);
    // The run drew a picture: the check is not of an empty screen.
    EXPECT_GT(
        testsupport::ink_extent(img, f.area_left(), f.area_top(), f.area_right(), f.area_bottom())
            .count,
        500)
        << "snapshot " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, FiguresStayInsideTest,
    testing::Values(
        // scatter, saucer 1500 frames, bars, palette, arcs, circles, polygons
        LongRun{"vga",
                "space 1500 space 1500 space 20 space 1500 space 3000 space 1000 esc",
                {2, 3, 5, 6, 7}},
        LongRun{"herc",
                "1500 space 1500 space 20 space 1500 space 3000 space 1000 esc",
                {1, 2, 4, 5, 6}},
        LongRun{"cga",
                "1500 space 1500 space 20 space 1500 space 3000 space 1000 esc",
                {1, 2, 4, 5, 6}}),
    [](const auto& info) { return std::string(info.param.adapter); });

// ---------------------------------------------------------------------------
// The frame routines in this process, on a screen full of colour.

class FrameRoutinesTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(access("noctavel.drv", R_OK), 0) << "the kernel's driver file is not built";
    noctavel::Initialize();
  }
  void TearDown() override { graphics::closegraph(); }
  testsupport::ScopedCwd cwd_{NOCTAVEL_BUILD_DIR};
  testsupport::ScopedSettings settings_{{{"NOCTAVEL_ADAPTER", GetParam()}}};
  static int px(int x, int y) {
    const auto& k = graphics::detail::kernel();
    return k.pixels()[static_cast<size_t>(y) * k.mode().width + x];
  }
  // The whole screen in one colour, with the viewport left as it was.
  static void flood(int colour) {
    graphics::viewporttype vp;
    graphics::getviewsettings(&vp);
    graphics::setviewport(0, 0, noctavel::MaxX, noctavel::MaxY, 1);
    graphics::setfillstyle(1, static_cast<int16_t>(colour));
    graphics::bar(0, 0, noctavel::MaxX, noctavel::MaxY);
    graphics::setviewport(vp.left, vp.top, vp.right, vp.bottom, vp.clip);
  }
};

TEST_P(FrameRoutinesTest, StatusLineErasesTheBarOverAnyPictureAndKeepsTheDrawingArea) {
  using namespace noctavel;
  MainWindow("Quarrendell");
  graphics::viewporttype area;
  graphics::getviewsettings(&area);
  EXPECT_EQ(area.left, 1);
  EXPECT_EQ(area.top, 13);
  EXPECT_EQ(area.right, MaxX - 1);
  EXPECT_EQ(area.bottom, MaxY - 13);
  EXPECT_EQ(area.clip, 1);

  // A picture over the whole screen; with two colours it is the frame
  // colour itself, and the erase still shows.
  const int paint = 1;
  flood(paint);
  StatusLine("PRESS A KEY OR ESC ABORTS SAVER PROGRAM");
  graphics::viewporttype after;
  graphics::getviewsettings(&after);
  EXPECT_EQ(after.left, area.left);
  EXPECT_EQ(after.top, area.top);
  EXPECT_EQ(after.right, area.right);
  EXPECT_EQ(after.bottom, area.bottom);
  EXPECT_EQ(after.clip, 1);
  EXPECT_EQ(graphics::getcolor(), MaxColors - 1);

  const int fg = MaxColors - 1;
  const int bar_top = MaxY - 12;
  // Above the bar the picture is untouched.
  for (int x = 0; x <= MaxX; ++x) ASSERT_EQ(px(x, bar_top - 1), paint) << x;
  // The outline.
  for (int x = 0; x <= MaxX; ++x) {
    ASSERT_EQ(px(x, bar_top), fg) << x;
    ASSERT_EQ(px(x, MaxY), fg) << x;
  }
  for (int y = bar_top; y <= MaxY; ++y) {
    ASSERT_EQ(px(0, y), fg) << y;
    ASSERT_EQ(px(MaxX, y), fg) << y;
  }
  // Inside: background except the message's own pixels (in the frame colour,
  // within its cells, centred on MaxX / 2 from row MaxY - 10).
  const int text_l = MaxX / 2 - 39 * 8 / 2, text_r = text_l + 39 * 8 - 1;
  int ink = 0;
  for (int y = bar_top + 1; y < MaxY; ++y)
    for (int x = 1; x < MaxX; ++x) {
      int v = px(x, y);
      bool in_text = x >= text_l && x <= text_r && y >= MaxY - 10 && y <= MaxY - 3;
      if (!in_text) {
        ASSERT_EQ(v, 0) << "(" << x << ", " << y << ")";
      } else if (v != 0) {
        ASSERT_EQ(v, fg) << "(" << x << ", " << y << ")";
        ++ink;
      }
    }
  EXPECT_GT(ink, 39 * 8);
}

// The random shape screens draw right after StatusLine, in its viewport: a
// pixel at the drawing area's (0, 0) and at its far corner lands just inside
// the border.
TEST_P(FrameRoutinesTest, DrawingAfterStatusLineUsesTheDrawingAreaCoordinates) {
  using namespace noctavel;
  MainWindow("Quarrendell");
  StatusLine("PRESS A KEY OR ESC ABORTS SAVER PROGRAM");
  const int c = MaxColors - 1;
  graphics::putpixel(0, 0, static_cast<int16_t>(c));
  graphics::putpixel(static_cast<int16_t>(MaxX - 2), static_cast<int16_t>(MaxY - 26),
                     static_cast<int16_t>(c));
  // One beyond the far corner is clipped (it would be the border).
  flood(0);
  graphics::putpixel(static_cast<int16_t>(MaxX - 1), 5, static_cast<int16_t>(c));
  graphics::putpixel(5, static_cast<int16_t>(MaxY - 25), static_cast<int16_t>(c));
  graphics::putpixel(0, 0, static_cast<int16_t>(c));
  graphics::putpixel(static_cast<int16_t>(MaxX - 2), static_cast<int16_t>(MaxY - 26),
                     static_cast<int16_t>(c));
  int drawn = 0;
  for (int y = 0; y <= MaxY; ++y)
    for (int x = 0; x <= MaxX; ++x) drawn += px(x, y) != 0;
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(px(1, 13), c);
  EXPECT_EQ(px(MaxX - 1, MaxY - 13), c);
}

INSTANTIATE_TEST_SUITE_P(Adapters, FrameRoutinesTest, testing::Values("vga", "herc", "cga"));

}  // namespace
