// The colours behind the palette's values: the EGA's 6-bit rgbRGB.
#pragma once

#include <array>
#include <cstddef>

#include "platform/kernel/types.h"

namespace graphics::detail {

// The RGB of each 6-bit value, made once: the session asks for the
// palette's colours at every picture, and under calm at every call until the
// picture may show.
extern const std::array<Rgb, 64> kEgaRgb;

// The RGB that a 6-bit EGA colour value (rgbRGB) shows; values above 63 wrap
// to their low 6 bits as on the EGA.
inline Rgb ega_rgb(int value) { return kEgaRgb[static_cast<size_t>(value & 63)]; }

}  // namespace graphics::detail
