/*
 * Composes the terminal's cursor moves, leaving out those that would change nothing, and integers
 * as decimal text, both appended to the caller's string.
 */
#include "platform/display/terminal_encoder.h"

#include <cstdio>

namespace platform {

void TerminalCursor::move_to(int col, int row, std::string& out) {
  if (row == row_ && col == col_) return;
  char buf[CHAFA_TERM_SEQ_LENGTH_MAX];
  char* end;
  // An unknown column is negative, so after forget() the absolute position is sent.
  if (row == row_ && col_ >= 0 && col > col_) {
    end = chafa_term_info_emit_cursor_right(info_, buf, static_cast<guint>(col - col_));
  } else {
    end = chafa_term_info_emit_cursor_to_pos(info_, buf, static_cast<guint>(col),
                                             static_cast<guint>(row));
  }
  out.append(buf, end);
  col_ = col;
  row_ = row;
}

void append_number(int n, std::string& out) {
  char buf[16];
  const int len = std::snprintf(buf, sizeof buf, "%d", n);
  out.append(buf, static_cast<size_t>(len));
}

}  // namespace platform
