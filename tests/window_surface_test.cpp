/*
 * Draws indexed pictures through WindowSurface into plain byte buffers and checks the bytes that
 * land there. The parameterized test takes its expected colours from a separate Scaler rendering
 * in XRGB, converts each with the format's own pixel(), and compares that with what Memory reads
 * back. The second test needs no such reference, since it states the pixel value outright. In
 * both, the surface is configured on the buffer first, then given its palette, then drawn.
 */
#include "platform/display/window_surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/support/random_picture.h"

namespace platform {
namespace {

using testsupport::random_picture;

void strong_palette(Rgb (&palette)[kPaletteEntries]) {
  for (int i = 0; i < kPaletteEntries; ++i)
    palette[i] = {static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(255 - i * 13),
                  static_cast<uint8_t>(i * 71 % 256)};
  // Entry 1 would otherwise be {37, 242, 71}; pure red makes a swap of the red and blue masks
  // plain to see.
  palette[1] = {255, 0, 0};
}

// A surface in plain memory, as a server would give it.
struct Memory {
  int w, h, pitch;
  std::vector<uint8_t> bytes;
  // The size of bytes is computed from pitch, so pitch must stay declared before it: members are
  // initialized in order of declaration. The zero fill is what the check of the row padding
  // compares against.
  Memory(int width, int height, int bytes_a_pixel)
      : w(width),
        h(height),
        pitch(width * bytes_a_pixel + 8),  // rows padded, as servers do
        bytes(static_cast<size_t>(pitch) * height, 0) {}
  // Puts the n bytes of a pixel together with the lowest address as the low byte, whatever the
  // host's byte order: FF 00 00 00 reads as 0x000000FF.
  uint32_t at(int x, int y, int n) const {
    uint32_t v = 0;
    for (int b = 0; b < n; ++b)
      v |= uint32_t{bytes[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * n + b]}
           << (8 * b);
    return v;
  }
};

struct SurfaceCase {
  const char* name;
  PixelFormat format;
};

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.name; }

class SurfaceFormats : public testing::TestWithParam<SurfaceCase> {};

// Whatever the server's format, every pixel is that format's own pixel of
// the colour the scaling gives as XRGB (smoothed pixels included): a BGR
// visual shows red as red, a 16-bit visual the same picture in fewer bits.
TEST_P(SurfaceFormats, ShowTheScalingsColoursInTheirOwnMasks) {
  const PixelFormat& f = GetParam().format;
  Rgb palette[kPaletteEntries];
  strong_palette(palette);
  // Both sizes are 4:3 and the scale is 2.5, not a whole number, so sharp scaling has pixels to
  // blend.
  const int mw = 40, mh = 30, ow = 100, oh = 75;
  const std::vector<uint8_t> picture = random_picture(mw, mh, 7);
  for (Scaling scaling : {Scaling::nearest, Scaling::sharp}) {
    Scaler reference;
    reference.configure(scaling, mw, mh, ow, oh);
    uint32_t xrgb[kPaletteEntries];
    palette_pixels(palette, pixel_format::xrgb8888, xrgb);
    std::vector<Xrgb> want(static_cast<size_t>(ow) * oh, 0);
    const PixelRect d = reference.dest();
    reference.render(picture.data(), xrgb, d, want.data() + static_cast<size_t>(d.y) * ow + d.x,
                     ow);

    // A new zeroed buffer for each scaling, so pixels left from the pass before cannot satisfy the
    // comparison.
    Memory m(ow, oh, f.bytes);
    WindowSurface s;
    s.configure(m.bytes.data(), m.pitch, f, ow, oh, scaling, mw, mh);
    s.set_palette(palette);
    // In two halves, as two changed rectangles would be.
    s.draw(picture.data(), PixelRect{0, 0, mw, mh / 2});
    // Subtracting mh / 2 gives the second half the odd row too, should mh become odd.
    s.draw(picture.data(), PixelRect{0, mh / 2, mw, mh - mh / 2});
    for (int y = d.y; y < d.y + d.h; ++y)
      for (int x = d.x; x < d.x + d.w; ++x) {
        const Xrgb c = want[static_cast<size_t>(y) * ow + x];
        // The blended colour is converted, not the palette entries, so formats with fewer bits
        // must lose them after the smoothing.
        const uint32_t pixel = f.pixel(
            {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        ASSERT_EQ(m.at(x, y, f.bytes), pixel)
            << (scaling == Scaling::sharp ? "sharp" : "nearest") << " at " << x << ", " << y;
      }
    // Covers the 8 bytes between a row's last pixel and the pitch, which drawing must leave at
    // zero.
    for (int y = 0; y < oh; ++y)
      for (int b = ow * f.bytes; b < m.pitch; ++b)
        ASSERT_EQ(m.bytes[static_cast<size_t>(y) * m.pitch + b], 0) << "past row " << y << "'s end";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SurfaceFormats,
    testing::Values(SurfaceCase{"xrgb8888", pixel_format::xrgb8888},
                    SurfaceCase{"bgr_visual", pixel_format::xbgr8888},
                    SurfaceCase{"bgrx8888", pixel_format::bgrx8888},
                    SurfaceCase{"argb8888", PixelFormat{4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
                    SurfaceCase{"rgb565", pixel_format::rgb565},
                    SurfaceCase{"bgr888", PixelFormat{3, 0xFF, 0xFF00, 0xFF0000, 0}},
                    SurfaceCase{"xrgb2101010", PixelFormat{4, 0x3FF00000, 0xFFC00, 0x3FF, 0}}),
    [](const testing::TestParamInfo<SurfaceCase>& info) { return info.param.name; });

// Red on a BGR visual, spelt out: the low byte of each pixel.
TEST(WindowSurface, RedOnABgrVisualIsTheLowByte) {
  Rgb palette[kPaletteEntries] = {};
  palette[1] = {255, 0, 0};
  const std::vector<uint8_t> picture(16 * 12, 1);
  Memory m(32, 24, 4);
  WindowSurface s;
  s.configure(m.bytes.data(), m.pitch, pixel_format::xbgr8888, 32, 24, Scaling::nearest, 16, 12);
  s.set_palette(palette);
  // 16 x 12 doubles exactly to 32 x 24, so the rectangle returned is the whole output, without
  // borders.
  EXPECT_EQ(s.draw(picture.data(), PixelRect{0, 0, 16, 12}), (PixelRect{0, 0, 32, 24}));
  EXPECT_EQ(m.at(5, 5, 4), 0x0000FFu);
  // The last pixel of the last row, to show that the drawing reaches the far corner.
  EXPECT_EQ(m.at(31, 23, 4), 0x0000FFu);
}

}  // namespace
}  // namespace platform
