// What the terminal's encoders (cells, sixel, kitty) share: where the
// picture goes in cells and which picture rows each cell row shows, the
// cursor as the terminal has it while one picture's bytes are composed, and
// numbers written as text. Each encoder appends to a string that the caller
// sends; none writes anything itself.
#pragma once

#include <chafa.h>

#include <string>
#include <vector>

#include "platform/display/terminal_layout.h"

namespace platform {

// The cells that the picture covers, and per cell row the first and last
// picture rows that it shows.
struct CellRows {
  PictureArea area;
  std::vector<int> top, bottom;
};

// The cursor's place while a picture's bytes are composed, so that a move
// to where it already is costs nothing and a move along the row is short.
class TerminalCursor {
 public:
  // The place after bytes whose effect on the cursor differs between
  // terminals.
  static constexpr int kUnknown = -2;

  explicit TerminalCursor(ChafaTermInfo* info) : info_(info) {}

  void move_to(int col, int row, std::string& out);
  // After a cell was written at `col` on a terminal `cols` wide: the cursor
  // is one further on, except after the last column.
  void wrote_cell(int col, int cols) { col_ = col + 1 < cols ? col + 1 : kUnknown; }
  void forget() { col_ = row_ = kUnknown; }

 private:
  ChafaTermInfo* info_;
  int col_ = kUnknown;
  int row_ = kUnknown;
};

void append_number(int n, std::string& out);

}  // namespace platform
