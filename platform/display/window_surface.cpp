/*
 * Draws changed parts of a palette-indexed picture into a window's pixel memory through the
 * scaler. draw() maps a picture rectangle to the output pixels it affects, and render() fills
 * them, directly or by way of four-byte scratch pixels that are then converted. The colour table
 * depends on the format, so configure() has to come before set_palette(), which must be repeated
 * when the format changes.
 */
#include "platform/display/window_surface.h"

namespace platform {

void WindowSurface::configure(uint8_t* pixels, int pitch, const PixelFormat& format, int width,
                              int height, Scaling scaling, int mode_w, int mode_h) {
  pixels_ = pixels;
  pitch_ = pitch;
  format_ = format;
  if (!format_.bytewise()) converter_.configure(format_);
  scaler_.configure(scaling, mode_w, mode_h, width, height);
}

void WindowSurface::set_palette(const Rgb* palette) {
  palette_pixels(palette, format_.bytewise() ? format_ : pixel_format::xrgb8888, lut_);
}

PixelRect WindowSurface::output_of(const PixelRect& r) const {
  return scaler_.output_of(r.x, r.y, r.x + r.w - 1, r.y + r.h - 1);
}

PixelRect WindowSurface::draw(const uint8_t* indices, const PixelRect& r) {
  const PixelRect out = output_of(r);
  if (out.w <= 0 || out.h <= 0 || pixels_ == nullptr) return {};
  render(indices, out,
         pixels_ + static_cast<size_t>(out.y) * pitch_ + static_cast<size_t>(out.x) * format_.bytes,
         pitch_);
  return out;
}

void WindowSurface::render(const uint8_t* indices, const PixelRect& out, uint8_t* into, int pitch) {
  if (out.w <= 0 || out.h <= 0) return;
  if (format_.bytewise()) {
    // `into` is already at the rectangle's first pixel; the byte pitch becomes one in pixels.
    scaler_.render(indices, lut_, out, reinterpret_cast<uint32_t*>(into), pitch / 4);
    return;
  }
  scratch_.resize(static_cast<size_t>(out.w) * out.h);
  scaler_.render(indices, lut_, out, scratch_.data(), out.w);
  for (int y = 0; y < out.h; ++y)
    converter_.convert(scratch_.data() + static_cast<size_t>(y) * out.w, out.w,
                       into + static_cast<size_t>(y) * pitch);
}

}  // namespace platform
