// The colours behind the palette's values: the EGA's 6-bit rgbRGB.
#pragma once

#include "platform/kernel/types.h"

namespace graphics::detail {

// The RGB that a 6-bit EGA colour value (rgbRGB) shows; values above 63 wrap
// to their low 6 bits as on the EGA.
Rgb ega_rgb(int value);

}  // namespace graphics::detail
