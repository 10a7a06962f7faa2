// What the terminal can show and where the picture goes on it: the locale,
// the colours, symbols and image protocols the terminal has, what it answers
// when asked, its size, and the cells that the 4:3 picture covers. Plain
// computation; the terminal display does the reading and writing.
#pragma once

#include <chafa.h>

#include <string>
#include <string_view>

namespace platform {

// How pictures reach the terminal: as character cells, or as images.
enum class ImageProtocol { none, sixel, kitty };

// The symbols that cells are drawn with: the quadrant blocks, the upper and
// lower half blocks only, the full block only (the Linux console's fonts
// hold no more of the block elements), or ASCII (no UTF-8 locale).
enum class CellSymbols { quadrants, halves, blocks, ascii };

// Largest sixel image that the program sends when the terminal does not
// tell its own limit: the VT340's screen.
constexpr int kDefaultSixelWidth = 800;
constexpr int kDefaultSixelHeight = 480;
// No image is larger than this, whatever the terminal claims.
constexpr int kMaxImageSide = 4096;

// What the terminal can show.
struct TerminalCaps {
  // The richest colours among those chafa's terminal database has sequences
  // for; CHAFA_CANVAS_MODE_FGBG means none.
  ChafaCanvasMode colours = CHAFA_CANVAS_MODE_TRUECOLOR;
  ImageProtocol images = ImageProtocol::none;
  CellSymbols symbols = CellSymbols::quadrants;
  // The Linux console's colours: sixteen foreground colours, the bright
  // ones through bold, and the first eight as backgrounds.
  bool console_pens = false;
  // The largest sixel image the terminal shows.
  int sixel_width = kDefaultSixelWidth;
  int sixel_height = kDefaultSixelHeight;
  // Whether it draws a sixel image narrower than the picture over the one
  // before correctly, so that a change goes only as wide as it is.
  bool sixel_narrow = true;
  // Whether the pixels that a sixel image leaves unset show the images
  // beneath (xterm; mlterm blanks them), so that only the pixels that
  // changed need to go.
  bool sixel_see_through = false;
};

// The colours that `info` has sequences for, with no images: what the
// terminal shows before (or without) asking it. Quadrants with `unicode`,
// ASCII without.
TerminalCaps terminal_caps(ChafaTermInfo* info, bool unicode);

// Whether the locale in `envp` (LC_ALL, then LC_CTYPE, then LANG) encodes
// text as UTF-8.
bool locale_is_utf8(char** envp);

// The bytes that ask the terminal what it can show, only what a way of
// drawing needs: kitty's graphics query (`kitty`), the size of a cell and of
// the window in pixels and the largest sixel image (`sixel`); whether it has
// synchronized output always, then the primary device attributes, which
// every terminal answers, so that the last answer marks the end.
std::string terminal_query(bool kitty, bool sixel);
// The primary device attributes alone: asked after each picture, the answer
// tells that the terminal has taken the picture in.
extern const char kDeviceAttributesQuery[];

// What the terminal answered. Every number is checked against sane bounds;
// an answer outside them is ignored, as if it had not come.
struct TerminalAnswer {
  bool complete = false;  // the device attributes arrived
  bool sixel = false;     // they list sixel graphics (4)
  bool kitty = false;     // the graphics query was answered OK
  int cell_px_width = 0;  // from the cell size report, 0 if none
  int cell_px_height = 0;
  int window_px_width = 0;  // from the window size report, 0 if none
  int window_px_height = 0;
  int sixel_width = 0;  // the largest sixel image, 0 if not told
  int sixel_height = 0;
  bool synchronized = false;  // mode 2026 (synchronized output) is known
  bool xterm = false;         // the terminal's version (XTVERSION) names xterm
};

// Picks the terminal's answers out of what it sends, byte by byte, while
// keys typed meanwhile pass through untouched and in order. A byte that may
// begin an answer is held until the answer is complete or proves to be a
// key; release() gives up what is held once no more bytes come.
//
// A string sequence (APC, DCS, OSC, PM, SOS, introduced by ESC and a byte
// or by its 8-bit C1 control) is never a key, whenever it comes: it ends at
// ST (ESC \ or 0x9C) or BEL, and any other ESC or control byte in it ends
// it too, the byte then read afresh, so that ESC, Ctrl+C and the arrows
// still get through a string that never ends. Of its payload no more than
// kLongestString bytes are kept; the caller drops what is left of one that
// takes too long (drop_string()). A byte 0x80 to 0x9F that continues a
// UTF-8 character is no C1 control.
class AnswerScanner {
 public:
  // What feeding one byte came to.
  enum class Fed { key, held, answer };
  // The longest control sequence and string payload that are held.
  static constexpr size_t kLongestCsi = 64;
  static constexpr size_t kLongestString = 512;

  // Takes one byte; bytes that turned out to be keys are appended to `keys`.
  Fed feed(char byte, std::string* keys);
  // Appends the held bytes to `keys` as keys.
  void release(std::string* keys);
  // Whether bytes are held that may still turn out to be keys.
  bool holding() const { return state_ == State::escape || state_ == State::csi; }
  // Whether a string sequence is being read.
  bool in_string() const { return state_ == State::string || state_ == State::string_escape; }
  // Whether what is held can only be an answer (a string, or ESC [ ?, which
  // begins no key), which may be waited for longer than a key's bytes.
  bool holding_answer() const {
    return in_string() || (state_ == State::csi && held_.size() >= 3 && held_[2] == '?');
  }
  // Gives up the string being read: none of it is a key, but an ESC at its
  // end, which ST did not follow, is appended to `keys`.
  void drop_string(std::string* keys);

  // Whether an APC string is read as kitty's answer; otherwise it is
  // dropped as every other string is.
  void expect_kitty(bool on) { expect_kitty_ = on; }

  const TerminalAnswer& answer() const { return answer_; }
  // Device attribute answers seen so far.
  int device_answers() const { return device_answers_; }

 private:
  // Takes the complete control sequence held as an answer, or gives it to
  // `keys`; true for an answer.
  bool finish_csi(std::string* keys);
  // A string sequence of `kind` (its 7-bit introducer's byte) begins.
  Fed begin_string(char kind);
  // The string ends at its terminator: kitty's answer taken from it.
  Fed end_string();
  // Counts the bytes of a UTF-8 character that `byte` begins or continues,
  // in `left`: true when it continues one.
  static bool continues_character(unsigned char byte, int& left);

  enum class State { ground, escape, csi, string, string_escape };
  State state_ = State::ground;
  std::string held_;
  char string_kind_ = 0;
  // Continuation bytes still due of the UTF-8 character being read, among
  // the keys and within a string.
  int key_utf8_left_ = 0;
  int string_utf8_left_ = 0;
  bool expect_kitty_ = true;
  TerminalAnswer answer_;
  int device_answers_ = 0;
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

// Largest cell, in pixels, that a terminal's size report is believed for.
constexpr int kMaxCellPx = 256;
// Largest terminal, in cells, whose size is believed.
constexpr int kMaxTerminalCells = 4096;

// The size of one cell in pixels, or 0 x 0 when `size` tells no pixels or
// tells a cell outside 1 to kMaxCellPx pixels a side.
struct CellPixels {
  int width = 0;
  int height = 0;
  bool known() const { return width > 0; }
};
CellPixels cell_pixels(const TerminalSize& size);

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
