// Arcs, circles and ellipses, outlined and filled. The fill takes the pixels
// inside the ellipse and the outline their border, so the two always agree;
// a partial arc keeps the outline's pixels whose direction lies in its sweep.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/kernel/raster.h"
#include "platform/kernel/raster_spans.h"

namespace graphics::detail {

namespace {

struct Direction {
  double cos = 1.0, sin = 0.0;
};

const double kDegreesPerRadian = 180.0 / std::acos(-1.0);

// llround of a value below 2^52 in magnitude, without the call and without
// a branch on the sign, which follows no pattern over an arc's ends: the
// fraction left by truncating is exact.
inline int64_t round_half_away(double v) {
  const auto t = static_cast<int64_t>(v);
  const double fraction = v - static_cast<double>(t);
  return t + (fraction >= 0.5) - (fraction <= -0.5);
}

// cos and sin of the whole degrees 0 to 359, made from cos of 0 to 90 by
// quadrant symmetry, so that the four quadrants mirror each other exactly;
// the values with exact binary forms are made exact, so that rounded
// ellipse points are symmetric about both axes.
std::array<Direction, 360> make_directions() {
  std::array<double, 91> t{};
  const double pi = std::acos(-1.0);
  for (int d = 0; d <= 90; ++d) t[d] = std::cos(d * pi / 180.0);
  t[0] = 1.0;
  t[60] = 0.5;
  t[90] = 0.0;
  std::array<Direction, 360> d{};
  for (int a = 0; a < 360; ++a) {
    const int r = a % 90;
    switch (a / 90) {
      case 0:
        d[a] = {t[r], t[90 - r]};
        break;
      case 1:
        d[a] = {-t[90 - r], t[r]};
        break;
      case 2:
        d[a] = {-t[r], -t[90 - r]};
        break;
      default:
        d[a] = {t[90 - r], -t[r]};
    }
  }
  return d;
}

// Made once at start-up, so that reading it takes no guard.
const std::array<Direction, 360> kDirections = make_directions();

// cos and sin of any whole number of degrees.
inline Direction direction(int64_t degrees) {
  // Angles mostly come in range already; the 64-bit remainders cost more
  // than the rest of the call.
  const int a = degrees >= 0 && degrees < 360 ? static_cast<int>(degrees)
                                              : static_cast<int>(((degrees % 360) + 360) % 360);
  return kDirections[static_cast<size_t>(a)];
}

// An arc's sweep from start to end degrees. A whole ellipse starts and ends
// at 0 degrees, wherever it was asked to start.
struct Sweep {
  bool full = false;
  int start = 0;  // 0 to 359
  int span = 0;   // 0 to 359 degrees when not full, else 0
  int end() const { return start + span; }
};

Sweep make_sweep(int start, int end) {
  Sweep s;
  const int64_t a = start, b = end;
  if (b - a >= 360) {
    s.full = true;
  } else {
    s.start = static_cast<int>(((a % 360) + 360) % 360);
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

// The outline of an ellipse row by row, dy = 0 to ry: each row's half-width
// (-1 past the end), and the run that the outline holds on each side of the
// centre column, from its offset to cx with its length and the lengths'
// running sums. The last one asked for is kept: the arcs screen draws one
// radius over and over, and its quadrants all read the same rows.
struct EllipseOutline {
  int rx = -1, ry = -1;
  // Side 0 right of the centre (the centre column with it), side 1 left.
  std::vector<int> from[2], length[2];
  std::vector<int64_t> sum[2];  // sum[s][dy]: the lengths of rows 0 to dy - 1

  // The parametric angle, in degrees, of the point at each whole degree as
  // ellipse_point rounds it, found when first asked for: an arc's sweep is
  // widened to its end points by their angles, and atan2 costs more than
  // the rest of a short arc.
  double end_degrees(int angle, int64_t du, int64_t dv) {
    const auto a = static_cast<size_t>(angle);
    if (!known[a]) {
      degrees[a] = std::atan2(double(dv), double(du)) * kDegreesPerRadian;
      known[a] = true;
    }
    return degrees[a];
  }

 private:
  std::array<double, 360> degrees{};
  std::array<bool, 360> known{};
  friend EllipseOutline& ellipse_outline(const EllipseShape& e);
};

EllipseOutline& ellipse_outline(const EllipseShape& e) {
  thread_local EllipseOutline kept;
  if (kept.rx != e.rx() || kept.ry != e.ry()) {
    kept.rx = e.rx();
    kept.ry = e.ry();
    kept.known.fill(false);
    const auto rows = static_cast<size_t>(e.ry()) + 1;
    std::vector<int> widths(rows + 1);
    EllipseRows walk(e);
    for (size_t dy = 0; dy <= rows; ++dy) widths[dy] = walk.width(static_cast<int>(dy));
    for (int side = 0; side < 2; ++side) {
      kept.from[side].resize(rows);
      kept.length[side].resize(rows);
      kept.sum[side].resize(rows + 1);
      kept.sum[side][0] = 0;
      for (size_t dy = 0; dy < rows; ++dy) {
        const int w = widths[dy], inner = std::min(widths[dy + 1] + 1, w);
        const int x0 = side == 0 ? std::max(inner, 0) : -w;
        const int x1 = side == 0 ? w : -std::max(inner, 1);
        kept.from[side][dy] = x0;
        kept.length[side][dy] = std::max(x1 - x0 + 1, 0);
        kept.sum[side][dy + 1] = kept.sum[side][dy] + kept.length[side][dy];
      }
    }
  }
  return kept;
}

// The two cross products of the sweep test along a row of pixels.
struct RowCrossings {
  int64_t from_start, to_end;
  int64_t from_start_step, to_end_step;  // from one pixel to the next on the right
  void step() {
    from_start += from_start_step;
    to_end += to_end_step;
  }
};

// Whether a parametric direction (u, v), y up, lies within an arc's sweep:
// two cross products against the directions of the sweep's ends.
struct SweepTest {
  int64_t sx = 1, sy = 0, ex = 1, ey = 0;
  bool wide = false;  // more than half a turn: test against the excluded cone

  // The cross products of the pixel (du, dv) from the centre of an ellipse
  // of radii rx, ry (dv counted up), whose parametric direction is
  // (du ry, dv rx): >= 0 when counter-clockwise of the start, and >= 0 when
  // the end is counter-clockwise of it. Along a row u grows by ry a pixel,
  // so both change by a constant step.
  RowCrossings along_row(int64_t du, int64_t dv, int64_t rx, int64_t ry) const {
    const int64_t u = du * ry, v = dv * rx;
    return {sx * v - sy * u, u * ey - v * ex, -sy * ry, ey * ry};
  }

  // Both cross products >= 0 in a sweep of half a turn or less, either one
  // in a wider one: tests of the sign bits, with no branch.
  template <bool kWide>
  static bool keeps(const RowCrossings& k) {
    return kWide ? (k.from_start & k.to_end) >= 0 : (k.from_start | k.to_end) >= 0;
  }
  bool contains(const RowCrossings& k) const { return wide ? keeps<true>(k) : keeps<false>(k); }
};

// The sweep test of a partial arc. A rounded end point lies on the outline
// or next to it, but the outline pixel beside it can sit a little outside
// the sweep (on a flat ellipse, a few degrees); the sweep is widened to take
// that pixel in, so that the arc always reaches its reported end points.
// `all` is set when the widened sweep closes the ring.
SweepTest arc_test(const EllipseShape& e, EllipseOutline& outline, const Sweep& s,
                   const Point (&ends)[2], bool& all, double& lo_deg, double& hi_deg) {
  struct Bound {
    double deg;
    int64_t x, y;
  };
  constexpr double kScale = 1 << 24;
  const Direction a = direction(s.start), b = direction(s.end());
  Bound lo{double(s.start), round_half_away(a.cos * kScale), round_half_away(a.sin * kScale)};
  Bound hi{double(s.start) + s.span, round_half_away(b.cos * kScale),
           round_half_away(b.sin * kScale)};
  const double mid = s.start + s.span / 2.0;
  // Whether (du, dv) lies inside the sweep from lo to hi by a margin far
  // beyond the rounding of the directions and of atan2, so that the angle
  // test below would surely agree: the cross products, exact in 64 bits,
  // must exceed 2^-20 of the product of the lengths' bounds.
  const auto clearly_within = [](const Bound& from, const Bound& to, int64_t du, int64_t dv) {
    const int64_t len = std::abs(du) + std::abs(dv);
    const int64_t after = from.x * dv - from.y * du, before = du * to.y - dv * to.x;
    const int64_t tol_after = ((std::abs(from.x) + std::abs(from.y)) * len >> 20) + 1;
    const int64_t tol_before = ((std::abs(to.x) + std::abs(to.y)) * len >> 20) + 1;
    const bool past_start = after > tol_after, short_of_end = before > tol_before;
    return to.deg - from.deg > 180 ? past_start || short_of_end : past_start && short_of_end;
  };
  for (int end = 0; end < 2; ++end) {
    const Point& p = ends[end];
    const int angle = end == 0 ? s.start : s.end() % 360;
    Bound pick{};
    double widen = 1e9;
    for (int k = 0; k < 9 && widen > 0; ++k) {  // the point itself first
      const int u = p.x + (k == 0 ? 0 : (k - 1) % 3 - 1);
      const int v = p.y + (k == 0 ? 0 : (k - 1) / 3 - 1);
      if ((u == 0 && v == 0) || !e.on_outline(u, v)) continue;
      const int64_t du = int64_t{u} * e.ry(), dv = int64_t{v} * e.rx();
      if (clearly_within(lo, hi, du, dv)) {
        widen = 0;  // nothing to widen, and no angle needed to know it
        break;
      }
      double deg = k == 0 ? outline.end_degrees(angle, du, dv)
                          : std::atan2(double(dv), double(du)) * kDegreesPerRadian;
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
  lo_deg = lo.deg;
  hi_deg = hi.deg;
  return {lo.x, lo.y, hi.x, hi.y, hi.deg - lo.deg > 180};
}

// floor and ceil of a value well within int's range, without the library's
// general case.
inline int floor_to_int(double v) {
  const auto t = static_cast<int>(v);
  return t - (v < t);
}
inline int ceil_to_int(double v) {
  const auto t = static_cast<int>(v);
  return t + (v > t);
}

// How an arc treats the outline's run on one row of one quadrant.
enum class RunMode { test, whole };

// The rows (dy = 0 to ry) of each quadrant of an ellipse that a partial
// arc's sweep may reach, and those it surely covers whole. Along a quadrant
// of the outline the parametric angle grows monotonically with dy, and an
// outline pixel of angle p lies within ry / min(rx, ry) rows of
// ry |sin p| (it sits between the ellipses scaled by 1 -+ 1 / min(rx, ry)),
// so rows that far from the sweep's ends are decided without a test.
// Quadrants: 0 right above the centre, 1 left above, 2 left below, 3 right
// below (angles 0-90, 90-180, 180-270, 270-360).
class SweepRows {
 public:
  SweepRows(int rx, int ry, double lo_deg, double hi_deg, const SweepTest& test) {
    const double margin = 0.05 + 1.0 * ry / std::min(rx, ry);
    // |sin| of a piece's ends: the sweep's own ends or a quadrant's sides.
    // Whole degrees, as the ends mostly are, read the table; an end widened
    // to a pixel's direction (x, y) takes it from that direction, as the
    // angle was found from it. The margin takes in the last bits that these
    // may differ from the exact value by.
    const auto abs_sin = [](double deg, int64_t x, int64_t y) {
      if (std::abs(deg) < 1e6 && deg == static_cast<double>(static_cast<int64_t>(deg)))
        return std::abs(direction(static_cast<int64_t>(deg)).sin);
      const double dx = static_cast<double>(x), dy = static_cast<double>(y);
      return std::abs(dy) / std::sqrt(dx * dx + dy * dy);
    };
    const double sin_lo = abs_sin(lo_deg, test.sx, test.sy);
    const double sin_hi = abs_sin(hi_deg, test.ex, test.ey);
    int pieces[4] = {0, 0, 0, 0};
    for (int turn = -2; turn <= 2; ++turn) {
      const double from = lo_deg + 360.0 * turn, to = hi_deg + 360.0 * turn;
      if (from > 360.0 || to < 0.0) continue;  // a turn that reaches no quadrant
      for (int q = 0; q < 4; ++q) {
        const double a = std::max(from, 90.0 * q), b = std::min(to, 90.0 * q + 90.0);
        if (a > b) continue;
        Range& r = quadrants_[q];
        ++pieces[q];
        const double sa = from >= 90.0 * q ? sin_lo : q % 2;
        const double sb = to <= 90.0 * q + 90.0 ? sin_hi : 1 - q % 2;
        const double low = ry * std::min(sa, sb), high = ry * std::max(sa, sb);
        r.maybe_lo = std::min(r.maybe_lo, floor_to_int(low - margin));
        r.maybe_hi = std::max(r.maybe_hi, ceil_to_int(high + margin));
        r.sure_lo = ceil_to_int(low + margin);
        r.sure_hi = floor_to_int(high - margin);
      }
    }
    for (int q = 0; q < 4; ++q) {
      Range& r = quadrants_[q];
      if (pieces[q] != 1)
        r.sure_lo = 1, r.sure_hi = 0;  // none sure: rare, and tested pixel by pixel
      r.maybe_lo = std::max(r.maybe_lo, 0);
      r.maybe_hi = std::min(r.maybe_hi, ry);
    }
  }

  // The first and last rows that quadrant q may reach (first > last: none).
  int first(int q) const { return quadrants_[q].maybe_lo; }
  int last(int q) const { return quadrants_[q].maybe_hi; }
  // The rows of quadrant q that the sweep surely covers whole (first > last:
  // none).
  int sure_first(int q) const { return quadrants_[q].sure_lo; }
  int sure_last(int q) const { return quadrants_[q].sure_hi; }

 private:
  struct Range {
    int maybe_lo = INT_MAX, maybe_hi = -1, sure_lo = 1, sure_hi = 0;
  };
  Range quadrants_[4];
};

// One side of an ellipse's outline, above or below its centre: the rows of
// a quadrant.
struct OutlineSide {
  const EllipseOutline& outline;
  int side;  // 0 right of the centre, 1 left
  bool above;
  int cx, cy;

  int row(int dy) const { return above ? cy - dy : cy + dy; }
  int from(int dy) const { return cx + outline.from[side][static_cast<size_t>(dy)]; }
  int length(int dy) const { return outline.length[side][static_cast<size_t>(dy)]; }
};

// Rows dy = lo to hi of a thin quadrant that the sweep covers whole: most of
// a partial arc's pixels. Plain stores, not an 8-byte read and write: the
// rows of an arc are far apart, and a read of a row that is not in the cache
// would hold the write up. Where the quadrant lies inside the clip, the runs
// are written as they are; elsewhere they are clipped one by one. The rows
// lie inside the clip.
void whole_outline_rows(Canvas& c, const Rect& clip, const OutlineSide& q, int lo, int hi,
                        uint8_t color) {
  if (lo > hi) return;
  const EllipseOutline& o = q.outline;
  const int64_t left = q.side == 0 ? q.cx : int64_t{q.cx} - o.rx;
  const int64_t right = q.side == 0 ? int64_t{q.cx} + o.rx : int64_t{q.cx} - 1;
  if (left < clip.left || right > clip.right) {
    for (int dy = lo; dy <= hi; ++dy) {
      const int x0 = std::max(q.from(dy), clip.left);
      const int x1 = std::min(q.from(dy) + q.length(dy) - 1, clip.right);
      if (x0 > x1) continue;
      fill_bytes(row_at(c, q.row(dy)) + x0, color, x1 - x0 + 1);
      c.written += x1 - x0 + 1;
    }
    return;
  }
  const int* from = o.from[q.side].data();
  const int* length = o.length[q.side].data();
  const std::ptrdiff_t step = q.above ? -c.width : c.width;
  uint8_t* at = row_at(c, q.row(lo)) + q.cx;
  for (int dy = lo; dy <= hi; ++dy, at += step) fill_bytes(at + from[dy], color, length[dy]);
  c.written += o.sum[q.side][static_cast<size_t>(hi) + 1] - o.sum[q.side][static_cast<size_t>(lo)];
}

// Rows dy = lo to hi of a thin quadrant near the sweep's ends, each pixel
// kept when its direction passes the sweep test. The test's outcome follows
// no pattern a predictor learns, so every pixel is written back, with its
// own value when it fails. The rows lie inside the clip.
template <bool kWide>
void tested_outline_rows(Canvas& c, const Rect& clip, const OutlineSide& q, int lo, int hi,
                         const SweepTest& test, uint8_t color) {
  if (lo > hi) return;
  // Everything the loop reads is copied out first: the byte stores may
  // alias anything, and would make the compiler read it all again.
  const int64_t rx = q.outline.rx, ry = q.outline.ry;
  const SweepTest t = test;
  const int* from = q.outline.from[q.side].data();
  const int* length = q.outline.length[q.side].data();
  const int cx = q.cx, left = clip.left, right = clip.right;
  const std::ptrdiff_t step = q.above ? -c.width : c.width;
  uint8_t* row = row_at(c, q.row(lo));
  int64_t written = 0;
  for (int dy = lo; dy <= hi; ++dy, row += step) {
    const int x0 = std::max(cx + from[dy], left);
    const int x1 = std::min(cx + from[dy] + length[dy] - 1, right);
    RowCrossings k = t.along_row(int64_t{x0} - cx, q.above ? dy : -dy, rx, ry);
    for (int x = x0; x <= x1; ++x, k.step()) {
      const bool keep = SweepTest::keeps<kWide>(k);
      row[x] = keep ? color : row[x];
      written += keep;
    }
  }
  c.written += written;
}

// Clamps an ellipse's centre and radii, and gives the clip it draws in:
// false when nothing of it, widened by `g` pixels all round, can show.
bool ellipse_in_clip(const Canvas& c, int g, int& cx, int& cy, int& rx, int& ry, Rect& clip) {
  if (!usable_clip(c, clip)) return false;
  cx = clamp_coord(cx);
  cy = clamp_coord(cy);
  rx = clamp_radius(rx);
  ry = clamp_radius(ry);
  return cx + rx + g >= clip.left && cx - rx - g <= clip.right && cy + ry + g >= clip.top &&
         cy - ry - g <= clip.bottom;
}

// A flat ellipse (a radius 0) is a segment: the rounded points of the sweep
// cover the interval between the extremes of cos (or sin) over it. `g` is 1
// for a thick curve.
void flat_ellipse_arc(Canvas& c, const Rect& clip, int cx, int cy, int rx, int ry,
                      const Sweep& sweep, uint8_t color, int g) {
  int lo, hi;
  const bool vertical = rx == 0;
  const int r = vertical ? ry : rx;
  if (sweep.full) {
    lo = -r;
    hi = r;
  } else {
    const int64_t s = sweep.start, e = sweep.end();
    auto coord = [&](int64_t a) {
      const Direction d = direction(a);
      return static_cast<int>(round_half_away(r * (vertical ? d.sin : d.cos)));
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
}

}  // namespace

Point ellipse_point(int cx, int cy, int rx, int ry, int angle) {
  const Direction d = direction(angle);
  const int64_t x = int64_t{cx} + round_half_away(clamp_radius(rx) * d.cos);
  const int64_t y = int64_t{cy} - round_half_away(clamp_radius(ry) * d.sin);
  return {static_cast<int>(x), static_cast<int>(y)};
}

void draw_ellipse_arc(Canvas& c, int cx, int cy, int rx, int ry, int start, int end, uint8_t color,
                      int thickness, Point* end_offsets) {
  const Sweep sweep = make_sweep(start, end);
  if (end_offsets != nullptr) {
    end_offsets[0] = ellipse_point(0, 0, rx, ry, sweep.start);
    end_offsets[1] = ellipse_point(0, 0, rx, ry, sweep.end() % 360);
  }
  const bool thick = is_thick(thickness);
  const int g = thick ? 1 : 0;
  Rect clip;
  if (!ellipse_in_clip(c, g, cx, cy, rx, ry, clip)) return;
  if (rx == 0 || ry == 0) return flat_ellipse_arc(c, clip, cx, cy, rx, ry, sweep, color, g);

  const EllipseShape shape(rx, ry);
  bool all = sweep.full;
  // Partial arcs only: whole ones walk the rows as they go, whatever their size.
  EllipseOutline* kept = all ? nullptr : &ellipse_outline(shape);
  Point ends[2];  // offsets from the centre, y up
  SweepTest test;
  double lo_deg = 0, hi_deg = 0;
  if (!all) {
    for (int k = 0; k < 2; ++k) {
      const Point p = ellipse_point(0, 0, rx, ry, k == 0 ? sweep.start : sweep.end() % 360);
      ends[k] = {p.x, -p.y};
    }
    if (sweep.span > 0) test = arc_test(shape, *kept, sweep, ends, all, lo_deg, hi_deg);
  }
  // One run of the outline on `row`, for a whole ellipse and for the thick
  // partial arc (the thin one has its own loops below). A partial arc keeps
  // the pixels whose parametric direction (dx / rx, -dy / ry) lies in the
  // sweep: all of them on rows well within it, those that pass the test near
  // its ends; each is a dot, never a run, as far as the pace's counts go.
  auto run = [&](int row, int x0, int x1, RunMode mode) {
    if (row < clip.top - g || row > clip.bottom + g) return;
    if (all) {
      for (int y = row - g; y <= row + g; ++y) solid_run(c, clip, y, x0 - g, x1 + g, color);
      return;
    }
    const int lo = std::max(x0, clip.left - g), hi = std::min(x1, clip.right + g);
    if (mode == RunMode::whole) {
      for (int x = lo; x <= hi; ++x) dot(c, clip, x, row, color);
      return;
    }
    RowCrossings k = test.along_row(int64_t{lo} - cx, int64_t{cy} - row, rx, ry);
    for (int x = lo; x <= hi; ++x, k.step())
      if (test.contains(k)) dot(c, clip, x, row, color);
  };

  // The outline is the border of the filled rows: row dy holds the pixels
  // beyond the next row's half-width (at least its end pixel), on each side,
  // or one whole run where the two sides meet.
  if (all) {
    EllipseRows rows(shape);
    int w = rows.width(0);
    for (int dy = 0; dy <= ry; ++dy) {
      const int next = rows.width(dy + 1);
      const int inner = std::min(next + 1, w);
      for (int row : {cy - dy, cy + dy}) {
        if (inner == 0) {
          run(row, cx - w, cx + w, RunMode::whole);
        } else {
          run(row, cx + inner, cx + w, RunMode::whole);
          run(row, cx - w, cx - inner, RunMode::whole);
        }
        if (dy == 0) break;
      }
      w = next;
    }
  } else if (sweep.span > 0) {
    // A partial arc walks each quadrant's rows that its sweep reaches and
    // the clip shows. The centre row belongs to the quadrants above, the
    // centre column to those on the right, so that every pixel is visited once.
    const SweepRows reach(rx, ry, lo_deg, hi_deg, test);
    const EllipseOutline& outline = *kept;
    for (int q = 0; q < 4; ++q) {
      const bool above = q < 2;
      const int side = q == 0 || q == 3 ? 0 : 1;
      int first = std::max(reach.first(q), above ? 0 : 1), last = reach.last(q);
      if (above) {
        first = std::max<int64_t>(first, int64_t{cy} - clip.bottom - g);
        last = std::min<int64_t>(last, int64_t{cy} - clip.top + g);
      } else {
        first = std::max<int64_t>(first, int64_t{clip.top} - g - cy);
        last = std::min<int64_t>(last, int64_t{clip.bottom} + g - cy);
      }
      if (first > last) continue;
      // Rows near the sweep's ends are tested pixel by pixel, the rows
      // between them are the outline's runs as they are.
      const int whole_lo = std::max(first, reach.sure_first(q));
      const int whole_hi = std::min(last, reach.sure_last(q));
      const OutlineSide part{outline, side, above, cx, cy};
      if (thick) {
        for (int dy = first; dy <= last; ++dy)
          run(part.row(dy), part.from(dy), part.from(dy) + part.length(dy) - 1,
              whole_lo <= dy && dy <= whole_hi ? RunMode::whole : RunMode::test);
        continue;
      }
      const auto tested = [&](int lo, int hi) {
        test.wide ? tested_outline_rows<true>(c, clip, part, lo, hi, test, color)
                  : tested_outline_rows<false>(c, clip, part, lo, hi, test, color);
      };
      if (whole_lo > whole_hi) {
        tested(first, last);
        continue;
      }
      tested(first, whole_lo - 1);
      tested(whole_hi + 1, last);
      whole_outline_rows(c, clip, part, whole_lo, whole_hi, color);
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

void fill_ellipse(Canvas& c, int cx, int cy, int rx, int ry, const Pattern& p, uint8_t color) {
  Rect clip;
  if (!ellipse_in_clip(c, 0, cx, cy, rx, ry, clip)) return;
  const EllipseShape shape(rx, ry);
  EllipseRows rows(shape);
  SpanPainter paint(c, p, color);
  RunTally written;
  for (int dy = 0; dy <= ry; ++dy) {
    const int w = rows.width(dy);
    const int x0 = std::max(cx - w, clip.left), x1 = std::min(cx + w, clip.right);
    if (x0 > x1) continue;
    for (const int y : {cy - dy, cy + dy}) {
      if (y >= clip.top && y <= clip.bottom) written.add(paint.run(row_at(c, y), y, x0, x1));
      if (dy == 0) break;
    }
  }
  paint.count(written);
}

}  // namespace graphics::detail
