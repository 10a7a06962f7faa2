// One frame of a recording worked out from the changed area: the rectangle
// that bounds the pixels to be written, the indices they use, and the way
// the pixels in it that stay as they were go in (as themselves, or as the
// transparent index), picked by what each way costs LZW in runs of one
// value, without packing it. The frame is then packed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gif_lzw.h"
#include "platform/kernel/types.h"

namespace platform {

// How a frame writes the pixels in its rectangle that stay as they were.
enum class StayingPixels {
  // Every pixel as itself: the rectangle of the picture as it stands.
  as_themselves,
  // A run that stays of at least GifFrame::kLongRun pixels of the file, or
  // at the rectangle's edge (where it goes on into the next row), as the
  // transparent index; a shorter one, and a run of one index beside a
  // changed pixel of that index (a hole in a fill of that colour), as
  // themselves.
  long_runs,
  // Every pixel that stays as the transparent index.
  transparent,
};

// A row's columns x0 to x1 that may have changed; none when x0 > x1.
struct RowChange {
  int x0 = 1 << 30, x1 = -1;
  bool empty() const { return x0 > x1; }
};

// The columns from x0 to x1 of a row where `a` and `b` differ, trimmed to
// the first and last that do.
RowChange differing_columns(const uint8_t* a, const uint8_t* b, int x0, int x1);

class GifFrame {
 public:
  // The shortest run of the file's pixels that StayingPixels::long_runs
  // leaves out, and that the cost counts as long.
  static constexpr int kLongRun = 8;
  // What the cost takes the transparent index for: no index of the picture's.
  static constexpr int kTransparent = 256;

  // The picture's size and its enlargement in the file: each pixel
  // `factor` times across, and row y over the file's rows row_first[y] to
  // row_first[y + 1] - 1 (row_first holds height + 1 entries, each row at
  // least one).
  void configure(int width, int height, int factor, const std::vector<int>& row_first);

  // Works out the frame that takes what a viewer shows (`shown`) to `next`:
  // the pixels that differ and, when `any_recolour`, those of the entries
  // that `recolour` marks. Without `any_recolour`, only rows `top` to
  // `bottom` may differ, each only within `changes[y]`. `transparency`:
  // the pixels that stay may go in as transparent (not in a first frame).
  // False when no pixel is to be written.
  bool plan(const uint8_t* shown, const uint8_t* next, const bool* recolour, bool any_recolour,
            const RowChange* changes, int top, int bottom, bool transparency);

  // The rectangle, in the picture's pixels, inclusive.
  int left() const { return x0_; }
  int top() const { return y0_; }
  int right() const { return x1_; }
  int bottom() const { return y1_; }
  // Whether a written pixel uses index i.
  bool uses(int i) const { return i >= 0 && i < kTransparent && used_[i]; }
  StayingPixels way() const { return way_; }
  // Another way than the plan's, for tests.
  void set_way(StayingPixels way) { way_ = way; }
  // What `way` costs the frame: its runs of one value through the file's
  // rows in turn (a run goes on from a row's end into the next row), a
  // run of kLongRun or more counted twice unless it is of the way's
  // background (the transparent index, or for as_themselves the index that
  // most pixels that stay have). LZW packs a run in few codes once it has
  // seen a run of that value as long, so a second value in long runs costs
  // as its first did.
  size_t cost(StayingPixels way) const;

  // The frame's pixels, every row of the file in turn, into `coder`, the
  // pixels that stay as `transparent` where the way says so.
  void pack(GifLzw& coder, int transparent);
  // What a viewer shows once the frame is drawn: the changed pixels of
  // `next` copied into `shown`.
  void apply(uint8_t* shown, const uint8_t* next) const;

 private:
  // A stretch of a row: changed pixels of one index, or pixels that stay.
  struct Segment {
    uint16_t x = 0, n = 0;
    bool stays = false;
    uint8_t value = 0;  // of changed pixels
  };
  // A run of one value in a row of the file; kTransparent for the
  // transparent index.
  struct Run {
    uint16_t value;
    uint32_t n;
  };
  // The runs that a way makes of the rectangle's rows: row r's from at[r].
  struct WayRuns {
    std::vector<Run> runs;
    std::vector<size_t> at;
    bool made = false;
  };

  void add(int x, int n, bool stays, uint8_t value = 0) {
    segments_.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(n), stays, value});
  }
  bool goes_transparent(size_t i, size_t row, StayingPixels way) const;
  // The runs of one value that `way` makes of the rectangle's rows in the
  // file, once a plan.
  const WayRuns& way_runs(StayingPixels way) const;
  // The runs that as_themselves makes, counted on the picture's rows (no
  // more than its cost), or a count past `limit` once it is sure to be.
  size_t runs_as_themselves(size_t limit) const;
  int staying_background() const;

  int width_ = 0, height_ = 0, factor_ = 1;
  std::vector<int> row_first_;
  const uint8_t* next_ = nullptr;
  int x0_ = 0, y0_ = 0, x1_ = -1, y1_ = -1;
  bool used_[kTransparent] = {};
  StayingPixels way_ = StayingPixels::as_themselves;
  // The changed columns of each row (from the plan), the segments of the
  // rectangle's rows, and where each row's segments start.
  std::vector<RowChange> changed_;
  std::vector<Segment> segments_;
  std::vector<size_t> row_start_;
  mutable WayRuns runs_[3];
};

}  // namespace platform
