/*
 * Turns palette colours into an output's pixels by fitting 8-bit channels to the format's masks.
 * PixelFormat::pixel and the converter's tables share one path, channel over field_of and widen,
 * so both give the same bits for the same colour. XrgbConverter does that work once a format, in
 * configure, and convert then only looks up and stores; configure must come first, since the
 * tables start as zeros.
 */
#include "platform/display/pixel_format.h"

#include <cstring>
#include <initializer_list>

namespace platform {

namespace {

// Where a mask's lowest bit is and how many bits it holds.
struct Field {
  int shift = 0, bits = 0;
};

Field field_of(uint32_t mask) {
  Field f;
  // An empty mask has no set bit to stop the search below, so it leaves here with no bits, which
  // channel turns into 0.
  if (mask == 0) return f;
  while ((mask >> f.shift & 1u) == 0) ++f.shift;
  while (f.shift + f.bits < 32 && (mask >> (f.shift + f.bits) & 1u) != 0) ++f.bits;
  return f;
}

// An 8-bit channel value in `bits` bits: its top bits when fewer, itself
// repeated downwards when more (so that 255 stays all ones).
uint32_t widen(uint32_t c, int bits) {
  if (bits <= 0) return 0;
  if (bits <= 8) return c >> (8 - bits);
  uint32_t v = 0;
  int have = 0;
  // For 10 bits, 255 becomes 0xFFFF after two rounds and the shift by 6 leaves 0x3FF.
  while (have < bits) {
    v = v << 8 | c;
    have += 8;
  }
  return v >> (have - bits);
}

uint32_t channel(uint32_t c, uint32_t mask) {
  const Field f = field_of(mask);
  return f.bits == 0 ? 0 : widen(c, f.bits) << f.shift;
}

}  // namespace

bool PixelFormat::bytewise() const {
  if (bytes != 4 || indexed()) return false;
  // A zero mask matches none of the four, so a format missing a channel is not bytewise.
  for (uint32_t m : {red, green, blue})
    if (m != 0xFFu && m != 0xFF00u && m != 0xFF0000u && m != 0xFF000000u) return false;
  return (red | green | blue) != 0 && (red & green) == 0 && (red & blue) == 0 &&
         (green & blue) == 0 && (alpha == 0 || ((red | green | blue) & alpha) == 0);
}

uint32_t PixelFormat::pixel(Rgb c) const {
  return channel(c.r, red) | channel(c.g, green) | channel(c.b, blue) | alpha;
}

void palette_pixels(const Rgb* palette, const PixelFormat& format,
                    uint32_t (&out)[kPaletteEntries]) {
  for (int i = 0; i < kPaletteEntries; ++i)
    out[i] = format.indexed() ? static_cast<uint32_t>(i) : format.pixel(palette[i]);
}

void XrgbConverter::configure(const PixelFormat& format) {
  bytes_ = format.bytes;
  alpha_ = format.alpha;
  for (uint32_t c = 0; c < 256; ++c) {
    red_[c] = channel(c, format.red);
    green_[c] = channel(c, format.green);
    blue_[c] = channel(c, format.blue);
  }
}

void XrgbConverter::convert(const Xrgb* from, int n, uint8_t* out) const {
  for (int i = 0; i < n; ++i, out += bytes_) {
    const Xrgb c = from[i];
    // In RGB565, 0xFF8000 becomes 0xF800 | 0x0400 = 0xFC00.
    const uint32_t v = red_[c >> 16 & 255] | green_[c >> 8 & 255] | blue_[c & 255] | alpha_;
    if (bytes_ == 4) {
      std::memcpy(out, &v, 4);
    } else if (bytes_ == 2) {
      const uint16_t s = static_cast<uint16_t>(v);
      std::memcpy(out, &s, 2);
    } else {
      for (int b = 0; b < bytes_; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
}

}  // namespace platform
