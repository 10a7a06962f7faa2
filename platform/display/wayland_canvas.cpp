#include "platform/display/wayland_canvas.h"

#include <algorithm>
#include <cstring>

namespace platform {

void WaylandCanvas::Buffer::mark(const PixelRect& r) {
  if (stale_all || r.w <= 0 || r.h <= 0) return;
  for (int y = r.y; y < r.y + r.h; ++y) stale[static_cast<size_t>(y)].add(r.x, r.x + r.w - 1);
  stale_top = stale_bottom < stale_top ? r.y : std::min(stale_top, r.y);
  stale_bottom = std::max(stale_bottom, r.y + r.h - 1);
}

WaylandCanvas::WaylandCanvas(BufferLink& link) : link_(link) {}

WaylandCanvas::~WaylandCanvas() { drop_buffers(); }

void WaylandCanvas::drop_buffers() {
  for (auto& b : buffers_) link_.drop_buffer(b->handle);
  buffers_.clear();
}

void WaylandCanvas::attach(const uint32_t* pixels, int width, int height) {
  drop_buffers();
  unsent_.clear();
  unsent_all_ = false;
  const bool some = pixels != nullptr && width > 0 && height > 0;
  canvas_ = some ? pixels : nullptr;
  width_ = some ? width : 0;
  height_ = some ? height : 0;
}

WaylandCanvas::Buffer* WaylandCanvas::free_buffer() {
  for (auto& b : buffers_)
    if (!b->busy) return b.get();
  if (buffers_.size() >= kMaxBuffers) return nullptr;
  auto b = std::make_unique<Buffer>();
  b->handle = link_.make_buffer(width_, height_, &b->data);
  if (b->handle == nullptr) return nullptr;
  b->stale.assign(static_cast<size_t>(height_), ColumnSpan{});
  buffers_.push_back(std::move(b));
  return buffers_.back().get();
}

// Copies columns x0 to x1 of row y of the canvas into `b`, the unused byte
// set: some compositors pass that byte on as alpha (weston's screenshots
// do), and an XRGB pixel must read as opaque wherever it goes. Eight pixels
// a step where the compiler has vectors for it.
void WaylandCanvas::copy_row(Buffer& b, int y, int x0, int x1) const {
  using V = uint32_t __attribute__((vector_size(32)));
  const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x0);
  const size_t n = static_cast<size_t>(x1 - x0 + 1);
  const uint32_t* from = canvas_ + at;
  uint32_t* to = b.data + at;
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    V v;
    std::memcpy(&v, from + x, sizeof v);
    v |= 0xFF000000u;
    std::memcpy(to + x, &v, sizeof v);
  }
  for (; x < n; ++x) to[x] = from[x] | 0xFF000000u;
}

void WaylandCanvas::bring_up(Buffer& b) {
  if (b.stale_all) {
    for (int y = 0; y < height_; ++y) copy_row(b, y, 0, width_ - 1);
    std::fill(b.stale.begin(), b.stale.end(), ColumnSpan{});
  } else {
    for (int y = b.stale_top; y <= b.stale_bottom; ++y) {
      ColumnSpan& s = b.stale[static_cast<size_t>(y)];
      if (!s.empty()) copy_row(b, y, s.x0, s.x1);
      s = ColumnSpan{};
    }
  }
  b.stale_all = false;
  b.stale_top = 0;
  b.stale_bottom = -1;
}

// Sends what is unsent in a free buffer, once one is free.
void WaylandCanvas::commit() {
  if (!waiting() || width_ == 0) return;
  Buffer* b = free_buffer();
  if (b == nullptr) {
    link_.take_answers();
    b = free_buffer();
  }
  if (b == nullptr) return;
  bring_up(*b);
  b->busy = true;
  link_.commit(b->handle, unsent_, unsent_all_);
  unsent_.clear();
  unsent_all_ = false;
}

void WaylandCanvas::send(const std::vector<PixelRect>& rects, bool whole) {
  if (width_ == 0) return;
  for (auto& b : buffers_) {
    if (whole) b->stale_all = true;
    for (const PixelRect& r : rects) b->mark(r);
  }
  if (whole) {
    unsent_all_ = true;
    unsent_.clear();
  } else if (!unsent_all_) {
    unsent_.insert(unsent_.end(), rects.begin(), rects.end());
    if (unsent_.size() > kMaxDamageRects) {
      int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
      for (const PixelRect& r : unsent_) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.w);
        y1 = std::max(y1, r.y + r.h);
      }
      unsent_.assign(1, PixelRect{x0, y0, x1 - x0, y1 - y0});
    }
  }
  commit();
}

void WaylandCanvas::flush() {
  if (!waiting()) return;
  link_.take_answers();
  commit();
}

void WaylandCanvas::released(void* buffer) {
  for (auto& b : buffers_)
    if (b->handle == buffer) b->busy = false;
}

}  // namespace platform
