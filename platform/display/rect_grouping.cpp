#include "platform/display/rect_grouping.h"

#include <algorithm>
#include <utility>

namespace platform {

const std::vector<PixelRect>& RectGrouping::group(const PictureCopy& picture) {
  rects_.clear();
  if (!picture.changed()) return rects_;
  std::vector<BandRun>& above = band_runs_[0];
  std::vector<BandRun>& runs = band_runs_[1];
  above.clear();
  const int cw = picture.chunk_width();
  for (int band = picture.top() / kBandRows; band <= picture.bottom() / kBandRows; ++band) {
    const int y0 = std::max(band * kBandRows, picture.top());
    const int y1 = std::min(band * kBandRows + kBandRows - 1, picture.bottom());
    uint64_t left = 0;
    for (int y = y0; y <= y1; ++y) left |= picture.chunks(y);
    runs.clear();
    while (left != 0) {
      const int c0 = __builtin_ctzll(left);
      const uint64_t from_c0 = left >> c0;
      const int n = ~from_c0 == 0 ? 64 - c0 : __builtin_ctzll(~from_c0);
      const uint64_t bits = (n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << c0;
      left &= ~bits;
      int top = -1, bottom = -1, x0 = (c0 + n) * cw, x1 = -1;
      for (int y = y0; y <= y1; ++y) {
        if ((picture.chunks(y) & bits) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        x0 = std::min(x0, picture.span(y).x0);
        x1 = std::max(x1, picture.span(y).x1);
      }
      x0 = std::max(x0, c0 * cw);
      x1 = std::min({x1, (c0 + n) * cw - 1, picture.width() - 1});
      const PixelRect r{x0, top, x1 - x0 + 1, bottom - top + 1};
      bool joined = false;
      for (const BandRun& a : above) {
        if (a.bits != bits) continue;
        PixelRect& o = rects_[a.rect];
        const int ox1 = std::max(o.x + o.w, r.x + r.w);
        o.x = std::min(o.x, r.x);
        o.w = ox1 - o.x;
        o.h = r.y + r.h - o.y;
        runs.push_back({bits, a.rect});
        joined = true;
        break;
      }
      if (joined) continue;
      rects_.push_back(r);
      runs.push_back({bits, rects_.size() - 1});
    }
    std::swap(above, runs);
  }
  while (rects_.size() > kMaxRects) {
    // Neighbours in pairs, in place: pair i goes to i / 2.
    size_t n = 0;
    for (size_t i = 0; i < rects_.size(); i += 2) {
      if (i + 1 == rects_.size()) {
        rects_[n++] = rects_[i];
        break;
      }
      const PixelRect a = rects_[i], b = rects_[i + 1];
      const int x0 = std::min(a.x, b.x), x1 = std::max(a.x + a.w, b.x + b.w);
      const int y0 = std::min(a.y, b.y), y1 = std::max(a.y + a.h, b.y + b.h);
      rects_[n++] = {x0, y0, x1 - x0, y1 - y0};
    }
    rects_.resize(n);
  }
  return rects_;
}

}  // namespace platform
