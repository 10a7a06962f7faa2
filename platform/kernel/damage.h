// What of a picture changed: for each row the columns from its first change
// to its last, and which chunks of columns hold changes, so that two shapes
// on one row are two runs and not one span across both; a fine one also
// keeps, for each chunk of a row, the columns from its first change to its
// last. The kernel reports
// its drawing in one, each display keeps the changes it has not shown in
// another, and every output (the window, the web page, the terminal, the
// recording) reads it the same way. No dependencies, like the kernel.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graphics {

// Columns x0 to x1 of a row; none when x0 > x1.
struct ColumnSpan {
  int x0 = INT_MAX, x1 = -1;
  bool empty() const { return x0 > x1; }
  void add(int a, int b) {
    if (a < x0) x0 = a;
    if (b > x1) x1 = b;
  }
  bool operator==(const ColumnSpan&) const = default;
};

class Damage {
 public:
  // At most this many chunks a row: a chunk is 16 columns, or the least
  // power of two above that keeps a row within 64.
  static constexpr int kMaxChunks = 64;

  // Nothing changed, in a picture of `width` x `height`; `fine`: each
  // chunk's own columns are kept too (a chunk is then at most 256 columns).
  void reset(int width, int height, bool fine = false);
  bool fine() const { return fine_; }

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return top_ > bottom_; }
  // The first and last rows with changes (top() > bottom() when none).
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  const ColumnSpan& span(int y) const { return rows_[static_cast<size_t>(y)].span; }
  // Bit c for a change among columns c * chunk_width() onwards.
  uint64_t chunks(int y) const { return rows_[static_cast<size_t>(y)].chunks; }
  int chunk_width() const { return 1 << chunk_shift_; }
  int chunk_shift() const { return chunk_shift_; }
  // The changed columns of chunk c of row y (a changed chunk): a fine
  // damage's own, else the chunk cut to the row's span.
  ColumnSpan cell(int y, int c) const {
    if (fine_) {
      const Cell& k = cells_[static_cast<size_t>(y) * kMaxChunks + static_cast<size_t>(c)];
      return {(c << chunk_shift_) + k.lo, (c << chunk_shift_) + k.hi};
    }
    const ColumnSpan& s = span(y);
    const int x0 = c << chunk_shift_, x1 = x0 + (1 << chunk_shift_) - 1;
    return {x0 > s.x0 ? x0 : s.x0, x1 < s.x1 ? x1 : s.x1};
  }
  // Pixels that a row's span covers, all rows together.
  int64_t span_area() const;

  // Columns x0 to x1 of row y changed; cut to the picture.
  void add(int y, int x0, int x1);
  // Columns x0 to x1 of rows top to bottom changed; cut to the picture.
  void add_rows(int top, int bottom, int x0, int x1);
  void add_all() { add_rows(0, height_ - 1, 0, width_ - 1); }
  // Row y's columns x0 to x1, inside the picture, of which only the chunks
  // in `chunks` hold changes.
  void add_chunks(int y, int x0, int x1, uint64_t chunks) {
    Row& r = rows_[static_cast<size_t>(y)];
    if (fine_) add_cells(y, x0, x1, chunks);
    r.span.add(x0, x1);
    r.chunks |= chunks;
    if (y < top_) top_ = y;
    if (y > bottom_) bottom_ = y;
  }
  // Row y's chunks in `chunks`, chunk c's changes from its column lo[c] to
  // hi[c] (from the chunk's first): a whole row's cells at once.
  void add_row_cells(int y, uint64_t chunks, const uint8_t* lo, const uint8_t* hi);
  // Columns x0 to x1 of row y, all inside chunk c, changed.
  void add_cell(int y, int c, int x0, int x1) {
    Row& r = rows_[static_cast<size_t>(y)];
    const uint64_t bit = uint64_t{1} << c;
    if (fine_) {
      Cell& k = cells_[static_cast<size_t>(y) * kMaxChunks + static_cast<size_t>(c)];
      const int base = c << chunk_shift_;
      const auto lo = static_cast<uint8_t>(x0 - base), hi = static_cast<uint8_t>(x1 - base);
      if ((r.chunks & bit) == 0) {
        k = Cell{lo, hi};
      } else {
        if (lo < k.lo) k.lo = lo;
        if (hi > k.hi) k.hi = hi;
      }
    }
    r.span.add(x0, x1);
    r.chunks |= bit;
    if (y < top_) top_ = y;
    if (y > bottom_) bottom_ = y;
  }
  // One pixel inside the picture: the scatter's thousands a pass.
  void add_pixel(int x, int y) {
    Row& r = rows_[static_cast<size_t>(y)];
    if (fine_) [[unlikely]]
      add_cells(y, x, x, uint64_t{1} << (x >> chunk_shift_));
    if (x < r.span.x0) [[unlikely]]
      r.span.x0 = x;
    if (x > r.span.x1) [[unlikely]]
      r.span.x1 = x;
    r.chunks |= uint64_t{1} << (x >> chunk_shift_);
    if (y < top_) [[unlikely]]
      top_ = y;
    if (y > bottom_) [[unlikely]]
      bottom_ = y;
  }
  // What `other`, of the same size, holds as well.
  void add(const Damage& other);
  // Nothing changed any more; only the rows that had changes are cleared.
  void clear();

  // The chunks that columns x0 to x1 fall in.
  uint64_t chunks_of(int x0, int x1) const {
    const int c0 = x0 >> chunk_shift_, c1 = x1 >> chunk_shift_;
    const uint64_t upto = c1 >= 63 ? ~uint64_t{0} : (uint64_t{2} << c1) - 1;
    return upto & ~((uint64_t{1} << c0) - 1);
  }

 private:
  struct Row {
    ColumnSpan span;
    uint64_t chunks = 0;
  };
  // A changed chunk's first and last changed column, from its first.
  struct Cell {
    uint8_t lo, hi;
  };
  // The cells of `chunks` not in row y yet start at columns x0 to x1, cut to
  // each; those in it grow to take them.
  void add_cells(int y, int x0, int x1, uint64_t chunks);
  std::vector<Row> rows_;
  std::vector<Cell> cells_;  // fine: kMaxChunks a row
  bool fine_ = false;
  int width_ = 0, height_ = 0;
  int chunk_shift_ = 4;
  int top_ = INT_MAX, bottom_ = -1;
};

}  // namespace graphics
