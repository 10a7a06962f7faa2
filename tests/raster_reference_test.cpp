// The fast polygon fill and ellipse arc against the loops they replaced
// (tests/support/reference_raster.h), and the thin line against the
// Bresenham formula itself: the same pixels and the same count of written
// pixels, on random shapes and on the cases where stepping shortcuts go
// wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/raster.h"
#include "tests/support/reference_raster.h"

namespace graphics::detail {
namespace {

constexpr int kW = 96, kH = 80;

// Two framebuffers, one drawn by the kernel and one by the reference, with
// the same clip; they start out in the same noise so that pattern zeros and
// untouched pixels both show.
struct Pair {
  std::vector<uint8_t> ours, theirs;
  Canvas a, b;

  explicit Pair(Rect clip, unsigned seed = 1) {
    std::mt19937 rng(seed);
    ours.resize(kW * kH);
    for (auto& v : ours) v = static_cast<uint8_t>(16 + rng() % 200);
    theirs = ours;
    for (Canvas* c : {&a, &b}) {
      c->width = kW;
      c->height = kH;
      c->clip = clip;
    }
    a.pixels = ours.data();
    b.pixels = theirs.data();
  }

  // The first pixel that differs, or "" when both agree entirely.
  std::string difference() const {
    for (int i = 0; i < kW * kH; ++i)
      if (ours[i] != theirs[i])
        return "pixel (" + std::to_string(i % kW) + ", " + std::to_string(i / kW) +
               "): " + std::to_string(ours[i]) + " instead of " + std::to_string(theirs[i]);
    if (a.written != b.written)
      return "written " + std::to_string(a.written) + " instead of " + std::to_string(b.written);
    if (a.runs != b.runs || a.run_pixels != b.run_pixels)
      return "runs " + std::to_string(a.runs) + " of " + std::to_string(a.run_pixels) +
             " pixels instead of " + std::to_string(b.runs) + " of " + std::to_string(b.run_pixels);
    return "";
  }
};

// Clips that leave margins on every side, touch the buffer's edges, or
// reach beyond them.
const Rect kClips[] = {{10, 8, 85, 70},
                       {0, 0, kW - 1, kH - 1},
                       {-20, -20, kW + 20, kH + 20},
                       {40, 30, 41, 31},
                       {30, 0, 30, kH - 1}};

void expect_same_polygon(const std::vector<Point>& pts, const Rect& clip, int pattern,
                         const std::string& what) {
  Pair p(clip);
  fill_polygon(p.a, pts.data(), static_cast<int>(pts.size()), kFillPatterns[pattern], 9);
  reference::fill_polygon(p.b, pts.data(), static_cast<int>(pts.size()), kFillPatterns[pattern], 9);
  EXPECT_EQ(p.difference(), "") << what;
}

TEST(RasterPolygonReference, RandomPolygonsEverywhere) {
  std::mt19937 rng(20261222);
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = 2 + static_cast<int>(rng() % 14);
    // Mostly around the buffer, some far beyond it, some vast.
    const int spread = trial % 10 == 0 ? 1 << 20 : (trial % 3 == 0 ? 400 : 140);
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i)
      pts.push_back({static_cast<int>(rng() % (2 * spread)) - spread + kW / 2,
                     static_cast<int>(rng() % (2 * spread)) - spread + kH / 2});
    const Rect& clip = kClips[trial % std::size(kClips)];
    expect_same_polygon(pts, clip, static_cast<int>(rng() % 12), "trial " + std::to_string(trial));
  }
}

TEST(RasterPolygonReference, ScreenPolygonsOnAScreen) {
  // The polygons screen's five random corners and the first again, at the
  // drawing area of a 640 x 480 screen, cut at its right and bottom.
  std::mt19937 rng(1958);
  std::vector<uint8_t> a(640 * 480, 3), b = a;
  Canvas ca, cb;
  for (Canvas* c : {&ca, &cb}) {
    c->width = 640;
    c->height = 480;
    c->clip = {1, 13, 638, 466};
  }
  ca.pixels = a.data();
  cb.pixels = b.data();
  for (int trial = 0; trial < 300; ++trial) {
    Point pts[6];
    for (int i = 0; i < 5; ++i)
      pts[i] = {1 + static_cast<int>(rng() % 639), 13 + static_cast<int>(rng() % 479)};
    pts[5] = pts[0];
    const int pattern = static_cast<int>(rng() % 10);
    fill_polygon(ca, pts, 6, kFillPatterns[pattern], static_cast<uint8_t>(1 + trial % 15));
    reference::fill_polygon(cb, pts, 6, kFillPatterns[pattern],
                            static_cast<uint8_t>(1 + trial % 15));
  }
  EXPECT_TRUE(a == b);
  EXPECT_EQ(ca.written, cb.written);
  EXPECT_EQ(ca.runs, cb.runs);
  EXPECT_EQ(ca.run_pixels, cb.run_pixels);
}

TEST(RasterPolygonReference, EdgeCases) {
  const int big = INT_MAX, small = INT_MIN;
  struct Case {
    const char* what;
    std::vector<Point> pts;
  };
  const Case cases[] = {
      {"two points", {{5, 5}, {60, 70}}},
      {"one point over and over", {{30, 30}, {30, 30}, {30, 30}}},
      {"flat", {{0, 40}, {90, 40}, {20, 40}}},
      {"on one line", {{0, 0}, {40, 40}, {90, 90}}},
      {"a spike there and back", {{10, 10}, {80, 60}, {10, 10}, {80, 61}}},
      {"vertical edges on the clip's sides", {{10, 0}, {85, 0}, {85, 79}, {10, 79}}},
      {"just outside the clip's sides", {{9, 5}, {86, 5}, {86, 75}, {9, 75}}},
      {"wholly left of the clip", {{-50, 0}, {5, 10}, {-30, 79}}},
      {"wholly right of the clip", {{90, 0}, {200, 10}, {95, 79}}},
      {"wholly above and below", {{0, -40}, {90, -10}, {40, 100}, {60, 200}}},
      {"crossing every side", {{-30, 40}, {48, -30}, {130, 40}, {48, 120}}},
      {"extreme coordinates", {{small, small}, {big, 0}, {0, big}, {small, big}}},
      {"a bow tie", {{0, 0}, {90, 79}, {90, 0}, {0, 79}}},
      {"star", {{48, 0}, {20, 79}, {90, 25}, {5, 25}, {75, 79}}},
      {"long thin sliver", {{-1000, 39}, {1000, 40}, {-1000, 41}}},
  };
  for (const Case& c : cases)
    for (const Rect& clip : kClips)
      for (int pattern : {1, 4, 0}) expect_same_polygon(c.pts, clip, pattern, c.what);
}

TEST(RasterPolygonReference, ZigzagOfManyPoints) {
  // The zigzag of the speed goal, scaled down: edges from far left to far
  // right, hundreds of them across every row, and the crossings within the
  // clip changing order from row to row.
  for (int n : {301, 2000}) {
    std::vector<Point> pts;
    for (int k = 0; k < n; ++k)
      pts.push_back({k % 2 == 0 ? -32768 : 32767, static_cast<int>((k * 7919) % 65536) - 32768});
    for (const Rect& clip : kClips) expect_same_polygon(pts, clip, 1, "zigzag");
    // And drawn small: the same at the scale of the buffer.
    for (Point& q : pts) q = {q.x / 400 + kW / 2, q.y / 700 + kH / 2};
    for (const Rect& clip : kClips) expect_same_polygon(pts, clip, 3, "small zigzag");
  }
}

void expect_same_arc(int cx, int cy, int rx, int ry, int start, int end, int thickness,
                     const Rect& clip) {
  Pair p(clip);
  draw_ellipse_arc(p.a, cx, cy, rx, ry, start, end, 5, thickness);
  reference::draw_ellipse_arc(p.b, cx, cy, rx, ry, start, end, 5, thickness);
  EXPECT_EQ(p.difference(), "") << "centre (" << cx << ", " << cy << "), radii " << rx << ", " << ry
                                << ", " << start << " to " << end << ", thickness " << thickness;
}

TEST(RasterArcReference, RandomArcsEverywhere) {
  std::mt19937 rng(47);
  for (int trial = 0; trial < 6000; ++trial) {
    const int r_max = trial % 7 == 0 ? 300 : 60;
    const int rx = static_cast<int>(rng() % r_max);
    const int ry = trial % 3 == 0 ? rx : static_cast<int>(rng() % r_max);
    const int cx = static_cast<int>(rng() % 200) - 50, cy = static_cast<int>(rng() % 180) - 50;
    const int end = static_cast<int>(rng() % 360);
    const int start = trial % 4 == 0 ? static_cast<int>(rng() % 360)  // wrapping
                                     : static_cast<int>(rng() % (end + 1));
    expect_same_arc(cx, cy, rx, ry, start, end, trial % 5 == 0 ? 3 : 1,
                    kClips[trial % std::size(kClips)]);
  }
}

TEST(RasterArcReference, ScreenArcs) {
  // The arcs screen: radius 47, sweeps of 1 to 358 degrees, centres all over.
  std::mt19937 rng(1958);
  for (int trial = 0; trial < 2000; ++trial) {
    const int end = 1 + static_cast<int>(rng() % 358);
    const int start = static_cast<int>(rng() % end);
    expect_same_arc(static_cast<int>(rng() % 140) - 20, static_cast<int>(rng() % 120) - 20, 47, 47,
                    start, end, 1, kClips[0]);
  }
}

TEST(RasterArcReference, EdgeCases) {
  struct Sweep {
    int start, end;
  };
  const Sweep sweeps[] = {{0, 360},  {0, 0},    {90, 90}, {359, 359}, {0, 1},    {1, 0},
                          {0, 90},   {45, 46},  {89, 91}, {180, 270}, {270, 90}, {0, 358},
                          {10, 370}, {300, 60}, {359, 0}, {0, 720}};
  struct Radii {
    int rx, ry;
  };
  const Radii radii[] = {{0, 0}, {0, 9},   {9, 0},  {1, 1},  {1, 2},    {2, 1},
                         {3, 3}, {47, 47}, {40, 3}, {3, 40}, {200, 15}, {32767, 32767}};
  const int centres[][2] = {{48, 40}, {10, 40},  {85, 40},  {48, 8},   {48, 70},
                            {0, 0},   {-30, 40}, {130, 40}, {48, -45}, {48, 120}};
  for (const Radii& r : radii)
    for (const auto& c : centres)
      for (const Sweep& s : sweeps)
        for (int thickness : {1, 3})
          expect_same_arc(c[0], c[1], r.rx, r.ry, s.start, s.end, thickness, kClips[0]);
}

// A thin solid line as the formula gives it, step by step from the end with
// the smaller major coordinate: step i lies floor((2 i d + D) / (2 D))
// across, D and d the line's extents along and across its major axis.
void formula_line(Canvas& c, int x1, int y1, int x2, int y2, uint8_t color) {
  const int64_t adx = std::llabs(int64_t{x2} - x1), ady = std::llabs(int64_t{y2} - y1);
  const bool x_major = adx >= ady;
  if (x_major ? x1 > x2 : y1 > y2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int64_t D = x_major ? adx : ady, d = x_major ? ady : adx;
  const int dir = (x_major ? y2 >= y1 : x2 >= x1) ? 1 : -1;
  const Rect clip{std::max(c.clip.left, 0), std::max(c.clip.top, 0),
                  std::min(c.clip.right, c.width - 1), std::min(c.clip.bottom, c.height - 1)};
  for (int64_t i = 0; i <= D; ++i) {
    const int64_t across = D == 0 ? 0 : (2 * i * d + D) / (2 * D);
    const int64_t x = x_major ? x1 + i : x1 + dir * across;
    const int64_t y = x_major ? y1 + dir * across : y1 + i;
    if (x < clip.left || x > clip.right || y < clip.top || y > clip.bottom) continue;
    c.pixels[y * c.width + x] = color;
    ++c.written;
  }
}

TEST(RasterLineReference, ThinLinesFollowTheFormula) {
  std::mt19937 rng(5);
  const auto coordinate = [&](int size) { return static_cast<int>(rng() % (size + 160)) - 80; };
  for (int trial = 0; trial < 20000; ++trial) {
    int x1 = coordinate(kW), y1 = coordinate(kH), x2 = coordinate(kW), y2 = coordinate(kH);
    if (trial % 50 == 0) x2 = x2 * 300, y2 = y2 * 200;  // far ends well past the buffer
    const Rect& clip = kClips[trial % std::size(kClips)];
    Pair p(clip);
    draw_line(p.a, x1, y1, x2, y2, 5, 0xFFFF, 1);
    formula_line(p.b, x1, y1, x2, y2, 5);
    ASSERT_EQ(p.difference(), "") << "(" << x1 << ", " << y1 << ") to (" << x2 << ", " << y2 << ")";
  }
}

}  // namespace
}  // namespace graphics::detail
