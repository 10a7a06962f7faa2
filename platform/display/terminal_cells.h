// The picture as character cells: each cell takes the two palette colours
// that matter most in its pixels, the most common as background and the
// most common other one as foreground, and the quadrant symbol that places
// the foreground: a lone pixel, a 1-pixel line or a letter of 8 x 8 text
// still lights its cell. Only the cells that came out different from what
// the terminal shows are written.
#pragma once

#include <chafa.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/terminal_encoder.h"
#include "platform/display/terminal_layout.h"

namespace platform {

class CellEncoder {
 public:
  CellEncoder(ChafaTermInfo* info, const TerminalCaps& caps) : info_(info), caps_(caps) {}

  // Forgets what the terminal shows, for a picture over `area`.
  void layout(const PictureArea& area);
  // Takes the terminal colour of each palette entry: true when one changed.
  bool map_palette(const Rgb* palette);
  // The cells of cell rows `first` to `last` from `frame`.
  void reduce_rows(const Frame& frame, const CellRows& rows, int first, int last);
  // Writes cell rows from `first` on, up to `last`, or to the end of the
  // row that takes `out` to `limit` bytes: the last row written. With
  // `whole`, every cell, else those that look different from before.
  int write(const TerminalSize& size, const PictureArea& area, int first, int last, bool whole,
            size_t limit, TerminalCursor& cursor, std::string& out);
  // The pens are unknown (a picture's bytes begin).
  void forget_pens() { pen_fg_ = pen_bg_ = kUnknownPen; }

 private:
  static constexpr int32_t kUnknownPen = -2;

  // A cell in palette terms: which quadrants (bit 0 top left, 1 top right,
  // 2 bottom left, 3 bottom right) show `fg` rather than `bg`.
  struct Shape {
    uint8_t mask = 0;
    uint8_t fg = 0;
    uint8_t bg = 0;
  };
  // A cell as the terminal shows it: a symbol and two terminal colours.
  struct Cell {
    uint32_t ch = 0;
    int32_t fg = -1;
    int32_t bg = -1;
    bool operator==(const Cell&) const = default;
  };

  Shape reduce_cell(const Frame& frame, const CellRows& rows, int col, int row) const;
  Cell cell_of(const Shape& shape) const;
  // The cell on the Linux console, whose backgrounds are only the first
  // eight colours.
  static Cell console_cell(uint8_t mask, int32_t fg, int32_t bg);
  // The symbol that shows `mask` in the terminal's symbols.
  uint32_t symbol(uint8_t mask) const;
  void set_colors(const Cell& cell, std::string& out);
  // Colour changes needed to write `cell` with the pen as it stands.
  int colour_changes(const Cell& cell) const;
  static bool looks_alike(const Cell& a, const Cell& b);

  ChafaTermInfo* info_;
  TerminalCaps caps_;
  int cols_ = 0;
  std::array<int32_t, kPaletteEntries> entry_value_{};
  std::vector<Shape> shapes_;
  std::vector<Cell> shown_;
  int32_t pen_fg_ = kUnknownPen;
  int32_t pen_bg_ = kUnknownPen;
};

}  // namespace platform
