#include "platform/display/rect_grouping.h"

#include <gtest/gtest.h>

#include <vector>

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
  void take() { copy.update(Frame{pixels.data(), kW, kH, palette, 2}); }
};

bool inside(const PixelRect& r, int x, int y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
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
  d.take();
  RectGrouping g;
  EXPECT_EQ(g.group(d.copy), (std::vector<PixelRect>{{37, 21, 54, 60}}));
}

// Two shapes side by side, in the same rows, are two rectangles and not one
// across the gap between them.
TEST(RectGrouping, ShapesSideBySideStayApart) {
  Drawn d;
  d.fill(10, 40, 40, 120);
  d.fill(200, 60, 260, 100);
  d.take();
  RectGrouping g;
  const std::vector<PixelRect>& rects = g.group(d.copy);
  expect_covered(d, rects);
  ASSERT_EQ(rects.size(), 2u);
  for (const PixelRect& r : rects) EXPECT_FALSE(r.x <= 100 && r.x + r.w > 150) << "across the gap";
}

// Nothing changed, nothing to send; shown, the changes are gone.
TEST(RectGrouping, NoChangeNoRectangle) {
  Drawn d;
  d.take();
  RectGrouping g;
  EXPECT_TRUE(g.group(d.copy).empty());
  d.dot(5, 5);
  d.take();
  EXPECT_EQ(g.group(d.copy).size(), 1u);
  d.copy.shown();
  EXPECT_TRUE(g.group(d.copy).empty());
}

// Scattered pixels, diagonal lines and the picture's last row and column:
// every changed pixel goes out.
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
  d.take();
  RectGrouping g;
  expect_covered(d, g.group(d.copy));
}

}  // namespace
}  // namespace platform
