#include "platform/display/picture_copy.h"

#include <algorithm>
#include <cstring>

namespace platform {

void PictureCopy::update(const Frame& frame) {
  if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0) return;
  if (frame.palette != nullptr) std::copy(frame.palette, frame.palette + kPaletteEntries, palette_);
  serial_ = frame.serial;
  if (frame.width != width_ || frame.height != height_) {
    width_ = frame.width;
    height_ = frame.height;
    pixels_.assign(frame.pixels, frame.pixels + static_cast<size_t>(width_) * height_);
    spans_.assign(static_cast<size_t>(height_), ColumnSpan{});
    top_ = INT_MAX;
    bottom_ = -1;
    touch_all();
    return;
  }
  const int top = std::max(frame.changed_top, 0);
  const int bottom = std::min(frame.changed_bottom, height_ - 1);
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* src = frame.pixels + static_cast<size_t>(y) * width_;
    uint8_t* dst = pixels_.data() + static_cast<size_t>(y) * width_;
    if (std::memcmp(src, dst, static_cast<size_t>(width_)) == 0) continue;
    int x0 = 0, x1 = width_ - 1;
    while (src[x0] == dst[x0]) ++x0;
    while (src[x1] == dst[x1]) --x1;
    std::memcpy(dst + x0, src + x0, static_cast<size_t>(x1 - x0 + 1));
    touch(y, x0, x1);
  }
}

void PictureCopy::touch(int y, int x0, int x1) {
  if (y < 0 || y >= height_) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (x0 > x1) return;
  spans_[static_cast<size_t>(y)].add(x0, x1);
  top_ = std::min(top_, y);
  bottom_ = std::max(bottom_, y);
}

void PictureCopy::touch_all() {
  for (int y = 0; y < height_; ++y) touch(y, 0, width_ - 1);
}

void PictureCopy::shown() {
  for (int y = std::max(top_, 0); y <= bottom_; ++y) spans_[static_cast<size_t>(y)] = {};
  top_ = INT_MAX;
  bottom_ = -1;
}

Frame PictureCopy::frame() const {
  Frame f{pixels_.data(), width_, height_, palette_, serial_};
  f.changed_top = top_;
  f.changed_bottom = bottom_;
  return f;
}

}  // namespace platform
