#include "platform/kernel/palette.h"

namespace graphics::detail {

Rgb ega_rgb(int value) {
  // Bits 0-2 are the strong blue, green, red; bits 3-5 the weak ones.
  auto level = [value](int strong, int weak) {
    return static_cast<uint8_t>(((value >> strong) & 1) * 0xAA + ((value >> weak) & 1) * 0x55);
  };
  return Rgb{level(2, 5), level(1, 4), level(0, 3)};
}

}  // namespace graphics::detail
