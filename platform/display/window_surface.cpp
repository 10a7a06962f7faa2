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

PixelRect WindowSurface::draw(const uint8_t* indices, const PixelRect& r) {
  const PixelRect out = scaler_.output_of(r.x, r.y, r.x + r.w - 1, r.y + r.h - 1);
  if (out.w <= 0 || out.h <= 0 || pixels_ == nullptr) return {};
  uint8_t* const top = pixels_ + static_cast<size_t>(out.y) * pitch_;
  if (format_.bytewise()) {
    scaler_.render(indices, lut_, out, reinterpret_cast<uint32_t*>(top) + out.x, pitch_ / 4);
    return out;
  }
  scratch_.resize(static_cast<size_t>(out.w) * out.h);
  scaler_.render(indices, lut_, out, scratch_.data(), out.w);
  for (int y = 0; y < out.h; ++y)
    converter_.convert(
        scratch_.data() + static_cast<size_t>(y) * out.w, out.w,
        top + static_cast<size_t>(y) * pitch_ + static_cast<size_t>(out.x) * format_.bytes);
  return out;
}

}  // namespace platform
