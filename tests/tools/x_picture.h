// What the tests see of the program's picture on an X screen: where the
// 640 x 480 mode lies once scaled, and whether a screenshot shows the frame
// that every screen shares. Header-only; include as "tests/tools/x_picture.h".
#pragma once

#include <cmath>
#include <sstream>
#include <string>

#include "tests/tools/x_harness.h"

namespace xharness {

// Where the 640 x 480 picture lies on the screen, in screen pixels.
struct Placement {
  int x, y, w, h;
  double sx() const { return w / 640.0; }
  double sy() const { return h / 480.0; }
  // The screen rows (columns) that show mode row (column) `m`, widened by a
  // pixel for the renderer's rounding.
  int row_lo(int m) const { return y + static_cast<int>(std::floor(m * sy())) - 1; }
  int row_hi(int m) const { return y + static_cast<int>(std::ceil((m + 1) * sy())) + 1; }
  int col_lo(int m) const { return x + static_cast<int>(std::floor(m * sx())) - 1; }
  int col_hi(int m) const { return x + static_cast<int>(std::ceil((m + 1) * sx())) + 1; }
};

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Why `shot` does not show the frame (border and title) of a 640 x 480 mode
// scaled to `p`; empty when it does.
inline std::string frame_problems(const Screenshot& shot, const Placement& p) {
  std::ostringstream why;
  const int W = shot.width, H = shot.height;
  const int x_in0 = p.x + p.w / 10, x_in1 = p.x + p.w * 9 / 10;
  const int y_in0 = p.y + p.h / 10, y_in1 = p.y + p.h * 9 / 10;
  auto rows = [&](int m) {
    return shot.bright_rows(clampi(p.row_lo(m), 0, H - 1), clampi(p.row_hi(m), 0, H - 1), x_in0,
                            x_in1, 0.95);
  };
  auto cols = [&](int m) {
    return shot.bright_columns(clampi(p.col_lo(m), 0, W - 1), clampi(p.col_hi(m), 0, W - 1), y_in0,
                               y_in1, 0.95);
  };
  // The border: rows 12 and 467, columns 0 and 639 of the mode (the text
  // line is 8 pixels high).
  if (rows(12).empty()) why << "no top border line near screen row " << p.row_lo(12) + 1 << "; ";
  if (rows(467).empty()) why << "no bottom border line near row " << p.row_lo(467) + 1 << "; ";
  if (cols(0).empty()) why << "no left border line near column " << p.col_lo(0) + 1 << "; ";
  if (cols(639).empty()) why << "no right border line near column " << p.col_lo(639) + 1 << "; ";
  // The title "Quarrendell", 88 pixels wide, centred on column 319, rows 2 to 9.
  int title =
      shot.count(p.col_lo(319 - 44), p.row_lo(2), p.col_hi(319 + 44), p.row_hi(9), &Rgb::bright);
  int left_of_title =
      shot.count(p.col_lo(20), p.row_lo(2), p.col_hi(250), p.row_hi(9), &Rgb::bright);
  if (title < 40) why << "title missing at the top centre (" << title << " bright pixels); ";
  if (left_of_title > 0) why << "bright pixels beside the title; ";
  // Outside the picture the screen stays black.
  if (p.x > 1) {
    int side = shot.count(0, 0, p.x - 2, H - 1, &Rgb::black) +
               shot.count(p.x + p.w + 1, 0, W - 1, H - 1, &Rgb::black);
    int side_area = (p.x - 1) * H + (W - p.x - p.w - 1) * H;
    if (side != side_area) why << "side borders not black; ";
  }
  return why.str();
}

// Bright pixels of the status text (mode rows 469 to 476 around the centre).
inline int status_text_pixels(const Screenshot& shot, const Placement& p) {
  return shot.count(p.col_lo(319 - 150), p.row_lo(469), p.col_hi(319 + 150), p.row_hi(476),
                    &Rgb::bright);
}

}  // namespace xharness
