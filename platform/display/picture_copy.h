// A display's own copy of the picture, and the changes to it that it has
// not shown yet: for each row the columns that came out different, and the
// chunks of columns that hold them (a Damage), gathered over the presents
// since the picture was last shown. Every real display keeps one, so that a
// display that shows fewer pictures than it is given still shows every
// change.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/display/display.h"
#include "platform/kernel/damage.h"

namespace platform {

using graphics::ColumnSpan;
using graphics::Damage;

class PictureCopy {
 public:
  // Has the memory for a picture of `width` x `height` now, so that frames
  // of that size take none later.
  void prepare(int width, int height);

  // Takes the pixels of `frame` that it says may have changed (every pixel
  // on the first frame and when the size changed) and its palette. Those
  // that came out different join the changes not shown yet.
  void update(const Frame& frame);

  // Marks columns x0..x1 of row y as not shown, or every pixel.
  void touch(int y, int x0, int x1);
  void touch_all();
  // Marks every pixel of the palette entries in `entries` (bit i for entry
  // i) as not shown: their colour changed though no pixel did. Only rows
  // that use one of them are looked at; which entries a row uses is worked
  // out here, for the rows changed since it was last worked out.
  void touch_entries(unsigned entries);
  // Marks the pixels of every entry whose colour differs from the palette
  // last shown (every pixel when none was shown yet): a palette change
  // shows on what is already drawn.
  void touch_recoloured();

  // The changes not shown.
  const Damage& damage() const { return pending_; }
  // The rows top() to bottom() hold changes not shown; none when top() >
  // bottom().
  int top() const { return pending_.top(); }
  int bottom() const { return pending_.bottom(); }
  bool changed() const { return !pending_.empty(); }
  const ColumnSpan& span(int y) const { return pending_.span(y); }
  uint64_t chunks(int y) const { return pending_.chunks(y); }
  int chunk_width() const { return pending_.chunk_width(); }
  // The changes are shown: none are left.
  void shown();

  bool empty() const { return width_ <= 0 || height_ <= 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  const uint8_t* pixels() const { return pixels_.data(); }
  const uint8_t* row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const Rgb* palette() const { return palette_; }
  uint64_t serial() const { return serial_; }

  // The copy as a frame whose damage is the changes not shown.
  Frame frame() const;

 private:
  // Compares columns x0..x1 of row y of `src` with the copy and takes what
  // differs.
  void take_row(const uint8_t* src, int y, int x0, int x1);
  // The entries that row y uses, bit i for entry i.
  unsigned uses(int y);

  int width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
  Damage pending_;
  // The entries each row used when last worked out, or kUsesUnknown.
  static constexpr uint32_t kUsesUnknown = 1u << 16;
  std::vector<uint32_t> uses_;
  Rgb palette_[kPaletteEntries] = {};
  Rgb shown_palette_[kPaletteEntries] = {};
  bool palette_shown_ = false;
  uint64_t serial_ = 0;
};

}  // namespace platform
