// The rasterizer's loops. Every primitive works out, once and before it
// touches a pixel, which part of it falls inside the clip rectangle, and then
// writes whole runs of a row with memset or an 8-byte pattern tile; the inner
// loops carry no bounds checks of their own.
#include "platform/kernel/raster.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/kernel/int_math.h"

namespace graphics::detail {
namespace {

// Coordinates are clamped to this magnitude before any arithmetic: far beyond
// what a 16-bit value plus a viewport offset can reach, and small enough that
// the products in the line and polygon steppers stay within 64 bits.
constexpr int kCoordLimit = 1 << 29;

// Radii are clamped to this (the caller's are 16-bit), which keeps the
// ellipse's inside test within unsigned 64 bits.
constexpr int kMaxRadius = 32767;

int clamp_coord(int v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

int clamp_radius(int r) { return std::clamp(r, 0, kMaxRadius); }

// Thickness 2 is drawn as 3: the kernel knows thin and thick lines only.
bool is_thick(int thickness) { return thickness >= 2; }

// The clip rectangle cut down to the buffer, so that no clip a caller sets
// can lead a primitive outside the pixels it owns.
bool usable_clip(const Canvas& c, Rect& r) {
  if (c.pixels == nullptr || c.width <= 0 || c.height <= 0) return false;
  r.left = std::max(c.clip.left, 0);
  r.top = std::max(c.clip.top, 0);
  r.right = std::min(c.clip.right, c.width - 1);
  r.bottom = std::min(c.clip.bottom, c.height - 1);
  return r.left <= r.right && r.top <= r.bottom;
}

uint8_t* row_at(Canvas& c, int y) { return c.pixels + static_cast<std::ptrdiff_t>(y) * c.width; }

// Curves and line ends are mostly runs of a few pixels, for which a call to
// memset costs more than the stores, and a loop of byte stores mispredicts
// its end: two stores of a word that overlap in the middle cover the run.
inline void fill_bytes(uint8_t* dst, uint8_t value, int n) {
  const uint64_t word = value * 0x0101010101010101u;
  if (n > 16) {
    std::memset(dst, value, static_cast<size_t>(n));
  } else if (n >= 8) {
    std::memcpy(dst, &word, 8);
    std::memcpy(dst + n - 8, &word, 8);
  } else if (n >= 4) {
    std::memcpy(dst, &word, 4);
    std::memcpy(dst + n - 4, &word, 4);
  } else if (n > 0) {
    dst[0] = value;
    dst[n - 1] = value;
    dst[n / 2] = value;
  }
}

// One pixel known to lie inside the clip.
void put(Canvas& c, int x, int y, uint8_t color) {
  row_at(c, y)[x] = color;
  ++c.written;
}

// A solid run, clipped here.
void solid_run(Canvas& c, const Rect& clip, int y, int x0, int x1, uint8_t color) {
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
void pattern_run(Canvas& c, const Rect& clip, int y, int x0, int x1, const Pattern& p,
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
void dot(Canvas& c, const Rect& clip, int x, int y, uint8_t color) {
  for (int r = y - 1; r <= y + 1; ++r) solid_run(c, clip, r, x - 1, x + 1, color);
}

// Whether pixel `index` of a line (counted from its first end) is on in the
// style mask: bit 15 first, one bit a pixel.
bool style_on(uint16_t style, int64_t index) {
  return (style & (0x8000u >> static_cast<unsigned>(index & 15))) != 0;
}

// Horizontal and vertical lines: the major axis is clipped as an interval,
// and solid thin ones become one memset (horizontal) or one column walk.
void axis_line(Canvas& c, const Rect& clip, bool horizontal, int fixed, int from, int to,
               uint8_t color, uint16_t style, bool thick) {
  const int g = thick ? 1 : 0;
  const int fixed_lo = horizontal ? clip.top : clip.left;
  const int fixed_hi = horizontal ? clip.bottom : clip.right;
  const int run_lo = horizontal ? clip.left : clip.top;
  const int run_hi = horizontal ? clip.right : clip.bottom;
  const int f0 = std::max(fixed - g, fixed_lo), f1 = std::min(fixed + g, fixed_hi);
  const int lo = std::max(std::min(from, to), run_lo), hi = std::min(std::max(from, to), run_hi);
  if (f0 > f1 || lo > hi) return;
  const bool solid = style == 0xFFFF;
  if (horizontal) {
    for (int y = f0; y <= f1; ++y) {
      if (solid) {
        std::memset(row_at(c, y) + lo, color, static_cast<size_t>(hi - lo + 1));
        c.written += hi - lo + 1;
        continue;
      }
      uint8_t* row = row_at(c, y);
      for (int x = lo; x <= hi; ++x)
        if (style_on(style, std::abs(int64_t{x} - from))) {
          row[x] = color;
          ++c.written;
        }
    }
    return;
  }
  const int across = f1 - f0 + 1;
  uint8_t* at = row_at(c, lo) + f0;
  int64_t written = 0;
  for (int y = lo; y <= hi; ++y, at += c.width) {
    if (!solid && !style_on(style, std::abs(int64_t{y} - from))) continue;
    for (int k = 0; k < across; ++k) at[k] = color;
    written += across;
  }
  c.written += written;
}

// The clipped part of a sloped line, ready to step: steps `first` to `last`
// of a Bresenham walk along the major axis from the canonical start.
struct LineWalk {
  int64_t first = 0, last = -1;
  int major = 0, minor = 0;  // coordinates of the pixel at step `first`
  int minor_dir = 1;         // +1 or -1
  int64_t rem = 0;           // Bresenham remainder, in units of 1 / (2 D)
  int last_minor = 0;        // the minor coordinate and remainder at step `last`
  int64_t last_rem = 0;
  int64_t two_d = 0, two_D = 0;
  bool x_major = true;
  int minor_lo = 0, minor_hi = 0;  // the clip across the line
  int64_t style_index = 0;         // the style bit of step `first`
  int style_dir = 1;
};

// One step of a Bresenham walk: the remainder `rem` (in units of 1 / (2 D))
// grows by 2 d, and when it reaches 2 D the walk also steps across. Masks,
// not conditions: on a sloped line the steps across follow no pattern that a
// predictor learns, and the compiler turns conditions into branches. Gives
// -1 when the walk stepped across, else 0.
inline int64_t bresenham_step(int64_t& rem, std::ptrdiff_t& at, int64_t two_d, int64_t two_D,
                              std::ptrdiff_t major_step, std::ptrdiff_t minor_step) {
  rem += two_d;
  const int64_t across = (two_D - 1 - rem) >> 63;
  rem -= two_D & across;
  at += major_step + (minor_step & across);
  return across;
}

// Steps a sloped line; the template parameters keep the thin solid case, the
// common one, free of every test but the Bresenham decision.
template <bool kThick, bool kStyled>
void walk_line(Canvas& c, const LineWalk& w, uint8_t color, uint16_t style) {
  const std::ptrdiff_t stride = c.width;
  const std::ptrdiff_t major_step = w.x_major ? 1 : stride;
  const std::ptrdiff_t minor_unit = w.x_major ? stride : 1;
  const std::ptrdiff_t minor_step = w.minor_dir * minor_unit;
  const int x0 = w.x_major ? w.major : w.minor, y0 = w.x_major ? w.minor : w.major;
  std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y0) * stride + x0;
  int minor = w.minor;
  int64_t rem = w.rem;
  int64_t index = w.style_index;
  int64_t written = 0;
  uint8_t* const px = c.pixels;
  for (int64_t i = w.first; i <= w.last; ++i) {
    if (!kStyled || style_on(style, index)) {
      if constexpr (kThick) {
        for (int k = -1; k <= 1; ++k) {
          if (minor + k < w.minor_lo || minor + k > w.minor_hi) continue;
          px[at + k * minor_unit] = color;
          ++written;
        }
      } else {
        px[at] = color;
        ++written;
      }
    }
    index += w.style_dir;
    const int64_t carry = bresenham_step(rem, at, w.two_d, w.two_D, major_step, minor_step);
    minor += static_cast<int>(w.minor_dir & carry);
  }
  c.written += written;
}

// Steps a thin solid sloped line as two walks together, one on from its
// first step and one back from its last: a Bresenham step waits on the one
// before, so one walk alone is bound by that chain rather than by the
// stores. Walking back undoes a step exactly, so the pixels are the same.
void walk_thin_line(Canvas& c, const LineWalk& w, uint8_t color) {
  const int64_t n = w.last - w.first + 1;
  if (n < 16) return walk_line<false, false>(c, w, color, 0xFFFF);
  const std::ptrdiff_t stride = c.width;
  const std::ptrdiff_t major_step = w.x_major ? 1 : stride;
  const std::ptrdiff_t minor_step = w.minor_dir * (w.x_major ? stride : 1);
  const auto at = [&](int64_t major, int64_t minor) {
    return w.x_major ? minor * stride + major : major * stride + minor;
  };
  std::ptrdiff_t a = at(w.major, w.minor);
  std::ptrdiff_t b = at(w.major + (w.last - w.first), w.last_minor);
  int64_t ra = w.rem, rb = w.last_rem;
  const int64_t two_d = w.two_d, two_D = w.two_D;
  uint8_t* const px = c.pixels;
  const int64_t half = n / 2;
  for (int64_t k = 0; k < half; ++k) {
    px[a] = color;
    px[b] = color;
    bresenham_step(ra, a, two_d, two_D, major_step, minor_step);
    // The step back: the remainder falls by 2 d, and when it falls below 0
    // the step had gone across.
    rb -= two_d;
    const int64_t across = rb >> 63;
    rb += two_D & across;
    b -= major_step + (minor_step & across);
  }
  if (n % 2 != 0) px[b] = color;
  c.written += n;
}

// A sloped line: the walk always starts from the end with the smaller major
// coordinate, so that A to B and B to A light the same pixels, and its step
// range is cut to the clip by inverting the Bresenham rounding exactly, so
// that a clipped line keeps the pixels the whole line would have.
void sloped_line(Canvas& c, const Rect& clip, int x1, int y1, int x2, int y2, uint8_t color,
                 uint16_t style, bool thick) {
  const int64_t adx = std::abs(int64_t{x2} - x1), ady = std::abs(int64_t{y2} - y1);
  LineWalk w;
  w.x_major = adx >= ady;
  const bool reversed = w.x_major ? x1 > x2 : y1 > y2;
  if (reversed) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int64_t D = w.x_major ? adx : ady, d = w.x_major ? ady : adx;
  const int a_major = w.x_major ? x1 : y1, a_minor = w.x_major ? y1 : x1;
  const int b_minor = w.x_major ? y2 : x2;
  w.minor_dir = b_minor >= a_minor ? 1 : -1;
  const int g = thick ? 1 : 0;
  const int major_lo = w.x_major ? clip.left : clip.top;
  const int major_hi = w.x_major ? clip.right : clip.bottom;
  w.minor_lo = w.x_major ? clip.top : clip.left;
  w.minor_hi = w.x_major ? clip.bottom : clip.right;

  int64_t first = std::max<int64_t>(0, int64_t{major_lo} - a_major);
  int64_t last = std::min<int64_t>(D, int64_t{major_hi} - a_major);
  if (first > last) return;
  // Minor offsets q (steps taken across) that land within the clip.
  int64_t qlo, qhi;
  if (w.minor_dir > 0) {
    qlo = int64_t{w.minor_lo} - g - a_minor;
    qhi = int64_t{w.minor_hi} + g - a_minor;
  } else {
    qlo = int64_t{a_minor} - w.minor_hi - g;
    qhi = int64_t{a_minor} - w.minor_lo + g;
  }
  qlo = std::max<int64_t>(qlo, 0);
  qhi = std::min<int64_t>(qhi, d);
  if (qlo > qhi) return;
  // Step i has q(i) = floor((2 i d + D) / (2 D)); solve q(i) >= qlo, q(i) <= qhi.
  // A line whose minor range lies within the clip needs neither division.
  if (qlo > 0) first = std::max(first, ceil_div(2 * D * qlo - D, 2 * d));
  if (qhi < d) last = std::min(last, ceil_div(2 * D * qhi + D, 2 * d) - 1);
  if (first > last) return;

  w.first = first;
  w.last = last;
  w.two_d = 2 * d;
  w.two_D = 2 * D;
  const int64_t num = 2 * first * d + D;
  const int64_t q = first == 0 ? 0 : num / w.two_D;
  w.rem = first == 0 ? D : num % w.two_D;
  w.major = static_cast<int>(a_major + first);
  w.minor = static_cast<int>(a_minor + w.minor_dir * q);
  // The far end's state: the line's own end when it is not clipped (step D
  // has gone d across with the remainder back at D), else as for the first.
  if (last == D) {
    w.last_minor = b_minor;
    w.last_rem = D;
  } else {
    const int64_t far = 2 * last * d + D;
    w.last_minor = static_cast<int>(a_minor + w.minor_dir * (far / w.two_D));
    w.last_rem = far % w.two_D;
  }
  w.style_index = reversed ? D - first : first;
  w.style_dir = reversed ? -1 : 1;

  const bool styled = style != 0xFFFF;
  if (thick)
    styled ? walk_line<true, true>(c, w, color, style) : walk_line<true, false>(c, w, color, style);
  else
    styled ? walk_line<false, true>(c, w, color, style) : walk_thin_line(c, w, color);
}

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

// An arc's sweep from start to end degrees.
struct Sweep {
  bool full = false;
  int start = 0;  // 0 to 359
  int span = 0;   // 0 to 359 degrees when not full
};

Sweep make_sweep(int start, int end) {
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
SweepTest arc_test(const EllipseShape& e, EllipseOutline& outline, const Sweep& s,
                   const Point (&ends)[2], bool& all, double& lo_deg, double& hi_deg) {
  struct Bound {
    double deg;
    int64_t x, y;
  };
  constexpr double kScale = 1 << 24;
  const Direction a = direction(s.start), b = direction(int64_t{s.start} + s.span);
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
    const int angle = end == 0 ? s.start : (s.start + s.span) % 360;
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
  const int64_t sx = test.sx, sy = test.sy, ex = test.ex, ey = test.ey;
  const int64_t fs_step = -sy * ry, te_step = ey * ry;
  const int* from = q.outline.from[q.side].data();
  const int* length = q.outline.length[q.side].data();
  const int cx = q.cx, left = clip.left, right = clip.right;
  const std::ptrdiff_t step = q.above ? -c.width : c.width;
  uint8_t* row = row_at(c, q.row(lo));
  int64_t written = 0;
  for (int dy = lo; dy <= hi; ++dy, row += step) {
    const int x0 = std::max(cx + from[dy], left);
    const int x1 = std::min(cx + from[dy] + length[dy] - 1, right);
    // Along a row u grows by ry a pixel, so both cross products change by a
    // constant step.
    const int64_t u = (int64_t{x0} - cx) * ry, v = (q.above ? dy : -dy) * rx;
    int64_t fs = sx * v - sy * u, te = u * ey - v * ex;
    for (int x = x0; x <= x1; ++x, fs += fs_step, te += te_step) {
      const bool keep = kWide ? (fs & te) >= 0 : (fs | te) >= 0;  // either, or both
      row[x] = keep ? color : row[x];
      written += keep;
    }
  }
  c.written += written;
}

// Sorts a short range in place; cheaper than std::sort for the handful of
// edges and crossings an ordinary polygon has.
template <typename T, typename Less>
void insertion_sort(T* first, T* last, Less less) {
  for (T* i = first + 1; i < last; ++i) {
    T v = *i;
    T* j = i;
    for (; j > first && less(v, j[-1]); --j) *j = j[-1];
    *j = v;
  }
}

// Pixels and runs written, counted in locals on the way and added to the
// canvas once.
struct RunTally {
  int64_t pixels = 0, runs = 0;
  void add(int n) {
    pixels += n;
    ++runs;
  }
  void add(const RunTally& t) {
    pixels += t.pixels;
    runs += t.runs;
  }
};

// Writes runs that lie inside the clip in a fill pattern: every row of the
// pattern becomes a tile of bytes, made once per primitive, and a run is
// copied from it in blocks with no call to memset (runs of a polygon
// are too short for its set-up to pay).
class SpanPainter {
 public:
  SpanPainter(Canvas& c, const Pattern& p, uint8_t color) : c_(c) {
    solid_ = p.rows[0] == 0xFF || p.rows[0] == 0x00;
    for (int r = 1; r < 8; ++r) solid_ &= p.rows[r] == p.rows[0];
    for (int r = 0; r < 8; ++r) {
      if (r > 0 && p.rows[r] == p.rows[r - 1]) {  // solid fills and stripes: one row for all
        std::memcpy(tile_[r], tile_[r - 1], kTile);
        continue;
      }
      uint8_t period[8];
      for (int k = 0; k < 8; ++k) period[k] = (p.rows[r] & (0x80 >> k)) ? color : 0;
      for (int k = 0; k < kTile; k += 8) std::memcpy(tile_[r] + k, period, 8);
    }
  }
  ~SpanPainter() {
    c_.written += written_.pixels;
    c_.run_pixels += written_.pixels;
    c_.runs += written_.runs;
  }
  void count(const RunTally& t) {
    written_.pixels += t.pixels;
    written_.runs += t.runs;
  }
  SpanPainter(const SpanPainter&) = delete;
  SpanPainter& operator=(const SpanPainter&) = delete;

  // Row y from x0 to x1, x0 <= x1, all inside the clip. The last block is
  // written at its own phase over what the blocks before it wrote: the
  // pattern repeats every 8 pixels, so the overlap agrees.
  // Gives the number of pixels, for the caller to count in a local: the
  // byte stores here may alias any member, which would then be reloaded.
  int run(uint8_t* row, int y, int x0, int x1) const {
    const uint8_t* tile = tile_[y & 7];
    int n = x1 - x0 + 1;
    const int count = n;
    uint8_t* dst = row + x0;
    uint8_t* const end = dst + n;
    const uint8_t* src = tile + (x0 & 7);
    const uint8_t* last = tile + ((x1 + 1) & 7);
    if (n > 32 && solid_) {
      std::memset(dst, *src, static_cast<size_t>(n));
    } else if (n >= 64) {
      for (; n > 64; n -= 64, dst += 64) std::memcpy(dst, src, 64);
      std::memcpy(end - 64, last, 64);
    } else if (n >= 16) {
      for (; n > 16; n -= 16, dst += 16) std::memcpy(dst, src, 16);
      std::memcpy(end - 16, last, 16);
    } else if (n >= 8) {
      for (; n > 8; n -= 8, dst += 8) std::memcpy(dst, src, 8);
      std::memcpy(end - 8, last, 8);
    } else if (n >= 4) {
      // Two words that overlap in the middle, as fill_bytes does.
      std::memcpy(dst, src, 4);
      std::memcpy(end - 4, tile + ((x1 - 3) & 7), 4);
    } else {
      dst[0] = src[0];
      dst[n - 1] = src[n - 1];
      dst[n / 2] = src[n / 2];
    }
    return count;
  }

 private:
  // Nine periods, so that a block of 64 may start at any phase.
  static constexpr int kTile = 72;
  Canvas& c_;
  RunTally written_;
  bool solid_ = false;  // one colour throughout: long runs are a memset
  uint8_t tile_[8][kTile];
};

// A polygon edge, upper end first; it owns the scanlines a.y <= y < b.y, and
// of them it is stepped only through [first, last], where its crossing lies
// within the clip's columns.
struct EdgeSpan {
  Point a, b;
  int first, last;
};

// An edge while it is being stepped: its crossing with the current row is
// x + rem / dy exactly, 0 <= rem < dy. All of it fits 32 bits: x lies
// between the edge's ends, and rem + rstep < 2 dy <= 2 ^ 31.
struct ActiveEdge {
  int32_t x, step;
  uint32_t rem, rstep, dy;
  int32_t last;
  int32_t px;  // the first pixel centre at or right of the crossing
};

// The rows of one polygon fill, by the even-odd rule. A crossing left of the
// clip only flips whether the rows' visible part starts inside, and one right
// of it changes nothing visible; so each edge is cut, by exact integer
// arithmetic, into the rows where its crossing lies left of the clip (noted
// as flips at their first and past their last row), within it (stepped), and
// right of it (dropped). However many edges run beside the screen, a row
// costs only the crossings that fall on it.
class PolygonRows {
 public:
  PolygonRows(const Rect& clip, int y_first, int y_last)
      : left_(clip.left), right_(clip.right), y_first_(y_first), y_last_(y_last) {}

  // Cuts edge e; true when some of its rows are stepped ([first, last]).
  bool split(EdgeSpan& e) {
    const int r0 = std::max(e.a.y, y_first_), r1 = std::min(e.b.y - 1, y_last_);
    if (r0 > r1) return false;
    const int lo = std::min(e.a.x, e.b.x), hi = std::max(e.a.x, e.b.x);
    // The crossing pixel, x0 + ceil(t dx / dy) at row top + t, lies between
    // the two ends; within [left, right + 1] it is stepped.
    if (lo >= left_ && hi <= right_ + 1) {
      e.first = r0;
      e.last = r1;
      return true;
    }
    if (hi < left_) {
      flip(r0, r1);
      return false;
    }
    if (lo > right_ + 1) return false;
    const int64_t dx = int64_t{e.b.x} - e.a.x, dy = int64_t{e.b.y} - e.a.y;
    const int64_t t0 = r0 - e.a.y, t1 = r1 - e.a.y;
    int64_t enter, leave;  // the first step within the clip, and the first beyond it
    if (dx > 0) {
      enter = first_reaching(int64_t{left_} - e.a.x, dx, dy);
      leave = first_reaching(int64_t{right_} + 2 - e.a.x, dx, dy);
      flip_steps(e, t0, std::min(enter - 1, t1));
    } else {
      enter = first_falling_to(int64_t{e.a.x} - right_ - 1, -dx, dy);
      leave = first_falling_to(int64_t{e.a.x} - left_ + 1, -dx, dy);
      flip_steps(e, std::max(leave, t0), t1);
    }
    const int64_t from = std::max(enter, t0), to = std::min(leave - 1, t1);
    if (from > to) return false;
    e.first = static_cast<int>(e.a.y + from);
    e.last = static_cast<int>(e.a.y + to);
    return true;
  }

  // Fills the rows from edges sorted by `first`, all of them split.
  void fill(Canvas& c, const EdgeSpan* edges, int count, const Pattern& p, uint8_t color) {
    constexpr int kLocal = 16;
    ActiveEdge local_active[kLocal];
    std::vector<ActiveEdge> heap_active;
    ActiveEdge* active = local_active;
    if (count > kLocal) {
      heap_active.resize(static_cast<size_t>(count));
      active = heap_active.data();
    }
    auto by_crossing = [](const ActiveEdge& a, const ActiveEdge& b) { return a.px < b.px; };
    SpanPainter paint(c, p, color);
    RunTally written;
    bool odd = false;  // whether the row's visible part starts inside
    int next = 0, live = 0;
    int retire = INT_MAX;  // the last row of the active edge that ends first
    uint8_t* row = row_at(c, y_first_);
    const uint8_t* flips = flips_.empty() ? nullptr : flips_.data();
    for (int y = y_first_; y <= y_last_; ++y, row += c.width) {
      if (flips != nullptr) odd ^= flips[y - y_first_] != 0;
      if (y > retire) {
        int kept = 0;
        retire = INT_MAX;
        for (int k = 0; k < live; ++k) {
          if (active[k].last < y) continue;
          active[kept++] = active[k];
          retire = std::min(retire, active[k].last);
        }
        live = kept;
      }
      for (; next < count && edges[next].first <= y; ++next) {
        const ActiveEdge e = activate(edges[next]);
        int j = live++;
        for (; j > 0 && e.px < active[j - 1].px; --j) active[j] = active[j - 1];
        active[j] = e;
        retire = std::min(retire, e.last);
      }
      // Rows where two or four edges stay active and none lies left of the
      // clip, the common case, are stepped with the edges held in registers.
      if (flips == nullptr && (live == 2 || live == 4)) {
        int end = std::min(y_last_, retire);
        if (next < count) end = std::min(end, edges[next].first - 1);
        if (end > y) {
          written.add(live == 2 ? step_band<2>(active, y, end, row, c.width, paint)
                                : step_band<4>(active, y, end, row, c.width, paint));
          row += static_cast<std::ptrdiff_t>(end - y) * c.width;
          y = end;
          continue;
        }
      }
      // The active edges are in order of their crossings: pair them up, the
      // first with the clip's left side when the row starts inside.
      int k = 0;
      if (odd) {
        const int to = live > 0 ? active[0].px : right_ + 1;
        if (to > left_) written.add(paint.run(row, y, left_, to - 1));
        k = 1;
      }
      for (; k + 1 < live; k += 2)
        if (active[k].px < active[k + 1].px)
          written.add(paint.run(row, y, active[k].px, active[k + 1].px - 1));
      if (k < live && active[k].px <= right_) written.add(paint.run(row, y, active[k].px, right_));
      // Crossings change order only where edges cross, which is rare: the
      // list is checked as it is stepped and sorted only then.
      bool sorted = true;
      int prev = INT_MIN;
      for (int i = 0; i < live; ++i) {
        step(active[i]);
        sorted &= prev <= active[i].px;
        prev = active[i].px;
      }
      if (!sorted) {
        if (live <= kLocal)
          insertion_sort(active, active + live, by_crossing);
        else
          std::sort(active, active + live, by_crossing);
      }
    }
    paint.count(written);
  }

 private:
  // Fills rows y0 to y1 from N active edges (N even, no flips), and leaves
  // them stepped past y1 and in order of their crossings.
  template <int N>
  static RunTally step_band(ActiveEdge* active, int y0, int y1, uint8_t* row, int stride,
                            const SpanPainter& paint) {
    RunTally written;
    ActiveEdge e[N];
    for (int i = 0; i < N; ++i) e[i] = active[i];
    for (int y = y0; y <= y1; ++y, row += stride) {
      int px[N];
      for (int i = 0; i < N; ++i) px[i] = e[i].px;
      order(px[0], px[1]);
      if constexpr (N == 4) {
        order(px[2], px[3]);
        order(px[0], px[2]);
        order(px[1], px[3]);
        order(px[1], px[2]);
      }
      for (int k = 0; k < N; k += 2)
        if (px[k] < px[k + 1]) written.add(paint.run(row, y, px[k], px[k + 1] - 1));
      for (int i = 0; i < N; ++i) step(e[i]);
    }
    insertion_sort(e, e + N, [](const ActiveEdge& a, const ActiveEdge& b) { return a.px < b.px; });
    for (int i = 0; i < N; ++i) active[i] = e[i];
    return written;
  }

  // Puts two crossings in order without a branch.
  static void order(int& a, int& b) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
  }

  // One row down an edge; without a branch, as the carry follows no pattern.
  static void step(ActiveEdge& e) {
    const uint32_t rem = e.rem + e.rstep;
    const uint32_t carry = rem >= e.dy ? 1 : 0;
    e.rem = rem - (e.dy & (0u - carry));
    e.x += e.step + static_cast<int32_t>(carry);
    e.px = e.x + (e.rem > 0 ? 1 : 0);
  }

  // The first step t >= 0 at which x0 + ceil(t dx / dy) >= x0 + a, dx > 0.
  static int64_t first_reaching(int64_t a, int64_t dx, int64_t dy) {
    return a <= 0 ? 0 : floor_div((a - 1) * dy, dx) + 1;
  }
  // The first step t >= 0 at which x0 - floor(t g / dy) <= x0 - c, g > 0.
  static int64_t first_falling_to(int64_t c, int64_t g, int64_t dy) {
    return c <= 0 ? 0 : ceil_div(c * dy, g);
  }

  static ActiveEdge activate(const EdgeSpan& s) {
    const int64_t dx = int64_t{s.b.x} - s.a.x, dy = int64_t{s.b.y} - s.a.y;
    const int64_t step = floor_div(dx, dy);
    const int64_t num = (int64_t{s.first} - s.a.y) * dx;
    const int64_t whole = floor_div(num, dy);
    ActiveEdge e;
    e.x = static_cast<int32_t>(s.a.x + whole);
    e.step = static_cast<int32_t>(step);
    e.rem = static_cast<uint32_t>(num - whole * dy);
    e.rstep = static_cast<uint32_t>(dx - step * dy);
    e.dy = static_cast<uint32_t>(dy);
    e.last = s.last;
    e.px = e.x + (e.rem > 0 ? 1 : 0);
    return e;
  }

  // Edge e's steps t0 to t1 lie left of the clip.
  void flip_steps(const EdgeSpan& e, int64_t t0, int64_t t1) {
    if (t0 <= t1) flip(static_cast<int>(e.a.y + t0), static_cast<int>(e.a.y + t1));
  }
  void flip(int r0, int r1) {
    if (flips_.empty()) flips_.assign(static_cast<size_t>(y_last_ - y_first_) + 2, 0);
    flips_[static_cast<size_t>(r0 - y_first_)] ^= 1;
    flips_[static_cast<size_t>(r1 + 1 - y_first_)] ^= 1;
  }

  int left_, right_, y_first_, y_last_;
  std::vector<uint8_t> flips_;
};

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
    const int64_t s = sweep.start, e = int64_t{sweep.start} + sweep.span;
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

void fill_span(Canvas& c, int y, int x0, int x1, uint8_t color) {
  Rect clip;
  if (usable_clip(c, clip)) solid_run(c, clip, y, x0, x1, color);
}

void fill_rect(Canvas& c, Rect r, const Pattern& p, uint8_t color) {
  Rect clip;
  if (!usable_clip(c, clip)) return;
  const int top = std::max(std::min(r.top, r.bottom), clip.top);
  const int bottom = std::min(std::max(r.top, r.bottom), clip.bottom);
  const int left = std::max(std::min(r.left, r.right), clip.left);
  const int right = std::min(std::max(r.left, r.right), clip.right);
  if (top > bottom || left > right) return;
  for (int y = top; y <= bottom; ++y) pattern_run(c, clip, y, left, right, p, color);
}

void draw_line(Canvas& c, int x1, int y1, int x2, int y2, uint8_t color, uint16_t style,
               int thickness) {
  Rect clip;
  if (!usable_clip(c, clip)) return;
  x1 = clamp_coord(x1);
  y1 = clamp_coord(y1);
  x2 = clamp_coord(x2);
  y2 = clamp_coord(y2);
  const bool thick = is_thick(thickness);
  if (y1 == y2)
    axis_line(c, clip, true, y1, x1, x2, color, style, thick);
  else if (x1 == x2)
    axis_line(c, clip, false, x1, y1, y2, color, style, thick);
  else
    sloped_line(c, clip, x1, y1, x2, y2, color, style, thick);
}

void draw_rect(Canvas& c, Rect r, uint8_t color, uint16_t style, int thickness) {
  const int l = clamp_coord(std::min(r.left, r.right)), rt = clamp_coord(std::max(r.left, r.right));
  const int t = clamp_coord(std::min(r.top, r.bottom)), b = clamp_coord(std::max(r.top, r.bottom));
  // A thick outline's top and bottom reach one pixel further out at each
  // side, so that its corners are square and not notched.
  const int ext = is_thick(thickness) ? 1 : 0;
  draw_line(c, l - ext, t, rt + ext, t, color, style, thickness);
  if (b != t) draw_line(c, l - ext, b, rt + ext, b, color, style, thickness);
  if (b - t >= 2) {
    draw_line(c, l, t + 1, l, b - 1, color, style, thickness);
    if (rt != l) draw_line(c, rt, t + 1, rt, b - 1, color, style, thickness);
  }
}

void fill_polygon(Canvas& c, const Point* pts, int n, const Pattern& p, uint8_t color) {
  Rect clip;
  if (pts == nullptr || n < 2 || !usable_clip(c, clip)) return;

  constexpr int kLocal = 16;
  EdgeSpan local_edges[kLocal];
  std::vector<EdgeSpan> heap_edges;
  EdgeSpan* edges = local_edges;
  if (n > kLocal) {
    heap_edges.resize(static_cast<size_t>(n));
    edges = heap_edges.data();
  }
  int ymin = kCoordLimit, ymax = -kCoordLimit;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    Point a{clamp_coord(pts[i].x), clamp_coord(pts[i].y)};
    const Point& q = pts[i + 1 < n ? i + 1 : 0];
    Point b{clamp_coord(q.x), clamp_coord(q.y)};
    if (a.y == b.y) continue;  // a horizontal edge crosses no scanline
    if (a.y > b.y) std::swap(a, b);
    edges[count++] = EdgeSpan{a, b, 0, 0};
    ymin = std::min(ymin, a.y);
    ymax = std::max(ymax, b.y);
  }
  if (count == 0) return;
  const int y_first = std::max(ymin, clip.top);
  const int y_last = std::min(ymax - 1, clip.bottom);
  if (y_first > y_last) return;

  PolygonRows rows(clip, y_first, y_last);
  int inside = 0;
  for (int i = 0; i < count; ++i)
    if (rows.split(edges[i])) edges[inside++] = edges[i];
  auto by_first = [](const EdgeSpan& a, const EdgeSpan& b) { return a.first < b.first; };
  if (inside <= kLocal)
    insertion_sort(edges, edges + inside, by_first);
  else
    std::sort(edges, edges + inside, by_first);
  rows.fill(c, edges, inside, p, color);
}

Point ellipse_point(int cx, int cy, int rx, int ry, int angle) {
  const Direction d = direction(angle);
  const int64_t x = int64_t{cx} + round_half_away(clamp_radius(rx) * d.cos);
  const int64_t y = int64_t{cy} - round_half_away(clamp_radius(ry) * d.sin);
  return {static_cast<int>(x), static_cast<int>(y)};
}

void draw_ellipse_arc(Canvas& c, int cx, int cy, int rx, int ry, int start, int end, uint8_t color,
                      int thickness, Point* end_offsets) {
  if (end_offsets != nullptr) {
    end_offsets[0] = ellipse_point(0, 0, rx, ry, start);
    end_offsets[1] = ellipse_point(0, 0, rx, ry, end);
  }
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
      // The sweep's start and end are start and end, less whole turns.
      const Point p = end_offsets != nullptr
                          ? end_offsets[k]
                          : ellipse_point(0, 0, rx, ry, (sweep.start + k * sweep.span) % 360);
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
    // Along a row u grows by ry a pixel, so both cross products change by a
    // constant step.
    const int64_t u = (int64_t{lo} - cx) * ry, v = -(int64_t{row} - cy) * rx;
    int64_t fs = test.from_start(u, v), te = test.to_end(u, v);
    const int64_t fs_step = -test.sy * ry, te_step = test.ey * ry;
    for (int x = lo; x <= hi; ++x, fs += fs_step, te += te_step)
      if (test.contains(fs, te)) dot(c, clip, x, row, color);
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
  if (!usable_clip(c, clip)) return;
  cx = clamp_coord(cx);
  cy = clamp_coord(cy);
  rx = clamp_radius(rx);
  ry = clamp_radius(ry);
  if (cx + rx < clip.left || cx - rx > clip.right || cy + ry < clip.top || cy - ry > clip.bottom)
    return;
  const EllipseShape shape(rx, ry);
  EllipseRows rows(shape);
  for (int dy = 0; dy <= ry; ++dy) {
    const int w = rows.width(dy);
    pattern_run(c, clip, cy - dy, cx - w, cx + w, p, color);
    if (dy != 0) pattern_run(c, clip, cy + dy, cx - w, cx + w, p, color);
  }
}

}  // namespace graphics::detail
