// What every part of the rasterizer shares: the limits that coordinates and
// radii are clamped to, the clip cut down to the buffer, and the writing of
// runs, solid or in a fill pattern. Each primitive works out, once and before
// it touches a pixel, which part of it falls inside the clip rectangle, and
// then writes whole runs of a row; the inner loops carry no bounds checks of
// their own. Inline: these are the primitives' innermost steps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/kernel/raster.h"

namespace graphics::detail {

// Coordinates are clamped to this magnitude before any arithmetic: far beyond
// what a 16-bit value plus a viewport offset can reach, and small enough that
// the products in the line and polygon steppers stay within 64 bits.
constexpr int kCoordLimit = 1 << 29;

// Radii are clamped to this (the caller's are 16-bit), which keeps the
// ellipse's inside test within unsigned 64 bits.
constexpr int kMaxRadius = 32767;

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

// A thick line's or curve's point: a 3 x 3 dot, clipped here.
inline void dot(Canvas& c, const Rect& clip, int x, int y, uint8_t color) {
  for (int r = y - 1; r <= y + 1; ++r) solid_run(c, clip, r, x - 1, x + 1, color);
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

}  // namespace graphics::detail
