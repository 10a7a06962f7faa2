// Checking the frame that every screen shares in a snapshot: the title row
// above the border, the one-pixel border around the drawing area and the
// status bar at the bottom with its message. Header-only; include as
// "tests/support/frame.h".
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/png.h"

namespace testsupport {

// The frame's rows and columns for a screen of (max_x + 1) x (max_y + 1)
// pixels and a default font line height of `h`.
struct FrameLayout {
  int max_x = 639, max_y = 479, h = 8;

  int border_top() const { return h + 4; }
  int border_bottom() const { return max_y - (h + 4); }  // also the bar's top row
  int area_left() const { return 1; }
  int area_top() const { return h + 5; }
  int area_right() const { return max_x - 1; }
  int area_bottom() const { return max_y - (h + 5); }
  int status_text_top() const { return max_y - (h + 2); }
};

inline FrameLayout layout_of(const IndexedImage& img) {
  FrameLayout f;
  f.max_x = img.width - 1;
  f.max_y = img.height - 1;
  return f;
}

// The box of the drawn pixels inside a rectangle; empty when none is drawn.
struct Extent {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int count = 0;
  bool empty() const { return count == 0; }
  void add(int x, int y) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    ++count;
  }
};

inline Extent ink_extent(const IndexedImage& img, int l, int t, int r, int b) {
  Extent e;
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x)
      if (img.at(x, y) != 0) e.add(x, y);
  return e;
}

namespace frame_detail {

inline std::string where(int x, int y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// A line of text in the 8 x 8 default font, centred on `cx` with its top at
// `top`: every drawn pixel of [l, r] x [t, b] lies inside the text's cells and
// has the frame colour, and the ink begins in the first character's cell and
// ends in the last one's.
inline void check_text(const IndexedImage& img, const char* what, int l, int t, int r, int b,
                       int cx, int top, size_t length, int fg, std::vector<std::string>* faults) {
  const int width = static_cast<int>(length) * 8;
  const int cell_l = cx - width / 2, cell_r = cell_l + width - 1;
  const int cell_t = top, cell_b = top + 7;
  const int slack = 2;
  Extent e;
  for (int y = t; y <= b; ++y) {
    for (int x = l; x <= r; ++x) {
      int v = img.at(x, y);
      if (v == 0) continue;
      e.add(x, y);
      if (x < cell_l - 1 || x > cell_r + 1 || y < cell_t || y > cell_b) {
        faults->push_back(std::string(what) + ": pixel " + where(x, y) + " = " + std::to_string(v) +
                          " lies outside the text");
        return;
      }
      if (v != fg) {
        faults->push_back(std::string(what) + ": pixel " + where(x, y) + " = " + std::to_string(v) +
                          ", not the frame colour " + std::to_string(fg));
        return;
      }
    }
  }
  if (length == 0) return;
  if (e.empty()) {
    faults->push_back(std::string(what) + ": no text drawn");
    return;
  }
  // Glyphs need not fill their cells: the ink must begin in the first
  // character's cell and end in the last one's.
  if (e.left > cell_l + 7 || e.right < cell_r - 7 || e.top > cell_t + slack)
    faults->push_back(std::string(what) + ": text spans " + where(e.left, e.top) + "-" +
                      where(e.right, e.bottom) + ", expected about " + where(cell_l, cell_t) + "-" +
                      where(cell_r, cell_b));
}

inline void check_row(const IndexedImage& img, const char* what, int y, int x0, int x1, int fg,
                      std::vector<std::string>* faults) {
  for (int x = x0; x <= x1; ++x)
    if (img.at(x, y) != fg) {
      faults->push_back(std::string(what) + ": pixel " + where(x, y) + " = " +
                        std::to_string(img.at(x, y)) + ", expected " + std::to_string(fg));
      return;
    }
}

inline void check_column(const IndexedImage& img, const char* what, int x, int y0, int y1, int fg,
                         std::vector<std::string>* faults) {
  for (int y = y0; y <= y1; ++y)
    if (img.at(x, y) != fg) {
      faults->push_back(std::string(what) + ": pixel " + where(x, y) + " = " +
                        std::to_string(img.at(x, y)) + ", expected " + std::to_string(fg));
      return;
    }
}

}  // namespace frame_detail

// Everything of the frame that a snapshot taken at a key read shows: the
// rows above the border hold the title alone; the border is whole; the
// status bar is outlined, erased inside and carries `status`. Returns the
// faults found, none when the frame is intact.
inline std::vector<std::string> frame_faults(const IndexedImage& img, const std::string& title,
                                             const std::string& status) {
  using namespace frame_detail;
  std::vector<std::string> faults;
  if (img.width < 64 || img.height < 64 || img.palette.empty()) {
    faults.push_back("no usable snapshot");
    return faults;
  }
  const FrameLayout f = layout_of(img);
  const int fg = static_cast<int>(img.palette.size()) - 1;
  check_text(img, "title row", 0, 0, f.max_x, f.border_top() - 1, f.max_x / 2, 2, title.size(), fg,
             &faults);
  check_row(img, "border top", f.border_top(), 0, f.max_x, fg, &faults);
  check_row(img, "border bottom / status bar top", f.border_bottom(), 0, f.max_x, fg, &faults);
  check_column(img, "left edge", 0, f.border_top(), f.max_y, fg, &faults);
  check_column(img, "right edge", f.max_x, f.border_top(), f.max_y, fg, &faults);
  check_row(img, "status bar bottom", f.max_y, 0, f.max_x, fg, &faults);
  check_text(img, "status bar", 1, f.border_bottom() + 1, f.max_x - 1, f.max_y - 1, f.max_x / 2,
             f.status_text_top(), status.size(), fg, &faults);
  return faults;
}

inline std::string joined(const std::vector<std::string>& faults) {
  std::string s;
  for (const std::string& f : faults) s += f + "\n";
  return s;
}

}  // namespace testsupport
