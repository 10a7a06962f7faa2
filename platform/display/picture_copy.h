// A display's own copy of the picture, and the changes to it that it has
// not shown yet: the rows that the presents since it last showed the
// picture changed, each with the columns that came out different. Both the
// window and the terminal keep one, so that a display that shows fewer
// pictures than it is given still shows every change.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/display/display.h"

namespace platform {

// Columns x0 to x1 of a row; none when x0 > x1.
struct ColumnSpan {
  int x0 = INT_MAX, x1 = -1;
  bool empty() const { return x0 > x1; }
  void add(int a, int b) {
    if (a < x0) x0 = a;
    if (b > x1) x1 = b;
  }
};

class PictureCopy {
 public:
  // Takes the rows of `frame` that it says changed (every row on the first
  // frame and when the size changed) and its palette. The rows that came out
  // different join the changes not shown yet, with their columns.
  void update(const Frame& frame);

  // Marks columns x0..x1 of row y as not shown (a recoloured palette
  // entry's pixels, say), or every pixel.
  void touch(int y, int x0, int x1);
  // The same, for the chunks in `chunks` of row y only.
  void touch(int y, int x0, int x1, uint64_t chunks);
  void touch_all();
  // Marks every pixel of the palette entries in `entries` (bit i for entry
  // i) as not shown: their colour changed though no pixel did. Only rows
  // that used one of them when last shown are looked at.
  void touch_entries(unsigned entries);
  // Marks the pixels of every entry whose colour differs from the palette
  // last shown (every pixel when none was shown yet): a palette change
  // shows on what is already drawn.
  void touch_recoloured();

  // The rows top() to bottom() hold changes not shown; none when top() >
  // bottom().
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  bool changed() const { return top_ <= bottom_; }
  const ColumnSpan& span(int y) const { return spans_[static_cast<size_t>(y)]; }
  // The changed columns of row y by chunk of chunk_width() columns: bit c
  // for columns c * chunk_width() onwards, so that the changes of two shapes
  // side by side are two runs and not one span across both.
  uint64_t chunks(int y) const { return chunks_[static_cast<size_t>(y)]; }
  int chunk_width() const { return chunk_w_; }
  // The changes are shown: none are left. The rows that changed are looked
  // at once more, for the entries that they use.
  void shown();

  bool empty() const { return width_ <= 0 || height_ <= 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  const uint8_t* pixels() const { return pixels_.data(); }
  const uint8_t* row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const Rgb* palette() const { return palette_; }
  uint64_t serial() const { return serial_; }

  // The copy as a frame that says which rows changed since shown().
  Frame frame() const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<ColumnSpan> spans_;
  std::vector<uint64_t> chunks_;
  std::vector<uint16_t> uses_;  // the entries each row used when shown, bit i for entry i
  int chunk_w_ = 16;
  Rgb palette_[kPaletteEntries] = {};
  Rgb shown_palette_[kPaletteEntries] = {};
  bool palette_shown_ = false;
  uint64_t serial_ = 0;
  int top_ = INT_MAX, bottom_ = -1;
};

}  // namespace platform
