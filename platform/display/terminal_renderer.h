// Turns the kernel's frames into the bytes that show them on a character
// terminal. Each cell takes the two palette colours that matter most in its
// pixels, the most common as background and the most common other one as
// foreground, and the quadrant symbol that places the foreground: a lone
// pixel, a 1-pixel line or a letter of 8 x 8 text still lights its cell.
// Terminals that show images get sixel or kitty images instead. Only the
// rows that a frame says changed are converted, and only the cells (or the
// image rows) that came out different are written. The renderer writes
// nothing itself: it appends to a string that the caller sends.
#pragma once

#include <chafa.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/terminal_layout.h"

namespace platform {

class TerminalRenderer {
 public:
  // Cell size assumed for images when the terminal keeps its pixels to
  // itself.
  static constexpr int kDefaultCellPxWidth = 10;
  static constexpr int kDefaultCellPxHeight = 20;

  TerminalRenderer(ChafaTermInfo* info, TerminalCaps caps);
  ~TerminalRenderer();
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Appends to `out` what brings the terminal from the picture rendered
  // last to `frame` on a terminal of `size`. Only the rows of `frame` from
  // changed_top to changed_bottom are read, unless the terminal is repainted
  // whole (the first picture, a resize, after invalidate()).
  void render(const Frame& frame, const TerminalSize& size, std::string& out);

  // Forgets what the terminal shows, so that the next render repaints it
  // whole (after a resize, or when something else wrote to the terminal).
  void invalidate() { valid_ = false; }

  // Where the picture goes for `size`.
  PictureArea area_for(const TerminalSize& size) const;

 private:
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

  void layout(const Frame& frame, const TerminalSize& size);
  // True when the terminal colours of the palette changed.
  bool map_palette(const Frame& frame);
  void reduce_rows(const Frame& frame, int first, int last);
  Shape reduce_cell(const Frame& frame, int col, int row) const;
  Cell cell_of(const Shape& shape) const;
  void write_cells(const TerminalSize& size, int first, int last, bool whole, std::string& out);
  void write_sixel(const Frame& frame, int first, int last, std::string& out);
  void write_kitty(const Frame& frame, int first, int last, std::string& out);
  void write_too_small(const TerminalSize& size, std::string& out);
  void move_to(int col, int row, std::string& out);
  void set_colors(const Cell& cell, std::string& out);
  // Colour changes needed to write `cell` with the pen as it stands.
  int colour_changes(const Cell& cell) const;
  static bool looks_alike(const Cell& a, const Cell& b);

  ChafaTermInfo* info_;
  TerminalCaps caps_;
  PictureArea area_;
  TerminalSize size_;
  int frame_width_ = 0;
  int frame_height_ = 0;
  bool valid_ = false;
  uint64_t serial_ = 0;
  std::array<Rgb, kPaletteEntries> palette_{};
  std::array<int32_t, kPaletteEntries> entry_value_{};
  // Per cell row, the picture rows that it shows.
  std::vector<int> row_top_, row_bottom_;
  // Per picture row, the cell rows that show it (-1 when none does).
  std::vector<int> first_row_of_, last_row_of_;
  std::vector<Shape> shapes_;
  std::vector<Cell> shown_;
  // Images: the cell's size in pixels and, per image pixel, the picture
  // column or row it shows.
  int cell_px_w_ = 0;
  int cell_px_h_ = 0;
  std::vector<int> source_x_, source_y_;
  std::vector<uint8_t> sixel_bits_;
  // Terminal state while one render's bytes are composed; -2 means unknown.
  int cursor_col_ = -2;
  int cursor_row_ = -2;
  int32_t pen_fg_ = -2;
  int32_t pen_bg_ = -2;
};

}  // namespace platform
