// Turns the kernel's frames into the bytes that show them on a character
// terminal, through chafa. The first picture (and the first after a resize)
// is written whole; after that only the cells whose symbol or colours
// changed, so that an animation stays cheap over a slow link. The renderer
// writes nothing itself: it appends to a string that the caller sends.
#pragma once

#include <chafa.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/display.h"

namespace platform {

// What the terminal can show, as chafa's terminal database reports it.
struct TerminalCaps {
  ChafaCanvasMode canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
  ChafaPixelMode pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
  // Block and box-drawing symbols; without them (a non-UTF-8 locale) ASCII.
  bool unicode = true;
};

// The richest mode among those `info` has sequences for.
TerminalCaps terminal_caps(ChafaTermInfo* info, bool unicode);

// Whether the locale in `envp` (LC_ALL, then LC_CTYPE, then LANG) encodes
// text as UTF-8.
bool locale_is_utf8(char** envp);

// The terminal's size in cells and, when the terminal reports it, in pixels.
struct TerminalSize {
  int cols = 0;
  int rows = 0;
  int px_width = 0;
  int px_height = 0;
};

// The cells that the picture covers.
struct PictureArea {
  int left = 0;
  int top = 0;
  int cols = 0;
  int rows = 0;
};

// Smallest terminal on which the picture is still readable.
constexpr int kMinTerminalCols = 40;
constexpr int kMinTerminalRows = 12;

bool terminal_big_enough(const TerminalSize& size);

// The largest area of `size` that shows a 4:3 picture, centred. Cells are
// taken as half as wide as tall unless the terminal reports its pixels.
PictureArea fit_picture(const TerminalSize& size);

class TerminalRenderer {
 public:
  TerminalRenderer(ChafaTermInfo* info, TerminalCaps caps);
  ~TerminalRenderer();
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Appends to `out` what brings the terminal from the picture rendered
  // last to `frame` on a terminal of `size`.
  void render(const Frame& frame, const TerminalSize& size, std::string& out);

  // Forgets what the terminal shows, so that the next render repaints it
  // whole (after a resize, or when something else wrote to the terminal).
  void invalidate() { valid_ = false; }

  const TerminalCaps& caps() const { return caps_; }

 private:
  struct Cell {
    uint32_t ch = 0;
    int32_t fg = -1;
    int32_t bg = -1;
    bool operator==(const Cell&) const = default;
  };

  void rebuild_canvas(const PictureArea& area, const TerminalSize& size);
  void draw(const Frame& frame);
  void map_palette(const Frame& frame);
  // The terminal colour of the palette entry nearest to `rgb`.
  int32_t snap(int32_t rgb) const;
  void write_symbols(const TerminalSize& size, bool whole, std::string& out);
  void write_pixels(std::string& out);
  void write_too_small(const TerminalSize& size, std::string& out);
  void move_to(int col, int row, std::string& out);
  void set_colors(const Cell& cell, std::string& out);
  // Colour changes needed to write `cell` with the pen as it stands.
  int colour_changes(const Cell& cell) const;
  static bool looks_alike(const Cell& a, const Cell& b);

  ChafaTermInfo* info_;
  TerminalCaps caps_;
  ChafaSymbolMap* symbols_ = nullptr;
  ChafaCanvas* canvas_ = nullptr;
  PictureArea area_;
  TerminalSize size_;
  bool valid_ = false;
  uint64_t serial_ = 0;
  std::vector<uint8_t> rgb_;
  std::array<uint32_t, kPaletteEntries> entry_rgb_{};
  std::array<int32_t, kPaletteEntries> entry_value_{};
  std::vector<Cell> shown_;
  // Terminal state while one render's bytes are composed; -2 means unknown.
  int cursor_col_ = -2;
  int cursor_row_ = -2;
  int32_t pen_fg_ = -2;
  int32_t pen_bg_ = -2;
};

}  // namespace platform
