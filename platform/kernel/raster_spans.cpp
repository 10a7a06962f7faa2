// The runs that primitives share, as the kernel's text and tests reach them,
// and the filled rectangle, which is nothing but runs.
#include "platform/kernel/raster_spans.h"

#include <algorithm>
#include <cstdint>

#include "platform/kernel/raster.h"

namespace graphics::detail {

void fill_span(Canvas& c, int y, int x0, int x1, uint8_t color) {
  Rect clip;
  if (usable_clip(c, clip)) solid_run(c, clip, y, x0, x1, color);
}

void fill_rect(Canvas& c, Rect r, const Pattern& p, uint8_t color) {
  Rect clip;
  if (!usable_clip(c, clip)) return;
  const int top = std::max(std::min(r.top, r.bottom), clip.top);
  const int bottom = std::min(std::max(r.top, r.bottom), clip.bottom);
  const int left = std::max(std::min(r.left, r.right), clip.left);
  const int right = std::min(std::max(r.left, r.right), clip.right);
  if (top > bottom || left > right) return;
  SpanPainter paint(c, p, color);
  RunTally written;
  uint8_t* row = row_at(c, top);
  for (int y = top; y <= bottom; ++y, row += c.width) written.add(paint.run(row, y, left, right));
  paint.count(written);
}

}  // namespace graphics::detail
