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

ScalerCode best_scaler_code() {
#if defined(__x86_64__) || defined(__i386__)
  static const ScalerCode best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ScalerCode::avx2;
    if (__builtin_cpu_supports("ssse3")) return ScalerCode::ssse3;
    return ScalerCode::scalar;
  }();
  return best;
#else
  return ScalerCode::scalar;
#endif
}

Scaler::Scaler() : code_(best_scaler_code()) {}

void Scaler::set_code(ScalerCode code) {
  code_ = static_cast<ScalerCode>(
      std::max(static_cast<int>(code), static_cast<int>(best_scaler_code())));
}

void Scaler::configure(Scaling scaling, int mode_w, int mode_h, int out_w, int out_h) {
  mode_w_ = std::max(mode_w, 0);
  mode_h_ = std::max(mode_h, 0);
  const ScaledLayout layout = scaled_layout(scaling, mode_w_, mode_h_, out_w, out_h);
  dest_ = layout.dest;
  smooth_ = layout.intermediate.w > 0 && mode_w_ > 0 && mode_h_ > 0;
  straight_ = !smooth_ && dest_.w == mode_w_;
  const int kx = smooth_ ? layout.intermediate.w / mode_w_ : 1;
  const int ky = smooth_ ? layout.intermediate.h / mode_h_ : 1;
  x_taps_ = taps(smooth_, mode_w_, kx, dest_.w);
  y_taps_ = taps(smooth_, mode_h_, ky, dest_.h);
  reach(x_taps_, mode_w_, x_first_, x_last_);
  reach(y_taps_, mode_h_, y_first_, y_last_);
  make_blocks();
  const size_t room = base_.size() * 16;
  for (auto& row : rows_) row.assign(room, 0);
  row_.assign(room, 0);
}

void Scaler::make_blocks() {
  const int n = std::max(dest_.w, 0);
  const size_t blocks = static_cast<size_t>((n + 15) / 16);
  base_.assign(blocks, 0);
  a_.assign(blocks * 16, 0);
  b_.assign(blocks * 16, 0);
  w_.assign(blocks * 16, 0);
  all_fit_ = mode_w_ >= 16;
  for (size_t j = 0; j < blocks; ++j) {
    const int o0 = static_cast<int>(j) * 16, o1 = std::min(o0 + 15, n - 1);
    int base = x_taps_[static_cast<size_t>(o0)].a;
    const int top = x_taps_[static_cast<size_t>(o1)].b;  // taps only grow along the row
    base = std::max(std::min(base, mode_w_ - 16), 0);
    const bool fits = mode_w_ >= 16 && top - base <= 15;
    all_fit_ = all_fit_ && fits;
    base_[j] = base;
    if (!fits) continue;
    for (int o = o0; o <= o1; ++o) {
      const Tap& t = x_taps_[static_cast<size_t>(o)];
      const size_t at = j * 16 + static_cast<size_t>(o - o0);
      a_[at] = static_cast<uint8_t>(t.a - base);
      b_[at] = static_cast<uint8_t>(t.b - base);
      w_[at] = static_cast<uint16_t>(t.w << 7);
    }
  }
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

void Scaler::across_scalar(const uint8_t* row, const uint32_t (&lut)[kPaletteEntries], int x0,
                           int x1, uint32_t* out) const {
  const Tap* t = x_taps_.data();
  if (!smooth_) {
    // Each source pixel fills the run of output pixels that show it.
    for (int x = x0; x <= x1;) {
      const int s = t[x].a;
      const int end = std::min(x_last_[static_cast<size_t>(s)], x1);
      const uint32_t c = lut[row[s] & 15];
      for (; x <= end; ++x) out[x] = c;
    }
    return;
  }
  for (int x = x0; x <= x1; ++x) {
    const uint32_t a = lut[row[t[x].a] & 15];
    out[x] = t[x].w == 0 ? a : detail::blend(a, lut[row[t[x].b] & 15], t[x].w);
  }
}

void Scaler::across(const uint8_t* row, const uint32_t (&lut)[kPaletteEntries], int x0, int x1,
                    uint32_t* out) const {
#if defined(__x86_64__) || defined(__i386__)
  if (code_ != ScalerCode::scalar && straight_) {
    const size_t n = static_cast<size_t>(x1 - x0 + 1);
    if (code_ == ScalerCode::avx2)
      detail::look_up_avx2(row + x0, n, planes_, out + x0);
    else
      detail::look_up_ssse3(row + x0, n, planes_, out + x0);
    return;
  }
  if (code_ != ScalerCode::scalar && all_fit_) {
    const detail::Blocks k{base_.data(), a_.data(), b_.data(), w_.data()};
    if (code_ == ScalerCode::avx2)
      detail::blocks_avx2(row, k, smooth_, planes_, x0 / 16, x1 / 16, out);
    else
      detail::blocks_ssse3(row, k, smooth_, planes_, x0 / 16, x1 / 16, out);
    return;
  }
#endif
  across_scalar(row, lut, x0, x1, out);
}

namespace {

void blend_rows_scalar(const uint32_t* a, const uint32_t* b, int w, size_t n, uint32_t* out) {
  for (size_t x = 0; x < n; ++x) out[x] = detail::blend(a[x], b[x], w);
}

}  // namespace

void Scaler::render(const uint8_t* indices, const uint32_t (&lut)[kPaletteEntries],
                    const PixelRect& r, uint32_t* out, int pitch) {
  const int x0 = r.x - dest_.x, x1 = x0 + r.w - 1;
  const int y0 = r.y - dest_.y, y1 = y0 + r.h - 1;
  if (r.w <= 0 || r.h <= 0 || x0 < 0 || y0 < 0 || x1 >= dest_.w || y1 >= dest_.h) return;
  const size_t width = static_cast<size_t>(r.w);
  const auto source_row = [&](int s) { return indices + static_cast<size_t>(s) * mode_w_; };
  if (!planes_made_ || std::memcmp(planes_of_, lut, sizeof planes_of_) != 0) {
    for (int i = 0; i < kPaletteEntries; ++i)
      for (int k = 0; k < 4; ++k) planes_[k][i] = static_cast<uint8_t>(lut[i] >> (8 * k));
    std::memcpy(planes_of_, lut, sizeof planes_of_);
    planes_made_ = true;
  }
  // A rectangle of whole blocks from the picture's left edge is converted
  // across straight into the output, not into a row of its own first.
  const bool direct = x0 == 0 && (x1 + 1) % 16 == 0;
  // Whether source rows s and t hold the same pixels where the rectangle
  // reads them: then they convert to the same output, which is taken, not
  // made again (a picture of bars has few rows that differ from the last).
  const int sx0 = x_taps_[static_cast<size_t>(x0)].a, sx1 = x_taps_[static_cast<size_t>(x1)].b;
  const auto same_pixels = [&](int s, int t) {
    return std::memcmp(source_row(s) + sx0, source_row(t) + sx0,
                       static_cast<size_t>(sx1 - sx0 + 1)) == 0;
  };
  if (!smooth_) {
    int shown = -1;  // the source row that the output row above shows
    for (int y = y0; y <= y1; ++y, out += pitch) {
      const int s = y_taps_[static_cast<size_t>(y)].a;
      if (s == shown || (shown >= 0 && same_pixels(s, shown))) {
        std::memcpy(out, out - pitch, width * sizeof(uint32_t));
      } else if (direct) {
        across(source_row(s), lut, x0, x1, out);
      } else {
        across(source_row(s), lut, x0, x1, row_.data());
        std::memcpy(out, row_.data() + x0, width * sizeof(uint32_t));
      }
      shown = s;
    }
    return;
  }
  // Each source row is converted across once, and at most two are kept for
  // the output rows that blend it with its neighbour: each in one of the two
  // rows of rows_, or (`into`, for an output row that shows it unblended,
  // `direct`) in that output row. A source row of the same pixels as a kept
  // one is that one. Kept rows are pointed to at column x0.
  int kept_row[2] = {-1, -1};
  const uint32_t* kept[2] = {};
  int kept_in[2] = {-1, -1};  // which row of rows_ holds it; -1: an output row
  const auto converted = [&](int s, uint32_t* into) -> const uint32_t* {
    for (int k = 0; k < 2; ++k)
      if (kept_row[k] == s) return kept[k];
    // The row kept longer is the one above: output rows go down.
    const int k = kept_row[0] < kept_row[1] ? 0 : 1, other = 1 - k;
    for (int j : {other, k}) {
      if (kept_row[j] < 0 || !same_pixels(s, kept_row[j])) continue;
      kept[k] = kept[j];
      kept_in[k] = kept_in[j];
      kept_row[k] = s;
      return kept[k];
    }
    uint32_t* base = into;
    kept_in[k] = -1;
    if (base == nullptr) {
      // Not the row the other kept row is in, which may be the same as this
      // one's was.
      kept_in[k] = kept_in[other] == 0 ? 1 : 0;
      base = rows_[static_cast<size_t>(kept_in[k])].data();
    }
    across(source_row(s), lut, x0, x1, base);
    kept_row[k] = s;
    kept[k] = base + x0;
    return kept[k];
  };
  auto blend_rows = blend_rows_scalar;
#if defined(__x86_64__) || defined(__i386__)
  if (code_ == ScalerCode::avx2) blend_rows = detail::blend_rows_avx2;
  if (code_ == ScalerCode::ssse3) blend_rows = detail::blend_rows_sse2;
#endif
  for (int y = y0; y <= y1; ++y, out += pitch) {
    const Tap& t = y_taps_[static_cast<size_t>(y)];
    if (t.w == 0) {
      const uint32_t* a = converted(t.a, direct ? out : nullptr);
      if (a != out) std::memcpy(out, a, width * sizeof(uint32_t));
      continue;
    }
    const uint32_t* b = converted(t.b, nullptr);
    const uint32_t* a = converted(t.a, nullptr);  // still kept: two rows are
    // A row blended with one of the same pixels is itself, to the bit.
    if (a == b)
      std::memcpy(out, a, width * sizeof(uint32_t));
    else
      blend_rows(a, b, t.w, width, out);
  }
}

}  // namespace platform
