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
    pending_.reset(width_, height_);
    uses_.assign(static_cast<size_t>(height_), kUsesUnknown);
    touch_all();
    return;
  }
  const Damage* d = frame.damage;
  if (d != nullptr && d->width() == width_ && d->height() == height_) {
    for (int y = std::max(d->top(), 0); y <= d->bottom(); ++y) {
      const ColumnSpan& s = d->span(y);
      if (!s.empty()) take_row(frame.pixels, y, s.x0, s.x1);
    }
    return;
  }
  const int top = std::max(frame.changed_top, 0);
  const int bottom = std::min(frame.changed_bottom, height_ - 1);
  for (int y = top; y <= bottom; ++y) take_row(frame.pixels, y, 0, width_ - 1);
}

void PictureCopy::take_row(const uint8_t* frame_pixels, int y, int x0, int x1) {
  const size_t at = static_cast<size_t>(y) * width_;
  const uint8_t* src = frame_pixels + at;
  uint8_t* dst = pixels_.data() + at;
  if (std::memcmp(src + x0, dst + x0, static_cast<size_t>(x1 - x0 + 1)) == 0) return;
  while (src[x0] == dst[x0]) ++x0;
  while (src[x1] == dst[x1]) --x1;
  const int shift = pending_.chunk_shift();
  uint64_t chunks = 0;
  for (int c = x0 >> shift; c <= x1 >> shift; ++c) {
    const int from = std::max(c << shift, x0), to = std::min(((c + 1) << shift) - 1, x1);
    if (std::memcmp(src + from, dst + from, static_cast<size_t>(to - from + 1)) != 0)
      chunks |= uint64_t{1} << c;
  }
  std::memcpy(dst + x0, src + x0, static_cast<size_t>(x1 - x0 + 1));
  pending_.add_chunks(y, x0, x1, chunks);
  uses_[static_cast<size_t>(y)] = kUsesUnknown;
}

void PictureCopy::touch(int y, int x0, int x1) { pending_.add(y, x0, x1); }

void PictureCopy::touch_all() { pending_.add_all(); }

unsigned PictureCopy::uses(int y) {
  uint32_t& u = uses_[static_cast<size_t>(y)];
  if (u == kUsesUnknown) {
    const uint8_t* r = row(y);
    unsigned bits = 0;
    for (int x = 0; x < width_; ++x) bits |= 1u << (r[x] & 15);
    u = bits;
  }
  return u;
}

void PictureCopy::touch_entries(unsigned entries) {
  entries &= 0xFFFF;
  if (entries == 0) return;
  const int shift = pending_.chunk_shift();
  for (int y = 0; y < height_; ++y) {
    if ((uses(y) & entries) == 0) continue;
    const uint8_t* r = row(y);
    int x0 = -1, x1 = -1;
    uint64_t chunks = 0;
    for (int x = 0; x < width_; ++x) {
      if ((entries >> (r[x] & 15) & 1u) == 0) continue;
      if (x0 < 0) x0 = x;
      x1 = x;
      chunks |= uint64_t{1} << (x >> shift);
    }
    if (x0 >= 0) pending_.add_chunks(y, x0, x1, chunks);
  }
}

void PictureCopy::touch_recoloured() {
  if (!palette_shown_) {
    touch_all();
    return;
  }
  unsigned changed = 0;
  for (int i = 0; i < kPaletteEntries; ++i)
    if (palette_[i].r != shown_palette_[i].r || palette_[i].g != shown_palette_[i].g ||
        palette_[i].b != shown_palette_[i].b)
      changed |= 1u << i;
  touch_entries(changed);
}

void PictureCopy::shown() {
  std::copy(palette_, palette_ + kPaletteEntries, shown_palette_);
  palette_shown_ = true;
  pending_.clear();
}

Frame PictureCopy::frame() const {
  Frame f{pixels_.data(), width_, height_, palette_, serial_};
  f.damage = &pending_;
  f.changed_top = pending_.top();
  f.changed_bottom = pending_.bottom();
  return f;
}

}  // namespace platform
