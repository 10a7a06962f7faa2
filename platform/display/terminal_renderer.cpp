#include "platform/display/terminal_renderer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace platform {

namespace {

constexpr char kResetAttributes[] = "\033[0m";
constexpr char kClearScreen[] = "\033[2J";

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

uint32_t packed(const Rgb& c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }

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

void append_number(int n, std::string& out) {
  char buf[16];
  const int len = std::snprintf(buf, sizeof buf, "%d", n);
  out.append(buf, static_cast<size_t>(len));
}

// A run of `n` equal sixel characters, compressed when that is shorter.
void append_sixel_run(char ch, int n, std::string& out) {
  if (n >= 4) {
    out += '!';
    append_number(n, out);
    out += ch;
  } else {
    out.append(static_cast<size_t>(n), ch);
  }
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(const uint8_t* data, size_t n, std::string& out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < n) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (i + 1 < n ? uint32_t{data[i + 1]} << 8 : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// The kitty image that shows the picture, and the unchanged columns that
// split a run of changed ones in two when they are more than this.
constexpr int kKittyImage = 1000;
constexpr int kKittyGap = 64;

}  // namespace

bool TerminalRenderer::looks_alike(const Cell& a, const Cell& b) {
  if (a.ch == b.ch && a.bg == b.bg && (a.ch == ' ' || a.fg == b.fg)) return true;
  return a.ch != ' ' && inverse_symbol(a.ch) == b.ch && a.fg == b.bg && a.bg == b.fg;
}

TerminalRenderer::TerminalRenderer(ChafaTermInfo* info, TerminalCaps caps)
    : info_(info), caps_(caps) {
  chafa_term_info_ref(info_);
}

TerminalRenderer::~TerminalRenderer() { chafa_term_info_unref(info_); }

PictureArea TerminalRenderer::area_for(const TerminalSize& size) const {
  return fit_picture(size, caps_.images != ImageProtocol::none);
}

void TerminalRenderer::layout(const Frame& frame, const TerminalSize& size) {
  area_ = area_for(size);
  frame_width_ = frame.width;
  frame_height_ = frame.height;
  const int h = frame.height;
  row_top_.assign(static_cast<size_t>(area_.rows), 0);
  row_bottom_.assign(static_cast<size_t>(area_.rows), 0);
  first_row_of_.assign(static_cast<size_t>(h), -1);
  last_row_of_.assign(static_cast<size_t>(h), -1);
  auto shows = [&](int y, int row) {
    if (first_row_of_[y] < 0) first_row_of_[y] = row;
    last_row_of_[y] = row;
  };
  if (caps_.images != ImageProtocol::sixel) {
    // Cells, and kitty's images, which the terminal scales into their row:
    // each cell row shows its own share of the picture's rows.
    for (int r = 0; r < area_.rows; ++r) {
      const int top = static_cast<int>(static_cast<int64_t>(r) * h / area_.rows);
      const int bottom = static_cast<int>(static_cast<int64_t>(r + 1) * h / area_.rows) - 1;
      row_top_[r] = top;
      row_bottom_[r] = std::max(top, bottom);
      for (int y = top; y <= row_bottom_[r]; ++y) shows(y, r);
    }
  } else {
    layout_sixel(frame, size);
    for (int y = 0; y < image_h_; ++y) shows(source_y_[y], y / cell_px_h_);
  }
  shapes_.assign(static_cast<size_t>(area_.cols) * area_.rows, Shape{});
  shown_.assign(static_cast<size_t>(area_.cols) * area_.rows, Cell{});
}

void TerminalRenderer::layout_sixel(const Frame& frame, const TerminalSize& size) {
  // Sixel pixels are the terminal's own: the picture is scaled here, each
  // image pixel showing the picture pixel nearest to it.
  const CellPixels cell = cell_pixels(size);
  cell_px_w_ = cell.known() ? cell.width : kDefaultCellPxWidth;
  cell_px_h_ = cell.known() ? cell.height : kDefaultCellPxHeight;
  // The cells' pixels, or less where the terminal shows no image that large:
  // the largest image of the same shape within its limit.
  int64_t w = int64_t{area_.cols} * cell_px_w_;
  int64_t h = int64_t{area_.rows} * cell_px_h_;
  const int64_t max_w = std::clamp(caps_.sixel_width, 1, kMaxImageSide);
  const int64_t max_h = std::clamp(caps_.sixel_height, 1, kMaxImageSide);
  if (w > max_w || h > max_h) {
    if (w * max_h > h * max_w) {
      h = std::max<int64_t>(1, h * max_w / w);
      w = max_w;
    } else {
      w = std::max<int64_t>(1, w * max_h / h);
      h = max_h;
    }
  }
  image_w_ = static_cast<int>(w);
  image_h_ = static_cast<int>(h);
  // The cells the image covers, centred in the picture's area.
  const int cols = static_cast<int>((w + cell_px_w_ - 1) / cell_px_w_);
  const int rows = static_cast<int>((h + cell_px_h_ - 1) / cell_px_h_);
  area_ = PictureArea{area_.left + (area_.cols - cols) / 2, area_.top + (area_.rows - rows) / 2,
                      cols, rows};
  row_top_.assign(static_cast<size_t>(rows), 0);
  row_bottom_.assign(static_cast<size_t>(rows), 0);
  source_x_.resize(static_cast<size_t>(image_w_));
  source_y_.resize(static_cast<size_t>(image_h_));
  for (int x = 0; x < image_w_; ++x)
    source_x_[x] = static_cast<int>(int64_t{x} * frame.width / image_w_);
  for (int y = 0; y < image_h_; ++y)
    source_y_[y] = static_cast<int>(int64_t{y} * frame.height / image_h_);
  for (int r = 0; r < rows; ++r) {
    row_top_[r] = source_y_[static_cast<size_t>(r) * cell_px_h_];
    row_bottom_[r] = source_y_[std::min((r + 1) * cell_px_h_, image_h_) - 1];
  }
  sixel_bits_.assign(static_cast<size_t>(kPaletteEntries) * image_w_, 0);
}

bool TerminalRenderer::map_palette(const Frame& frame) {
  bool changed = false;
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint32_t rgb = packed(frame.palette[i]);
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
    if (packed(palette_[i]) != rgb || entry_value_[i] != value) changed = true;
    palette_[i] = frame.palette[i];
    entry_value_[i] = value;
  }
  return changed;
}

TerminalRenderer::Shape TerminalRenderer::reduce_cell(const Frame& frame, int col, int row) const {
  const int x0 = static_cast<int>(static_cast<int64_t>(col) * frame.width / area_.cols);
  const int x1 =
      std::max(x0, static_cast<int>(static_cast<int64_t>(col + 1) * frame.width / area_.cols) - 1);
  const int y0 = row_top_[row], y1 = row_bottom_[row];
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

void TerminalRenderer::reduce_rows(const Frame& frame, int first, int last) {
  for (int r = first; r <= last; ++r) {
    Shape* row = shapes_.data() + static_cast<size_t>(r) * area_.cols;
    for (int c = 0; c < area_.cols; ++c) row[c] = reduce_cell(frame, c, r);
  }
}

uint32_t TerminalRenderer::symbol(uint8_t mask) const {
  return caps_.symbols == CellSymbols::ascii ? static_cast<uint32_t>(kQuadrantAscii[mask])
                                             : kQuadrantSymbols[mask];
}

TerminalRenderer::Cell TerminalRenderer::cell_of(const Shape& s) const {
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

TerminalRenderer::Cell TerminalRenderer::console_cell(uint8_t mask, int32_t fg, int32_t bg) {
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

void TerminalRenderer::move_to(int col, int row, std::string& out) {
  if (row == cursor_row_ && col == cursor_col_) return;
  char buf[CHAFA_TERM_SEQ_LENGTH_MAX];
  char* end;
  if (row == cursor_row_ && cursor_col_ >= 0 && col > cursor_col_) {
    end = chafa_term_info_emit_cursor_right(info_, buf, static_cast<guint>(col - cursor_col_));
  } else {
    end = chafa_term_info_emit_cursor_to_pos(info_, buf, static_cast<guint>(col),
                                             static_cast<guint>(row));
  }
  out.append(buf, end);
  cursor_col_ = col;
  cursor_row_ = row;
}

void TerminalRenderer::set_colors(const Cell& cell, std::string& out) {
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

int TerminalRenderer::colour_changes(const Cell& cell) const {
  return (cell.ch != ' ' && cell.fg != pen_fg_ ? 1 : 0) + (cell.bg != pen_bg_ ? 1 : 0);
}

int TerminalRenderer::write_cells(const TerminalSize& size, int first, int last, bool whole,
                                  size_t limit, std::string& out) {
  for (int y = first; y <= last; ++y) {
    if (y > first && out.size() >= limit) return y - 1;
    for (int x = 0; x < area_.cols; ++x) {
      const size_t at = static_cast<size_t>(y) * area_.cols + x;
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
      const int col = area_.left + x;
      const int row = area_.top + y;
      move_to(col, row, out);
      set_colors(cell, out);
      append_utf8(cell.ch, out);
      // Where the cursor rests after the terminal's last column differs
      // between terminals; position it afresh after one.
      cursor_col_ = col + 1 < size.cols ? col + 1 : -2;
    }
  }
  return last;
}

void TerminalRenderer::write_sixel(const Frame& frame, int first, int last, std::string& out) {
  const int img_w = image_w_;
  const int top = first * cell_px_h_;
  const int height = std::min((last + 1) * cell_px_h_, image_h_) - top;
  move_to(area_.left, area_.top + first, out);
  // Square pixels, and pixels that no colour sets are left as they were.
  out += "\033P9;1;0q\"1;1;";
  append_number(img_w, out);
  out += ';';
  append_number(height, out);
  for (int i = 0; i < kPaletteEntries; ++i) {
    out += '#';
    append_number(i, out);
    out += ";2;";
    append_number((palette_[i].r * 100 + 127) / 255, out);
    out += ';';
    append_number((palette_[i].g * 100 + 127) / 255, out);
    out += ';';
    append_number((palette_[i].b * 100 + 127) / 255, out);
  }
  for (int band = 0; band < height; band += 6) {
    bool used[kPaletteEntries] = {};
    for (int k = 0; k < 6 && band + k < height; ++k) {
      const uint8_t* src =
          frame.pixels + static_cast<size_t>(source_y_[top + band + k]) * frame.width;
      const uint8_t bit = static_cast<uint8_t>(1u << k);
      for (int x = 0; x < img_w; ++x) {
        const int c = src[source_x_[x]] & (kPaletteEntries - 1);
        sixel_bits_[static_cast<size_t>(c) * img_w + x] |= bit;
        used[c] = true;
      }
    }
    bool first_colour = true;
    for (int c = 0; c < kPaletteEntries; ++c) {
      if (!used[c]) continue;
      if (!first_colour) out += '$';
      first_colour = false;
      out += '#';
      append_number(c, out);
      uint8_t* bits = sixel_bits_.data() + static_cast<size_t>(c) * img_w;
      // Trailing blanks would set nothing: leave them out.
      int end = img_w;
      while (end > 0 && bits[end - 1] == 0) --end;
      for (int x = 0; x < end;) {
        int run = 1;
        while (x + run < end && bits[x + run] == bits[x]) ++run;
        append_sixel_run(static_cast<char>('?' + bits[x]), run, out);
        x += run;
      }
      std::fill(bits, bits + img_w, uint8_t{0});
    }
    out += '-';
  }
  out += "\033\\";
  cursor_col_ = cursor_row_ = -2;
}

void TerminalRenderer::append_kitty_pixels(const Frame& frame, int x, int y, int w, int h,
                                           const std::string& control, std::string& out) {
  rgb_.clear();
  for (int row = y; row < y + h; ++row) {
    const uint8_t* src = frame.pixels + static_cast<size_t>(row) * frame.width;
    for (int col = x; col < x + w; ++col) {
      const Rgb& c = palette_[src[col] & (kPaletteEntries - 1)];
      rgb_.push_back(c.r);
      rgb_.push_back(c.g);
      rgb_.push_back(c.b);
    }
  }
  // Compressed at zlib's fastest: the picture's long runs of one colour
  // shrink many times over.
  uLongf packed_size = compressBound(static_cast<uLong>(rgb_.size()));
  packed_.resize(packed_size);
  const bool packed = compress2(packed_.data(), &packed_size, rgb_.data(),
                                static_cast<uLong>(rgb_.size()), Z_BEST_SPEED) == Z_OK;
  data_.clear();
  if (packed) {
    append_base64(packed_.data(), packed_size, data_);
  } else {
    append_base64(rgb_.data(), rgb_.size(), data_);
  }
  constexpr size_t kChunk = 4096;
  for (size_t at = 0; at < data_.size(); at += kChunk) {
    out += "\033_G";
    if (at == 0) {
      out += control;
      out += packed ? ",f=24,o=z,q=2,s=" : ",f=24,q=2,s=";
      append_number(w, out);
      out += ",v=";
      append_number(h, out);
      out += ',';
    }
    out += at + kChunk < data_.size() ? "m=1;" : "m=0;";
    out.append(data_, at, kChunk);
    out += "\033\\";
  }
  // What the terminal's image now holds.
  for (int row = y; row < y + h; ++row) {
    const size_t at = static_cast<size_t>(row) * frame.width + x;
    std::copy(frame.pixels + at, frame.pixels + at + w, kitty_sent_.begin() + at);
  }
}

int TerminalRenderer::write_kitty(const Frame& frame, int first, int last, bool whole, size_t limit,
                                  std::string& out) {
  if (whole) {
    // The picture is one image over its cells, scaled by the terminal.
    kitty_sent_.assign(static_cast<size_t>(frame.width) * frame.height, 0);
    move_to(area_.left, area_.top, out);
    std::string control = "a=T,C=1,p=1,i=";
    append_number(kKittyImage, control);
    control += ",c=";
    append_number(area_.cols, control);
    control += ",r=";
    append_number(area_.rows, control);
    append_kitty_pixels(frame, 0, 0, frame.width, frame.height, control, out);
    cursor_col_ = cursor_row_ = -2;
    return last;
  }
  std::string control = "a=f,r=1,i=";
  append_number(kKittyImage, control);
  const size_t base = control.size();
  for (int r = first; r <= last; ++r) {
    if (r > first && out.size() >= limit) return r - 1;
    // Only the pixels that changed in the cell row's picture rows are
    // written into the image: runs of changed columns, those closer than
    // kKittyGap taken as one.
    const int y0 = row_top_[r], h = row_bottom_[r] - y0 + 1;
    int run_start = -1, run_end = -1;
    auto flush_run = [&] {
      if (run_start < 0) return;
      control.resize(base);
      control += ",x=";
      append_number(run_start, control);
      control += ",y=";
      append_number(y0, control);
      append_kitty_pixels(frame, run_start, y0, run_end - run_start + 1, h, control, out);
      run_start = -1;
    };
    for (int x = 0; x < frame.width; ++x) {
      bool changed = false;
      for (int y = y0; y < y0 + h && !changed; ++y) {
        const size_t at = static_cast<size_t>(y) * frame.width + x;
        changed = frame.pixels[at] != kitty_sent_[at];
      }
      if (!changed) continue;
      if (run_start >= 0 && x - run_end > kKittyGap) flush_run();
      if (run_start < 0) run_start = x;
      run_end = x;
    }
    flush_run();
  }
  return last;
}

void TerminalRenderer::write_too_small(const TerminalSize& size, std::string& out) {
  static constexpr std::string_view kNotice = "Enlarge the terminal to 40 x 12 or more";
  out += kResetAttributes;
  out += kClearScreen;
  cursor_col_ = cursor_row_ = -2;
  if (size.cols <= 0 || size.rows <= 0) return;
  const std::string_view text = kNotice.substr(0, static_cast<size_t>(size.cols));
  move_to((size.cols - static_cast<int>(text.size())) / 2, size.rows / 2, out);
  out += text;
  cursor_col_ = cursor_row_ = -2;
}

bool TerminalRenderer::render(const Frame& frame, const TerminalSize& size, std::string& out,
                              size_t budget) {
  const bool resized = size.cols != size_.cols || size.rows != size_.rows ||
                       size.px_width != size_.px_width || size.px_height != size_.px_height;
  bool whole = !valid_ || resized;
  // What a render cut short by its budget left to write.
  const int left_from = left_from_, left_to = left_to_;
  const bool left_over = left_from <= left_to;
  if (!whole && frame.serial == serial_ && !left_over) return true;
  cursor_col_ = cursor_row_ = -2;
  pen_fg_ = pen_bg_ = -2;
  size_ = size;
  serial_ = frame.serial;
  valid_ = true;
  left_from_ = 1 << 30;
  left_to_ = -1;
  if (!terminal_big_enough(size)) {
    if (whole) write_too_small(size, out);
    frame_width_ = frame_height_ = 0;
    return true;
  }
  if (frame.pixels == nullptr || frame.palette == nullptr || frame.width <= 0 ||
      frame.height <= 0) {
    return true;
  }
  if (whole || frame.width != frame_width_ || frame.height != frame_height_) {
    layout(frame, size);
    whole = true;
  }
  const bool recoloured = map_palette(frame);
  // The cell rows that show the picture rows that changed.
  int first = whole ? 0 : area_.rows, last = whole ? area_.rows - 1 : -1;
  const int top = std::max(frame.changed_top, 0);
  const int bottom = std::min(frame.changed_bottom, frame.height - 1);
  for (int y = top; y <= bottom && !whole; ++y) {
    if (first_row_of_[y] < 0) continue;
    first = std::min(first, first_row_of_[y]);
    last = std::max(last, last_row_of_[y]);
  }
  const size_t limit = budget > SIZE_MAX - out.size() ? SIZE_MAX : out.size() + budget;
  if (whole) {
    out += kResetAttributes;
    if (caps_.images == ImageProtocol::kitty) out += "\033_Ga=d,d=A,q=2\033\\";
    out += kClearScreen;
  }
  if (caps_.images == ImageProtocol::none && first <= last) reduce_rows(frame, first, last);
  // The rows that changed, those left over, and after new colours every
  // row: in cells the shapes stay as they were, but any cell may change.
  int write_first = first, write_last = last;
  if (whole || recoloured) {
    write_first = 0;
    write_last = area_.rows - 1;
  } else if (left_over) {
    write_first = std::min(write_first, left_from);
    write_last = std::max(write_last, left_to);
  }
  if (write_first > write_last) return true;
  int written = write_last;
  switch (caps_.images) {
    case ImageProtocol::none:
      written = write_cells(size, write_first, write_last, whole, limit, out);
      break;
    case ImageProtocol::sixel:
      // One image, one write: a terminal shows it whole.
      write_sixel(frame, write_first, write_last, out);
      break;
    case ImageProtocol::kitty:
      written = write_kitty(frame, write_first, write_last, whole || recoloured, limit, out);
      break;
  }
  if (written >= write_last) return true;
  left_from_ = written + 1;
  left_to_ = write_last;
  return false;
}

}  // namespace platform
