#include "platform/kernel/palette.h"

namespace graphics::detail {

namespace {

// Bits 0-2 are the strong blue, green, red; bits 3-5 the weak ones.
constexpr Rgb rgb_of(int value) {
  auto level = [value](int strong, int weak) {
    return static_cast<uint8_t>(((value >> strong) & 1) * 0xAA + ((value >> weak) & 1) * 0x55);
  };
  return Rgb{level(2, 5), level(1, 4), level(0, 3)};
}

}  // namespace

const std::array<Rgb, 64> kEgaRgb = [] {
  std::array<Rgb, 64> t{};
  for (int v = 0; v < 64; ++v) t[static_cast<size_t>(v)] = rgb_of(v);
  return t;
}();

}  // namespace graphics::detail
