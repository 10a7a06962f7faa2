#include "platform/display/window_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

// Every row length that the modes have, and the ragged ones around the
// sixteen-pixel steps: the shuffled conversion matches the portable one
// pixel for pixel, index bits above the low four ignored, and both name the
// indices the row uses.
TEST(WindowConvert, ShuffledMatchesPortableOnEveryRowLength) {
  if (detail::convert_row_shuffled == nullptr) GTEST_SKIP() << "no byte shuffle here";
  uint32_t colours[graphics::kPaletteEntries];
  for (int i = 0; i < graphics::kPaletteEntries; ++i)
    colours[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x10305 + 0x40A0E);
  TexturePalette palette;
  make_texture_palette(colours, palette);
  uint32_t seed = 12345;
  for (int n : {0, 1, 2, 15, 16, 17, 31, 33, 320, 639, 640, 720}) {
    std::vector<uint8_t> src(static_cast<size_t>(n) + 1);
    for (uint8_t& v : src) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<uint8_t>(seed >> 16);
    }
    // Only a few indices in the short rows, so that the sets differ.
    uint16_t expected_uses = 0;
    for (int x = 0; x < n; ++x) {
      if (n < 40) src[x] = static_cast<uint8_t>(src[x] & 0x37);
      expected_uses = static_cast<uint16_t>(expected_uses | 1u << (src[x] & 15));
    }
    std::vector<uint32_t> portable(static_cast<size_t>(n) + 1, 7), shuffled(portable);
    const uint16_t portable_uses = detail::convert_row_portable(
        src.data(), n, palette, reinterpret_cast<uint8_t*>(portable.data()));
    const uint16_t shuffled_uses = detail::convert_row_shuffled(
        src.data(), n, palette, reinterpret_cast<uint8_t*>(shuffled.data()));
    EXPECT_EQ(portable_uses, expected_uses) << "length " << n;
    EXPECT_EQ(shuffled_uses, expected_uses) << "length " << n;
    for (int x = 0; x < n; ++x)
      ASSERT_EQ(portable[x], colours[src[x] & 15]) << "length " << n << ", pixel " << x;
    EXPECT_EQ(shuffled, portable) << "length " << n;
    EXPECT_EQ(shuffled[n], 7u) << "length " << n << ": written past the row";
  }
}

}  // namespace
}  // namespace platform
