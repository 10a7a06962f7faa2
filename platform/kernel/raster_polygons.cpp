// Filled polygons: a sorted edge table and an active edge list, even-odd
// rule, pixel centres on integer coordinates, every crossing exact in
// integers.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/int_math.h"
#include "platform/kernel/raster.h"
#include "platform/kernel/raster_spans.h"

namespace graphics::detail {

namespace {

// The handful of edges an ordinary polygon has: held on the stack, and
// sorted by insertion, which is cheaper than std::sort for so few.
constexpr int kFewEdges = 16;

// Room for `n` edges: on the stack for an ordinary polygon, on the heap for
// more.
template <typename T>
class EdgeStore {
 public:
  explicit EdgeStore(int n) {
    if (n > kFewEdges) heap_.resize(static_cast<size_t>(n));
    data_ = n > kFewEdges ? heap_.data() : local_;
  }
  EdgeStore(const EdgeStore&) = delete;
  EdgeStore& operator=(const EdgeStore&) = delete;
  T* data() { return data_; }

 private:
  T local_[kFewEdges];
  std::vector<T> heap_;
  T* data_;
};

template <typename T, typename Less>
void sort_edges(T* first, T* last, Less less) {
  if (last - first > kFewEdges) return std::sort(first, last, less);
  for (T* i = first + 1; i < last; ++i) {
    T v = *i;
    T* j = i;
    for (; j > first && less(v, j[-1]); --j) *j = j[-1];
    *j = v;
  }
}

// A polygon edge, upper end first; it owns the scanlines a.y <= y < b.y, and
// of them it is stepped only through [first, last], where its crossing lies
// within the clip's columns.
struct EdgeSpan {
  Point a, b;
  int first, last;
};

// An edge while it is being stepped: its crossing with the current row is
// x + rem / dy exactly, 0 <= rem < dy. All of it fits 32 bits: x lies
// between the edge's ends, and rem + rstep < 2 dy <= 2 ^ 31.
struct ActiveEdge {
  int32_t x, step;
  uint32_t rem, rstep, dy;
  int32_t last;
  int32_t px;  // the first pixel centre at or right of the crossing
};

// The rows of one polygon fill, by the even-odd rule. A crossing left of the
// clip only flips whether the rows' visible part starts inside, and one right
// of it changes nothing visible; so each edge is cut, by exact integer
// arithmetic, into the rows where its crossing lies left of the clip (noted
// as flips at their first and past their last row), within it (stepped), and
// right of it (dropped). However many edges run beside the screen, a row
// costs only the crossings that fall on it.
class PolygonRows {
 public:
  PolygonRows(const Rect& clip, int y_first, int y_last)
      : left_(clip.left), right_(clip.right), y_first_(y_first), y_last_(y_last) {}

  // Cuts edge e; true when some of its rows are stepped ([first, last]).
  bool split(EdgeSpan& e) {
    const int r0 = std::max(e.a.y, y_first_), r1 = std::min(e.b.y - 1, y_last_);
    if (r0 > r1) return false;
    const int lo = std::min(e.a.x, e.b.x), hi = std::max(e.a.x, e.b.x);
    // The crossing pixel, x0 + ceil(t dx / dy) at row top + t, lies between
    // the two ends; within [left, right + 1] it is stepped.
    if (lo >= left_ && hi <= right_ + 1) {
      e.first = r0;
      e.last = r1;
      return true;
    }
    if (hi < left_) {
      flip(r0, r1);
      return false;
    }
    if (lo > right_ + 1) return false;
    const int64_t dx = int64_t{e.b.x} - e.a.x, dy = int64_t{e.b.y} - e.a.y;
    const int64_t t0 = r0 - e.a.y, t1 = r1 - e.a.y;
    int64_t enter, leave;  // the first step within the clip, and the first beyond it
    if (dx > 0) {
      enter = first_reaching(int64_t{left_} - e.a.x, dx, dy);
      leave = first_reaching(int64_t{right_} + 2 - e.a.x, dx, dy);
      flip_steps(e, t0, std::min(enter - 1, t1));
    } else {
      enter = first_falling_to(int64_t{e.a.x} - right_ - 1, -dx, dy);
      leave = first_falling_to(int64_t{e.a.x} - left_ + 1, -dx, dy);
      flip_steps(e, std::max(leave, t0), t1);
    }
    const int64_t from = std::max(enter, t0), to = std::min(leave - 1, t1);
    if (from > to) return false;
    e.first = static_cast<int>(e.a.y + from);
    e.last = static_cast<int>(e.a.y + to);
    return true;
  }

  // Fills the rows from edges sorted by `first`, all of them split.
  void fill(Canvas& c, const EdgeSpan* edges, int count, const Pattern& p, uint8_t color) {
    EdgeStore<ActiveEdge> store(count);
    ActiveEdge* active = store.data();
    auto by_crossing = [](const ActiveEdge& a, const ActiveEdge& b) { return a.px < b.px; };
    SpanPainter paint(c, p, color);
    RunTally written;
    bool odd = false;  // whether the row's visible part starts inside
    int next = 0, live = 0;
    int retire = INT_MAX;  // the last row of the active edge that ends first
    uint8_t* row = row_at(c, y_first_);
    const uint8_t* flips = flips_.empty() ? nullptr : flips_.data();
    for (int y = y_first_; y <= y_last_; ++y, row += c.width) {
      if (flips != nullptr) odd ^= flips[y - y_first_] != 0;
      if (y > retire) {
        int kept = 0;
        retire = INT_MAX;
        for (int k = 0; k < live; ++k) {
          if (active[k].last < y) continue;
          active[kept++] = active[k];
          retire = std::min(retire, active[k].last);
        }
        live = kept;
      }
      for (; next < count && edges[next].first <= y; ++next) {
        const ActiveEdge e = activate(edges[next]);
        int j = live++;
        for (; j > 0 && e.px < active[j - 1].px; --j) active[j] = active[j - 1];
        active[j] = e;
        retire = std::min(retire, e.last);
      }
      // Rows where two or four edges stay active and none lies left of the
      // clip, the common case, are stepped with the edges held in registers.
      if (flips == nullptr && (live == 2 || live == 4)) {
        int end = std::min(y_last_, retire);
        if (next < count) end = std::min(end, edges[next].first - 1);
        if (end > y) {
          written.add(live == 2 ? step_band<2>(active, y, end, row, c.width, paint)
                                : step_band<4>(active, y, end, row, c.width, paint));
          row += static_cast<std::ptrdiff_t>(end - y) * c.width;
          y = end;
          continue;
        }
      }
      // The active edges are in order of their crossings: pair them up, the
      // first with the clip's left side when the row starts inside.
      int k = 0;
      if (odd) {
        const int to = live > 0 ? active[0].px : right_ + 1;
        if (to > left_) written.add(paint.run(row, y, left_, to - 1));
        k = 1;
      }
      for (; k + 1 < live; k += 2)
        if (active[k].px < active[k + 1].px)
          written.add(paint.run(row, y, active[k].px, active[k + 1].px - 1));
      if (k < live && active[k].px <= right_) written.add(paint.run(row, y, active[k].px, right_));
      // Crossings change order only where edges cross, which is rare: the
      // list is checked as it is stepped and sorted only then.
      bool sorted = true;
      int prev = INT_MIN;
      for (int i = 0; i < live; ++i) {
        step(active[i]);
        sorted &= prev <= active[i].px;
        prev = active[i].px;
      }
      if (!sorted) sort_edges(active, active + live, by_crossing);
    }
    paint.count(written);
  }

 private:
  // Fills rows y0 to y1 from N active edges (N even, no flips), and leaves
  // them stepped past y1 and in order of their crossings.
  template <int N>
  static RunTally step_band(ActiveEdge* active, int y0, int y1, uint8_t* row, int stride,
                            const SpanPainter& paint) {
    RunTally written;
    ActiveEdge e[N];
    for (int i = 0; i < N; ++i) e[i] = active[i];
    for (int y = y0; y <= y1; ++y, row += stride) {
      int px[N];
      for (int i = 0; i < N; ++i) px[i] = e[i].px;
      order(px[0], px[1]);
      if constexpr (N == 4) {
        order(px[2], px[3]);
        order(px[0], px[2]);
        order(px[1], px[3]);
        order(px[1], px[2]);
      }
      for (int k = 0; k < N; k += 2)
        if (px[k] < px[k + 1]) written.add(paint.run(row, y, px[k], px[k + 1] - 1));
      for (int i = 0; i < N; ++i) step(e[i]);
    }
    sort_edges(e, e + N, [](const ActiveEdge& a, const ActiveEdge& b) { return a.px < b.px; });
    for (int i = 0; i < N; ++i) active[i] = e[i];
    return written;
  }

  // Puts two crossings in order without a branch.
  static void order(int& a, int& b) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
  }

  // One row down an edge; without a branch, as the carry follows no pattern.
  static void step(ActiveEdge& e) {
    const uint32_t rem = e.rem + e.rstep;
    const uint32_t carry = rem >= e.dy ? 1 : 0;
    e.rem = rem - (e.dy & (0u - carry));
    e.x += e.step + static_cast<int32_t>(carry);
    e.px = e.x + (e.rem > 0 ? 1 : 0);
  }

  // The first step t >= 0 at which x0 + ceil(t dx / dy) >= x0 + a, dx > 0.
  static int64_t first_reaching(int64_t a, int64_t dx, int64_t dy) {
    return a <= 0 ? 0 : floor_div((a - 1) * dy, dx) + 1;
  }
  // The first step t >= 0 at which x0 - floor(t g / dy) <= x0 - c, g > 0.
  static int64_t first_falling_to(int64_t c, int64_t g, int64_t dy) {
    return c <= 0 ? 0 : ceil_div(c * dy, g);
  }

  static ActiveEdge activate(const EdgeSpan& s) {
    const int64_t dx = int64_t{s.b.x} - s.a.x, dy = int64_t{s.b.y} - s.a.y;
    const int64_t step = floor_div(dx, dy);
    const int64_t num = (int64_t{s.first} - s.a.y) * dx;
    const int64_t whole = floor_div(num, dy);
    ActiveEdge e;
    e.x = static_cast<int32_t>(s.a.x + whole);
    e.step = static_cast<int32_t>(step);
    e.rem = static_cast<uint32_t>(num - whole * dy);
    e.rstep = static_cast<uint32_t>(dx - step * dy);
    e.dy = static_cast<uint32_t>(dy);
    e.last = s.last;
    e.px = e.x + (e.rem > 0 ? 1 : 0);
    return e;
  }

  // Edge e's steps t0 to t1 lie left of the clip.
  void flip_steps(const EdgeSpan& e, int64_t t0, int64_t t1) {
    if (t0 <= t1) flip(static_cast<int>(e.a.y + t0), static_cast<int>(e.a.y + t1));
  }
  void flip(int r0, int r1) {
    if (flips_.empty()) flips_.assign(static_cast<size_t>(y_last_ - y_first_) + 2, 0);
    flips_[static_cast<size_t>(r0 - y_first_)] ^= 1;
    flips_[static_cast<size_t>(r1 + 1 - y_first_)] ^= 1;
  }

  int left_, right_, y_first_, y_last_;
  std::vector<uint8_t> flips_;
};

}  // namespace

void fill_polygon(Canvas& c, const Point* pts, int n, const Pattern& p, uint8_t color) {
  Rect clip;
  if (pts == nullptr || n < 2 || !usable_clip(c, clip)) return;

  EdgeStore<EdgeSpan> store(n);
  EdgeSpan* edges = store.data();
  int ymin = kCoordLimit, ymax = -kCoordLimit;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    Point a{clamp_coord(pts[i].x), clamp_coord(pts[i].y)};
    const Point& q = pts[i + 1 < n ? i + 1 : 0];
    Point b{clamp_coord(q.x), clamp_coord(q.y)};
    if (a.y == b.y) continue;  // a horizontal edge crosses no scanline
    if (a.y > b.y) std::swap(a, b);
    edges[count++] = EdgeSpan{a, b, 0, 0};
    ymin = std::min(ymin, a.y);
    ymax = std::max(ymax, b.y);
  }
  if (count == 0) return;
  const int y_first = std::max(ymin, clip.top);
  const int y_last = std::min(ymax - 1, clip.bottom);
  if (y_first > y_last) return;

  PolygonRows rows(clip, y_first, y_last);
  int inside = 0;
  for (int i = 0; i < count; ++i)
    if (rows.split(edges[i])) edges[inside++] = edges[i];
  auto by_first = [](const EdgeSpan& a, const EdgeSpan& b) { return a.first < b.first; };
  sort_edges(edges, edges + inside, by_first);
  rows.fill(c, edges, inside, p, color);
}

}  // namespace graphics::detail
