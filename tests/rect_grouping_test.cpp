#include "platform/display/rect_grouping.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/display/picture_copy.h"

namespace platform {
namespace {

constexpr int kW = 320, kH = 200;

// A picture shown once, then drawn on: the copy holds the changes not shown.
struct Drawn {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kW * kH, 0);
  Rgb palette[kPaletteEntries] = {};
  PictureCopy copy;
  Drawn() {
    copy.update(Frame{pixels.data(), kW, kH, palette, 1});
    copy.shown();
  }
  void fill(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) pixels[static_cast<size_t>(y) * kW + x] = 9;
  }
  void dot(int x, int y) { fill(x, y, x, y); }
  const graphics::Damage& take() {
    copy.update(Frame{pixels.data(), kW, kH, palette, 2});
    return copy.damage();
  }
};

bool inside(const PixelRect& r, int x, int y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

int64_t total_area(const std::vector<PixelRect>& rects) {
  int64_t a = 0;
  for (const PixelRect& r : rects) a += int64_t{r.w} * r.h;
  return a;
}

// Every changed pixel in some rectangle, and every rectangle inside the
// picture.
void expect_covered(const Drawn& d, const std::vector<PixelRect>& rects) {
  for (const PixelRect& r : rects) {
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.w, kW);
    EXPECT_LE(r.y + r.h, kH);
    EXPECT_GT(r.w, 0);
    EXPECT_GT(r.h, 0);
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (d.pixels[static_cast<size_t>(y) * kW + x] == 0) continue;
      bool found = false;
      for (const PixelRect& r : rects) found |= inside(r, x, y);
      ASSERT_TRUE(found) << "changed pixel " << x << ", " << y << " is in no rectangle";
    }
}

// One shape is one rectangle, cut to its own rows and columns.
TEST(RectGrouping, AShapeIsItsOwnBoundingBox) {
  Drawn d;
  d.fill(37, 21, 90, 80);
  RectGrouping g;
  EXPECT_EQ(g.group(d.take(), 1), (std::vector<PixelRect>{{37, 21, 54, 60}}));
}

// Two shapes side by side, in the same rows, are two rectangles and not one
// across the gap between them, while the gap costs more than a rectangle.
TEST(RectGrouping, ShapesSideBySideStayApart) {
  Drawn d;
  d.fill(10, 40, 40, 120);
  d.fill(200, 60, 260, 100);
  RectGrouping g;
  const std::vector<PixelRect>& rects = g.group(d.take(), 1000);
  expect_covered(d, rects);
  ASSERT_EQ(rects.size(), 2u);
  for (const PixelRect& r : rects) EXPECT_FALSE(r.x <= 100 && r.x + r.w > 150) << "across the gap";
}

// Nothing changed, nothing to send; shown, the changes are gone.
TEST(RectGrouping, NoChangeNoRectangle) {
  Drawn d;
  RectGrouping g;
  EXPECT_TRUE(g.group(d.take(), 100).empty());
  d.dot(5, 5);
  EXPECT_EQ(g.group(d.take(), 100).size(), 1u);
  d.copy.shown();
  EXPECT_TRUE(g.group(d.copy.damage(), 100).empty());
}

// Scattered pixels, diagonal lines and the picture's last row and column:
// every changed pixel goes out, whatever a rectangle costs.
TEST(RectGrouping, EveryChangedPixelIsCovered) {
  Drawn d;
  uint32_t seed = 3;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    d.dot(static_cast<int>(seed >> 8) % kW, static_cast<int>(seed >> 20) % kH);
  }
  for (int i = 0; i < 150; ++i) d.dot(i * 2, i);
  d.fill(0, kH - 1, kW - 1, kH - 1);
  d.fill(kW - 1, 0, kW - 1, kH - 1);
  const graphics::Damage& damage = d.take();
  for (int64_t cost : {1, 40, 1000, 100000}) {
    RectGrouping g;
    SCOPED_TRACE(cost);
    expect_covered(d, g.group(damage, cost));
  }
  RectGrouping g;
  EXPECT_EQ(g.group(damage, int64_t{kW} * kH + 1).size(), 1u)
      << "a rectangle costs more than the whole picture: one is sent";
}

// Pixels far apart stay apart: no count of rectangles turns them into
// bands, however many there are. Each goes in a rectangle of its own, of
// its own pixel only.
TEST(RectGrouping, ScatteredPixelsStayApartWhenRectanglesAreCheap) {
  Drawn d;
  int dots = 0;
  for (int y = 5; y < kH; y += 20)
    for (int x = 3; x < kW; x += 40, ++dots) d.dot(x, y);
  RectGrouping g;
  const std::vector<PixelRect>& rects = g.group(d.take(), 10);
  EXPECT_EQ(static_cast<int>(rects.size()), dots);
  EXPECT_EQ(total_area(rects), dots);
  expect_covered(d, rects);
}

// Of three changes, the two whose bounding box adds the fewest pixels are
// merged first, and only while that is less than a rectangle's cost.
TEST(RectGrouping, MergesTheCheapestPairWhileItCostsLessThanARectangle) {
  Drawn d;
  d.fill(16, 20, 31, 29);      // A, one chunk wide
  d.fill(16, 36, 31, 45);      // B, under A: together 6 rows of 16 added
  d.fill(208, 100, 223, 109);  // C, far from both
  const graphics::Damage& damage = d.take();
  RectGrouping g;
  EXPECT_EQ(g.group(damage, 96).size(), 3u) << "adding 96 pixels costs as much as a rectangle";
  const std::vector<PixelRect>& rects = g.group(damage, 97);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(total_area(rects), 16 * 26 + 160);
  expect_covered(d, rects);
  EXPECT_EQ(g.group(damage, 1000000).size(), 1u);
}

// The area a bounding box adds: nothing for a rectangle inside another or
// touching it along a whole side, the overlap counted once.
TEST(RectGrouping, AddedAreaCountsOnlyPixelsOfNeither) {
  EXPECT_EQ(added_area({0, 0, 10, 10}, {2, 2, 3, 3}), 0);
  EXPECT_EQ(added_area({0, 0, 10, 10}, {10, 0, 5, 10}), 0);
  EXPECT_EQ(added_area({0, 0, 10, 10}, {5, 5, 10, 10}), 15 * 15 - 100 - 100 + 25);
  EXPECT_EQ(added_area({0, 0, 1, 1}, {3, 4, 1, 1}), 4 * 5 - 2);
}

}  // namespace
}  // namespace platform
