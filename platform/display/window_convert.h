// How the window turns the kernel's palette indices into texture pixels.
// Kept apart from the window so that the fast path can be checked against
// the portable one without a display.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace platform {

// A palette in the texture's pixel format (one 32-bit pixel an entry), in
// the shapes the row conversion reads it in.
struct TexturePalette {
  uint32_t colour[graphics::kPaletteEntries];
  uint64_t pairs[graphics::kPaletteEntries * graphics::kPaletteEntries];  // by index pair
  alignas(16) uint8_t planes[4][graphics::kPaletteEntries];  // each byte of the colours
};

void make_texture_palette(const uint32_t (&colours)[graphics::kPaletteEntries],
                          TexturePalette& palette);

// One row of `n` palette indices (their low four bits) into `n` texture
// pixels at `dst`; returns the set of indices that the row uses, bit i for
// index i. Takes the fastest way this processor has.
uint16_t convert_row(const uint8_t* src, int n, const TexturePalette& palette, uint8_t* dst);

namespace detail {
// Two pixels a step, on any processor.
uint16_t convert_row_portable(const uint8_t* src, int n, const TexturePalette& palette,
                              uint8_t* dst);
// Sixteen pixels a step, when the processor has the byte shuffle (SSSE3);
// nullptr where it has not.
using ConvertRow = uint16_t (*)(const uint8_t*, int, const TexturePalette&, uint8_t*);
extern const ConvertRow convert_row_shuffled;
}  // namespace detail

}  // namespace platform
