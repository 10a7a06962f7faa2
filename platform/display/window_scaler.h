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
//
// Each source row is converted across once, then copied (or, for sharp,
// blended with its neighbour) into the output rows that show it. Across,
// blocks of 16 output pixels go by byte shuffles (SSSE3, or AVX2 two blocks
// at a time, as the processor has them): the block's palette indices
// gathered from the 16 source bytes it reads, then looked up in the four
// bytes of the palette's pixels. A row that is not scaled is looked up
// straight. The scalar code is the reference that the vector code equals
// exactly; it also takes the blocks that read more than 16 source bytes (a
// picture larger than its output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/display/pixel_format.h"
#include "platform/display/window_layout.h"
#include "platform/kernel/types.h"
#include "platform/settings.h"

namespace platform {

// The code that converts, the best first.
enum class ScalerCode { avx2, ssse3, scalar };

// The best code that the processor runs.
ScalerCode best_scaler_code();

class Scaler {
 public:
  Scaler();

  // Converts with `code`, or the best below it that the processor runs: for
  // the tests and benchmarks that hold them side by side.
  void set_code(ScalerCode code);
  ScalerCode code() const { return code_; }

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
  void render(const uint8_t* indices, const uint32_t (&lut)[graphics::kPaletteEntries],
              const PixelRect& r, uint32_t* out, int pitch);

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
  void make_blocks();

  // Output columns x0 to x1 (from dest's left) of source row `row` into
  // out[x0] to out[x1]; `out` has room to the end of x1's block of 16.
  void across(const uint8_t* row, const uint32_t (&lut)[graphics::kPaletteEntries], int x0, int x1,
              uint32_t* out) const;
  void across_scalar(const uint8_t* row, const uint32_t (&lut)[graphics::kPaletteEntries], int x0,
                     int x1, uint32_t* out) const;

  int mode_w_ = 0, mode_h_ = 0;
  bool smooth_ = false;
  bool straight_ = false;  // nearest at the picture's own width: column o shows o
  PixelRect dest_;
  std::vector<Tap> x_taps_, y_taps_;
  std::vector<int> x_first_, x_last_, y_first_, y_last_;
  ScalerCode code_;
  // Block j, output columns 16j to 16j + 15, reads the 16 source bytes
  // from base_[j]: its column k offsets a_[16j + k] and b_[16j + k] from
  // there, b with weight w_[16j + k] / 32768 (the tap's w / 256). all_fit_: every block's
  // offsets are below 16 and its bytes inside the row, so that the vector
  // code may take the row.
  std::vector<int> base_;
  std::vector<uint8_t> a_, b_;
  std::vector<uint16_t> w_;
  bool all_fit_ = false;
  // Source rows converted across, indexed by output column and long enough
  // for whole blocks: two kept for sharp scaling's neighbours, one for
  // nearest.
  std::vector<uint32_t> rows_[2];
  std::vector<uint32_t> row_;
  // The colours of the last render as the vector code reads them, and the
  // colours they were made of.
  uint8_t planes_[4][16] = {};
  uint32_t planes_of_[graphics::kPaletteEntries] = {};
  bool planes_made_ = false;
};

namespace detail {
// (a * (256 - w) + b * w + 128) >> 8 in each of the four bytes.
inline uint32_t blend(uint32_t a, uint32_t b, int w) {
  const uint32_t v = static_cast<uint32_t>(256 - w), u = static_cast<uint32_t>(w);
  const uint32_t even = ((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * u + 0x800080u) >> 8;
  const uint32_t odd = (a >> 8 & 0xFF00FFu) * v + (b >> 8 & 0xFF00FFu) * u + 0x800080u;
  return (even & 0xFF00FFu) | (odd & 0xFF00FF00u);
}

// The scaler's blocks as the vector code reads them.
struct Blocks {
  const int* base;
  const uint8_t *a, *b;
  const uint16_t* w;
};
// Blocks first to last of one source row into out[16 * first] onwards.
// `blend`: sharp scaling's taps, else nearest's.
// `planes`: the palette's pixels as four tables of their bytes, byte k of
// entry i at planes[k][i].
void blocks_ssse3(const uint8_t* row, const Blocks& k, bool blend, const uint8_t (*planes)[16],
                  int first, int last, uint32_t* out);
void blocks_avx2(const uint8_t* row, const Blocks& k, bool blend, const uint8_t (*planes)[16],
                 int first, int last, uint32_t* out);
// out[i] = the pixel of entry indices[i] & 15, for i below n.
void look_up_ssse3(const uint8_t* indices, size_t n, const uint8_t (*planes)[16], uint32_t* out);
void look_up_avx2(const uint8_t* indices, size_t n, const uint8_t (*planes)[16], uint32_t* out);
// out[i] = blend(a[i], b[i], w) for i below n.
void blend_rows_sse2(const uint32_t* a, const uint32_t* b, int w, size_t n, uint32_t* out);
void blend_rows_avx2(const uint32_t* a, const uint32_t* b, int w, size_t n, uint32_t* out);
}  // namespace detail

}  // namespace platform
