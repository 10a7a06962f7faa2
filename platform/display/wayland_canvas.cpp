#include "platform/display/wayland_canvas.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Adds `rects` to `to`, which past kMaxDamageRects becomes their bounding box.
void add_rects(std::vector<PixelRect>& to, const std::vector<PixelRect>& rects) {
  to.insert(to.end(), rects.begin(), rects.end());
  if (to.size() <= kMaxDamageRects) return;
  int x0 = to[0].x, y0 = to[0].y, x1 = x0, y1 = y0;
  for (const PixelRect& r : to) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.w);
    y1 = std::max(y1, r.y + r.h);
  }
  to.assign(1, PixelRect{x0, y0, x1 - x0, y1 - y0});
}

}  // namespace

void BufferPool::Buffer::mark(const PixelRect& r) {
  if (stale_all || r.w <= 0 || r.h <= 0) return;
  for (int y = r.y; y < r.y + r.h; ++y) stale[static_cast<size_t>(y)].add(r.x, r.x + r.w - 1);
  stale_top = stale_bottom < stale_top ? r.y : std::min(stale_top, r.y);
  stale_bottom = std::max(stale_bottom, r.y + r.h - 1);
}

void BufferPool::Buffer::clean() {
  if (stale_all) {
    std::fill(stale.begin(), stale.end(), ColumnSpan{});
  } else {
    for (int y = stale_top; y <= stale_bottom; ++y) stale[static_cast<size_t>(y)] = ColumnSpan{};
  }
  stale_all = false;
  stale_top = 0;
  stale_bottom = -1;
}

BufferPool::BufferPool(BufferMaker& maker, CanvasPainter& painter, int width, int height)
    : maker_(maker), painter_(painter), width_(width), height_(height) {}

BufferPool::~BufferPool() {
  for (auto& b : buffers_) maker_.drop_buffer(b->handle);
}

void BufferPool::changed(const std::vector<PixelRect>& rects) { add_rects(changed_, rects); }

BufferPool::Buffer* BufferPool::find(void* handle) {
  if (handle == nullptr) return nullptr;
  for (auto& b : buffers_)
    if (b->handle == handle) return b.get();
  return nullptr;
}

// Whether a surface shows a buffer older than the one brought up last, and
// so holds it until the picture can be drawn in another.
bool BufferPool::stuck() const {
  return std::any_of(buffers_.begin(), buffers_.end(),
                     [&](const auto& b) { return b.get() != current_ && b->holders > 0; });
}

void BufferPool::set_free(Buffer& b) {
  b.busy = false;
  b.given = 0;
  b.early = 0;
  b.fence = 0;
}

// A buffer the compositor does not hold: the one brought up last where it
// was let go (nothing of it to copy), else another, else a new one where
// the pool has fewer than it needs.
BufferPool::Buffer* BufferPool::free_buffer() {
  if (current_ != nullptr && !current_->busy) return current_;
  for (auto& b : buffers_)
    if (!b->busy) return b.get();
  const size_t limit = stuck() ? most() : std::min(most(), kShared);
  if (buffers_.size() >= limit || width_ <= 0 || height_ <= 0) return nullptr;
  auto b = std::make_unique<Buffer>();
  b->handle = maker_.make_buffer(width_, height_, &b->data);
  if (b->handle == nullptr) return nullptr;
  b->stale.assign(static_cast<size_t>(height_), ColumnSpan{});
  buffers_.push_back(std::move(b));
  return buffers_.back().get();
}

void BufferPool::copy(Buffer& to, const uint32_t* from, const PixelRect& r) const {
  for (int y = r.y; y < r.y + r.h; ++y) {
    const size_t at =
        static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(r.x);
    std::memcpy(to.data + at, from + at, static_cast<size_t>(r.w) * sizeof *from);
  }
}

void BufferPool::copy_stale(Buffer& to, const uint32_t* from) const {
  for (int y = to.stale_top; y <= to.stale_bottom; ++y) {
    const ColumnSpan& s = to.stale[static_cast<size_t>(y)];
    if (!s.empty()) copy(to, from, {s.x0, y, s.x1 - s.x0 + 1, 1});
  }
}

// Brings `b` up to the picture as it now is: what it lags behind the buffer
// brought up last copied from that one, and the changes since drawn in,
// which the others then lag behind in.
void BufferPool::bring_up(Buffer& b) {
  if (current_ == nullptr) {
    // The pool's first buffer.
    painter_.paint_whole(b.data);
  } else {
    if (&b != current_) {
      if (b.stale_all)
        copy(b, current_->data, {0, 0, width_, height_});
      else
        copy_stale(b, current_->data);
    }
    for (const PixelRect& r : changed_) {
      painter_.paint(b.data, r);
      const PixelRect out = painter_.reach(r);
      for (auto& other : buffers_)
        if (other.get() != &b) other->mark(out);
    }
  }
  changed_.clear();
  b.clean();
  current_ = &b;
}

void* BufferPool::take() {
  // The picture is already drawn in a buffer that others show: only read.
  if (current_ != nullptr && current_->busy && changed_.empty()) return current_->handle;
  Buffer* b = free_buffer();
  if (b == nullptr) {
    maker_.take_answers();
    b = free_buffer();
  }
  if (b == nullptr) return nullptr;
  bring_up(*b);
  b->busy = true;
  return b->handle;
}

void BufferPool::sent(void* buffer, void* before) {
  Buffer* b = find(buffer);
  if (b == nullptr) return;
  if (Buffer* old = find(before)) --old->holders;
  ++b->holders;
  // A second commit since it was free: what the compositor lets go of from
  // now on may be the first's, until it answers a fence sent after this.
  if (++b->given > 1) {
    b->fence = ++fences_;
    maker_.fence(b->fence);
  }
}

void BufferPool::released(void* buffer) {
  Buffer* b = find(buffer);
  if (b == nullptr) return;
  if (b->fence != 0)
    ++b->early;
  else
    set_free(*b);
  trim();
}

void BufferPool::fenced(uint64_t serial) {
  for (auto& b : buffers_) {
    if (b->fence == 0 || b->fence > serial) continue;
    // Let go once for each commit: a compositor that copies what it is given.
    if (b->early >= b->given) {
      set_free(*b);
      continue;
    }
    // Else a surface shows it: it lets go once more, when none does.
    b->early = 0;
    b->fence = 0;
  }
  trim();
}

void BufferPool::leave(void* shown) {
  if (Buffer* b = find(shown)) --b->holders;
  if (users_ > 0) --users_;
  trim();
}

// Buffers beyond what the pool's users need go once free and shown by no
// surface; the one brought up last stays, to be copied from.
void BufferPool::trim() {
  const size_t keep = stuck() ? most() : std::min(most(), kShared);
  while (buffers_.size() > keep) {
    auto spare = std::find_if(buffers_.begin(), buffers_.end(), [&](const auto& b) {
      return !b->busy && b->holders == 0 && b.get() != current_;
    });
    if (spare == buffers_.end()) return;
    maker_.drop_buffer((*spare)->handle);
    buffers_.erase(spare);
  }
}

void WaylandCanvas::attach(BufferPool* pool) {
  if (pool_ != nullptr) pool_->leave(shown_);
  shown_ = nullptr;
  pool_ = pool;
  if (pool_ != nullptr) pool_->join();
  unsent_.clear();
  unsent_all_ = false;
}

// Sends what is unsent in a free buffer of the pool, once one is free.
void WaylandCanvas::commit() {
  if (!waiting() || pool_ == nullptr) return;
  void* buffer = pool_->take();
  if (buffer == nullptr) return;
  std::vector<PixelRect> damage;
  if (!unsent_all_) {
    for (const PixelRect& r : unsent_) {
      const PixelRect out = pool_->painter().reach(r);
      if (out.w > 0 && out.h > 0) damage.push_back(out);
    }
  }
  link_.commit(buffer, damage, unsent_all_);
  pool_->sent(buffer, shown_);
  shown_ = buffer;
  unsent_.clear();
  unsent_all_ = false;
}

void WaylandCanvas::send(const std::vector<PixelRect>& rects, bool whole) {
  if (pool_ == nullptr) return;
  if (whole) {
    unsent_all_ = true;
    unsent_.clear();
  } else if (!unsent_all_) {
    add_rects(unsent_, rects);
  }
  commit();
}

void WaylandCanvas::flush() { commit(); }

}  // namespace platform
