/*
 * Compares incoming frames with a kept copy and gathers the differences until a display has drawn
 * them. update() copies pixels and palette and passes the differing columns to touch(), which
 * widens the row's span, adds its chunk bits and stretches top_ to bottom_. Palette changes are
 * marked only by touch_recoloured(), which has to run before shown(), since shown() makes the
 * current palette the reference and empties the marks.
 */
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
    chunks_.assign(static_cast<size_t>(height_), 0);
    // All bits set, so that touch_entries() skips no row before shown() has counted its entries.
    uses_.assign(static_cast<size_t>(height_), 0xFFFF);
    // A row's chunks must fit the 64 bits of its mask, so their width doubles until they do: 640
    // columns make 40 chunks of 16, while 1280 would make 80 and get 40 of 32.
    chunk_w_ = 16;
    while ((width_ + chunk_w_ - 1) / chunk_w_ > 64) chunk_w_ *= 2;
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
    // The rows are known to differ, so both scans stop inside the row without a bounds check.
    int x0 = 0, x1 = width_ - 1;
    while (src[x0] == dst[x0]) ++x0;
    while (src[x1] == dst[x1]) --x1;
    uint64_t chunks = 0;
    for (int c = x0 / chunk_w_; c <= x1 / chunk_w_; ++c) {
      const int from = std::max(c * chunk_w_, x0), to = std::min(c * chunk_w_ + chunk_w_ - 1, x1);
      if (std::memcmp(src + from, dst + from, static_cast<size_t>(to - from + 1)) != 0)
        chunks |= uint64_t{1} << c;
    }
    // Has to follow the chunk comparison, since copying wipes out the differences it looks for.
    std::memcpy(dst + x0, src + x0, static_cast<size_t>(x1 - x0 + 1));
    touch(y, x0, x1, chunks);
  }
}

void PictureCopy::touch(int y, int x0, int x1) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (x0 > x1) return;
  uint64_t chunks = 0;
  for (int c = x0 / chunk_w_; c <= x1 / chunk_w_; ++c) chunks |= uint64_t{1} << c;
  touch(y, x0, x1, chunks);
}

void PictureCopy::touch(int y, int x0, int x1, uint64_t chunks) {
  if (y < 0 || y >= height_) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (x0 > x1 || chunks == 0) return;
  spans_[static_cast<size_t>(y)].add(x0, x1);
  chunks_[static_cast<size_t>(y)] |= chunks;
  top_ = std::min(top_, y);
  bottom_ = std::max(bottom_, y);
}

void PictureCopy::touch_all() {
  for (int y = 0; y < height_; ++y) touch(y, 0, width_ - 1);
}

void PictureCopy::touch_entries(unsigned entries) {
  if (entries == 0) return;
  for (int y = 0; y < height_; ++y) {
    // A row that gained an entry since shown() may be skipped here: update() has already marked
    // those pixels.
    if ((uses_[static_cast<size_t>(y)] & entries) == 0) continue;
    const uint8_t* r = row(y);
    // uses_ dates from the last shown(), so the row may no longer hold any of the entries; x0 then
    // passes x1 and touch() ignores the row.
    int x0 = 0, x1 = width_ - 1;
    while (x0 <= x1 && (entries >> (r[x0] & 15) & 1u) == 0) ++x0;
    while (x1 > x0 && (entries >> (r[x1] & 15) & 1u) == 0) --x1;
    touch(y, x0, x1);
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
  // Rows in the range with an empty span kept their pixels, so their uses_ still holds.
  for (int y = std::max(top_, 0); y <= bottom_; ++y) {
    if (!spans_[static_cast<size_t>(y)].empty()) {
      const uint8_t* r = row(y);
      unsigned u = 0;
      for (int x = 0; x < width_; ++x) u |= 1u << (r[x] & 15);
      uses_[static_cast<size_t>(y)] = static_cast<uint16_t>(u);
    }
    spans_[static_cast<size_t>(y)] = {};
    chunks_[static_cast<size_t>(y)] = 0;
  }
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
