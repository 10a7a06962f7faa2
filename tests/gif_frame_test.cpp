// A recording's frame worked out from the changed area: whatever way it
// takes, the frame drawn over what a viewer shows gives the new picture
// exactly, enlarged, and each way leaves out just the pixels it says; the
// way is picked by the picture, as itself where what stays is plain, the
// pixels that stay left out over a busy picture, and a fill's holes kept in
// the fill.
#include "platform/gif_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/gif_frame_check.h"

namespace {

using platform::GifFrame;
using platform::StayingPixels;
using testsupport::frame_fault;
using Pair = testsupport::FramePair;

// Random pictures of every kind: plain and busy backgrounds, dots, strokes
// and fills, some over pixels of their own index, recoloured entries,
// enlarged, with rows repeated unevenly.
TEST(GifFramePacking, EveryWayDrawsTheNextPictureExactly) {
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    const int w = 1 + static_cast<int>(rng() % 70), h = 1 + static_cast<int>(rng() % 30);
    const int factor = 1 + static_cast<int>(rng() % 3);
    Pair p(w, h, factor, h * factor + static_cast<int>(rng() % (h + 1)));
    const bool busy = rng() % 2;
    for (auto& v : p.shown) v = busy ? static_cast<uint8_t>(rng() % 16) : 0;
    p.next = p.shown;
    const int shapes = static_cast<int>(rng() % 8);
    for (int s = 0; s < shapes; ++s) {
      const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
      const int sw = 1 + static_cast<int>(rng() % 20), sh = 1 + static_cast<int>(rng() % 6);
      const uint8_t c = static_cast<uint8_t>(rng() % 16);
      for (int yy = y; yy < std::min(h, y + sh); ++yy)
        for (int xx = x; xx < std::min(w, x + sw); ++xx) p.at(p.next, xx, yy) = c;
    }
    if (rng() % 5 == 0) {
      p.any_recolour = true;
      p.recolour[rng() % 16] = true;
    }
    ASSERT_EQ(frame_fault(p), "") << "round " << round;
  }
}

// The way a frame takes, by the picture.
TEST(GifFrameWay, FollowsWhatStays) {
  {
    // A sprite moved on a plain background: what stays is as plain as what
    // is written, so the rectangle goes in as itself.
    Pair p(80, 20, 1, 20);
    for (int y = 5; y < 12; ++y)
      for (int x = 10; x < 30; ++x) p.at(p.shown, x, y) = 12;
    for (int y = 5; y < 12; ++y)
      for (int x = 40; x < 60; ++x) p.at(p.next, x, y) = 12;
    GifFrame frame;
    ASSERT_TRUE(p.plan(frame));
    EXPECT_EQ(frame.way(), StayingPixels::as_themselves);
    EXPECT_EQ(frame.left(), 10);
    EXPECT_EQ(frame.right(), 59);
  }
  {
    // A rectangle that changes whole, its rows repeated: every way is the
    // same, and it goes in as itself, with no transparent index to find.
    Pair p(1, 2, 1, 3);
    p.at(p.shown, 0, 0) = 1;
    p.at(p.shown, 0, 1) = 2;
    p.at(p.next, 0, 0) = p.at(p.next, 0, 1) = 3;
    GifFrame frame;
    ASSERT_TRUE(p.plan(frame));
    EXPECT_EQ(frame.way(), StayingPixels::as_themselves);
  }
  {
    // Dots a few pixels apart over a busy picture: every pixel that stays
    // is left out, the few between the dots too.
    Pair p(200, 60, 1, 60);
    std::mt19937 rng(3);
    for (auto& v : p.shown) v = static_cast<uint8_t>(rng() % 16);
    p.next = p.shown;
    for (int i = 0; i < 30; ++i) {
      const size_t at = rng() % (p.next.size() - 4);
      for (size_t d : {size_t{0}, size_t{4}})
        p.next[at + d] = static_cast<uint8_t>((p.shown[at + d] + 1) % 16);
    }
    GifFrame frame;
    ASSERT_TRUE(p.plan(frame));
    EXPECT_EQ(frame.way(), StayingPixels::transparent);
  }
  {
    // Two solid bars over a busy picture, drawn in part over pixels of
    // their own colour: the bars' holes go in with them, the busy picture
    // between them is left out.
    Pair p(200, 30, 1, 30);
    std::mt19937 rng(4);
    for (auto& v : p.shown) v = static_cast<uint8_t>(1 + rng() % 15);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 200; ++x)
        if ((x / 9 + y / 3) % 2 == 0) p.at(p.shown, x, y) = 7;
    p.next = p.shown;
    for (int y = 5; y < 25; ++y)
      for (int x : {10, 150})
        for (int i = 0; i < 40; ++i) p.at(p.next, x + i, y) = 7;
    GifFrame frame;
    ASSERT_TRUE(p.plan(frame));
    EXPECT_EQ(frame.way(), StayingPixels::long_runs);
    EXPECT_EQ(frame_fault(p), "");
  }
}

// The rectangle holds the pixels of a recoloured entry wherever they are,
// and what the written pixels use.
TEST(GifFrameWay, ARecolouredEntryIsWrittenWhereverItIs) {
  Pair p(50, 40, 1, 40);
  p.at(p.shown, 3, 2) = 9;
  p.at(p.shown, 44, 37) = 9;
  p.next = p.shown;
  p.at(p.next, 20, 20) = 4;
  GifFrame frame;
  ASSERT_TRUE(p.plan(frame));
  EXPECT_EQ(frame.left(), 20);
  EXPECT_EQ(frame.bottom(), 20);
  p.any_recolour = true;
  p.recolour[9] = true;
  ASSERT_TRUE(p.plan(frame));
  EXPECT_EQ(frame.left(), 3);
  EXPECT_EQ(frame.top(), 2);
  EXPECT_EQ(frame.right(), 44);
  EXPECT_EQ(frame.bottom(), 37);
  EXPECT_TRUE(frame.uses(9));
  EXPECT_TRUE(frame.uses(4));
  EXPECT_FALSE(frame.uses(0)) << "the pixels that stay are not written";
  EXPECT_EQ(frame_fault(p), "");
  p.next = p.shown;
  p.any_recolour = false;
  EXPECT_FALSE(p.plan(frame)) << "nothing to write";
}

struct CostCase {
  const char* name;
  std::vector<const char*> shown, next;  // rows of hex digits
  int factor, file_height;
  StayingPixels way;
  size_t cost;
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class GifFrameCost : public testing::TestWithParam<CostCase> {};

// What a way costs a frame: its runs through the file's rows, a run going on
// from one row into the next, a run of kLongRun or more counted twice unless
// of the way's background.
TEST_P(GifFrameCost, CountsRunsAndLongOnes) {
  const CostCase& c = GetParam();
  const int w = static_cast<int>(std::string(c.shown[0]).size());
  const int h = static_cast<int>(c.shown.size());
  Pair p(w, h, c.factor, c.file_height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p.at(p.shown, x, y) =
          static_cast<uint8_t>(std::stoi(std::string(1, c.shown[y][x]), nullptr, 16));
      p.at(p.next, x, y) =
          static_cast<uint8_t>(std::stoi(std::string(1, c.next[y][x]), nullptr, 16));
    }
  GifFrame frame;
  ASSERT_TRUE(p.plan(frame));
  EXPECT_EQ(frame.cost(c.way), c.cost);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GifFrameCost,
    testing::Values(
        // 7 T8 7 | 7 T8 7: the sevens at the rows' ends and starts are one run.
        CostCase{"transparent_runs_go_on_into_the_next_row",
                 {"1212121212", "1212121212"},
                 {"7212121217", "7212121217"},
                 1,
                 2,
                 StayingPixels::transparent,
                 5},
        CostCase{"as_themselves_the_picture_s_runs",
                 {"1212121212", "1212121212"},
                 {"7212121217", "7212121217"},
                 1,
                 2,
                 StayingPixels::as_themselves,
                 19},
        // Each row twice across and twice down: 77 T16 77, four times.
        CostCase{"enlarged_and_repeated",
                 {"1212121212", "1212121212"},
                 {"7212121217", "7212121217"},
                 2,
                 4,
                 StayingPixels::transparent,
                 9},
        CostCase{"enlarged_and_repeated_as_themselves",
                 {"1212121212", "1212121212"},
                 {"7212121217", "7212121217"},
                 2,
                 4,
                 StayingPixels::as_themselves,
                 37},
        // A row of one run three times down: one run of nine.
        CostCase{"a_row_of_one_run_repeated_is_one_long_run",
                 {"121", "121"},
                 {"555", "121"},
                 1,
                 6,
                 StayingPixels::transparent,
                 2},
        CostCase{"a_long_run_counts_twice",
                 {"1212121212"},
                 {"7555555557"},
                 1,
                 1,
                 StayingPixels::transparent,
                 4},
        CostCase{
            "seven_is_not_long", {"1212121212"}, {"7555555577"}, 1, 1, StayingPixels::long_runs, 3},
        // 3 0x10 9x8 3: the zeros are most of what stays, so the nines'
        // long run counts twice; 3 9x12 0x6 3: the nines are.
        CostCase{"as_themselves_background_is_what_most_pixels_that_stay_show",
                 {"00000000000999999999"},
                 {"30000000000999999993"},
                 1,
                 1,
                 StayingPixels::as_themselves,
                 5},
        CostCase{"as_themselves_background_of_nines",
                 {"99999999999990000000"},
                 {"39999999999990000003"},
                 1,
                 1,
                 StayingPixels::as_themselves,
                 4}),
    [](const testing::TestParamInfo<CostCase>& info) { return info.param.name; });

}  // namespace
