#include "platform/display/terminal_renderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// Cell size assumed for pixel modes when the terminal keeps its pixels to
// itself.
constexpr int kDefaultCellPxWidth = 10;
constexpr int kDefaultCellPxHeight = 20;

constexpr char kResetAttributes[] = "\033[0m";
constexpr char kClearScreen[] = "\033[2J";

std::string_view env_value(char** envp, std::string_view name) {
  if (envp == nullptr) return {};
  for (char** e = envp; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

bool mentions_utf8(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

void append_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint8_t pen(int32_t raw, int limit) {
  return static_cast<uint8_t>(std::clamp<int32_t>(raw, 0, limit - 1));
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

constexpr uint32_t kFullBlock = 0x2588;

// The block element that covers exactly the other part of the cell, or 0.
uint32_t inverse_symbol(uint32_t ch) {
  static constexpr uint32_t kPairs[][2] = {{0x2580, 0x2584}, {0x258C, 0x2590}, {0x2596, 0x259C},
                                           {0x2597, 0x259B}, {0x2598, 0x259F}, {0x259D, 0x2599},
                                           {0x259A, 0x259E}};
  for (const auto& pair : kPairs) {
    if (pair[0] == ch) return pair[1];
    if (pair[1] == ch) return pair[0];
  }
  return 0;
}

}  // namespace

bool TerminalRenderer::looks_alike(const Cell& a, const Cell& b) {
  if (a.ch == b.ch && a.bg == b.bg && (a.ch == ' ' || a.fg == b.fg)) return true;
  return a.ch != ' ' && inverse_symbol(a.ch) == b.ch && a.fg == b.bg && a.bg == b.fg;
}

bool locale_is_utf8(char** envp) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string_view value = env_value(envp, name);
    if (!value.empty()) return mentions_utf8(value);
  }
  return false;
}

TerminalCaps terminal_caps(ChafaTermInfo* info, bool unicode) {
  TerminalCaps caps;
  caps.unicode = unicode;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    caps.canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    caps.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_240;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)) {
    caps.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_16;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_8)) {
    caps.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_8;
  } else {
    caps.canvas_mode = CHAFA_CANVAS_MODE_FGBG;
  }
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
    caps.pixel_mode = CHAFA_PIXEL_MODE_KITTY;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
    caps.pixel_mode = CHAFA_PIXEL_MODE_SIXELS;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
    caps.pixel_mode = CHAFA_PIXEL_MODE_ITERM2;
  } else {
    caps.pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
  }
  return caps;
}

bool terminal_big_enough(const TerminalSize& size) {
  return size.cols >= kMinTerminalCols && size.rows >= kMinTerminalRows;
}

PictureArea fit_picture(const TerminalSize& size) {
  // Width of a cell over its height.
  double cell_aspect = 0.5;
  if (size.px_width > 0 && size.px_height > 0 && size.cols > 0 && size.rows > 0) {
    cell_aspect = (static_cast<double>(size.px_width) / size.cols) /
                  (static_cast<double>(size.px_height) / size.rows);
  }
  // Columns a 4:3 picture needs for each of its rows.
  const double cols_per_row = 4.0 / 3.0 / cell_aspect;
  PictureArea area;
  area.rows = size.rows;
  area.cols = static_cast<int>(std::floor(area.rows * cols_per_row + 1e-9));
  if (area.cols > size.cols) {
    area.cols = size.cols;
    area.rows = static_cast<int>(std::floor(area.cols / cols_per_row + 1e-9));
  }
  area.cols = std::clamp(area.cols, 1, std::max(1, size.cols));
  area.rows = std::clamp(area.rows, 1, std::max(1, size.rows));
  area.left = (size.cols - area.cols) / 2;
  area.top = (size.rows - area.rows) / 2;
  return area;
}

TerminalRenderer::TerminalRenderer(ChafaTermInfo* info, TerminalCaps caps)
    : info_(info), caps_(caps) {
  chafa_term_info_ref(info_);
  symbols_ = chafa_symbol_map_new();
  if (caps_.unicode) {
    chafa_symbol_map_add_by_tags(
        symbols_, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa_symbol_map_remove_by_tags(
        symbols_, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_INVERTED));
  } else {
    chafa_symbol_map_add_by_tags(symbols_, CHAFA_SYMBOL_TAG_ASCII);
  }
}

TerminalRenderer::~TerminalRenderer() {
  if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
  chafa_symbol_map_unref(symbols_);
  chafa_term_info_unref(info_);
}

void TerminalRenderer::rebuild_canvas(const PictureArea& area, const TerminalSize& size) {
  if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, area.cols, area.rows);
  // Symbols are analysed in full colour; the colours are then snapped to
  // the picture's own palette and turned into the terminal's pens here.
  chafa_canvas_config_set_canvas_mode(config, caps_.pixel_mode == CHAFA_PIXEL_MODE_SYMBOLS
                                                  ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                  : caps_.canvas_mode);
  chafa_canvas_config_set_pixel_mode(config, caps_.pixel_mode);
  chafa_canvas_config_set_symbol_map(config, symbols_);
  // Each cell must depend on its own pixels only, or a small change would
  // repaint cells far away from it.
  chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  chafa_canvas_config_set_color_space(config, CHAFA_COLOR_SPACE_RGB);
  chafa_canvas_config_set_color_extractor(config, CHAFA_COLOR_EXTRACTOR_MEDIAN);
  // The picture is flat colour: the cheapest search finds its shapes, and
  // the pictures come at up to 30 a second.
  chafa_canvas_config_set_work_factor(config, 0.0f);
  if (caps_.pixel_mode != CHAFA_PIXEL_MODE_SYMBOLS) {
    int cw = kDefaultCellPxWidth;
    int ch = kDefaultCellPxHeight;
    if (size.px_width > 0 && size.px_height > 0) {
      cw = std::max(1, size.px_width / size.cols);
      ch = std::max(1, size.px_height / size.rows);
    }
    chafa_canvas_config_set_cell_geometry(config, cw, ch);
  }
  canvas_ = chafa_canvas_new(config);
  chafa_canvas_config_unref(config);
  area_ = area;
  shown_.assign(static_cast<size_t>(area.cols) * area.rows, Cell{});
}

void TerminalRenderer::map_palette(const Frame& frame) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint32_t rgb = packed(frame.palette[i]);
    entry_rgb_[i] = rgb;
    switch (caps_.canvas_mode) {
      case CHAFA_CANVAS_MODE_TRUECOLOR:
        entry_value_[i] = static_cast<int32_t>(rgb);
        break;
      case CHAFA_CANVAS_MODE_INDEXED_256:
      case CHAFA_CANVAS_MODE_INDEXED_240:
        entry_value_[i] = nearest_xterm256(rgb);
        break;
      case CHAFA_CANVAS_MODE_INDEXED_16:
        entry_value_[i] = nearest_ansi(rgb, 16);
        break;
      case CHAFA_CANVAS_MODE_INDEXED_8:
        entry_value_[i] = nearest_ansi(rgb, 8);
        break;
      default:
        entry_value_[i] = 0;
        break;
    }
  }
}

int32_t TerminalRenderer::snap(int32_t rgb) const {
  if (rgb < 0) return entry_value_[0];
  int best = 0;
  int best_d = 1 << 30;
  for (int i = 0; i < kPaletteEntries; ++i) {
    const int d = distance(static_cast<uint32_t>(rgb), entry_rgb_[i]);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return entry_value_[best];
}

void TerminalRenderer::draw(const Frame& frame) {
  const size_t count = static_cast<size_t>(frame.width) * frame.height;
  rgb_.resize(count * 3);
  uint8_t* dst = rgb_.data();
  for (size_t i = 0; i < count; ++i) {
    const Rgb& c = frame.palette[frame.pixels[i] % kPaletteEntries];
    *dst++ = c.r;
    *dst++ = c.g;
    *dst++ = c.b;
  }
  chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb_.data(), frame.width, frame.height,
                               frame.width * 3);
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
  // A blank shows only its background, so its foreground may stay as it is.
  const bool fg_matters = cell.ch != ' ';
  const bool fg_change = fg_matters && cell.fg != pen_fg_;
  const bool bg_change = cell.bg != pen_bg_;
  if (!fg_change && !bg_change) return;
  char buf[2 * CHAFA_TERM_SEQ_LENGTH_MAX] = {};
  char* end = buf;
  const int32_t fg = cell.fg;
  const int32_t bg = cell.bg;
  auto r = [](int32_t c) { return static_cast<guint8>((c >> 16) & 0xFF); };
  auto g = [](int32_t c) { return static_cast<guint8>((c >> 8) & 0xFF); };
  auto b = [](int32_t c) { return static_cast<guint8>(c & 0xFF); };
  switch (caps_.canvas_mode) {
    case CHAFA_CANVAS_MODE_TRUECOLOR:
      if (fg_change && bg_change) {
        end = chafa_term_info_emit_set_color_fgbg_direct(info_, buf, r(fg), g(fg), b(fg), r(bg),
                                                         g(bg), b(bg));
      } else if (fg_change) {
        end = chafa_term_info_emit_set_color_fg_direct(info_, buf, r(fg), g(fg), b(fg));
      } else {
        end = chafa_term_info_emit_set_color_bg_direct(info_, buf, r(bg), g(bg), b(bg));
      }
      break;
    case CHAFA_CANVAS_MODE_INDEXED_256:
    case CHAFA_CANVAS_MODE_INDEXED_240:
      if (fg_change && bg_change) {
        end = chafa_term_info_emit_set_color_fgbg_256(info_, buf, pen(fg, 256), pen(bg, 256));
      } else if (fg_change) {
        end = chafa_term_info_emit_set_color_fg_256(info_, buf, pen(fg, 256));
      } else {
        end = chafa_term_info_emit_set_color_bg_256(info_, buf, pen(bg, 256));
      }
      break;
    case CHAFA_CANVAS_MODE_INDEXED_16:
      if (fg_change && bg_change) {
        end = chafa_term_info_emit_set_color_fgbg_16(info_, buf, pen(fg, 16), pen(bg, 16));
      } else if (fg_change) {
        end = chafa_term_info_emit_set_color_fg_16(info_, buf, pen(fg, 16));
      } else {
        end = chafa_term_info_emit_set_color_bg_16(info_, buf, pen(bg, 16));
      }
      break;
    case CHAFA_CANVAS_MODE_INDEXED_8:
      if (fg_change && bg_change) {
        end = chafa_term_info_emit_set_color_fgbg_8(info_, buf, pen(fg, 8), pen(bg, 8));
      } else if (fg_change) {
        end = chafa_term_info_emit_set_color_fg_8(info_, buf, pen(fg, 8));
      } else {
        end = chafa_term_info_emit_set_color_bg_8(info_, buf, pen(bg, 8));
      }
      break;
    default:
      // Monochrome: the symbols alone carry the picture.
      break;
  }
  out.append(buf, end);
  if (fg_change) pen_fg_ = fg;
  if (bg_change) pen_bg_ = bg;
}

int TerminalRenderer::colour_changes(const Cell& cell) const {
  return (cell.ch != ' ' && cell.fg != pen_fg_ ? 1 : 0) + (cell.bg != pen_bg_ ? 1 : 0);
}

void TerminalRenderer::write_symbols(const TerminalSize& size, bool whole, std::string& out) {
  for (int y = 0; y < area_.rows; ++y) {
    for (int x = 0; x < area_.cols; ++x) {
      Cell cell;
      cell.ch = static_cast<uint32_t>(chafa_canvas_get_char_at(canvas_, x, y));
      gint fg = -1, bg = -1;
      chafa_canvas_get_colors_at(canvas_, x, y, &fg, &bg);
      // The picture has sixteen colours only; the blends that scaling
      // makes would give nearly every cell colours of its own.
      cell.fg = snap(fg);
      cell.bg = snap(bg);
      // A symbol in its background's colour is a blank, and blanks need no
      // foreground: fewer colour changes to send.
      if (cell.ch == kFullBlock) {
        cell.ch = ' ';
        cell.bg = cell.fg;
      }
      if (cell.ch == 0 || cell.fg == cell.bg) cell.ch = ' ';
      Cell& old = shown_[static_cast<size_t>(y) * area_.cols + x];
      if (!whole && looks_alike(old, cell)) continue;
      // A symbol and its inverse with the colours swapped look alike; send
      // the one that needs fewer colour changes.
      const uint32_t inverse = inverse_symbol(cell.ch);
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
}

void TerminalRenderer::write_pixels(std::string& out) {
  if (caps_.pixel_mode == CHAFA_PIXEL_MODE_KITTY) {
    // Kitty keeps every image placed so far; drop the previous picture.
    out += "\033_Ga=d,d=a\033\\";
  }
  move_to(area_.left, area_.top, out);
  GString* printed = chafa_canvas_print(canvas_, info_);
  out.append(printed->str, printed->len);
  g_string_free(printed, TRUE);
  cursor_col_ = cursor_row_ = -2;
  pen_fg_ = pen_bg_ = -2;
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

void TerminalRenderer::render(const Frame& frame, const TerminalSize& size, std::string& out) {
  const bool resized = size.cols != size_.cols || size.rows != size_.rows ||
                       size.px_width != size_.px_width || size.px_height != size_.px_height;
  const bool whole = !valid_ || resized;
  if (!whole && frame.serial == serial_) return;
  cursor_col_ = cursor_row_ = -2;
  pen_fg_ = pen_bg_ = -2;
  size_ = size;
  serial_ = frame.serial;
  valid_ = true;
  if (!terminal_big_enough(size)) {
    if (whole) write_too_small(size, out);
    if (canvas_ != nullptr) {
      chafa_canvas_unref(canvas_);
      canvas_ = nullptr;
    }
    return;
  }
  if (frame.pixels == nullptr || frame.palette == nullptr || frame.width <= 0 ||
      frame.height <= 0) {
    return;
  }
  const PictureArea area = fit_picture(size);
  if (canvas_ == nullptr || whole) rebuild_canvas(area, size);
  if (whole) {
    out += kResetAttributes;
    out += kClearScreen;
  }
  draw(frame);
  map_palette(frame);
  if (caps_.pixel_mode == CHAFA_PIXEL_MODE_SYMBOLS) {
    write_symbols(size, whole, out);
  } else {
    write_pixels(out);
  }
}

}  // namespace platform
