/*
 * Turns rows of palette indices, one per byte, into four-byte pixels and reports which of the
 * sixteen colours each row used. make_texture_palette fills the lookup tables first; the row loops
 * then only read them. convert_row settles on one loop at its first call, and the shuffling loop
 * hands the end of a row to the portable one, so both yield the same pixels and mask.
 */
#include "platform/display/window_convert.h"

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform {

using graphics::kPaletteEntries;

void make_texture_palette(const uint32_t (&colours)[kPaletteEntries], TexturePalette& palette) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    palette.colour[i] = colours[i];
    // Plane b holds byte b of each colour, lowest first: 0x11223344 puts 0x44 in plane 0 and 0x11
    // in plane 3.
    for (int b = 0; b < 4; ++b) palette.planes[b][i] = static_cast<uint8_t>(colours[i] >> (8 * b));
  }
  // The left pixel's index is the low nibble and its colour the low half, so on a little-endian
  // machine it is stored first: indices 3 and 5 use entry 83.
  for (int a = 0; a < kPaletteEntries; ++a)
    for (int b = 0; b < kPaletteEntries; ++b)
      palette.pairs[a | b << 4] = colours[a] | uint64_t{colours[b]} << 32;
}

namespace detail {

uint16_t convert_row_portable(const uint8_t* src, int n, const TexturePalette& palette,
                              uint8_t* dst) {
  unsigned uses = 0;
  int x = 0;
  for (; x + 1 < n; x += 2) {
    // Masking keeps the index inside the tables whatever the upper four bits hold.
    const unsigned a = src[x] & 15u, b = src[x + 1] & 15u;
    uses |= 1u << a | 1u << b;
    std::memcpy(dst + 4 * x, &palette.pairs[a | b << 4], 8);
  }
  // An odd width leaves one pixel; storing a pair here would write four bytes past the row.
  if (x < n) {
    uses |= 1u << (src[x] & 15u);
    std::memcpy(dst + 4 * x, &palette.colour[src[x] & 15u], 4);
  }
  return static_cast<uint16_t>(uses);
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// With only sixteen colours, each byte of a pixel is one byte shuffle of the
// palette's bytes: a whole picture takes a fifth of the portable loop's time.
__attribute__((target("ssse3"))) uint16_t convert_row_ssse3(const uint8_t* src, int n,
                                                            const TexturePalette& palette,
                                                            uint8_t* dst) {
  // A shuffle yields zero for an index byte with its top bit set, so the upper bits must go first.
  const __m128i low_nibble = _mm_set1_epi8(15);
  const auto* planes = reinterpret_cast<const __m128i*>(palette.planes);
  // These loads fault unless the planes are 16-byte aligned.
  const __m128i plane0 = _mm_load_si128(planes), plane1 = _mm_load_si128(planes + 1);
  const __m128i plane2 = _mm_load_si128(planes + 2), plane3 = _mm_load_si128(planes + 3);
  // Bit i of indices 0 to 7, and bit i - 8 of indices 8 to 15.
  const __m128i low_bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i high_bits = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
  __m128i uses_low = _mm_setzero_si128(), uses_high = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i index =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), low_nibble);
    // Index 10 adds nothing here, but sets bit 2 of the high byte below, which is bit 10 of the
    // result.
    uses_low = _mm_or_si128(uses_low, _mm_shuffle_epi8(low_bits, index));
    uses_high = _mm_or_si128(uses_high, _mm_shuffle_epi8(high_bits, index));
    const __m128i b0 = _mm_shuffle_epi8(plane0, index), b1 = _mm_shuffle_epi8(plane1, index);
    const __m128i b2 = _mm_shuffle_epi8(plane2, index), b3 = _mm_shuffle_epi8(plane3, index);
    // Interleaving bytes, then 16-bit pairs, puts each pixel's four bytes side by side in source
    // order.
    const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
    const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
    auto* out = reinterpret_cast<__m128i*>(dst + 4 * x);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
  }
  alignas(16) uint8_t low[16], high[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(low), uses_low);
  _mm_store_si128(reinterpret_cast<__m128i*>(high), uses_high);
  unsigned uses = 0;
  for (int i = 0; i < 16; ++i) uses |= low[i] | unsigned{high[i]} << 8;
  // The last 0 to 15 pixels; a row narrower than 16 is converted entirely here.
  return static_cast<uint16_t>(uses | convert_row_portable(src + x, n - x, palette, dst + 4 * x));
}

}  // namespace

const ConvertRow convert_row_shuffled =
    __builtin_cpu_supports("ssse3") ? convert_row_ssse3 : nullptr;
#else
const ConvertRow convert_row_shuffled = nullptr;
#endif

}  // namespace detail

uint16_t convert_row(const uint8_t* src, int n, const TexturePalette& palette, uint8_t* dst) {
  // The language runs this initialiser once, even when several threads make the first call
  // together.
  static const detail::ConvertRow fastest = detail::convert_row_shuffled != nullptr
                                                ? detail::convert_row_shuffled
                                                : detail::convert_row_portable;
  return fastest(src, n, palette, dst);
}

}  // namespace platform
