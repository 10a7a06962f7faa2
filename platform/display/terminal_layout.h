// What the terminal can show and where the picture goes on it: the locale,
// the colours and image protocols the terminal has, its size, and the cells
// that the 4:3 picture covers. Plain computation; the terminal display does
// the reading and writing.
#pragma once

#include <chafa.h>

#include <string>
#include <string_view>

namespace platform {

// How pictures reach the terminal: as character cells, or as images.
enum class ImageProtocol { none, sixel, kitty };

// What the terminal can show.
struct TerminalCaps {
  // The richest colours among those chafa's terminal database has sequences
  // for; CHAFA_CANVAS_MODE_FGBG means none.
  ChafaCanvasMode colours = CHAFA_CANVAS_MODE_TRUECOLOR;
  ImageProtocol images = ImageProtocol::none;
  // Block symbols; without them (a non-UTF-8 locale) ASCII.
  bool unicode = true;
};

// The colours that `info` has sequences for, with no images: what the
// terminal shows before (or without) asking it.
TerminalCaps terminal_caps(ChafaTermInfo* info, bool unicode);

// Whether the locale in `envp` (LC_ALL, then LC_CTYPE, then LANG) encodes
// text as UTF-8.
bool locale_is_utf8(char** envp);

// The bytes that ask the terminal what it can show: kitty's graphics query,
// the size of a cell in pixels, then the primary device attributes, which
// every terminal answers, so that the last answer marks the end.
extern const char kTerminalQuery[];

// What the terminal answered to kTerminalQuery.
struct TerminalAnswer {
  bool complete = false;  // the device attributes arrived
  bool sixel = false;     // they list sixel graphics (4)
  bool kitty = false;     // the graphics query was answered OK
  int cell_px_width = 0;  // from the cell size report, 0 if none
  int cell_px_height = 0;
};

// Reads the answers in `bytes`, which may hold keys typed before the
// answers came; those go to `keys`, in order, and stay keys.
TerminalAnswer parse_terminal_answer(std::string_view bytes, std::string* keys);

// The image protocol to use: what the terminal answered, never its name
// alone; none when it did not answer.
ImageProtocol choose_images(const TerminalAnswer& answer);

// The terminal's size in cells and, when known, in pixels.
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
// With `keep_last_row` the area leaves the bottom row free: an image that
// reached it would scroll the screen on some terminals.
PictureArea fit_picture(const TerminalSize& size, bool keep_last_row = false);

}  // namespace platform
