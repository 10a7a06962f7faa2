// Turns the kernel's frames into the bytes that show them on a character
// terminal, through the encoder of the terminal's way of drawing: cells
// (terminal_cells), sixel images (terminal_sixel) or a kitty image
// (terminal_kitty). Only the rows that a frame says changed are converted,
// and only the cells (the sixel image's rows, the kitty image's pixels)
// that came out different are written. The renderer writes nothing itself:
// it appends to a string that the caller sends.
#pragma once

#include <chafa.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/terminal_cells.h"
#include "platform/display/terminal_encoder.h"
#include "platform/display/terminal_kitty.h"
#include "platform/display/terminal_layout.h"
#include "platform/display/terminal_sixel.h"

namespace platform {

class TerminalRenderer {
 public:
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
  void layout(const Frame& frame, const TerminalSize& size);
  // True when the palette's RGB or its terminal colours changed.
  bool map_palette(const Frame& frame);
  void write_too_small(const TerminalSize& size, std::string& out);

  ChafaTermInfo* info_;
  TerminalCaps caps_;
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
  // Where the picture goes and the picture rows each cell row shows.
  CellRows rows_;
  // Per picture row, the cell rows that show it (-1 when none does).
  std::vector<int> first_row_of_, last_row_of_;
  TerminalCursor cursor_;
  CellEncoder cells_;
  SixelEncoder sixel_;
  KittyEncoder kitty_;
};

}  // namespace platform
