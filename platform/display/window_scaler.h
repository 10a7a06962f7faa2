// The window's own scaler: the picture's palette indices enlarged to the
// window's pixels in software, one output rectangle at a time, so that only
// what changed is converted. Kept apart from the window so that every
// scaling can be checked pixel for pixel without a display.
//
// nearest and integer: output pixel o of an axis shows source pixel
// floor(((2o + 1) * source - 1) / (2 * output)), the source pixel under the
// output pixel's centre, a centre on a boundary taking the pixel before it.
// sharp: the picture enlarged by each axis's whole factor k to an
// intermediate of n = source * k pixels, then filtered linearly to the
// output in fixed point (see doc/usage.md for the filter, stated exactly).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/pixel_format.h"
#include "platform/display/window_layout.h"
#include "platform/kernel/types.h"
#include "platform/settings.h"

namespace platform {

class Scaler {
 public:
  // Lays out a picture of `mode_w` x `mode_h` in an output of `out_w` x
  // `out_h` (see scaled_layout()).
  void configure(Scaling scaling, int mode_w, int mode_h, int out_w, int out_h);

  // Where the picture goes in the output; the rest is black.
  const PixelRect& dest() const { return dest_; }

  // The output pixels that source columns x0..x1 of rows y0..y1 take part
  // in, clipped to dest(); empty (w or h 0) when none.
  PixelRect output_of(int x0, int y0, int x1, int y1) const;

  // Fills the output rectangle `r` (inside dest()) from the picture
  // `indices` (mode_w a row, low four bits used) in the colours `lut`,
  // pixels of four bytes that are blended byte by byte (XRGB, or any
  // bytewise() format). `out` points at output pixel (r.x, r.y); `pitch` is
  // in pixels.
  void render(const uint8_t* indices, const Xrgb (&lut)[graphics::kPaletteEntries],
              const PixelRect& r, Xrgb* out, int pitch);

 private:
  // What an output pixel of one axis reads: source pixels a and b, blended
  // with weight w/256 of b (nearest: a == b, w == 0).
  struct Tap {
    int a = 0, b = 0, w = 0;
  };
  static std::vector<Tap> taps(bool smooth, int source, int factor, int output);
  // For each source pixel the first and last output pixel that read it.
  static void reach(const std::vector<Tap>& taps, int source, std::vector<int>& first,
                    std::vector<int>& last);

  void render_row(const uint8_t* row, const Xrgb (&lut)[graphics::kPaletteEntries], int x0, int x1,
                  Xrgb* out) const;

  int mode_w_ = 0, mode_h_ = 0;
  bool smooth_ = false;
  PixelRect dest_;
  std::vector<Tap> x_taps_, y_taps_;
  std::vector<int> x_first_, x_last_, y_first_, y_last_;
  // The horizontally filtered source rows last made, for sharp scaling.
  std::vector<Xrgb> rows_[2];
  int row_of_[2] = {-1, -1};
};

namespace detail {
// (a * (256 - w) + b * w + 128) >> 8 in each of the four bytes.
inline uint32_t blend(uint32_t a, uint32_t b, int w) {
  const uint32_t v = static_cast<uint32_t>(256 - w), u = static_cast<uint32_t>(w);
  const uint32_t even = ((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * u + 0x800080u) >> 8;
  const uint32_t odd = (a >> 8 & 0xFF00FFu) * v + (b >> 8 & 0xFF00FFu) * u + 0x800080u;
  return (even & 0xFF00FFu) | (odd & 0xFF00FF00u);
}
}  // namespace detail

}  // namespace platform
