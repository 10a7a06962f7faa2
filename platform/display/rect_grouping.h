// Changes grouped into rectangles of the picture for a display to convert
// and send: few enough that each one's own cost stays small, close enough
// that little that did not change goes with them. Apart from the displays so
// that the grouping is checked on pictures of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/display/window_layout.h"
#include "platform/kernel/damage.h"

namespace platform {

class RectGrouping {
 public:
  // The changes in `damage` as rectangles that together hold every changed
  // pixel, where one more rectangle costs as much to send as `rect_cost`
  // pixels of the picture. First by bands of kBandRows rows: in each band a
  // rectangle for each changed chunk, cut to the rows and columns that
  // changed, joined to the chunk before it and then to a rectangle of the
  // band above when that adds fewer pixels that did not change than
  // `rect_cost` (so two shapes side by side stay two rectangles, and a
  // scatter of pixels no band). Then, while a pair of rectangles can be
  // replaced by the one that bounds both for fewer than `rect_cost` such
  // pixels, the pair that adds the fewest is. Valid until the next call.
  const std::vector<PixelRect>& group(const graphics::Damage& damage, int64_t rect_cost);

  static constexpr int kBandRows = 16;
  // Up to this many rectangles every pair is weighed; beyond, each with
  // this many neighbours on either side.
  static constexpr int kAllPairs = 256;
  static constexpr int kNeighbours = 32;

 private:
  void band_rects(const graphics::Damage& damage, int64_t rect_cost);
  void merge(int64_t rect_cost);

  // The rectangles of the band above and of this one, by index in rects_,
  // kept from call to call for their memory.
  std::vector<size_t> band_rects_[2];
  std::vector<PixelRect> rects_;
  // For each rectangle while merging: the partner that adds the fewest
  // pixels, and how many.
  std::vector<int> best_;
  std::vector<int64_t> best_added_;
  std::vector<uint8_t> gone_;  // merged into another
  // A chunk's rows in the band being grouped and their changed columns.
  struct Cell {
    int top, bottom, x0, x1;
  };
  Cell cells_[graphics::Damage::kMaxChunks] = {};
};

// The pixels that the rectangle bounding `a` and `b` holds beyond theirs.
int64_t added_area(const PixelRect& a, const PixelRect& b);

// What one more rectangle costs a window to convert and send, in its own
// pixels: a shared-memory put's request and the server's work on it, as
// much as about a thousand pixels converted and copied (measured on X, by
// the WindowOnX benchmark).
constexpr double kWindowRectCost = 1000;

// That cost in the picture's pixels, for a display that draws each
// rectangle into `targets` places, where one picture pixel becomes
// `window_pixels` window pixels in all of them together.
int64_t picture_rect_cost(size_t targets, double window_pixels);

}  // namespace platform
