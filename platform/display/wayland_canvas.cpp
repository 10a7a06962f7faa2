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

void WaylandCanvas::Buffer::clean() {
  if (stale_all) {
    std::fill(stale.begin(), stale.end(), ColumnSpan{});
  } else {
    for (int y = stale_top; y <= stale_bottom; ++y) stale[static_cast<size_t>(y)] = ColumnSpan{};
  }
  stale_all = false;
  stale_top = 0;
  stale_bottom = -1;
}

WaylandCanvas::WaylandCanvas(BufferLink& link) : link_(link) {}

WaylandCanvas::~WaylandCanvas() { drop_buffers(); }

void WaylandCanvas::drop_buffers() {
  for (auto& b : buffers_) {
    if (painter_ != nullptr) painter_->forget(b->data);
    link_.drop_buffer(b->handle);
  }
  buffers_.clear();
  last_ = nullptr;
}

void WaylandCanvas::attach(CanvasPainter* painter, int width, int height) {
  drop_buffers();
  unsent_.clear();
  unsent_all_ = false;
  const bool some = painter != nullptr && width > 0 && height > 0;
  painter_ = some ? painter : nullptr;
  width_ = some ? width : 0;
  height_ = some ? height : 0;
}

// A buffer the compositor does not hold: the one sent last where it was let
// go (nothing of it to bring up), else another, else a new one.
WaylandCanvas::Buffer* WaylandCanvas::free_buffer() {
  if (last_ != nullptr && !last_->busy) return last_;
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

void WaylandCanvas::copy(Buffer& to, const uint32_t* from, const PixelRect& r) const {
  for (int y = r.y; y < r.y + r.h; ++y) {
    const size_t at =
        static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(r.x);
    std::memcpy(to.data + at, from + at, static_cast<size_t>(r.w) * sizeof *from);
  }
}

// The columns of `to` that changed since it was written, from `from`, which
// shows them as they now are.
void WaylandCanvas::copy_stale(Buffer& to, const uint32_t* from) const {
  for (int y = to.stale_top; y <= to.stale_bottom; ++y) {
    const ColumnSpan& s = to.stale[static_cast<size_t>(y)];
    if (!s.empty()) copy(to, from, {s.x0, y, s.x1 - s.x0 + 1, 1});
  }
}

// Brings `b` up to the picture as it now is: copied from a buffer of the
// same size that already shows it, else the columns it missed copied from
// the buffer sent last and the changes since (`damage` in the canvas)
// drawn in.
void WaylandCanvas::bring_up(Buffer& b, const std::vector<PixelRect>& damage) {
  const uint32_t* current = painter_->current();
  const PixelRect all{0, 0, width_, height_};
  if (current == b.data) {
    // Drawn already, and not sent since.
  } else if (current != nullptr) {
    if (b.stale_all || unsent_all_) {
      copy(b, current, all);
    } else {
      copy_stale(b, current);
      for (const PixelRect& r : damage) copy(b, current, r);
    }
  } else if (unsent_all_ || (b.stale_all && (last_ == nullptr || last_ == &b))) {
    painter_->paint_whole(b.data);
    painter_->set_current(b.data);
  } else {
    if (b.stale_all) {
      copy(b, last_->data, all);
    } else if (last_ != &b) {
      copy_stale(b, last_->data);
    }
    for (const PixelRect& r : unsent_) painter_->paint(b.data, r);
    painter_->set_current(b.data);
  }
  b.clean();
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
  std::vector<PixelRect> damage;
  if (!unsent_all_) {
    for (const PixelRect& r : unsent_) {
      const PixelRect out = painter_->reach(r);
      if (out.w > 0 && out.h > 0) damage.push_back(out);
    }
  }
  bring_up(*b, damage);
  // The others miss what changed now.
  for (auto& other : buffers_) {
    if (other.get() == b) continue;
    if (unsent_all_) other->stale_all = true;
    for (const PixelRect& r : damage) other->mark(r);
  }
  b->busy = true;
  last_ = b;
  link_.commit(b->handle, damage, unsent_all_);
  unsent_.clear();
  unsent_all_ = false;
}

void WaylandCanvas::send(const std::vector<PixelRect>& rects, bool whole) {
  if (width_ == 0) return;
  if (whole) {
    unsent_all_ = true;
    unsent_.clear();
  } else if (!unsent_all_) {
    unsent_.insert(unsent_.end(), rects.begin(), rects.end());
    if (unsent_.size() > kMaxDamageRects) {
      int x0 = unsent_[0].x, y0 = unsent_[0].y, x1 = x0, y1 = y0;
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
