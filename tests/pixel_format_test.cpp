#include "platform/display/pixel_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace platform {
namespace {

struct FormatCase {
  const char* name;
  PixelFormat format;
  bool bytewise;
  // The pixels of pure red, green, blue and of (0x80, 0x40, 0x01).
  uint32_t red, green, blue, mixed;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PixelFormats : public testing::TestWithParam<FormatCase> {};

// Each named format puts each channel where its own name says, and a
// channel of fewer or more than 8 bits takes the top bits of the colour or
// repeats them, so that full intensity stays all ones.
TEST_P(PixelFormats, PutEachChannelUnderItsMask) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(c.format.pixel({255, 0, 0}), c.red);
  EXPECT_EQ(c.format.pixel({0, 255, 0}), c.green);
  EXPECT_EQ(c.format.pixel({0, 0, 255}), c.blue);
  EXPECT_EQ(c.format.pixel({0x80, 0x40, 0x01}), c.mixed);
  EXPECT_EQ(c.format.bytewise(), c.bytewise);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PixelFormats,
    testing::Values(
        FormatCase{"xrgb8888", pixel_format::xrgb8888, true, 0xFF0000, 0xFF00, 0xFF, 0x804001},
        FormatCase{"xbgr8888", pixel_format::xbgr8888, true, 0xFF, 0xFF00, 0xFF0000, 0x014080},
        FormatCase{"bgrx8888", pixel_format::bgrx8888, true, 0xFF00, 0xFF0000, 0xFF000000,
                   0x01408000},
        FormatCase{"rgba", pixel_format::rgba, true, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
                   0xFF014080},
        FormatCase{"rgb", pixel_format::rgb, false, 0xFF, 0xFF00, 0xFF0000, 0x014080},
        FormatCase{"rgb565", pixel_format::rgb565, false, 0xF800, 0x07E0, 0x001F,
                   0x8000 | 0x10 << 5 | 0x00},
        FormatCase{"argb2101010", PixelFormat{4, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, false,
                   0xFFF00000, 0xC00FFC00, 0xC00003FF,
                   0xC0000000 | 0x202u << 20 | 0x101u << 10 | 0x4},
        FormatCase{"rgb444", PixelFormat{2, 0xF00, 0xF0, 0xF, 0}, false, 0xF00, 0xF0, 0xF, 0x840}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// A 4-byte format whose masks overlap, or whose channel is not a whole
// byte, cannot be blended byte by byte.
TEST(PixelFormat, BytewiseOnlyForDisjointWholeBytes) {
  EXPECT_FALSE((PixelFormat{4, 0xFF0000, 0xFF0000, 0xFF, 0}).bytewise());
  EXPECT_FALSE((PixelFormat{4, 0xFF0000, 0xFF00, 0x7F, 0}).bytewise());
  EXPECT_FALSE((PixelFormat{3, 0xFF0000, 0xFF00, 0xFF, 0}).bytewise());
  EXPECT_FALSE(pixel_format::indexed.bytewise());
  EXPECT_FALSE((PixelFormat{4, 0xFF0000, 0xFF00, 0xFF, 0xFF}).bytewise());
}

// The palette's table: each entry as its colour's pixel, or, for the GIF's
// indices, the entry's own number whatever its colour.
TEST(PixelFormat, PalettePixelsGiveEachEntry) {
  Rgb palette[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i)
    palette[i] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i), 7};
  uint32_t table[kPaletteEntries];
  palette_pixels(palette, pixel_format::xbgr8888, table);
  for (int i = 0; i < kPaletteEntries; ++i)
    EXPECT_EQ(table[i], uint32_t{7} << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 16)) << i;
  palette_pixels(palette, pixel_format::indexed, table);
  for (int i = 0; i < kPaletteEntries; ++i) EXPECT_EQ(table[i], uint32_t(i));
}

// Colours blended as XRGB stored in any format come out as that format's
// own pixel of the colour, in its own number of bytes, low byte first.
TEST(PixelFormat, ConverterStoresTheFormatsOwnPixel) {
  for (const PixelFormat& f :
       {pixel_format::rgb565, pixel_format::rgb, PixelFormat{4, 0x3FF00000, 0xFFC00, 0x3FF, 0},
        pixel_format::xbgr8888}) {
    XrgbConverter conv;
    conv.configure(f);
    std::vector<Xrgb> colours;
    for (uint32_t v = 0; v < 256; v += 5)
      colours.push_back(v << 16 | (255 - v) << 8 | (v * 3 & 255));
    std::vector<uint8_t> out(colours.size() * f.bytes + 1, 0xEE);
    conv.convert(colours.data(), static_cast<int>(colours.size()), out.data());
    for (size_t i = 0; i < colours.size(); ++i) {
      const Xrgb c = colours[i];
      const uint32_t want = f.pixel(
          {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
      uint32_t got = 0;
      for (int b = 0; b < f.bytes; ++b) got |= uint32_t{out[i * f.bytes + b]} << (8 * b);
      ASSERT_EQ(got, want) << "colour " << i << " of a " << f.bytes << "-byte format";
    }
    EXPECT_EQ(out.back(), 0xEE) << "written past the last pixel";
  }
}

}  // namespace
}  // namespace platform
