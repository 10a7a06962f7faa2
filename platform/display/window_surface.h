// The window's pixels in the display server's own format: rectangles of the
// picture scaled into them in the palette's colours. Apart from SDL, so that
// every format a server may give is checked in plain memory.
//
// A format of four bytes whose channels are bytes (XRGB, a BGR visual's
// XBGR, ...) is scaled straight into the pixels, blended byte by byte; any
// other (16-bit, 24-bit, 30-bit) is scaled as XRGB and then stored by its
// masks, so that the blend is the same 8-bit one everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/pixel_format.h"
#include "platform/display/window_layout.h"
#include "platform/display/window_scaler.h"
#include "platform/settings.h"

namespace platform {

class WindowSurface {
 public:
  // Draws into `pixels`, `width` x `height` pixels of `format` with `pitch`
  // bytes a row, a picture of `mode_w` x `mode_h` laid out by `scaling`.
  void configure(uint8_t* pixels, int pitch, const PixelFormat& format, int width, int height,
                 Scaling scaling, int mode_w, int mode_h);

  // Draws into `pixels` from now on, of the size and format configured.
  void set_pixels(uint8_t* pixels) { pixels_ = pixels; }

  // The colours that the picture's indices show from now on.
  void set_palette(const Rgb* palette);

  // Scales rectangle `r` of the picture `indices` (mode_w a row) into the
  // pixels; the pixels it wrote, empty when none.
  PixelRect draw(const uint8_t* indices, const PixelRect& r);

  // The window pixels that rectangle `r` of the picture reaches, empty when
  // none.
  PixelRect output_of(const PixelRect& r) const;
  // Scales window pixels `out` (inside the picture's place) into memory of
  // the format's own, `into` at out's top left pixel and rows `pitch` bytes
  // apart: a window whose pixels are not kept in memory of the program's.
  void render(const uint8_t* indices, const PixelRect& out, uint8_t* into, int pitch);

  const Scaler& scaler() const { return scaler_; }

 private:
  uint8_t* pixels_ = nullptr;
  int pitch_ = 0;
  PixelFormat format_ = pixel_format::xrgb8888;
  Scaler scaler_;
  XrgbConverter converter_;
  uint32_t lut_[kPaletteEntries] = {};  // in format_ when bytewise, else XRGB
  std::vector<Xrgb> scratch_;
};

}  // namespace platform
