// Tests of the rasterizer: clipping never leaks, clipped shapes keep the
// pixels of the whole shape, fills agree with outlines and with an
// independent per-pixel reference.
#include "platform/kernel/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace graphics::detail {
namespace {

constexpr uint8_t kSentinel = 0xEE;
constexpr uint8_t kInk = 7;

// A framebuffer with a sentinel everywhere, a clip rectangle well inside it,
// and a guard zone before and after the pixels.
class Frame {
 public:
  Frame(int width, int height, Rect clip)
      : store_(static_cast<size_t>(width * height + 2 * kGuard), kSentinel) {
    canvas.pixels = store_.data() + kGuard;
    canvas.width = width;
    canvas.height = height;
    canvas.clip = clip;
  }
  uint8_t at(int x, int y) const { return canvas.pixels[y * canvas.width + x]; }
  bool inside_clip(int x, int y) const {
    const Rect& r = canvas.clip;
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }
  // Every byte outside the clip rectangle, guards included, is untouched.
  bool outside_untouched() const {
    for (int i = 0; i < kGuard; ++i)
      if (store_[i] != kSentinel || store_[store_.size() - 1 - i] != kSentinel) return false;
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x)
        if (!inside_clip(x, y) && at(x, y) != kSentinel) return false;
    return true;
  }
  // The pixels that differ from the sentinel.
  std::set<std::pair<int, int>> lit() const {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x)
        if (at(x, y) != kSentinel) s.insert({x, y});
    return s;
  }
  void reset() { std::fill(store_.begin(), store_.end(), kSentinel); }

  Canvas canvas;

 private:
  static constexpr int kGuard = 64;
  std::vector<uint8_t> store_;
};

using PixelSet = std::set<std::pair<int, int>>;

// Whether the set is one 8-connected piece.
bool eight_connected(const PixelSet& s) {
  if (s.empty()) return true;
  PixelSet seen{*s.begin()};
  std::vector<std::pair<int, int>> todo{*s.begin()};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        std::pair<int, int> q{x + dx, y + dy};
        if (s.count(q) && seen.insert(q).second) todo.push_back(q);
      }
  }
  return seen.size() == s.size();
}

// ---------------------------------------------------------------- clipping

// Every primitive, with arguments from a small range to the ends of int,
// writes only inside the clip rectangle.
TEST(RasterClip, NoPrimitiveWritesOutsideTheClip) {
  Frame f(48, 40, Rect{5, 4, 40, 33});
  std::mt19937 rng(1958);
  const int ranges[] = {60, 400, 40000, 1 << 30};
  auto coord = [&](int range) {
    if (rng() % 16 == 0) return (rng() & 1) ? INT_MAX : INT_MIN;
    return static_cast<int>(static_cast<int64_t>(rng() % (2u * range + 1)) - range) + 20;
  };
  for (int iter = 0; iter < 3000; ++iter) {
    const int range = ranges[iter % 4];
    const int x1 = coord(range), y1 = coord(range), x2 = coord(range), y2 = coord(range);
    const int r1 = static_cast<int>(rng() % 60), r2 = static_cast<int>(rng() % 60);
    const int thickness = 1 + static_cast<int>(rng() % 3);
    const uint16_t style = (rng() & 1) ? 0xFFFF : static_cast<uint16_t>(rng());
    const Pattern& p = kFillPatterns[rng() % 12];
    switch (iter % 8) {
      case 0:
        fill_span(f.canvas, y1, x1, x1, kInk);
        break;
      case 1:
        fill_span(f.canvas, y1, x1, x2, kInk);
        break;
      case 2:
        fill_rect(f.canvas, Rect{x1, y1, x2, y2}, p, kInk);
        break;
      case 3:
        draw_line(f.canvas, x1, y1, x2, y2, kInk, style, thickness);
        break;
      case 4:
        draw_rect(f.canvas, Rect{x1, y1, x2, y2}, kInk, style, thickness);
        break;
      case 5: {
        const Point pts[] = {{x1, y1}, {x2, y2}, {y1, x2}, {x1 / 2, y2 / 3}, {x2, x1}};
        fill_polygon(f.canvas, pts, 1 + iter % 5, p, kInk);
        break;
      }
      case 6:
        draw_ellipse_arc(f.canvas, x1 % 200, y1 % 200, r1, r2, x2 % 720, y2 % 720, kInk, thickness);
        break;
      default:
        fill_ellipse(f.canvas, x1 % 200, y1 % 200, r1, r2, p, kInk);
        break;
    }
    ASSERT_TRUE(f.outside_untouched()) << "iteration " << iter;
  }
}

// A clip that reaches past the buffer, or a canvas without pixels, is no
// licence to write outside it.
TEST(RasterClip, ClipLargerThanTheBufferStaysInTheBuffer) {
  Frame f(20, 10, Rect{-50, -50, 500, 500});
  fill_rect(f.canvas, Rect{-100, -100, 100, 100}, kFillPatterns[1], kInk);
  draw_ellipse_arc(f.canvas, 10, 5, 30, 30, 0, 360, kInk, 3);
  draw_line(f.canvas, -1000, 5, 1000, 6, kInk, 0xFFFF, 3);
  f.canvas.clip = Rect{0, 0, 19, 9};
  EXPECT_TRUE(f.outside_untouched());
  EXPECT_EQ(f.lit().size(), 200u);

  Canvas empty;
  empty.clip = Rect{0, 0, 100, 100};
  fill_rect(empty, Rect{0, 0, 10, 10}, kFillPatterns[1], kInk);
  draw_line(empty, 0, 0, 10, 10, kInk, 0xFFFF, 1);
  EXPECT_EQ(empty.written, 0);
}

// ------------------------------------------------------------------- lines

// A line clipped to any rectangle lights exactly the pixels of the whole
// line that fall inside it, in every style and thickness: clipping moves no
// pixel and shifts no style phase.
TEST(RasterLine, ClippedLineKeepsTheWholeLinesPixels) {
  constexpr int kW = 90, kH = 70;
  Frame whole(kW, kH, Rect{0, 0, kW - 1, kH - 1});
  Frame cut(kW, kH, Rect{});
  std::mt19937 rng(7);
  auto rnd = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  for (int iter = 0; iter < 2000; ++iter) {
    whole.reset();
    cut.reset();
    const int x1 = rnd(-10, kW + 10), y1 = rnd(-10, kH + 10);
    const int x2 = rnd(-10, kW + 10), y2 = rnd(-10, kH + 10);
    const int thickness = rnd(1, 3);
    const uint16_t style = (iter % 3 == 0) ? 0xFFFF : static_cast<uint16_t>(rng());
    const int l = rnd(2, kW - 3), t = rnd(2, kH - 3);
    cut.canvas.clip = Rect{l, t, rnd(l, kW - 3), rnd(t, kH - 3)};
    draw_line(whole.canvas, x1, y1, x2, y2, kInk, style, thickness);
    draw_line(cut.canvas, x1, y1, x2, y2, kInk, style, thickness);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t want = cut.inside_clip(x, y) ? whole.at(x, y) : kSentinel;
        ASSERT_EQ(cut.at(x, y), want) << "line (" << x1 << "," << y1 << ")-(" << x2 << "," << y2
                                      << ") t" << thickness << " at " << x << "," << y;
      }
  }
}

// A solid thin line has max(|dx|, |dy|) + 1 pixels, one a step along its
// major axis, each within half a pixel of the ideal line, both ends
// included, 8-connected, and the same drawn either way round.
TEST(RasterLine, ThinLineIsExactAndSymmetric) {
  Frame f(64, 64, Rect{0, 0, 63, 63});
  Frame back(64, 64, Rect{0, 0, 63, 63});
  for (int x2 = 0; x2 < 64; x2 += 3)
    for (int y2 = 0; y2 < 64; y2 += 5) {
      const int x1 = 31, y1 = 29;
      f.reset();
      back.reset();
      draw_line(f.canvas, x1, y1, x2, y2, kInk, 0xFFFF, 1);
      draw_line(back.canvas, x2, y2, x1, y1, kInk, 0xFFFF, 1);
      const PixelSet s = f.lit();
      const int dx = x2 - x1, dy = y2 - y1;
      ASSERT_EQ(s.size(), static_cast<size_t>(std::max(std::abs(dx), std::abs(dy)) + 1));
      EXPECT_TRUE(s.count({x1, y1}) && s.count({x2, y2}));
      EXPECT_TRUE(eight_connected(s));
      EXPECT_EQ(s, back.lit()) << "to " << x2 << "," << y2;
      for (auto [x, y] : s) {
        // Distance from the ideal line along the minor axis, in half pixels.
        const int64_t cross = int64_t{x - x1} * dy - int64_t{y - y1} * dx;
        EXPECT_LE(2 * std::abs(cross), std::max(std::abs(dx), std::abs(dy)))
            << x << "," << y << " on line to " << x2 << "," << y2;
      }
    }
}

// A line with ends 60000 pixels apart, almost all of it outside, lights just
// the diagonal of the clip and does no work outside it.
TEST(RasterLine, HugeCoordinatesLightOnlyTheVisibleDiagonal) {
  Frame f(40, 40, Rect{10, 10, 29, 29});
  draw_line(f.canvas, -30000, -30000, 30000, 30000, kInk, 0xFFFF, 1);
  PixelSet want;
  for (int i = 10; i <= 29; ++i) want.insert({i, i});
  EXPECT_EQ(f.lit(), want);
  EXPECT_EQ(f.canvas.written, 20);
}

// The style mask starts at bit 15 on the first end and advances a bit a
// pixel along the major axis; a thick line widens across that axis.
TEST(RasterLine, StyleAndThickness) {
  struct Case {
    int x1, y1, x2, y2, thickness;
    uint16_t style;
    std::vector<std::pair<int, int>> want;
  };
  const Case cases[] = {
      {2, 5, 34, 5, 1, 0x8000, {{2, 5}, {18, 5}, {34, 5}}},
      {34, 5, 2, 5, 1, 0x8000, {{34, 5}, {18, 5}, {2, 5}}},
      {3, 20, 3, 2, 1, 0x8001, {{3, 20}, {3, 5}, {3, 4}}},
      {2, 2, 6, 4, 1, 0x5000, {{3, 3}, {5, 4}}},  // major axis x, pixels 1 and 3
      {5,
       5,
       7,
       5,
       3,
       0xFFFF,
       {{5, 4}, {6, 4}, {7, 4}, {5, 5}, {6, 5}, {7, 5}, {5, 6}, {6, 6}, {7, 6}}},
      {5, 5, 6, 8, 3, 0x9000, {{4, 5}, {5, 5}, {6, 5}, {5, 8}, {6, 8}, {7, 8}}},
      {5, 5, 7, 9, 2, 0x8000, {{4, 5}, {5, 5}, {6, 5}}},  // thickness 2 is drawn as 3
  };
  for (const Case& k : cases) {
    Frame f(40, 24, Rect{0, 0, 39, 23});
    draw_line(f.canvas, k.x1, k.y1, k.x2, k.y2, kInk, k.style, k.thickness);
    EXPECT_EQ(f.lit(), PixelSet(k.want.begin(), k.want.end()))
        << "(" << k.x1 << "," << k.y1 << ")-(" << k.x2 << "," << k.y2 << ")";
  }
}

// -------------------------------------------------------------- rectangles

// A bar is the same whichever way round its corners come, and counts the
// pixels it writes.
TEST(RasterRect, BarCornersInAnyOrder) {
  const Rect orders[] = {{3, 4, 12, 9}, {12, 4, 3, 9}, {3, 9, 12, 4}, {12, 9, 3, 4}};
  Frame first(20, 16, Rect{0, 0, 19, 15});
  fill_rect(first.canvas, orders[0], kFillPatterns[1], kInk);
  EXPECT_EQ(first.lit().size(), 60u);
  EXPECT_EQ(first.canvas.written, 60);
  for (const Rect& r : orders) {
    Frame f(20, 16, Rect{0, 0, 19, 15});
    fill_rect(f.canvas, r, kFillPatterns[1], kInk);
    EXPECT_EQ(f.lit(), first.lit());
  }
}

// An outline is exactly the border pixels, for flat and thin rectangles too.
TEST(RasterRect, OutlineIsTheBorder) {
  const Rect cases[] = {{2, 3, 9, 8}, {9, 8, 2, 3}, {4, 4, 4, 4}, {2, 5, 9, 5},
                        {6, 1, 6, 9}, {2, 3, 3, 4}, {2, 3, 4, 5}};
  for (const Rect& r : cases) {
    Frame f(16, 12, Rect{0, 0, 15, 11});
    draw_rect(f.canvas, r, kInk, 0xFFFF, 1);
    const int l = std::min(r.left, r.right), rt = std::max(r.left, r.right);
    const int t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
    PixelSet want;
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= rt; ++x)
        if (x == l || x == rt || y == t || y == b) want.insert({x, y});
    EXPECT_EQ(f.lit(), want) << l << "," << t << " " << rt << "," << b;
  }
  // Thick: the 3-pixel band around the border, square at the corners.
  Frame f(16, 12, Rect{0, 0, 15, 11});
  draw_rect(f.canvas, Rect{3, 3, 11, 8}, kInk, 0xFFFF, 3);
  PixelSet want;
  for (int y = 2; y <= 9; ++y)
    for (int x = 2; x <= 12; ++x)
      if (x <= 4 || x >= 10 || y <= 4 || y >= 7) want.insert({x, y});
  EXPECT_EQ(f.lit(), want);
}

// ---------------------------------------------------------------- patterns

// Patterns are tied to the screen: pixel (x, y) takes row y & 7, bit
// 0x80 >> (x & 7), set bits the colour and clear bits 0, wherever the run
// starts and however long it is.
TEST(RasterPattern, AlignedToTheScreen) {
  for (int pi = 0; pi < 12; ++pi) {
    const Pattern& p = kFillPatterns[pi];
    Frame f(48, 24, Rect{0, 0, 47, 23});
    for (int y = 0; y < 24; ++y) fill_rect(f.canvas, Rect{1 + y, y, 1 + 3 * y, y}, p, kInk);
    fill_rect(f.canvas, Rect{30, 3, 46, 20}, p, kInk);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 48; ++x) {
        const bool covered =
            (x >= 1 + y && x <= 1 + 3 * y) || (x >= 30 && x <= 46 && y >= 3 && y <= 20);
        const uint8_t want = !covered ? kSentinel : (p.rows[y & 7] & (0x80 >> (x & 7))) ? kInk : 0;
        ASSERT_EQ(f.at(x, y), want) << "pattern " << pi << " at " << x << "," << y;
      }
  }
}

TEST(RasterPattern, TableIsAsNamed) {
  for (uint8_t row : kFillPatterns[0].rows) EXPECT_EQ(row, 0x00);
  for (uint8_t row : kFillPatterns[1].rows) EXPECT_EQ(row, 0xFF);
  for (int a = 0; a < 12; ++a)
    for (int b = a + 1; b < 12; ++b)
      EXPECT_FALSE(
          std::equal(kFillPatterns[a].rows, kFillPatterns[a].rows + 8, kFillPatterns[b].rows))
          << a << " and " << b;
  EXPECT_EQ(kLineStyles[0], 0xFFFF);
  for (int s = 1; s < 4; ++s) EXPECT_NE(kLineStyles[s], 0xFFFF);
}

// Each pattern is the shape its name gives, worked out per pixel of its
// 8 x 8 tile (x to the right, y down): slashes climb to the right, so a
// slash's pixels keep x + y constant and a backslash's 7 - x + y.
TEST(RasterPattern, ShapesAreAsNamed) {
  struct Case {
    int index;
    const char* name;
    bool (*on)(int x, int y);
  };
  const Case cases[] = {
      {0, "empty", [](int, int) { return false; }},
      {1, "solid", [](int, int) { return true; }},
      {2, "lines, one row in four", [](int, int y) { return y % 4 == 0; }},
      {3, "light slashes, one pixel, four apart", [](int x, int y) { return (x + y) % 4 == 3; }},
      {4, "slashes, three pixels, eight apart", [](int x, int y) { return (x + y) % 8 >= 5; }},
      {5, "backslashes, three pixels, eight apart",
       [](int x, int y) { return (7 - x + y) % 8 >= 5; }},
      {6, "light backslashes, one pixel, four apart",
       [](int x, int y) { return (7 - x + y) % 4 == 3; }},
      {7, "light hatch, a square grid four apart",
       [](int x, int y) { return x % 4 == 0 || y % 4 == 0; }},
      {8, "heavy cross-hatch, light slashes and backslashes crossed",
       [](int x, int y) { return (x + y) % 4 == 3 || (7 - x + y) % 4 == 3; }},
      {9, "interleave, a checkerboard of 2 x 2 blocks",
       [](int x, int y) { return (x / 2 + y / 2) % 2 == 0; }},
      {10, "wide dots, two staggered to a tile",
       [](int x, int y) { return (x == 0 && y == 0) || (x == 4 && y == 4); }},
      {11, "close dots, every other pixel of every other row, staggered",
       [](int x, int y) { return y % 2 == 0 && (x + y / 2) % 2 == 0; }},
  };
  const auto bit = [](int index, int x, int y) {
    return (kFillPatterns[index].rows[y] & (0x80 >> x)) != 0;
  };
  for (const Case& c : cases)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(bit(c.index, x, y), c.on(x, y))
            << c.index << " " << c.name << " at " << x << "," << y;
  // The backslashes are the slashes mirrored left to right, and the
  // cross-hatch is the two light ones together.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(bit(5, x, y), bit(4, 7 - x, y)) << x << "," << y;
      EXPECT_EQ(bit(6, x, y), bit(3, 7 - x, y)) << x << "," << y;
      EXPECT_EQ(bit(8, x, y), bit(3, x, y) || bit(6, x, y)) << x << "," << y;
    }
}

// ---------------------------------------------------------------- polygons

// Even-odd at pixel centres, worked out per pixel: the number of edges that
// own the scanline (upper end included, lower excluded) and cross it at or
// left of the centre.
bool reference_inside(const std::vector<Point>& pts, int px, int py) {
  bool inside = false;
  const size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    Point a = pts[i], b = pts[(i + 1) % n];
    if (a.y == b.y) continue;
    if (a.y > b.y) std::swap(a, b);
    if (py < a.y || py >= b.y) continue;
    // crossing x = a.x + (py - a.y) (b.x - a.x) / (b.y - a.y) <= px
    if (int64_t{px - a.x} * (b.y - a.y) >= int64_t{py - a.y} * (b.x - a.x)) inside = !inside;
  }
  return inside;
}

TEST(RasterPolygon, MatchesAPerPixelReference) {
  constexpr int kW = 50, kH = 40;
  std::mt19937 rng(42);
  for (int iter = 0; iter < 600; ++iter) {
    const int n = 1 + static_cast<int>(rng() % 9);
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
      // Some vertices outside the canvas, some repeated.
      if (i > 0 && rng() % 8 == 0) {
        pts.push_back(pts[rng() % pts.size()]);
        continue;
      }
      pts.push_back({static_cast<int>(rng() % 80) - 15, static_cast<int>(rng() % 70) - 15});
    }
    Frame f(kW, kH, Rect{0, 0, kW - 1, kH - 1});
    fill_polygon(f.canvas, pts.data(), n, kFillPatterns[1], kInk);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(f.at(x, y) == kInk, reference_inside(pts, x, y))
            << "polygon " << iter << " at " << x << "," << y;
  }
}

// Polygons that share an edge or a vertex tile the plane: no pixel is
// filled twice and none is missed; a closing point changes nothing.
TEST(RasterPolygon, SharedEdgesAreNotDoubleCounted) {
  Frame whole(32, 32, Rect{0, 0, 31, 31});
  const Point square[] = {{2, 3}, {27, 3}, {27, 29}, {2, 29}};
  fill_polygon(whole.canvas, square, 4, kFillPatterns[1], kInk);
  EXPECT_EQ(whole.lit().size(), 25u * 26u);

  Frame parts(32, 32, Rect{0, 0, 31, 31});
  const Point centre{13, 17};
  for (int i = 0; i < 4; ++i) {
    const Point tri[] = {square[i], square[(i + 1) % 4], centre, square[i]};
    const int before = static_cast<int>(parts.lit().size());
    const int64_t written = parts.canvas.written;
    fill_polygon(parts.canvas, tri, 4, kFillPatterns[1], static_cast<uint8_t>(1 + i));
    // Every pixel this triangle writes was untouched before.
    EXPECT_EQ(static_cast<int64_t>(parts.lit().size()) - before, parts.canvas.written - written);
  }
  EXPECT_EQ(parts.lit(), whole.lit());
}

TEST(RasterPolygon, DegenerateInputsFillNothing) {
  const std::vector<Point> cases[] = {
      {},
      {{5, 5}},
      {{5, 5}, {20, 20}},
      {{5, 5}, {10, 10}, {15, 15}, {5, 5}},
      {{7, 7}, {7, 7}, {7, 7}},
      {{2, 9}, {20, 9}, {11, 9}},
  };
  for (const auto& pts : cases) {
    Frame f(32, 32, Rect{0, 0, 31, 31});
    fill_polygon(f.canvas, pts.empty() ? nullptr : pts.data(), static_cast<int>(pts.size()),
                 kFillPatterns[1], kInk);
    EXPECT_TRUE(f.lit().empty()) << pts.size() << " points";
  }
}

// ---------------------------------------------------------------- ellipses

PixelSet arc_pixels(int cx, int cy, int rx, int ry, int start, int end, int thickness = 1) {
  Frame f(160, 160, Rect{0, 0, 159, 159});
  draw_ellipse_arc(f.canvas, cx, cy, rx, ry, start, end, kInk, thickness);
  return f.lit();
}

PixelSet filled_pixels(int cx, int cy, int rx, int ry) {
  Frame f(160, 160, Rect{0, 0, 159, 159});
  fill_ellipse(f.canvas, cx, cy, rx, ry, kFillPatterns[1], kInk);
  return f.lit();
}

TEST(RasterEllipse, PointOfTheEllipse) {
  struct Case {
    int angle;
    Point want;
  };
  const Case cases[] = {{0, {130, 50}},   {90, {100, 40}},  {180, {70, 50}}, {270, {100, 60}},
                        {360, {130, 50}}, {-90, {100, 60}}, {45, {121, 43}}, {60, {115, 41}},
                        {120, {85, 41}},  {300, {115, 59}}, {450, {100, 40}}};
  for (const Case& k : cases) {
    const Point p = ellipse_point(100, 50, 30, 10, k.angle);
    EXPECT_EQ(p.x, k.want.x) << k.angle;
    EXPECT_EQ(p.y, k.want.y) << k.angle;
  }
}

// The outline is the border of the filled area (its pixels with a neighbour
// outside), one 8-connected thin ring; the fill reaches it and never goes
// past it.
TEST(RasterEllipse, OutlineIsTheBorderOfTheFill) {
  for (int rx = 0; rx <= 30; ++rx)
    for (int ry = 0; ry <= 30; ry += (ry < 6 ? 1 : 5)) {
      const PixelSet outline = arc_pixels(80, 80, rx, ry, 0, 360);
      const PixelSet fill = filled_pixels(80, 80, rx, ry);
      PixelSet border;
      for (auto [x, y] : fill)
        if (!fill.count({x + 1, y}) || !fill.count({x - 1, y}) || !fill.count({x, y + 1}) ||
            !fill.count({x, y - 1}))
          border.insert({x, y});
      ASSERT_EQ(outline, border) << rx << " x " << ry;
      EXPECT_TRUE(eight_connected(outline)) << rx << " x " << ry;
      if (rx >= 1 && ry >= 1) {
        for (auto [x, y] : outline) {
          EXPECT_FALSE(outline.count({x + 1, y}) && outline.count({x, y + 1}) &&
                       outline.count({x + 1, y + 1}))
              << "2x2 block at " << x << "," << y << " of " << rx << " x " << ry;
        }
      }
      // Extremes of the axes are where the radii say.
      EXPECT_TRUE(outline.count({80 + rx, 80}) && outline.count({80 - rx, 80}));
      EXPECT_TRUE(outline.count({80, 80 + ry}) && outline.count({80, 80 - ry}));
    }
}

TEST(RasterEllipse, CircleHasEightfoldSymmetry) {
  for (int r = 0; r <= 60; ++r) {
    const PixelSet s = arc_pixels(80, 80, r, r, 0, 360);
    for (auto [x, y] : s) {
      const int dx = x - 80, dy = y - 80;
      for (auto [mx, my] : {std::pair{-dx, dy}, {dx, -dy}, {dy, dx}, {-dy, -dx}})
        ASSERT_TRUE(s.count({80 + mx, 80 + my})) << "radius " << r << " point " << dx << "," << dy;
    }
  }
}

TEST(RasterEllipse, DegenerateRadii) {
  struct Case {
    int rx, ry, start, end;
    std::vector<std::pair<int, int>> want;  // offsets from the centre
  };
  const Case cases[] = {
      {0, 0, 0, 360, {{0, 0}}},
      {0, 0, 30, 40, {{0, 0}}},
      {0, 2, 0, 360, {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}}},
      {3, 0, 0, 360, {{-3, 0}, {-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {0, 3, 0, 90, {{0, -3}, {0, -2}, {0, -1}, {0, 0}}},
      {0, 3, 200, 340, {{0, 1}, {0, 2}, {0, 3}}},
      {2, 0, 90, 180, {{-2, 0}, {-1, 0}, {0, 0}}},
  };
  for (const Case& k : cases) {
    PixelSet want;
    for (auto [dx, dy] : k.want) want.insert({50 + dx, 50 + dy});
    EXPECT_EQ(arc_pixels(50, 50, k.rx, k.ry, k.start, k.end), want)
        << k.rx << " x " << k.ry << " from " << k.start << " to " << k.end;
    if (k.end - k.start >= 360) {
      EXPECT_EQ(filled_pixels(50, 50, k.rx, k.ry), want);
    }
  }
}

// An arc lies on the outline apart from its two end points, which are those
// of ellipse_point, and it is one 8-connected piece: radius lines to the
// reported ends meet it without a gap. An arc and its complement make the
// whole outline.
TEST(RasterEllipse, ArcEndsMeetTheReportedPoints) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 1500; ++iter) {
    const int rx = 1 + static_cast<int>(rng() % 60);
    const int ry = (iter % 3 == 0) ? rx : 1 + static_cast<int>(rng() % 60);
    const int end = 1 + static_cast<int>(rng() % 358);
    const int start = static_cast<int>(rng() % end);
    const PixelSet arc = arc_pixels(80, 80, rx, ry, start, end);
    const PixelSet rest = arc_pixels(80, 80, rx, ry, end, start + 360);
    const PixelSet full = arc_pixels(80, 80, rx, ry, 0, 360);
    const Point a = ellipse_point(80, 80, rx, ry, start), b = ellipse_point(80, 80, rx, ry, end);
    ASSERT_TRUE(arc.count({a.x, a.y}) && arc.count({b.x, b.y}))
        << rx << " x " << ry << " from " << start << " to " << end;
    ASSERT_TRUE(eight_connected(arc)) << rx << " x " << ry << " from " << start << " to " << end;
    for (auto px : arc) {
      if (px != std::pair{a.x, a.y} && px != std::pair{b.x, b.y}) {
        ASSERT_TRUE(full.count(px));
      }
    }
    PixelSet both = arc;
    both.insert(rest.begin(), rest.end());
    for (auto px : full) ASSERT_TRUE(both.count(px));
  }
}

TEST(RasterEllipse, SweepWrapsRound) {
  EXPECT_EQ(arc_pixels(80, 80, 40, 25, 350, 10), arc_pixels(80, 80, 40, 25, 350, 370));
  EXPECT_EQ(arc_pixels(80, 80, 40, 25, -10, 10), arc_pixels(80, 80, 40, 25, 350, 370));
  const PixelSet full = arc_pixels(80, 80, 40, 25, 0, 360);
  EXPECT_EQ(arc_pixels(80, 80, 40, 25, 90, 450), full);
  EXPECT_EQ(arc_pixels(80, 80, 40, 25, 10, 1000), full);
  // The upper half: 0 degrees at three o'clock, counter-clockwise, y down.
  for (auto [x, y] : arc_pixels(80, 80, 40, 25, 0, 180)) EXPECT_LE(y, 80);
  for (auto [x, y] : arc_pixels(80, 80, 40, 25, 90, 180)) EXPECT_TRUE(x <= 80 && y <= 80);
}

// Thick curves put a 3 x 3 dot on every point of the thin one.
TEST(RasterEllipse, ThickCurveIsTheThinOneDilated) {
  for (auto [rx, ry, s, e] : {std::tuple{20, 12, 0, 360}, {9, 9, 0, 360}, {30, 7, 40, 300}}) {
    PixelSet dilated;
    for (auto [x, y] : arc_pixels(80, 80, rx, ry, s, e))
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) dilated.insert({x + dx, y + dy});
    EXPECT_EQ(arc_pixels(80, 80, rx, ry, s, e, 3), dilated) << rx << " x " << ry;
  }
}

// A huge ellipse whose rim crosses a small clip is drawn and filled only
// there, and its outline still bounds its fill.
TEST(RasterEllipse, HugeEllipseThroughTheClip) {
  Frame f(64, 64, Rect{8, 8, 55, 55});
  fill_ellipse(f.canvas, 32, 32 + 32000, 32000, 32000, kFillPatterns[1], 3);
  draw_ellipse_arc(f.canvas, 32, 32 + 32000, 32000, 32000, 0, 360, kInk, 1);
  EXPECT_TRUE(f.outside_untouched());
  for (int x = 8; x <= 55; ++x) {
    EXPECT_EQ(f.at(x, 32), kInk) << x;
    for (int y = 8; y < 32; ++y) ASSERT_EQ(f.at(x, y), kSentinel) << x << "," << y;
    for (int y = 33; y <= 55; ++y) ASSERT_EQ(f.at(x, y), 3) << x << "," << y;
  }
}

}  // namespace
}  // namespace graphics::detail
