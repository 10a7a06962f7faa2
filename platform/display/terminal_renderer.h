// Turns the kernel's frames into the bytes that show them on a character
// terminal. Each cell takes the two palette colours that matter most in its
// pixels, the most common as background and the most common other one as
// foreground, and the quadrant symbol that places the foreground: a lone
// pixel, a 1-pixel line or a letter of 8 x 8 text still lights its cell.
// Terminals that show images get sixel or kitty images instead. Only the
// rows that a frame says changed are converted, and only the cells (the
// sixel image's rows, the kitty image's pixels) that came out different are
// written. The renderer writes nothing itself: it appends to a string that
// the caller sends.
#pragma once

#include <chafa.h>

#include <array>
#include <cstddef>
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
  // whole (the first picture, a resize, after invalidate()). Cells and
  // kitty images stop at the end of the cell row that reaches `budget`
  // bytes (a slow link carries no more in time): false then, and the next
  // render writes the rows left over as well.
  bool render(const Frame& frame, const TerminalSize& size, std::string& out,
              size_t budget = SIZE_MAX);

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
  // The sixel image's size, the cells it covers and the picture pixel that
  // each of its pixels shows.
  void layout_sixel(const Frame& frame, const TerminalSize& size);
  // True when the terminal colours of the palette changed.
  bool map_palette(const Frame& frame);
  void reduce_rows(const Frame& frame, int first, int last);
  Shape reduce_cell(const Frame& frame, int col, int row) const;
  Cell cell_of(const Shape& shape) const;
  // The cell on the Linux console, whose backgrounds are only the first
  // eight colours.
  static Cell console_cell(uint8_t mask, int32_t fg, int32_t bg);
  // The symbol that shows `mask` in the terminal's symbols.
  uint32_t symbol(uint8_t mask) const;
  // These two write cell rows from `first` on, up to `last`, or to the end
  // of the row that takes `out` to `limit` bytes: the last row written.
  int write_cells(const TerminalSize& size, int first, int last, bool whole, size_t limit,
                  std::string& out);
  // Kitty: with `whole`, the picture as one image over its cells; else the
  // pixels of those rows that differ from what the image holds, written
  // into it.
  int write_kitty(const Frame& frame, int first, int last, bool whole, size_t limit,
                  std::string& out);
  // Sends the rectangle of `frame` at x, y of w x h pixels as kitty image
  // data after `control`'s keys, and records it as sent.
  void append_kitty_pixels(const Frame& frame, int x, int y, int w, int h,
                           const std::string& control, std::string& out);
  // Sixel: the cell rows from `first` to `last` as one image of the
  // picture's whole width, which every sixel terminal shows over the one
  // before (xterm keeps only a few images, and drops narrower ones).
  void write_sixel(const Frame& frame, int first, int last, std::string& out);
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
  // The cell rows that a render cut short left to write, none when from >
  // to.
  int left_from_ = 1 << 30;
  int left_to_ = -1;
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
  int image_w_ = 0;
  int image_h_ = 0;
  std::vector<uint8_t> sixel_bits_;
  // Kitty: the picture's pixels as the terminal's image holds them, and a
  // rectangle's RGB, compressed, and in base64.
  std::vector<uint8_t> kitty_sent_;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> packed_;
  std::string data_;
  // Terminal state while one render's bytes are composed; -2 means unknown.
  int cursor_col_ = -2;
  int cursor_row_ = -2;
  int32_t pen_fg_ = -2;
  int32_t pen_bg_ = -2;
};

}  // namespace platform
