// THE FROZEN ORACLE: never change this file along with the kernel.
//
// The polygon fill and ellipse arc kept word for word as they were before
// the rasterizer was made faster: the tests hold the kernel's loops to
// exactly the pixels these give. A change to the kernel that makes them
// differ is a change in what the program draws; mend the kernel, not this
// file, unless the pictures are meant to change (and then the baseline
// pictures change with it, in a commit of its own that says so).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/raster.h"

namespace reference {

using graphics::detail::Canvas;
using graphics::detail::Pattern;
using graphics::detail::Point;
using graphics::detail::Rect;

// Coordinates are clamped to this magnitude before any arithmetic: far beyond
// what a 16-bit value plus a viewport offset can reach, and small enough that
// the products in the line and polygon steppers stay within 64 bits.
inline constexpr int kCoordLimit = 1 << 29;

// Radii are clamped to this (the caller's are 16-bit), which keeps the
// ellipse's inside test within unsigned 64 bits.
inline constexpr int kMaxRadius = 32767;

inline int clamp_coord(int v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

inline int clamp_radius(int r) { return std::clamp(r, 0, kMaxRadius); }

// Thickness 2 is drawn as 3: the kernel knows thin and thick lines only.
inline bool is_thick(int thickness) { return thickness >= 2; }

// The clip rectangle cut down to the buffer, so that no clip a caller sets
// can lead a primitive outside the pixels it owns.
inline bool usable_clip(const Canvas& c, Rect& r) {
  if (c.pixels == nullptr || c.width <= 0 || c.height <= 0) return false;
  r.left = std::max(c.clip.left, 0);
  r.top = std::max(c.clip.top, 0);
  r.right = std::min(c.clip.right, c.width - 1);
  r.bottom = std::min(c.clip.bottom, c.height - 1);
  return r.left <= r.right && r.top <= r.bottom;
}

inline uint8_t* row_at(Canvas& c, int y) {
  return c.pixels + static_cast<std::ptrdiff_t>(y) * c.width;
}

inline int64_t floor_div(int64_t n, int64_t d) {  // d > 0
  int64_t q = n / d;
  return (n % d != 0 && n < 0) ? q - 1 : q;
}

inline int64_t ceil_div(int64_t n, int64_t d) {  // d > 0
  int64_t q = n / d;
  return (n % d != 0 && n > 0) ? q + 1 : q;
}

// Curves and line ends are mostly runs of a few pixels, for which a call to
// memset costs more than the stores.
inline void fill_bytes(uint8_t* dst, uint8_t value, int n) {
  if (n <= 8) {
    for (int i = 0; i < n; ++i) dst[i] = value;
  } else {
    std::memset(dst, value, static_cast<size_t>(n));
  }
}

// One pixel known to lie inside the clip.
inline void put(Canvas& c, int x, int y, uint8_t color) {
  row_at(c, y)[x] = color;
  ++c.written;
}

// A solid run, clipped here.
inline void solid_run(Canvas& c, const Rect& clip, int y, int x0, int x1, uint8_t color) {
  if (y < clip.top || y > clip.bottom) return;
  if (x0 > x1) std::swap(x0, x1);
  x0 = std::max(x0, clip.left);
  x1 = std::min(x1, clip.right);
  if (x0 > x1) return;
  fill_bytes(row_at(c, y) + x0, color, x1 - x0 + 1);
  c.written += x1 - x0 + 1;
  ++c.runs;
  c.run_pixels += x1 - x0 + 1;
}

// A run in a pattern, clipped here. Rows that are all set or all clear are a
// single memset; the others copy an 8-byte tile taken at the run's phase.
inline void pattern_run(Canvas& c, const Rect& clip, int y, int x0, int x1, const Pattern& p,
                        uint8_t color) {
  if (y < clip.top || y > clip.bottom) return;
  if (x0 > x1) std::swap(x0, x1);
  x0 = std::max(x0, clip.left);
  x1 = std::min(x1, clip.right);
  if (x0 > x1) return;
  const uint8_t bits = p.rows[y & 7];
  uint8_t* dst = row_at(c, y) + x0;
  size_t n = static_cast<size_t>(x1 - x0 + 1);
  c.written += static_cast<int64_t>(n);
  ++c.runs;
  c.run_pixels += static_cast<int64_t>(n);
  if (bits == 0xFF || bits == 0x00) {
    std::memset(dst, bits == 0xFF ? color : 0, n);
    return;
  }
  uint8_t tile[16];  // one period twice over, so any phase reads 8 bytes
  for (int k = 0; k < 8; ++k) tile[k] = tile[k + 8] = (bits & (0x80 >> k)) ? color : 0;
  const uint8_t* src = tile + (x0 & 7);
  for (; n >= 8; n -= 8, dst += 8) std::memcpy(dst, src, 8);
  std::memcpy(dst, src, n);
}

// A thick line's or curve's point: a 3 x 3 dot, clipped here.
inline void dot(Canvas& c, const Rect& clip, int x, int y, uint8_t color) {
  for (int r = y - 1; r <= y + 1; ++r) solid_run(c, clip, r, x - 1, x + 1, color);
}

// Whether pixel `index` of a line (counted from its first end) is on in the
// made exact, so that rounded ellipse points are symmetric about both axes.
inline const std::array<double, 91>& cos_table() {
  static const std::array<double, 91> table = [] {
    std::array<double, 91> t{};
    const double pi = std::acos(-1.0);
    for (int d = 0; d <= 90; ++d) t[d] = std::cos(d * pi / 180.0);
    t[0] = 1.0;
    t[60] = 0.5;
    t[90] = 0.0;
    return t;
  }();
  return table;
}

struct Direction {
  double cos = 1.0, sin = 0.0;
};

// cos and sin of any whole number of degrees, reduced by quadrant symmetry.
inline Direction direction(int64_t degrees) {
  const auto& t = cos_table();
  const int a = static_cast<int>(((degrees % 360) + 360) % 360);
  const int r = a % 90;
  switch (a / 90) {
    case 0:
      return {t[r], t[90 - r]};
    case 1:
      return {-t[90 - r], t[r]};
    case 2:
      return {-t[r], -t[90 - r]};
    default:
      return {t[90 - r], -t[r]};
  }
}

// An arc's sweep from start to end degrees.
struct Sweep {
  bool full = false;
  int start = 0;  // 0 to 359
  int span = 0;   // 0 to 359 degrees when not full
};

inline Sweep make_sweep(int start, int end) {
  Sweep s;
  const int64_t a = start, b = end;
  s.start = static_cast<int>(((a % 360) + 360) % 360);
  if (b - a >= 360) {
    s.full = true;
  } else {
    s.span = static_cast<int>((((b - a) % 360) + 360) % 360);
  }
  return s;
}

// The inside of an ellipse: pixel (u, v) from the centre lies inside when
// (u / (rx + 1/2))^2 + (v / (ry + 1/2))^2 < 1. The fill takes these pixels and
// the outline their border, so the two always agree.
class EllipseShape {
 public:
  EllipseShape(int rx, int ry)
      : rx_(rx), ry_(ry), a_(sq(2 * uint64_t(rx) + 1)), b_(sq(2 * uint64_t(ry) + 1)) {}

  bool inside(int64_t u, int64_t v) const {
    u = u < 0 ? -u : u;
    v = v < 0 ? -v : v;
    if (u > rx_ || v > ry_) return false;
    return 4 * sq(uint64_t(u)) * b_ < a_ * (b_ - 4 * sq(uint64_t(v)));
  }

  // A pixel of the outline: inside, with a 4-neighbour outside.
  bool on_outline(int64_t u, int64_t v) const {
    return inside(u, v) &&
           (!inside(u + 1, v) || !inside(u - 1, v) || !inside(u, v + 1) || !inside(u, v - 1));
  }

  int rx() const { return rx_; }
  int ry() const { return ry_; }

 private:
  static uint64_t sq(uint64_t v) { return v * v; }
  int rx_, ry_;
  uint64_t a_, b_;
};

// The half-widths of an ellipse's rows, for dy = 0, 1, 2, ... in turn: each
// row's is found from the last one's by stepping inwards, so a whole ellipse
// costs rx + ry steps.
class EllipseRows {
 public:
  explicit EllipseRows(const EllipseShape& e) : e_(e), x_(e.rx()) {}

  int width(int dy) {
    if (dy > e_.ry()) return -1;
    while (x_ > 0 && !e_.inside(x_, dy)) --x_;
    return x_;
  }

 private:
  const EllipseShape& e_;
  int x_;
};

// Whether a parametric direction (u, v), y up, lies within an arc's sweep:
// two cross products against the directions of the sweep's ends.
struct SweepTest {
  int64_t sx = 1, sy = 0, ex = 1, ey = 0;
  bool wide = false;  // more than half a turn: test against the excluded cone

  // The two cross products of (u, v): >= 0 when counter-clockwise of the
  // start, and >= 0 when the end is counter-clockwise of it.
  int64_t from_start(int64_t u, int64_t v) const { return sx * v - sy * u; }
  int64_t to_end(int64_t u, int64_t v) const { return u * ey - v * ex; }

  bool contains(int64_t from_start, int64_t to_end) const {
    if (!wide) return from_start >= 0 && to_end >= 0;
    return !(from_start < 0 && to_end < 0);
  }
};

// The sweep test of a partial arc. A rounded end point lies on the outline
// or next to it, but the outline pixel beside it can sit a little outside
// the sweep (on a flat ellipse, a few degrees); the sweep is widened to take
// that pixel in, so that the arc always reaches its reported end points.
// `all` is set when the widened sweep closes the ring.
inline SweepTest arc_test(const EllipseShape& e, const Sweep& s, const Point (&ends)[2],
                          bool& all) {
  struct Bound {
    double deg;
    int64_t x, y;
  };
  constexpr double kScale = 1 << 24;
  const double kDegrees = 180.0 / std::acos(-1.0);
  const Direction a = direction(s.start), b = direction(int64_t{s.start} + s.span);
  Bound lo{double(s.start), std::llround(a.cos * kScale), std::llround(a.sin * kScale)};
  Bound hi{double(s.start) + s.span, std::llround(b.cos * kScale), std::llround(b.sin * kScale)};
  const double mid = s.start + s.span / 2.0;
  for (const Point& p : ends) {
    Bound pick{};
    double widen = 1e9;
    for (int k = 0; k < 9 && widen > 0; ++k) {  // the point itself first
      const int u = p.x + (k == 0 ? 0 : (k - 1) % 3 - 1);
      const int v = p.y + (k == 0 ? 0 : (k - 1) / 3 - 1);
      if ((u == 0 && v == 0) || !e.on_outline(u, v)) continue;
      const int64_t du = int64_t{u} * e.ry(), dv = int64_t{v} * e.rx();
      double deg = std::atan2(double(dv), double(du)) * kDegrees;
      while (deg < mid - 180) deg += 360;
      while (deg >= mid + 180) deg -= 360;
      const double outside = std::max({0.0, lo.deg - deg, deg - hi.deg});
      if (outside < widen) {
        widen = outside;
        pick = {deg, du, dv};
      }
      if (k == 0) break;  // on the outline itself: nothing else to reach
    }
    if (widen <= 0 || widen >= 1e9) continue;
    if (pick.deg < lo.deg) lo = pick;
    if (pick.deg > hi.deg) hi = pick;
  }
  all = hi.deg - lo.deg >= 360;
  return {lo.x, lo.y, hi.x, hi.y, hi.deg - lo.deg > 180};
}

inline void fill_polygon(Canvas& c, const Point* pts, int n, const Pattern& p, uint8_t color) {
  Rect clip;
  if (pts == nullptr || n < 2 || !usable_clip(c, clip)) return;

  // An edge, upper end first; it owns the scanlines top <= y < bottom. Its
  // crossing with the current scanline is x + rem / dy exactly, 0 <= rem < dy.
  struct Edge {
    int top, bottom;
    int x0;
    int64_t dx, dy;
    int64_t x, rem, step, rstep;
  };
  constexpr int kLocal = 16;
  Edge local_edges[kLocal];
  int local_active[kLocal];
  int local_xs[kLocal];
  std::vector<Edge> heap_edges;
  std::vector<int> heap_active, heap_xs;
  Edge* edges = local_edges;
  int* active = local_active;
  int* xs = local_xs;
  if (n > kLocal) {
    heap_edges.resize(static_cast<size_t>(n));
    heap_active.resize(static_cast<size_t>(n));
    heap_xs.resize(static_cast<size_t>(n));
    edges = heap_edges.data();
    active = heap_active.data();
    xs = heap_xs.data();
  }

  int count = 0;
  int ymin = kCoordLimit, ymax = -kCoordLimit;
  for (int i = 0; i < n; ++i) {
    Point a{clamp_coord(pts[i].x), clamp_coord(pts[i].y)};
    const Point& q = pts[i + 1 < n ? i + 1 : 0];
    Point b{clamp_coord(q.x), clamp_coord(q.y)};
    if (a.y == b.y) continue;  // a horizontal edge crosses no scanline
    if (a.y > b.y) std::swap(a, b);
    Edge& e = edges[count++];
    e.top = a.y;
    e.bottom = b.y;
    e.x0 = a.x;
    e.dx = int64_t{b.x} - a.x;
    e.dy = int64_t{b.y} - a.y;
    e.step = floor_div(e.dx, e.dy);
    e.rstep = e.dx - e.step * e.dy;
    ymin = std::min(ymin, a.y);
    ymax = std::max(ymax, b.y);
  }
  if (count == 0) return;
  const int y_first = std::max(ymin, clip.top);
  const int y_last = std::min(ymax - 1, clip.bottom);
  if (y_first > y_last) return;
  std::sort(edges, edges + count, [](const Edge& a, const Edge& b) { return a.top < b.top; });

  int next = 0, live = 0;
  for (int y = y_first; y <= y_last; ++y) {
    // Edges that begin at or above this scanline join, set to their crossing
    // here directly: an edge that began far above the clip costs no steps.
    for (; next < count && edges[next].top <= y; ++next) {
      Edge& e = edges[next];
      if (e.bottom <= y) continue;
      const int64_t num = (int64_t{y} - e.top) * e.dx;
      const int64_t whole = floor_div(num, e.dy);
      e.x = e.x0 + whole;
      e.rem = num - whole * e.dy;
      active[live++] = next;
    }
    int m = 0;
    for (int k = 0; k < live; ++k) {
      const Edge& e = edges[active[k]];
      if (e.bottom <= y) continue;
      active[m] = active[k];
      // The first pixel centre at or right of the crossing.
      xs[m++] = static_cast<int>(e.x + (e.rem > 0 ? 1 : 0));
    }
    live = m;
    for (int k = 1; k < m; ++k)  // nearly sorted from the last scanline
      for (int j = k; j > 0 && xs[j - 1] > xs[j]; --j) std::swap(xs[j - 1], xs[j]);
    for (int k = 0; k + 1 < m; k += 2)
      if (xs[k] < xs[k + 1]) pattern_run(c, clip, y, xs[k], xs[k + 1] - 1, p, color);
    for (int k = 0; k < live; ++k) {
      Edge& e = edges[active[k]];
      e.x += e.step;
      e.rem += e.rstep;
      if (e.rem >= e.dy) {
        e.rem -= e.dy;
        ++e.x;
      }
    }
  }
}

inline Point ellipse_point(int cx, int cy, int rx, int ry, int angle) {
  const Direction d = direction(angle);
  const int64_t x = int64_t{cx} + std::llround(clamp_radius(rx) * d.cos);
  const int64_t y = int64_t{cy} - std::llround(clamp_radius(ry) * d.sin);
  return {static_cast<int>(x), static_cast<int>(y)};
}

inline void draw_ellipse_arc(Canvas& c, int cx, int cy, int rx, int ry, int start, int end,
                             uint8_t color, int thickness) {
  Rect clip;
  if (!usable_clip(c, clip)) return;
  cx = clamp_coord(cx);
  cy = clamp_coord(cy);
  rx = clamp_radius(rx);
  ry = clamp_radius(ry);
  const bool thick = is_thick(thickness);
  const int g = thick ? 1 : 0;
  if (cx + rx + g < clip.left || cx - rx - g > clip.right || cy + ry + g < clip.top ||
      cy - ry - g > clip.bottom)
    return;
  const Sweep sweep = make_sweep(start, end);

  // A flat ellipse is a segment: the rounded points of the sweep cover the
  // interval between the extremes of cos (or sin) over it.
  if (rx == 0 || ry == 0) {
    int lo, hi;
    const bool vertical = rx == 0;
    const int r = vertical ? ry : rx;
    if (sweep.full) {
      lo = -r;
      hi = r;
    } else {
      const int64_t s = sweep.start, e = int64_t{sweep.start} + sweep.span;
      auto coord = [&](int64_t a) {
        const Direction d = direction(a);
        return static_cast<int>(std::llround(r * (vertical ? d.sin : d.cos)));
      };
      lo = std::min(coord(s), coord(e));
      hi = std::max(coord(s), coord(e));
      const int64_t peak = vertical ? 90 : 0, trough = vertical ? 270 : 180;
      for (int64_t a : {peak, peak + 360})
        if (a >= s && a <= e) hi = r;
      for (int64_t a : {trough, trough + 360})
        if (a >= s && a <= e) lo = -r;
    }
    if (vertical) {
      for (int y = cy - hi - g; y <= cy - lo + g; ++y) solid_run(c, clip, y, cx - g, cx + g, color);
    } else {
      for (int y = cy - g; y <= cy + g; ++y) solid_run(c, clip, y, cx + lo - g, cx + hi + g, color);
    }
    return;
  }

  const EllipseShape shape(rx, ry);
  bool all = sweep.full;
  Point ends[2];  // offsets from the centre, y up
  SweepTest test;
  if (!all) {
    for (int k = 0; k < 2; ++k) {
      const Point p = ellipse_point(0, 0, rx, ry, (sweep.start + k * sweep.span) % 360);
      ends[k] = {p.x, -p.y};
    }
    if (sweep.span > 0) test = arc_test(shape, sweep, ends, all);
  }
  // One run of the outline on `row`; partial arcs keep the pixels whose
  // parametric direction (dx / rx, -dy / ry) lies in the sweep.
  auto run = [&](int row, int x0, int x1) {
    if (row < clip.top - g || row > clip.bottom + g) return;
    if (all) {
      for (int y = row - g; y <= row + g; ++y) solid_run(c, clip, y, x0 - g, x1 + g, color);
      return;
    }
    const int lo = std::max(x0, clip.left - g), hi = std::min(x1, clip.right + g);
    if (lo > hi) return;
    // Along a row u grows by ry a pixel, so both cross products change by a
    // constant step.
    const int64_t u = (int64_t{lo} - cx) * ry, v = -(int64_t{row} - cy) * rx;
    int64_t fs = test.from_start(u, v), te = test.to_end(u, v);
    const int64_t fs_step = -test.sy * ry, te_step = test.ey * ry;
    for (int x = lo; x <= hi; ++x, fs += fs_step, te += te_step) {
      if (!test.contains(fs, te)) continue;
      if (thick)
        dot(c, clip, x, row, color);
      else if (row >= clip.top && row <= clip.bottom)
        put(c, x, row, color);
    }
  };

  // The outline is the border of the filled rows: row dy holds the pixels
  // beyond the next row's half-width (at least its end pixel), on each side,
  // or one whole run where the two sides meet.
  if (all || sweep.span > 0) {
    EllipseRows rows(shape);
    int w = rows.width(0);
    for (int dy = 0; dy <= ry; ++dy) {
      const int next = rows.width(dy + 1);
      const int inner = std::min(next + 1, w);
      for (int row : {cy - dy, cy + dy}) {
        if (inner == 0) {
          run(row, cx - w, cx + w);
        } else {
          run(row, cx + inner, cx + w);
          run(row, cx - w, cx - inner);
        }
        if (dy == 0) break;
      }
      w = next;
    }
  }

  if (!sweep.full) {
    // The end points as ellipse_point reports them, so that radius lines
    // drawn to them always meet the arc.
    for (const Point& e : ends) {
      const int x = cx + e.x, y = cy - e.y;
      if (thick)
        dot(c, clip, x, y, color);
      else if (x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom)
        put(c, x, y, color);
    }
  }
}

}  // namespace reference
