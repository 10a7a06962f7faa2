// Whether a recording's frame is exact: two pictures, what a viewer shows
// and the next, planned into a frame, and each way of the frame packed,
// read back by giflib and drawn over what the viewer shows. For the tests
// and the fuzz target of the recording's packing. Header-only, without
// gtest; include as "tests/support/gif_frame_check.h".
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gif_frame.h"
#include "platform/gif_lzw.h"
#include "tests/support/gif_codes.h"

namespace testsupport {

// The transparent index the checks pack with: the 16 colours' table doubled.
constexpr int kFrameTransparent = 16;

// Two pictures, what a viewer shows and the next, with the palette entries
// whose colour changed between them, at the file's enlargement.
struct FramePair {
  int width = 0, height = 0, factor = 1;
  std::vector<int> row_first;
  std::vector<uint8_t> shown, next;
  bool recolour[graphics::kPaletteEntries] = {};
  bool any_recolour = false;

  // `file_height` file rows for the `h` rows, each at least one.
  FramePair(int w, int h, int f, int file_height) : width(w), height(h), factor(f) {
    shown.assign(static_cast<size_t>(w) * h, 0);
    next = shown;
    row_first.resize(static_cast<size_t>(h) + 1);
    for (int y = 0; y <= h; ++y) row_first[y] = (y * file_height + h - 1) / h;
  }
  uint8_t& at(std::vector<uint8_t>& p, int x, int y) {
    return p[static_cast<size_t>(y) * width + x];
  }
  uint8_t next_at(int x, int y) const { return next[static_cast<size_t>(y) * width + x]; }
  bool stays(int x, int y) const {
    const size_t i = static_cast<size_t>(y) * width + x;
    return next[i] == shown[i] && !(any_recolour && recolour[next[i]]);
  }
  // Plans the frame in `frame`, every row's columns told as maybe changed.
  bool plan(platform::GifFrame& frame) const {
    frame.configure(width, height, factor, row_first);
    const std::vector<platform::RowChange> all(static_cast<size_t>(height),
                                               platform::RowChange{0, width - 1});
    return frame.plan(shown.data(), next.data(), recolour, any_recolour, all.data(), 0, height - 1,
                      true);
  }
};

// Whether `way` leaves out pixel x of row y (in the rectangle x0 to x1):
// none, every pixel that stays, or a run that stays that is long or at the
// rectangle's edge, unless it is of one index beside a changed pixel of
// that index.
inline bool left_out(const FramePair& p, platform::StayingPixels way, int x, int y, int x0,
                     int x1) {
  using platform::StayingPixels;
  if (!p.stays(x, y) || way == StayingPixels::as_themselves) return false;
  if (way == StayingPixels::transparent) return true;
  int a = x, b = x;
  while (a > x0 && p.stays(a - 1, y)) --a;
  while (b < x1 && p.stays(b + 1, y)) ++b;
  const bool edge = a == x0 || b == x1;
  if (!edge && (b - a + 1) * p.factor < platform::GifFrame::kLongRun) return false;
  bool one_index = true;
  for (int i = a; i <= b; ++i) one_index &= p.next_at(i, y) == p.next_at(a, y);
  const bool beside_fill = (a > x0 && p.next_at(a - 1, y) == p.next_at(a, y)) ||
                           (b < x1 && p.next_at(b + 1, y) == p.next_at(a, y));
  return !(one_index && beside_fill);
}

// What is wrong with the frame that takes `p.shown` to `p.next`, or empty:
// no pixel outside its rectangle changed; in every way, its codes are
// giflib's for the same pixels and, drawn over `shown` at the file's size,
// show `next`, leaving out just the pixels the way says; applied, it makes
// `shown` `next`.
inline std::string frame_fault(const FramePair& p) {
  using platform::StayingPixels;
  const auto at = [](int x, int y) {
    return " at " + std::to_string(x) + ", " + std::to_string(y);
  };
  platform::GifFrame frame;
  if (!p.plan(frame)) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (!p.stays(x, y)) return "no frame, but a pixel changed" + at(x, y);
    return {};
  }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const bool inside =
          x >= frame.left() && x <= frame.right() && y >= frame.top() && y <= frame.bottom();
      if (!inside && !p.stays(x, y)) return "a change outside the rectangle" + at(x, y);
    }
  const int cols = (frame.right() - frame.left() + 1) * p.factor;
  const int rows = p.row_first[frame.bottom() + 1] - p.row_first[frame.top()];
  const int top = p.row_first[frame.top()];
  for (StayingPixels way :
       {StayingPixels::as_themselves, StayingPixels::long_runs, StayingPixels::transparent}) {
    const std::string in_way = " (way " + std::to_string(static_cast<int>(way)) + ")";
    frame.set_way(way);
    platform::GifLzw coder;
    coder.begin(5);
    frame.pack(coder, kFrameTransparent);
    const std::vector<uint8_t> codes = coder.finish();
    std::vector<uint8_t> got;
    if (!giflib_decode(codes, 5, cols, rows, 5, &got)) return "giflib refuses the codes" + in_way;
    if (giflib_codes(got, cols, rows, 5) != codes) return "not giflib's codes" + in_way;
    for (int r = 0; r < rows; ++r) {
      const int y =
          static_cast<int>(std::upper_bound(p.row_first.begin(), p.row_first.end(), top + r) -
                           p.row_first.begin()) -
          1;
      for (int c = 0; c < cols; ++c) {
        const int x = frame.left() + c / p.factor;
        const uint8_t v = got[static_cast<size_t>(r) * cols + c];
        const bool out = left_out(p, way, x, y, frame.left(), frame.right());
        if ((v == kFrameTransparent) != out)
          return std::string(out ? "a pixel kept" : "a pixel left out") + at(x, y) + in_way;
        if (!out && v != p.next_at(x, y)) return "a wrong index" + at(x, y) + in_way;
      }
    }
  }
  std::vector<uint8_t> shown = p.shown;
  frame.apply(shown.data(), p.next.data());
  if (shown != p.next) return "applied, the frame leaves a pixel as it was";
  return {};
}

}  // namespace testsupport
