// Text for the kernel: font 0, an 8 x 8 bitmap font compiled in, and font 1,
// a stroked (vector) font loaded from a Hershey JHF file. Layout (size,
// direction, justification) is shared by both; drawing goes through the
// rasterizer, clipped like every other primitive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/raster.h"

namespace graphics::detail {

// Glyphs of font 0 for codes 0 to 127 (the printable ones, 32 to 126, are
// designed; the rest are blank): row 0 at the top, bit 7 the leftmost pixel.
extern const uint8_t kFont8x8[128][8];

// A stroked font as read from a Hershey JHF file: for each character code
// 32 to 126 its left and right bearings and its strokes.
class StrokeFont {
 public:
  // The kernel's limit on a font file's size; a larger file is refused with
  // "Not enough memory to load font" (-9).
  static constexpr long kMaxFileBytes = 64 * 1024;

  // Loads the font from `path`: 0, or the result code of the failure:
  // -8 missing, -12 unreadable, -13 malformed in any way, -9 too large.
  // On failure the font is left empty.
  int16_t load(const std::string& path);
  // Parses JHF text already in memory (the same checks as load, less I/O).
  int16_t parse(const char* data, size_t size);
  bool loaded() const { return !glyphs_.empty(); }
  void clear() { glyphs_.clear(); }

  struct Stroke {
    int8_t x1, y1, x2, y2;  // design units, y down, x from the glyph's centre
  };
  struct Glyph {
    int8_t left = 0, right = 0;  // bearings, design units
    std::vector<Stroke> strokes;
  };
  // The glyph of `ch`, or null when the font lacks it.
  const Glyph* glyph(unsigned char ch) const;

 private:
  std::vector<Glyph> glyphs_;  // codes 32..126 when loaded
};

// The text settings that settextstyle and settextjustify leave in force.
struct TextStyle {
  int font = 0;       // 0 bitmap, 1 stroked
  int direction = 0;  // 0 horizontal, 1 vertical (rotated a quarter turn left)
  int size = 1;       // 1 to 10
  int horiz = 0;      // 0 left, 1 centre, 2 right
  int vert = 2;       // 0 bottom, 1 centre, 2 top
};

// Extent of `s` in pixels in `style` (the stroked font is used for font 1).
int text_width(const TextStyle& style, const StrokeFont& stroked, const char* s);
int text_height(const TextStyle& style, const StrokeFont& stroked, const char* s);

// Draws `s` justified on (x, y), absolute screen coordinates, in `color`.
void draw_text(Canvas& c, const TextStyle& style, const StrokeFont& stroked, int x, int y,
               const char* s, uint8_t color);

}  // namespace graphics::detail
