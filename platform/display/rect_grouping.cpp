/*
 * Turns a Damage into few rectangles by weighing the unchanged pixels that a join would add
 * against the cost of one more rectangle. group runs two passes over the shared rects_: band_rects
 * builds rectangles from the changed chunks and joins them to near ones on its way down the
 * picture, then merge joins the cheapest pairs left. Both compare added_area with the same
 * rect_cost, which picture_rect_cost can work out from window pixels. A join only grows a
 * rectangle, so the changed pixels stay covered.
 */
#include "platform/display/rect_grouping.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace platform {

using graphics::ColumnSpan;

namespace {

int64_t area(const PixelRect& r) { return int64_t{r.w} * r.h; }

PixelRect bounding(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::min(a.x, b.x), x1 = std::max(a.x + a.w, b.x + b.w);
  const int y0 = std::min(a.y, b.y), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// The bounding area less the union of the two: the overlap is subtracted with both areas, so it is
// added back once. Two 8 x 8 squares side by side with a gap of 8 give 24 * 8 - 64 - 64 = 64;
// touching ones give 0.
int64_t added_area(const PixelRect& a, const PixelRect& b) {
  const int64_t ow = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const int64_t oh = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  const int64_t overlap = ow > 0 && oh > 0 ? ow * oh : 0;
  return area(bounding(a, b)) - area(a) - area(b) + overlap;
}

int64_t picture_rect_cost(size_t targets, double window_pixels) {
  const double cost =
      kWindowRectCost * static_cast<double>(targets) / std::max(window_pixels, 1e-3);
  // At least 1, so that a join that adds nothing is below the cost; the cap keeps the conversion
  // to int64_t in range. One target at 4 window pixels a picture pixel gives 250.
  return std::max<int64_t>(1, static_cast<int64_t>(std::min(cost, 1e15)));
}

const std::vector<PixelRect>& RectGrouping::group(const graphics::Damage& damage,
                                                  int64_t rect_cost) {
  rects_.clear();
  if (damage.empty()) return rects_;
  band_rects(damage, rect_cost);
  merge(rect_cost);
  return rects_;
}

void RectGrouping::band_rects(const graphics::Damage& damage, int64_t rect_cost) {
  std::vector<size_t>& above = band_rects_[0];
  std::vector<size_t>& these = band_rects_[1];
  above.clear();
  for (int band = damage.top() / kBandRows; band <= damage.bottom() / kBandRows; ++band) {
    const int y0 = std::max(band * kBandRows, damage.top());
    const int y1 = std::min(band * kBandRows + kBandRows - 1, damage.bottom());
    // Each chunk's rows in the band and their changed columns, row by row.
    uint64_t left = 0;
    for (int y = y0; y <= y1; ++y) {
      const uint64_t chunks = damage.chunks(y);
      // A chunk seen for the first time in this band starts its cell here; the inverted span lets
      // the first min and max take that row's columns.
      for (uint64_t bits = chunks & ~left; bits != 0; bits &= bits - 1) {
        const int c = __builtin_ctzll(bits);
        cells_[c] = Cell{y, y, INT_MAX, -1};
      }
      left |= chunks;
      for (uint64_t bits = chunks; bits != 0; bits &= bits - 1) {
        const int c = __builtin_ctzll(bits);
        const ColumnSpan k = damage.cell(y, c);
        Cell& cell = cells_[c];
        cell.bottom = y;
        cell.x0 = std::min(cell.x0, k.x0);
        cell.x1 = std::max(cell.x1, k.x1);
      }
    }
    these.clear();
    for (; left != 0; left &= left - 1) {
      const Cell& cell = cells_[__builtin_ctzll(left)];
      const int top = cell.top, bottom = cell.bottom, x0 = cell.x0;
      // Keeps the rectangle inside the picture when a cell's span ends past the last column.
      const int x1 = std::min(cell.x1, damage.width() - 1);
      const PixelRect r{x0, top, x1 - x0 + 1, bottom - top + 1};
      // Joined to the chunk before it in the band when that costs less
      // than a rectangle of its own.
      if (!these.empty() && added_area(rects_[these.back()], r) < rect_cost) {
        rects_[these.back()] = bounding(rects_[these.back()], r);
        continue;
      }
      rects_.push_back(r);
      these.push_back(rects_.size() - 1);
    }
    // Then each of the band's rectangles to the one of the band above that
    // adds the fewest pixels, when that costs less than keeping both.
    size_t kept = 0;
    for (size_t i : these) {
      size_t best = SIZE_MAX;
      int64_t least = rect_cost;
      for (size_t a : above) {
        const int64_t added = added_area(rects_[a], rects_[i]);
        if (added < least) {
          least = added;
          best = a;
        }
      }
      if (best == SIZE_MAX) {
        these[kept++] = i;
        continue;
      }
      rects_[best] = bounding(rects_[best], rects_[i]);
      // Only marked, not erased, since both band lists hold indices into rects_; the empty ones go
      // after the last band.
      rects_[i].w = 0;  // taken into the one above
      // Two rectangles joined to the same one above list it twice, which only repeats a comparison
      // in the next band.
      these[kept++] = best;
    }
    these.resize(kept);
    // A band without changes leaves an empty list, so nothing joins across it here; merge still
    // may.
    std::swap(above, these);
  }
  rects_.erase(
      std::remove_if(rects_.begin(), rects_.end(), [](const PixelRect& r) { return r.w == 0; }),
      rects_.end());
}

// Greedy, the cheapest pair first: each rectangle keeps its best partner,
// and only those whose partner was merged look again.
void RectGrouping::merge(int64_t rect_cost) {
  const int n = static_cast<int>(rects_.size());
  if (n < 2) return;
  best_.assign(static_cast<size_t>(n), -1);
  best_added_.assign(static_cast<size_t>(n), INT64_MAX);
  std::vector<uint8_t>& gone = gone_;
  gone.assign(static_cast<size_t>(n), 0);
  // Beyond a few hundred rectangles, each looks only at its neighbours in
  // the order the bands made them, top to bottom: all pairs would cost more
  // than sending.
  const int reach = n <= kAllPairs ? n : kNeighbours;
  const auto look = [&](int i) {
    int64_t least = INT64_MAX;
    int partner = -1;
    for (int k = std::max(i - reach, 0); k < std::min(i + reach + 1, n); ++k) {
      if (k == i || gone[static_cast<size_t>(k)]) continue;
      const int64_t a = added_area(rects_[static_cast<size_t>(i)], rects_[static_cast<size_t>(k)]);
      if (a < least) {
        least = a;
        partner = k;
      }
    }
    best_[static_cast<size_t>(i)] = partner;
    best_added_[static_cast<size_t>(i)] = least;
  };
  for (int i = 0; i < n; ++i) look(i);
  for (int left = n; left > 1; --left) {
    int i = -1;
    for (int k = 0; k < n; ++k)
      if (!gone[static_cast<size_t>(k)] &&
          (i < 0 || best_added_[static_cast<size_t>(k)] < best_added_[static_cast<size_t>(i)]))
        i = k;
    // The cheapest pair left costs too much, so the others do too. Getting past this also means
    // that a partner exists, since a rectangle without one holds INT64_MAX.
    if (best_added_[static_cast<size_t>(i)] >= rect_cost) break;
    const int j = best_[static_cast<size_t>(i)];
    rects_[static_cast<size_t>(i)] =
        bounding(rects_[static_cast<size_t>(i)], rects_[static_cast<size_t>(j)]);
    gone[static_cast<size_t>(j)] = 1;
    look(i);
    for (int k = 0; k < n; ++k) {
      if (k == i || gone[static_cast<size_t>(k)]) continue;
      const int b = best_[static_cast<size_t>(k)];
      // The stored cost was for a rectangle that has grown or gone, or there was no partner:
      // search again, so that best_ does not name a merged one.
      if (b == i || b == j || b < 0) {
        look(k);
        continue;
      }
      if (k < i - reach || k > i + reach) continue;
      const int64_t a = added_area(rects_[static_cast<size_t>(k)], rects_[static_cast<size_t>(i)]);
      // The grown rectangle may now be cheaper for k than its old partner.
      if (a < best_added_[static_cast<size_t>(k)]) {
        best_added_[static_cast<size_t>(k)] = a;
        best_[static_cast<size_t>(k)] = i;
      }
    }
  }
  size_t kept = 0;
  for (int k = 0; k < n; ++k)
    if (!gone[static_cast<size_t>(k)]) rects_[kept++] = rects_[static_cast<size_t>(k)];
  rects_.resize(kept);
}

}  // namespace platform
