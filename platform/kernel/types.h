// The kernel's own vocabulary: result codes, the records it fills, and the
// colours it shows. The public entry points (platform/graphics.h) and the
// displays use the same types, so the kernel depends on nothing above it.
#pragma once

#include <cstdint>

namespace graphics {

// Result codes recorded by the kernel and read back with graphresult().
namespace code {
constexpr int16_t ok = 0;
constexpr int16_t not_open = -1;
constexpr int16_t not_detected = -2;
constexpr int16_t driver_not_found = -3;
constexpr int16_t invalid_driver = -4;
constexpr int16_t no_driver_memory = -5;
constexpr int16_t font_not_found = -8;
constexpr int16_t no_font_memory = -9;
constexpr int16_t invalid_mode = -10;
constexpr int16_t invalid_argument = -11;
constexpr int16_t io_error = -12;
constexpr int16_t invalid_font = -13;
constexpr int16_t invalid_font_number = -14;
}  // namespace code

// Entries of a palette: every mode has at most this many colours, and every
// pixel holds an index below it.
constexpr int kPaletteEntries = 16;

struct viewporttype {
  int16_t left, top, right, bottom;
  int16_t clip;
};

struct arccoordstype {
  int16_t x, y;
  int16_t xstart, ystart, xend, yend;
};

struct palettetype {
  uint8_t size;
  int8_t colors[kPaletteEntries];
};

struct pointtype {
  int16_t x, y;
};

// What a palette entry shows on a display of today.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

}  // namespace graphics
