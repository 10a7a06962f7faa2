#include "platform/kernel/damage.h"

#include <algorithm>

namespace graphics {

void Damage::reset(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  rows_.assign(static_cast<size_t>(height_), Row{});
  chunk_shift_ = 4;
  while (((width_ + (1 << chunk_shift_) - 1) >> chunk_shift_) > kMaxChunks) ++chunk_shift_;
  top_ = INT_MAX;
  bottom_ = -1;
}

int64_t Damage::span_area() const {
  int64_t area = 0;
  for (int y = std::max(top_, 0); y <= bottom_; ++y) {
    const ColumnSpan& s = span(y);
    if (!s.empty()) area += s.x1 - s.x0 + 1;
  }
  return area;
}

void Damage::add(int y, int x0, int x1) {
  if (y < 0 || y >= height_) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (x0 > x1) return;
  add_chunks(y, x0, x1, chunks_of(x0, x1));
}

void Damage::add_rows(int top, int bottom, int x0, int x1) {
  top = std::max(top, 0);
  bottom = std::min(bottom, height_ - 1);
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (top > bottom || x0 > x1) return;
  const uint64_t chunks = chunks_of(x0, x1);
  for (int y = top; y <= bottom; ++y) {
    Row& r = rows_[static_cast<size_t>(y)];
    r.span.add(x0, x1);
    r.chunks |= chunks;
  }
  top_ = std::min(top_, top);
  bottom_ = std::max(bottom_, bottom);
}

void Damage::add(const Damage& other) {
  if (other.width_ != width_ || other.height_ != height_) {
    add_all();
    return;
  }
  for (int y = std::max(other.top_, 0); y <= other.bottom_; ++y) {
    const Row& o = other.rows_[static_cast<size_t>(y)];
    if (o.span.empty()) continue;
    add_chunks(y, o.span.x0, o.span.x1, o.chunks);
  }
}

void Damage::clear() {
  for (int y = std::max(top_, 0); y <= bottom_; ++y) rows_[static_cast<size_t>(y)] = Row{};
  top_ = INT_MAX;
  bottom_ = -1;
}

}  // namespace graphics
