#include "platform/gif_frame.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// The first column from `x` to `end` (exclusive) where `a` and `b` differ,
// or `end`: eight bytes a step.
int first_difference(const uint8_t* a, const uint8_t* b, int x, int end) {
  for (; x + 8 <= end; x += 8) {
    uint64_t u, v;
    std::memcpy(&u, a + x, 8);
    std::memcpy(&v, b + x, 8);
    if (u != v) break;
  }
  while (x < end && a[x] == b[x]) ++x;
  return x;
}

// The last column from `begin` to `x` where `a` and `b` differ, or begin - 1.
int last_difference(const uint8_t* a, const uint8_t* b, int begin, int x) {
  for (; x - 7 >= begin; x -= 8) {
    uint64_t u, v;
    std::memcpy(&u, a + x - 7, 8);
    std::memcpy(&v, b + x - 7, 8);
    if (u != v) break;
  }
  while (x >= begin && a[x] == b[x]) --x;
  return x;
}

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// Bit 7 of each byte of `x` that is not 0.
uint64_t nonzero_bytes(uint64_t x) { return (((x & kLow7) + kLow7) | x) & ~kLow7; }

// How often the index changes from one pixel to the next in p[0] to p[n-1]:
// eight pixels a step.
uint16_t turns(const uint8_t* p, int n) {
  unsigned t = 0;
  int i = 1;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i - 1, 8);
    // The bytes' marks gathered into the top byte by one multiply.
    t += static_cast<unsigned>(((nonzero_bytes(a ^ b) >> 7) * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) t += p[i] != p[i - 1];
  return static_cast<uint16_t>(t);
}

// One past the last column from x, before `end`, of p[x]'s index: eight
// pixels a step.
int run_end(const uint8_t* p, int x, int end) {
  const uint64_t same = p[x] * 0x0101010101010101ull;
  int e = x + 1;
  for (; e + 8 <= end; e += 8) {
    uint64_t v;
    std::memcpy(&v, p + e, 8);
    if (const uint64_t d = nonzero_bytes(v ^ same)) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      return e + __builtin_clzll(d) / 8;
#else
      return e + __builtin_ctzll(d) / 8;
#endif
    }
  }
  while (e < end && p[e] == p[x]) ++e;
  return e;
}

}  // namespace

RowChange differing_columns(const uint8_t* a, const uint8_t* b, int x0, int x1) {
  const int from = first_difference(a, b, x0, x1 + 1);
  if (from > x1) return {};
  return {from, last_difference(a, b, from, x1)};
}

void GifFrame::configure(int width, int height, int factor, const std::vector<int>& row_first) {
  width_ = width;
  height_ = height;
  factor_ = factor;
  row_first_ = row_first;
  changed_.assign(static_cast<size_t>(height), RowChange{});
}

bool GifFrame::plan(const uint8_t* shown, const uint8_t* next, const bool* recolour,
                    bool any_recolour, const RowChange* changes, int top, int bottom,
                    bool transparency) {
  next_ = next;
  std::fill(std::begin(used_), std::end(used_), false);
  x0_ = width_;
  x1_ = -1;
  y0_ = height_;
  y1_ = -1;
  const size_t w = static_cast<size_t>(width_);
  const auto changed = [&](const uint8_t* now, const uint8_t* was, int x) {
    return now[x] != was[x] || (any_recolour && recolour[now[x]]);
  };
  if (any_recolour) {
    top = 0;
    bottom = height_ - 1;
  }
  top = std::max(top, 0);
  bottom = std::min(bottom, height_ - 1);
  // The columns that changed in each row, trimmed from both ends.
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* now = next + y * w;
    const uint8_t* was = shown + y * w;
    RowChange& c = changed_[static_cast<size_t>(y)];
    int from = any_recolour ? 0 : std::max(changes[y].x0, 0);
    int to = any_recolour ? width_ - 1 : std::min(changes[y].x1, width_ - 1);
    if (any_recolour) {
      while (from <= to && !changed(now, was, from)) ++from;
      while (to >= from && !changed(now, was, to)) --to;
      c = {from, to};
    } else {
      c = from <= to ? differing_columns(now, was, from, to) : RowChange{};
    }
    if (c.empty()) continue;
    from = c.x0;
    to = c.x1;
    x0_ = std::min(x0_, from);
    x1_ = std::max(x1_, to);
    if (y0_ > y) y0_ = y;
    y1_ = y;
  }
  if (x1_ < x0_) return false;

  // Each row of the rectangle as segments: what stays before the first
  // change, the changed pixels by index and what stays between them, what
  // stays after the last.
  segments_.clear();
  row_start_.clear();
  for (WayRuns& w : runs_) w.made = false;
  for (int y = y0_; y <= y1_; ++y) {
    row_start_.push_back(segments_.size());
    const uint8_t* now = next + y * w;
    const uint8_t* was = shown + y * w;
    const RowChange c = changed_[static_cast<size_t>(y)];
    if (c.empty()) {
      add(x0_, x1_ - x0_ + 1, true);
      continue;
    }
    if (c.x0 > x0_) add(x0_, c.x0 - x0_, true);
    // From a changed pixel: the run of its index that changed, then what
    // stays up to the next changed one (the span ends on a changed pixel).
    for (int x = c.x0; x <= c.x1;) {
      int end = x + 1;
      while (end <= c.x1 && now[end] == now[x] && changed(now, was, end)) ++end;
      add(x, end - x, false, now[x]);
      used_[now[x]] = true;
      if (end > c.x1 || changed(now, was, end)) {
        x = end;
        continue;
      }
      int next_change = end + 1;
      if (any_recolour)
        while (!changed(now, was, next_change)) ++next_change;
      else
        next_change = first_difference(now, was, next_change, c.x1 + 1);
      add(end, next_change - end, true);
      x = next_change;
    }
    if (c.x1 < x1_) add(c.x1 + 1, x1_ - c.x1, true);
  }
  row_start_.push_back(segments_.size());

  way_ = StayingPixels::as_themselves;
  if (transparency) {
    const size_t joined = cost(StayingPixels::long_runs);
    const size_t clear = cost(StayingPixels::transparent);
    const size_t best = std::min(joined, clear);
    way_ = joined <= clear ? StayingPixels::long_runs : StayingPixels::transparent;
    // The picture's own runs bound its cost from below and are quick to
    // count; its whole cost is worked out only when they may win.
    if (runs_as_themselves(best) <= best && cost(StayingPixels::as_themselves) <= best)
      way_ = StayingPixels::as_themselves;
  }
  return true;
}

bool GifFrame::goes_transparent(size_t i, size_t row, StayingPixels way) const {
  const Segment& s = segments_[i];
  if (!s.stays || way == StayingPixels::as_themselves) return false;
  if (way == StayingPixels::transparent) return true;
  const bool at_edge = s.x == x0_ || s.x + s.n - 1 == x1_;
  if (!at_edge && s.n * factor_ < kLongRun) return false;
  const uint8_t* now = next_ + static_cast<size_t>(y0_ + static_cast<int>(row)) * width_;
  if (run_end(now, s.x, s.x + s.n) != s.x + s.n) return true;
  // One index throughout, beside changed pixels of that index: a hole in a
  // fill, which goes on the fill's run.
  const auto fills = [&](size_t j) {
    return !segments_[j].stays && segments_[j].value == now[s.x];
  };
  return !(i > row_start_[row] && fills(i - 1)) && !(i + 1 < row_start_[row + 1] && fills(i + 1));
}

const GifFrame::WayRuns& GifFrame::way_runs(StayingPixels way) const {
  WayRuns& w = runs_[static_cast<int>(way)];
  if (w.made) return w;
  w.made = true;
  w.runs.clear();
  w.at.clear();
  const uint32_t f = static_cast<uint32_t>(factor_);
  for (size_t row = 0; row + 1 < row_start_.size(); ++row) {
    const size_t first = w.runs.size();
    w.at.push_back(first);
    const auto add = [&w, first](int value, uint32_t n) {
      if (w.runs.size() > first && w.runs.back().value == value)
        w.runs.back().n += n;
      else
        w.runs.push_back({static_cast<uint16_t>(value), n});
    };
    const uint8_t* now = next_ + static_cast<size_t>(y0_ + static_cast<int>(row)) * width_;
    for (size_t i = row_start_[row]; i < row_start_[row + 1]; ++i) {
      const Segment& s = segments_[i];
      if (!s.stays) {
        add(s.value, s.n * f);
      } else if (goes_transparent(i, row, way)) {
        add(kTransparent, s.n * f);
      } else {
        for (int x = s.x, end = s.x + s.n; x < end;) {
          const int e = run_end(now, x, end);
          add(now[x], static_cast<uint32_t>(e - x) * f);
          x = e;
        }
      }
    }
  }
  w.at.push_back(w.runs.size());
  return w;
}

int GifFrame::staying_background() const {
  size_t count[256] = {};
  for (size_t row = 0; row + 1 < row_start_.size(); ++row) {
    const uint8_t* now = next_ + static_cast<size_t>(y0_ + static_cast<int>(row)) * width_;
    for (size_t i = row_start_[row]; i < row_start_[row + 1]; ++i)
      if (segments_[i].stays)
        for (int x = segments_[i].x, end = x + segments_[i].n; x < end; ++x) ++count[now[x]];
  }
  return static_cast<int>(std::max_element(count, count + 256) - count);
}

size_t GifFrame::cost(StayingPixels way) const {
  const int background = way == StayingPixels::as_themselves ? staying_background() : kTransparent;
  const auto weight = [background](int value, size_t n) -> size_t {
    return 1 + (n >= static_cast<size_t>(kLongRun) && value != background);
  };
  const WayRuns& w = way_runs(way);
  // The run being read, which the next row may go on.
  int value = -1;
  size_t length = 0, total = 0;
  const auto close = [&] {
    if (value >= 0) total += weight(value, length);
  };
  const auto take = [&](int v, size_t n) {
    if (v == value) {
      length += n;
      return;
    }
    close();
    value = v;
    length = n;
  };
  for (int y = y0_; y <= y1_; ++y) {
    const size_t row = static_cast<size_t>(y - y0_);
    const Run* first = w.runs.data() + w.at[row];
    const Run* end = w.runs.data() + w.at[row + 1];
    const size_t repeats = static_cast<size_t>(row_first_[y + 1] - row_first_[y]);
    if (repeats == 0) continue;
    for (const Run* r = first; r < end; ++r) take(r->value, r->n);
    if (repeats == 1) continue;
    if (end - first == 1) {
      length += (repeats - 1) * first->n;
      continue;
    }
    // Each repeat of a row of several runs: its first run goes on the last
    // one's (or not), the ones between cost what they did the first time.
    size_t between = 0;
    for (const Run* r = first + 1; r + 1 < end; ++r) between += weight(r->value, r->n);
    for (size_t k = 1; k < repeats; ++k) {
      take(first->value, first->n);
      close();
      total += between;
      value = end[-1].value;
      length = end[-1].n;
    }
  }
  close();
  return total;
}

size_t GifFrame::runs_as_themselves(size_t limit) const {
  size_t total = 0;
  int before = -1;  // the last index of the file's row before
  const int n = x1_ - x0_ + 1;
  for (int y = y0_; y <= y1_; ++y) {
    const uint8_t* row = next_ + static_cast<size_t>(y) * width_ + x0_;
    const size_t repeats = static_cast<size_t>(row_first_[y + 1] - row_first_[y]);
    if (repeats == 0) continue;
    total += repeats * (turns(row, n) + size_t{1});
    if (before == row[0]) --total;
    if (row[0] == row[n - 1]) total -= repeats - 1;
    before = row[n - 1];
    // No row takes runs away, so the count can only grow past the limit.
    if (total > limit) break;
  }
  return total;
}

void GifFrame::pack(GifLzw& coder, int transparent) {
  const WayRuns& w = way_runs(way_);
  for (int y = y0_; y <= y1_; ++y) {
    const size_t row = static_cast<size_t>(y - y0_);
    const Run* first = w.runs.data() + w.at[row];
    const Run* end = w.runs.data() + w.at[row + 1];
    for (int r = row_first_[y]; r < row_first_[y + 1]; ++r)
      for (const Run* run = first; run < end; ++run)
        coder.put(static_cast<uint8_t>(run->value == kTransparent ? transparent : run->value),
                  run->n);
  }
}

void GifFrame::apply(uint8_t* shown, const uint8_t* next) const {
  const size_t w = static_cast<size_t>(width_);
  for (int y = y0_; y <= y1_; ++y) {
    const RowChange& c = changed_[static_cast<size_t>(y)];
    if (!c.empty())
      std::memcpy(shown + y * w + c.x0, next + y * w + c.x0, static_cast<size_t>(c.x1 - c.x0 + 1));
  }
}

}  // namespace platform
