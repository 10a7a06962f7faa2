// How an output stores a pixel, and the palette's colours made pixels of it:
// the one place that knows channel orders. Every output that makes pixels of
// colours (the window, the Wayland canvas, the web page, the terminal's cells
// and kitty's images) turns palette entries into its pixels here, and the
// recording its colour tables; the recording and the snapshots keep the
// indices as their pixels.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace platform {

using graphics::kPaletteEntries;
using graphics::Rgb;

// Colours as 0x00RRGGBB.
using Xrgb = uint32_t;

// A pixel of `bytes` bytes, read as a little-endian number whose channels
// sit under the masks; alpha, where there is one, is opaque. A format with
// no colour masks is the palette index itself, one byte a pixel.
struct PixelFormat {
  int bytes = 4;
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const PixelFormat&) const = default;

  bool indexed() const { return red == 0 && green == 0 && blue == 0; }
  // Four bytes a pixel, each channel one whole byte: such pixels are
  // blended byte by byte as they stand, whatever the order.
  bool bytewise() const;
  // The pixel that shows `c`: each channel's 8 bits cut, or repeated, to the
  // width of its mask.
  uint32_t pixel(Rgb c) const;
};

// The formats that outputs name. Their names give the channels from the
// pixel's highest bit down, as X11, Wayland and SDL name theirs.
namespace pixel_format {
// X11's TrueColor visuals of depth 24, Wayland's XRGB8888, SDL's surfaces.
inline constexpr PixelFormat xrgb8888{4, 0xFF0000u, 0xFF00u, 0xFFu, 0};
// A BGR visual: red in the lowest byte.
inline constexpr PixelFormat xbgr8888{4, 0xFFu, 0xFF00u, 0xFF0000u, 0};
// Blue in the highest byte, the lowest unused.
inline constexpr PixelFormat bgrx8888{4, 0xFF00u, 0xFF0000u, 0xFF000000u, 0};
// The bytes R, G, B, A in memory: a canvas's ImageData.
inline constexpr PixelFormat rgba{4, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u};
// The bytes R, G, B in memory: kitty's images, PNG's and GIF's colour tables.
inline constexpr PixelFormat rgb{3, 0xFFu, 0xFF00u, 0xFF0000u, 0};
// 16-bit visuals.
inline constexpr PixelFormat rgb565{2, 0xF800u, 0x07E0u, 0x001Fu, 0};
// The palette index itself: the GIF's and the PNG's pixels.
inline constexpr PixelFormat indexed{1, 0, 0, 0, 0};
}  // namespace pixel_format

// Each palette entry as a pixel of `format` (an indexed format: the entry's
// own number).
void palette_pixels(const Rgb* palette, const PixelFormat& format,
                    uint32_t (&out)[kPaletteEntries]);

// Colours already blended as XRGB, stored in a format whose channels are
// not whole bytes (16-bit, 30-bit and the like) by a table a channel.
class XrgbConverter {
 public:
  void configure(const PixelFormat& format);
  void convert(const Xrgb* from, int n, uint8_t* out) const;

 private:
  int bytes_ = 4;
  uint32_t red_[256] = {}, green_[256] = {}, blue_[256] = {};
  uint32_t alpha_ = 0;
};

}  // namespace platform
