/*
 * Keeps, for each row of a picture, one column span and a 64-bit mask of changed chunks, plus
 * exact columns per chunk when fine. reset sizes the storage and comes first; add and add_rows
 * then cut their input to the picture, while add_row_cells and the inline adders index rows
 * unchecked. A row's mask tells which of its cells are valid, so the adders update cells before
 * setting bits. top_ and bottom_ bound the rows that merging, measuring and clearing visit.
 */
#include "platform/kernel/damage.h"

#include <algorithm>

namespace graphics {

void Damage::reset(int width, int height, bool fine) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  rows_.assign(static_cast<size_t>(height_), Row{});
  // Doubles the chunk width until a row fits in 64 bits: 640 columns take 40 chunks of 16, while
  // 1280 would take 80 and so get 40 chunks of 32.
  chunk_shift_ = 4;
  while (((width_ + (1 << chunk_shift_) - 1) >> chunk_shift_) > kMaxChunks) ++chunk_shift_;
  // Cell offsets are bytes, so chunks wider than 256 columns cannot be kept fine.
  fine_ = fine && chunk_shift_ <= 8;
  if (fine_)
    cells_.assign(static_cast<size_t>(height_) * kMaxChunks, Cell{0, 0});
  else
    std::vector<Cell>().swap(cells_);
  top_ = INT_MAX;
  bottom_ = -1;
}

void Damage::add_cells(int y, int x0, int x1, uint64_t chunks) {
  // The mask from before this change: clear leaves cells as they were, so one whose bit is off
  // holds stale columns and is overwritten instead of grown.
  const uint64_t had = rows_[static_cast<size_t>(y)].chunks;
  Cell* row = cells_.data() + static_cast<size_t>(y) * kMaxChunks;
  for (; chunks != 0; chunks &= chunks - 1) {
    const int c = __builtin_ctzll(chunks);
    const int base = c << chunk_shift_;
    // Columns 20 to 40 in chunks of 16 give 4 to 15 in chunk 1 and 0 to 8 in chunk 2.
    const int lo = std::max(x0 - base, 0), hi = std::min(x1 - base, (1 << chunk_shift_) - 1);
    Cell& k = row[c];
    if ((had >> c & 1) == 0) {
      k = Cell{static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)};
    } else {
      k.lo = static_cast<uint8_t>(std::min<int>(k.lo, lo));
      k.hi = static_cast<uint8_t>(std::max<int>(k.hi, hi));
    }
  }
}

void Damage::add_row_cells(int y, uint64_t chunks, const uint8_t* lo, const uint8_t* hi) {
  // The bit scans below are undefined for zero.
  if (chunks == 0) return;
  Row& r = rows_[static_cast<size_t>(y)];
  const int first = __builtin_ctzll(chunks), last = 63 - __builtin_clzll(chunks);
  if (fine_) {
    Cell* row = cells_.data() + static_cast<size_t>(y) * kMaxChunks;
    for (uint64_t left = chunks; left != 0; left &= left - 1) {
      const int c = __builtin_ctzll(left);
      Cell& k = row[c];
      if ((r.chunks >> c & 1) == 0) {
        k = Cell{lo[c], hi[c]};
      } else {
        k.lo = std::min(k.lo, lo[c]);
        k.hi = std::max(k.hi, hi[c]);
      }
    }
  }
  r.span.add((first << chunk_shift_) + lo[first], (last << chunk_shift_) + hi[last]);
  r.chunks |= chunks;
  top_ = std::min(top_, y);
  bottom_ = std::max(bottom_, y);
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
  if (fine_)
    for (int y = top; y <= bottom; ++y) add_cells(y, x0, x1, chunks);
  // Every primitive of the kernel's ends here, with its rows: a loop with
  // no branch, which the compiler may make vector code.
  Row* r = rows_.data() + top;
  for (int n = bottom - top + 1; n > 0; --n, ++r) {
    r->span.x0 = std::min(r->span.x0, x0);
    r->span.x1 = std::max(r->span.x1, x1);
    r->chunks |= chunks;
  }
  top_ = std::min(top_, top);
  bottom_ = std::max(bottom_, bottom);
}

void Damage::add(const Damage& other) {
  // Rows of another size do not line up, so the whole picture counts as changed.
  if (other.width_ != width_ || other.height_ != height_) {
    add_all();
    return;
  }
  for (int y = std::max(other.top_, 0); y <= other.bottom_; ++y) {
    const Row& o = other.rows_[static_cast<size_t>(y)];
    if (o.span.empty()) continue;
    if (!fine_ || other.chunk_shift_ != chunk_shift_) {
      add_chunks(y, o.span.x0, o.span.x1, o.chunks);
      continue;
    }
    for (uint64_t left = o.chunks; left != 0; left &= left - 1) {
      const int c = __builtin_ctzll(left);
      const ColumnSpan k = other.cell(y, c);
      add_cell(y, c, k.x0, k.x1);
    }
  }
}

void Damage::clear() {
  for (int y = std::max(top_, 0); y <= bottom_; ++y) rows_[static_cast<size_t>(y)] = Row{};
  top_ = INT_MAX;
  bottom_ = -1;
}

}  // namespace graphics
