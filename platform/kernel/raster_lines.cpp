// Lines and rectangle outlines. Horizontal and vertical lines are clipped as
// intervals and written as runs; sloped ones are Bresenham walks whose step
// range is cut to the clip exactly, so that a clipped line keeps the pixels
// of the whole line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/int_math.h"
#include "platform/kernel/raster.h"
#include "platform/kernel/raster_spans.h"

namespace graphics::detail {

namespace {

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

}  // namespace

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

}  // namespace graphics::detail
