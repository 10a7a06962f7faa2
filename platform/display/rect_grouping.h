// The changes that a display has not shown yet, grouped into rectangles of
// the picture for it to convert and send. Apart from the window so that the
// grouping is checked on pictures of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/display/picture_copy.h"
#include "platform/display/window_layout.h"

namespace platform {

class RectGrouping {
 public:
  // The changes not shown of `picture`, grouped by bands of kBandRows rows:
  // in each band one rectangle for each run of changed chunks (two shapes
  // side by side are two rectangles, not one across both), cut to the rows
  // and columns that changed, and joined to the rectangle of the same chunks
  // in the band above. At most kMaxRects are kept, neighbours merged when
  // there are more. Valid until the next call.
  const std::vector<PixelRect>& group(const PictureCopy& picture);

  static constexpr int kBandRows = 16;
  static constexpr size_t kMaxRects = 64;

 private:
  // A band's runs of changed chunks, each with its rectangle in rects_: the
  // band above's and this one's, kept from call to call for their memory.
  struct BandRun {
    uint64_t bits;
    size_t rect;
  };
  std::vector<BandRun> band_runs_[2];
  std::vector<PixelRect> rects_;
};

}  // namespace platform
