#include "platform/display/window_scaler.h"

#include <algorithm>
#include <cstring>

namespace platform {

using graphics::kPaletteEntries;

std::vector<Scaler::Tap> Scaler::taps(bool smooth, int source, int factor, int output) {
  std::vector<Tap> t(static_cast<size_t>(std::max(output, 0)));
  if (source <= 0 || output <= 0) return t;
  const int64_t n = int64_t{source} * factor;
  for (int o = 0; o < output; ++o) {
    Tap& tap = t[static_cast<size_t>(o)];
    if (!smooth) {
      tap.a = tap.b = static_cast<int>(((2 * int64_t{o} + 1) * source - 1) / (2 * int64_t{output}));
      continue;
    }
    // The output pixel's centre on the intermediate, in 1/256 of its pixels
    // from the centre of its first pixel.
    const int64_t p = std::max<int64_t>((2 * int64_t{o} + 1) * n * 128 / output - 128, 0);
    int64_t i = p >> 8;
    int w = static_cast<int>(p & 255);
    if (i >= n - 1) {
      i = n - 1;
      w = 0;
    }
    tap.a = static_cast<int>(i / factor);
    tap.b = static_cast<int>(std::min(i + 1, n - 1) / factor);
    if (tap.a == tap.b || w == 0) {
      tap.b = tap.a;
      w = 0;
    }
    tap.w = w;
  }
  return t;
}

void Scaler::reach(const std::vector<Tap>& taps, int source, std::vector<int>& first,
                   std::vector<int>& last) {
  const int n = static_cast<int>(taps.size());
  first.assign(static_cast<size_t>(source), n);
  last.assign(static_cast<size_t>(source), -1);
  // first[s]: the first output whose later tap reaches s; last[s]: the last
  // whose earlier tap does. Both taps only grow along the output.
  int o = 0;
  for (int s = 0; s < source; ++s) {
    while (o < n && taps[static_cast<size_t>(o)].b < s) ++o;
    first[static_cast<size_t>(s)] = o;
  }
  o = n - 1;
  for (int s = source - 1; s >= 0; --s) {
    while (o >= 0 && taps[static_cast<size_t>(o)].a > s) --o;
    last[static_cast<size_t>(s)] = o;
  }
}

void Scaler::configure(Scaling scaling, int mode_w, int mode_h, int out_w, int out_h) {
  mode_w_ = std::max(mode_w, 0);
  mode_h_ = std::max(mode_h, 0);
  const ScaledLayout layout = scaled_layout(scaling, mode_w_, mode_h_, out_w, out_h);
  dest_ = layout.dest;
  smooth_ = layout.intermediate.w > 0 && mode_w_ > 0 && mode_h_ > 0;
  const int kx = smooth_ ? layout.intermediate.w / mode_w_ : 1;
  const int ky = smooth_ ? layout.intermediate.h / mode_h_ : 1;
  x_taps_ = taps(smooth_, mode_w_, kx, dest_.w);
  y_taps_ = taps(smooth_, mode_h_, ky, dest_.h);
  reach(x_taps_, mode_w_, x_first_, x_last_);
  reach(y_taps_, mode_h_, y_first_, y_last_);
  for (auto& row : rows_) row.assign(static_cast<size_t>(dest_.w), 0);
  row_of_[0] = row_of_[1] = -1;
}

PixelRect Scaler::output_of(int x0, int y0, int x1, int y1) const {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, mode_w_ - 1);
  y1 = std::min(y1, mode_h_ - 1);
  if (x0 > x1 || y0 > y1 || dest_.w <= 0 || dest_.h <= 0) return {};
  const int ox0 = x_first_[static_cast<size_t>(x0)], ox1 = x_last_[static_cast<size_t>(x1)];
  const int oy0 = y_first_[static_cast<size_t>(y0)], oy1 = y_last_[static_cast<size_t>(y1)];
  if (ox0 > ox1 || oy0 > oy1) return {};
  return {dest_.x + ox0, dest_.y + oy0, ox1 - ox0 + 1, oy1 - oy0 + 1};
}

// Output columns x0 to x1 (from the left of dest) of one source row.
void Scaler::render_row(const uint8_t* row, const Xrgb (&lut)[kPaletteEntries], int x0, int x1,
                        Xrgb* out) const {
  const Tap* t = x_taps_.data();
  if (!smooth_) {
    // Each source pixel fills the run of output pixels that show it.
    for (int x = x0; x <= x1;) {
      const int s = t[x].a;
      const int end = std::min(x_last_[static_cast<size_t>(s)], x1);
      const Xrgb c = lut[row[s] & 15];
      for (; x <= end; ++x) *out++ = c;
    }
    return;
  }
  for (int x = x0; x <= x1; ++x) {
    const Xrgb a = lut[row[t[x].a] & 15];
    *out++ = t[x].w == 0 ? a : detail::blend(a, lut[row[t[x].b] & 15], t[x].w);
  }
}

namespace {

// detail::blend() of two rows, eight pixels a step where the compiler has
// vectors for it.
void blend_rows(const Xrgb* a, const Xrgb* b, int w, size_t n, Xrgb* out) {
  using V = uint32_t __attribute__((vector_size(32)));
  const V v = (V{} + static_cast<uint32_t>(256 - w)), u = (V{} + static_cast<uint32_t>(w));
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    V pa, pb;
    std::memcpy(&pa, a + x, sizeof pa);
    std::memcpy(&pb, b + x, sizeof pb);
    const V even = ((pa & 0xFF00FFu) * v + (pb & 0xFF00FFu) * u + 0x800080u) >> 8;
    const V odd = (pa >> 8 & 0xFF00FFu) * v + (pb >> 8 & 0xFF00FFu) * u + 0x800080u;
    const V r = (even & 0xFF00FFu) | (odd & 0xFF00FF00u);
    std::memcpy(out + x, &r, sizeof r);
  }
  for (; x < n; ++x) out[x] = detail::blend(a[x], b[x], w);
}

}  // namespace

void Scaler::render(const uint8_t* indices, const Xrgb (&lut)[kPaletteEntries], const PixelRect& r,
                    Xrgb* out, int pitch) {
  const int x0 = r.x - dest_.x, x1 = x0 + r.w - 1;
  const int y0 = r.y - dest_.y, y1 = y0 + r.h - 1;
  if (r.w <= 0 || r.h <= 0 || x0 < 0 || y0 < 0 || x1 >= dest_.w || y1 >= dest_.h) return;
  const size_t width = static_cast<size_t>(r.w);
  const auto source_row = [&](int s) { return indices + static_cast<size_t>(s) * mode_w_; };
  if (!smooth_) {
    int shown = -1;  // the source row that the output row above shows
    for (int y = y0; y <= y1; ++y, out += pitch) {
      const int s = y_taps_[static_cast<size_t>(y)].a;
      if (s == shown)
        std::memcpy(out, out - pitch, width * sizeof(Xrgb));
      else
        render_row(source_row(s), lut, x0, x1, out);
      shown = s;
    }
    return;
  }
  // Each source row is filtered across once, into one of two rows kept for
  // the output rows that blend it with its neighbour.
  row_of_[0] = row_of_[1] = -1;
  const auto filtered = [&](int s) -> const Xrgb* {
    for (int k = 0; k < 2; ++k)
      if (row_of_[k] == s) return rows_[k].data();
    // The row kept longer is the one above: output rows go down.
    const int k = row_of_[0] < row_of_[1] ? 0 : 1;
    render_row(source_row(s), lut, x0, x1, rows_[k].data());
    row_of_[k] = s;
    return rows_[k].data();
  };
  for (int y = y0; y <= y1; ++y, out += pitch) {
    const Tap& t = y_taps_[static_cast<size_t>(y)];
    const Xrgb* a = filtered(t.a);
    if (t.w == 0) {
      std::memcpy(out, a, width * sizeof(Xrgb));
      continue;
    }
    const Xrgb* b = filtered(t.b);
    a = filtered(t.a);  // still kept: two rows are
    blend_rows(a, b, t.w, width, out);
  }
}

}  // namespace platform
