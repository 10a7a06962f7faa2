#include "platform/display/terminal_cells.h"

#include <algorithm>

#include "platform/display/pixel_format.h"

namespace platform {

namespace {

void append_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int distance(uint32_t a, uint32_t b) {
  const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
  const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
  const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

// The usual RGB of the terminal's sixteen pens in ANSI order.
constexpr uint32_t kAnsiPens[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                    0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                    0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

int nearest_ansi(uint32_t rgb, int pens) {
  int best = 0;
  for (int i = 1; i < pens; ++i) {
    if (distance(rgb, kAnsiPens[i]) < distance(rgb, kAnsiPens[best])) best = i;
  }
  return best;
}

// Nearest among pens 16 to 255 (the colour cube and the greys), which,
// unlike the first sixteen, look the same in every terminal theme.
int nearest_xterm256(uint32_t rgb) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  int best = 16;
  int best_d = 1 << 30;
  for (int i = 16; i < 256; ++i) {
    uint32_t c;
    if (i < 232) {
      const int k = i - 16;
      c = (uint32_t(kLevels[k / 36]) << 16) | (uint32_t(kLevels[(k / 6) % 6]) << 8) |
          uint32_t(kLevels[k % 6]);
    } else {
      const uint32_t v = 8 + 10 * uint32_t(i - 232);
      c = (v << 16) | (v << 8) | v;
    }
    const int d = distance(rgb, c);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// Quadrant bits: top left, top right, bottom left, bottom right.
constexpr uint8_t kAllQuadrants = 0xF;

// The block element for each quadrant mask.
constexpr uint32_t kQuadrantSymbols[16] = {' ',    0x2598, 0x259D, 0x2580, 0x2596, 0x258C,
                                           0x259E, 0x259B, 0x2597, 0x259A, 0x2590, 0x259C,
                                           0x2584, 0x2599, 0x259F, 0x2588};
// ASCII characters that light their cell: a star for ink in one quadrant,
// a stroke for a half or a diagonal, a hash for more.
constexpr char kQuadrantAscii[16] = {' ', '*',  '*', '-', '*', '|', '/', '#',
                                     '*', '\\', '|', '#', '_', '#', '#', '#'};

// The quadrant mask that a set of fewer symbols draws instead: halves light
// the half that any of their quadrants lights, blocks the whole cell.
uint8_t mask_for(CellSymbols symbols, uint8_t mask) {
  switch (symbols) {
    case CellSymbols::halves:
      return static_cast<uint8_t>(((mask & 0x3) != 0 ? 0x3 : 0) | ((mask & 0xC) != 0 ? 0xC : 0));
    case CellSymbols::blocks:
      return mask != 0 ? kAllQuadrants : 0;
    default:
      return mask;
  }
}

// The quadrant mask that block element `ch` shows (0 for others).
uint8_t mask_of_symbol(uint32_t ch) {
  for (uint8_t m = 0; m < 16; ++m) {
    if (kQuadrantSymbols[m] == ch) return m;
  }
  return 0;
}

// The block element that covers exactly the other part of the cell, or 0.
uint32_t inverse_symbol(uint32_t ch) {
  if (ch == ' ' || ch < 0x2580) return 0;
  const uint8_t m = mask_of_symbol(ch);
  if (m == 0 || m == kAllQuadrants) return 0;
  return kQuadrantSymbols[kAllQuadrants & ~m];
}

guint8 red(int32_t c) { return static_cast<guint8>((c >> 16) & 0xFF); }
guint8 green(int32_t c) { return static_cast<guint8>((c >> 8) & 0xFF); }
guint8 blue(int32_t c) { return static_cast<guint8>(c & 0xFF); }
guint8 pen(int32_t raw, int limit) {
  return static_cast<guint8>(std::clamp<int32_t>(raw, 0, limit - 1));
}

using EmitOne = gchar* (*)(ChafaTermInfo*, gchar*, int32_t);
using EmitTwo = gchar* (*)(ChafaTermInfo*, gchar*, int32_t, int32_t);

// The sequences that set the pens in each colour mode.
struct PenSequences {
  ChafaCanvasMode mode;
  EmitOne fg;
  EmitOne bg;
  EmitTwo both;
};

constexpr PenSequences kPenSequences[] = {
    {CHAFA_CANVAS_MODE_TRUECOLOR,
     [](ChafaTermInfo* i, gchar* b, int32_t f) {
       return chafa_term_info_emit_set_color_fg_direct(i, b, red(f), green(f), blue(f));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t k) {
       return chafa_term_info_emit_set_color_bg_direct(i, b, red(k), green(k), blue(k));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t f, int32_t k) {
       return chafa_term_info_emit_set_color_fgbg_direct(i, b, red(f), green(f), blue(f), red(k),
                                                         green(k), blue(k));
     }},
    {CHAFA_CANVAS_MODE_INDEXED_240,
     [](ChafaTermInfo* i, gchar* b, int32_t f) {
       return chafa_term_info_emit_set_color_fg_256(i, b, pen(f, 256));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t k) {
       return chafa_term_info_emit_set_color_bg_256(i, b, pen(k, 256));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t f, int32_t k) {
       return chafa_term_info_emit_set_color_fgbg_256(i, b, pen(f, 256), pen(k, 256));
     }},
    {CHAFA_CANVAS_MODE_INDEXED_16,
     [](ChafaTermInfo* i, gchar* b, int32_t f) {
       return chafa_term_info_emit_set_color_fg_16(i, b, pen(f, 16));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t k) {
       return chafa_term_info_emit_set_color_bg_16(i, b, pen(k, 16));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t f, int32_t k) {
       return chafa_term_info_emit_set_color_fgbg_16(i, b, pen(f, 16), pen(k, 16));
     }},
    {CHAFA_CANVAS_MODE_INDEXED_8,
     [](ChafaTermInfo* i, gchar* b, int32_t f) {
       return chafa_term_info_emit_set_color_fg_8(i, b, pen(f, 8));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t k) {
       return chafa_term_info_emit_set_color_bg_8(i, b, pen(k, 8));
     },
     [](ChafaTermInfo* i, gchar* b, int32_t f, int32_t k) {
       return chafa_term_info_emit_set_color_fgbg_8(i, b, pen(f, 8), pen(k, 8));
     }},
};

const PenSequences* pen_sequences(ChafaCanvasMode mode) {
  if (mode == CHAFA_CANVAS_MODE_INDEXED_256) mode = CHAFA_CANVAS_MODE_INDEXED_240;
  for (const PenSequences& p : kPenSequences) {
    if (p.mode == mode) return &p;
  }
  return nullptr;  // monochrome: the symbols alone carry the picture
}

}  // namespace

bool CellEncoder::looks_alike(const Cell& a, const Cell& b) {
  if (a.ch == b.ch && a.bg == b.bg && (a.ch == ' ' || a.fg == b.fg)) return true;
  return a.ch != ' ' && inverse_symbol(a.ch) == b.ch && a.fg == b.bg && a.bg == b.fg;
}

void CellEncoder::layout(const PictureArea& area) {
  cols_ = area.cols;
  shapes_.assign(static_cast<size_t>(area.cols) * area.rows, Shape{});
  shown_.assign(static_cast<size_t>(area.cols) * area.rows, Cell{});
}

bool CellEncoder::map_palette(const Rgb* palette) {
  bool changed = false;
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint32_t rgb = pixel_format::xrgb8888.pixel(palette[i]);
    int32_t value = 0;
    switch (caps_.colours) {
      case CHAFA_CANVAS_MODE_TRUECOLOR:
        value = static_cast<int32_t>(rgb);
        break;
      case CHAFA_CANVAS_MODE_INDEXED_256:
      case CHAFA_CANVAS_MODE_INDEXED_240:
        value = nearest_xterm256(rgb);
        break;
      case CHAFA_CANVAS_MODE_INDEXED_16:
        value = nearest_ansi(rgb, 16);
        break;
      case CHAFA_CANVAS_MODE_INDEXED_8:
        value = nearest_ansi(rgb, 8);
        break;
      default:
        break;
    }
    if (entry_value_[i] != value) changed = true;
    entry_value_[i] = value;
  }
  return changed;
}

CellEncoder::Shape CellEncoder::reduce_cell(const Frame& frame, const CellRows& rows, int col,
                                            int row) const {
  const int cols = rows.area.cols;
  const int x0 = static_cast<int>(static_cast<int64_t>(col) * frame.width / cols);
  const int x1 =
      std::max(x0, static_cast<int>(static_cast<int64_t>(col + 1) * frame.width / cols) - 1);
  const int y0 = rows.top[row], y1 = rows.bottom[row];
  // The first column and row of the right and bottom quadrants.
  const int xm = x0 + (x1 - x0 + 2) / 2;
  const int ym = y0 + (y1 - y0 + 2) / 2;
  uint8_t counts[4][kPaletteEntries] = {};
  int in_quadrant[4] = {};
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* px = frame.pixels + static_cast<size_t>(y) * frame.width;
    const int q = y < ym ? 0 : 2;
    for (int x = x0; x < xm; ++x) ++counts[q][px[x] & (kPaletteEntries - 1)];
    for (int x = xm; x <= x1; ++x) ++counts[q + 1][px[x] & (kPaletteEntries - 1)];
    in_quadrant[q] += xm - x0;
    in_quadrant[q + 1] += x1 + 1 - xm;
  }
  int total[kPaletteEntries] = {};
  int n = 0;
  for (int c = 0; c < kPaletteEntries; ++c) {
    total[c] = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
    n += total[c];
  }
  Shape s;
  // Without colours, ink is whatever is not the screen's background.
  const bool mono = caps_.colours == CHAFA_CANVAS_MODE_FGBG;
  int bg = 0;
  if (!mono) {
    for (int c = 1; c < kPaletteEntries; ++c)
      if (total[c] > total[bg]) bg = c;
  }
  int fg = -1;
  for (int c = 0; c < kPaletteEntries; ++c) {
    if (c != bg && total[c] > 0 && (fg < 0 || total[c] > total[fg])) fg = c;
  }
  s.bg = static_cast<uint8_t>(bg);
  if (fg < 0) {
    s.fg = s.bg;
    return s;
  }
  s.fg = static_cast<uint8_t>(fg);
  const int ink = n - total[bg];
  // Sparse ink (dots, thin lines, text) lights every quadrant it touches;
  // dense ink takes the quadrants where it is the majority.
  const bool sparse = ink * 4 <= n;
  for (int q = 0; q < 4; ++q) {
    const int ink_q = in_quadrant[q] - counts[q][bg];
    if (ink_q > 0 && (sparse || ink_q * 2 >= in_quadrant[q])) s.mask |= 1 << q;
  }
  if (s.mask == 0) {
    for (int q = 0; q < 4; ++q)
      if (in_quadrant[q] - counts[q][bg] > 0) s.mask |= 1 << q;
  }
  return s;
}

void CellEncoder::reduce_rows(const Frame& frame, const CellRows& rows, int first, int last) {
  for (int r = first; r <= last; ++r) {
    Shape* row = shapes_.data() + static_cast<size_t>(r) * cols_;
    for (int c = 0; c < cols_; ++c) row[c] = reduce_cell(frame, rows, c, r);
  }
}

uint32_t CellEncoder::symbol(uint8_t mask) const {
  return caps_.symbols == CellSymbols::ascii ? static_cast<uint32_t>(kQuadrantAscii[mask])
                                             : kQuadrantSymbols[mask];
}

CellEncoder::Cell CellEncoder::cell_of(const Shape& s) const {
  const uint8_t mask = mask_for(caps_.symbols, s.mask);
  if (caps_.colours == CHAFA_CANVAS_MODE_FGBG) return Cell{symbol(mask), 0, 0};
  const int32_t fg = entry_value_[s.fg];
  const int32_t bg = entry_value_[s.bg];
  if (caps_.console_pens) return console_cell(mask, fg, bg);
  // A cell all of one colour is a blank in it: no foreground to send.
  if (mask == kAllQuadrants) return Cell{' ', fg, fg};
  if (mask == 0 || fg == bg) return Cell{' ', bg, bg};
  return Cell{symbol(mask), fg, bg};
}

CellEncoder::Cell CellEncoder::console_cell(uint8_t mask, int32_t fg, int32_t bg) {
  constexpr int32_t kBackgrounds = 8;
  constexpr uint32_t kFullBlock = 0x2588;
  // One colour: a blank where it can be a background, else a full block.
  auto solid = [](int32_t c) {
    return c < kBackgrounds ? Cell{' ', c, c} : Cell{kFullBlock, c, 0};
  };
  if (mask == kAllQuadrants || (mask != 0 && fg == bg)) return solid(fg);
  if (mask == 0) return solid(bg);
  // Half blocks: the colour that cannot be a background is the foreground.
  const int32_t top = (mask & 0x3) != 0 ? fg : bg;
  const int32_t bottom = (mask & 0xC) != 0 ? fg : bg;
  if (bottom < kBackgrounds) return Cell{0x2580, top, bottom};
  if (top < kBackgrounds) return Cell{0x2584, bottom, top};
  return Cell{0x2580, top, bottom - kBackgrounds};
}

void CellEncoder::set_colors(const Cell& cell, std::string& out) {
  if (caps_.console_pens) {
    // Bold is what makes a foreground bright there, and it stays until
    // reset: every change sets both colours afresh.
    const int32_t fg = cell.ch == ' ' && pen_fg_ >= 0 ? pen_fg_ : cell.fg;
    if (fg == pen_fg_ && cell.bg == pen_bg_) return;
    out += fg >= 8 ? "\033[0;1;3" : "\033[0;3";
    out += static_cast<char>('0' + (fg & 7));
    out += ";4";
    out += static_cast<char>('0' + (cell.bg & 7));
    out += 'm';
    pen_fg_ = fg;
    pen_bg_ = cell.bg;
    return;
  }
  const PenSequences* pens = pen_sequences(caps_.colours);
  if (pens == nullptr) return;
  // A blank shows only its background, so its foreground may stay as it is.
  const bool fg_change = cell.ch != ' ' && cell.fg != pen_fg_;
  const bool bg_change = cell.bg != pen_bg_;
  if (!fg_change && !bg_change) return;
  char buf[2 * CHAFA_TERM_SEQ_LENGTH_MAX] = {};
  char* end = fg_change && bg_change ? pens->both(info_, buf, cell.fg, cell.bg)
              : fg_change            ? pens->fg(info_, buf, cell.fg)
                                     : pens->bg(info_, buf, cell.bg);
  out.append(buf, end);
  if (fg_change) pen_fg_ = cell.fg;
  if (bg_change) pen_bg_ = cell.bg;
}

int CellEncoder::colour_changes(const Cell& cell) const {
  return (cell.ch != ' ' && cell.fg != pen_fg_ ? 1 : 0) + (cell.bg != pen_bg_ ? 1 : 0);
}

int CellEncoder::write(const TerminalSize& size, const PictureArea& area, int first, int last,
                       bool whole, size_t limit, TerminalCursor& cursor, std::string& out) {
  for (int y = first; y <= last; ++y) {
    if (y > first && out.size() >= limit) return y - 1;
    for (int x = 0; x < area.cols; ++x) {
      const size_t at = static_cast<size_t>(y) * area.cols + x;
      Cell cell = cell_of(shapes_[at]);
      Cell& old = shown_[at];
      if (!whole && looks_alike(old, cell)) continue;
      // A symbol and its inverse with the colours swapped look alike; send
      // the one that needs fewer colour changes.
      const uint32_t inverse = caps_.console_pens ? 0 : inverse_symbol(cell.ch);
      if (inverse != 0 && colour_changes(Cell{inverse, cell.bg, cell.fg}) < colour_changes(cell)) {
        cell = Cell{inverse, cell.bg, cell.fg};
      }
      old = cell;
      const int col = area.left + x;
      const int row = area.top + y;
      cursor.move_to(col, row, out);
      set_colors(cell, out);
      append_utf8(cell.ch, out);
      // Where the cursor rests after the terminal's last column differs
      // between terminals; position it afresh after one.
      cursor.wrote_cell(col, size.cols);
    }
  }
  return last;
}

}  // namespace platform
