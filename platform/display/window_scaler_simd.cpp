// The scaler's vector code, each function compiled for the instructions it
// names and called only when the processor has them (best_scaler_code()).
// Every step is the scalar code's arithmetic on 8-bit channels widened to
// 16 bits, so the results are equal to the last bit.
#include "platform/display/window_scaler.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

namespace platform::detail {

namespace {

// The palette's sixteen pixels as four tables of their bytes, for pshufb.
struct Planes128 {
  // p[k] holds byte k of the palette pixels, with entry i in byte i, so one shuffle by sixteen
  // indices yields that byte for sixteen pixels.
  __m128i p[4];
};

__attribute__((target("sse2"))) Planes128 planes128(const uint8_t (*planes)[16]) {
  Planes128 t;
  for (int k = 0; k < 4; ++k) t.p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[k]));
  return t;
}

// Sixteen pixels from their four byte planes, in order.
__attribute__((target("sse2"))) void store_pixels128(__m128i b0, __m128i b1, __m128i b2, __m128i b3,
                                                     uint32_t* out) {
  // The first unpacks pair bytes 0 and 1, and bytes 2 and 3, of each pixel. The 16-bit unpacks
  // below then join the pairs, so each pixel lies in memory as b0, b1, b2, b3, which x86 reads as
  // a uint32_t with b0 lowest. t0 and t2 carry pixels 0 to 7, t1 and t3 pixels 8 to 15.
  const __m128i t0 = _mm_unpacklo_epi8(b0, b1), t1 = _mm_unpackhi_epi8(b0, b1);
  const __m128i t2 = _mm_unpacklo_epi8(b2, b3), t3 = _mm_unpackhi_epi8(b2, b3);
  auto* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_unpacklo_epi16(t0, t2));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(t0, t2));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(t1, t3));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(t1, t3));
}

// (a * (256 - w) + b * w + 128) >> 8 for sixteen bytes, w a 16-bit lane each.
__attribute__((target("sse2"))) __m128i blend128(__m128i a, __m128i b, __m128i w_lo, __m128i w_hi) {
  // The largest sum is 255 * 256 + 128 = 65408, which still fits an unsigned 16-bit lane. The
  // shift has to be the logical one, since sums from 32768 up would count as negative in an
  // arithmetic shift.
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256), half = _mm_set1_epi16(128);
  const __m128i lo = _mm_srli_epi16(
      _mm_add_epi16(
          _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_sub_epi16(full, w_lo)),
                        _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w_lo)),
          half),
      8);
  const __m128i hi = _mm_srli_epi16(
      _mm_add_epi16(
          _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_sub_epi16(full, w_hi)),
                        _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w_hi)),
          half),
      8);
  return _mm_packus_epi16(lo, hi);
}

// The same blend for sixteen bytes with the weights given times 128:
// a + (((b - a) * w + 128) >> 8), which is that blend exactly (256a is a
// whole number of 256ths), and which pmulhrsw makes one step:
// ((b - a) * 128w + 2^14) >> 15.
__attribute__((target("ssse3"))) __m128i blend128_by_128ths(__m128i a, __m128i b, __m128i w7_lo,
                                                            __m128i w7_hi) {
  // The weights are signed lanes here, so w must stay below 256: 255 * 128 = 32640 fits, 256 * 128
  // would turn negative. Falling differences round as the scalar code does: for a = 20, b = 10, w
  // = 64, (-10 * 8192 + 16384) >> 15 is -2, giving 18, and (20 * 192 + 10 * 64 + 128) >> 8 is 18
  // too.
  const __m128i zero = _mm_setzero_si128();
  const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
  const __m128i lo =
      _mm_add_epi16(a_lo, _mm_mulhrs_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), a_lo), w7_lo));
  const __m128i hi =
      _mm_add_epi16(a_hi, _mm_mulhrs_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), a_hi), w7_hi));
  return _mm_packus_epi16(lo, hi);
}

// The same four tables, each held twice: the 256-bit byte shuffle looks up within its own 128-bit
// lane, so both lanes need a full copy.
struct Planes256 {
  __m256i p[4];
};

__attribute__((target("avx2"))) Planes256 planes256(const uint8_t (*planes)[16]) {
  Planes256 t;
  for (int k = 0; k < 4; ++k)
    t.p[k] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[k])));
  return t;
}

// Two blocks of sixteen pixels from their byte planes, the first block's in
// the low lanes: out[0..15] the first block, out[16..31] the second.
__attribute__((target("avx2"))) void store_pixels256(__m256i b0, __m256i b1, __m256i b2, __m256i b3,
                                                     uint32_t* out) {
  // The unpacks work inside each lane, so q0 ends up with pixels 0 to 3 of both blocks, q1 with 4
  // to 7, q2 with 8 to 11 and q3 with 12 to 15. The permutes sort this out: 0x20 joins the low
  // lanes, which are the first block, and 0x31 the high lanes, the second.
  const __m256i t0 = _mm256_unpacklo_epi8(b0, b1), t1 = _mm256_unpackhi_epi8(b0, b1);
  const __m256i t2 = _mm256_unpacklo_epi8(b2, b3), t3 = _mm256_unpackhi_epi8(b2, b3);
  const __m256i q0 = _mm256_unpacklo_epi16(t0, t2), q1 = _mm256_unpackhi_epi16(t0, t2);
  const __m256i q2 = _mm256_unpacklo_epi16(t1, t3), q3 = _mm256_unpackhi_epi16(t1, t3);
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(q0, q1, 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(q0, q1, 0x31));
  _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
}

// blend128_by_128ths() for thirty-two bytes.
__attribute__((target("avx2"))) __m256i blend256(__m256i a, __m256i b, __m256i w7_lo,
                                                 __m256i w7_hi) {
  // Unpack and pack both stay within a lane, so the bytes return to their own places without a
  // permute. In return w7_lo must hold the weights of bytes 0 to 7 of each lane, and w7_hi those
  // of bytes 8 to 15.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a_lo = _mm256_unpacklo_epi8(a, zero), a_hi = _mm256_unpackhi_epi8(a, zero);
  const __m256i lo = _mm256_add_epi16(
      a_lo, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), a_lo), w7_lo));
  const __m256i hi = _mm256_add_epi16(
      a_hi, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), a_hi), w7_hi));
  return _mm256_packus_epi16(lo, hi);
}

__attribute__((target("ssse3"))) void block_ssse3(const uint8_t* row, const Blocks& k, bool blend,
                                                  const Planes128& t, int j, uint32_t* out) {
  const __m128i nibble = _mm_set1_epi8(15);
  // This reads a full sixteen bytes whatever the block needs, which is why Scaler::across() comes
  // here only with all_fit_ set: base[j] + 15 is then still inside the row.
  const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.base[j]));
  // The offsets pick one source byte for each output column. The mask must come before the palette
  // lookup, because the shuffle gives 0 for an index with its top bit set: a source byte of 0x93
  // has to select entry 3, as in the scalar code.
  const __m128i ia = _mm_and_si128(
      _mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.a + 16 * j))),
      nibble);
  if (!blend) {
    store_pixels128(_mm_shuffle_epi8(t.p[0], ia), _mm_shuffle_epi8(t.p[1], ia),
                    _mm_shuffle_epi8(t.p[2], ia), _mm_shuffle_epi8(t.p[3], ia), out);
    return;
  }
  const __m128i ib = _mm_and_si128(
      _mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.b + 16 * j))),
      nibble);
  // Sixteen 16-bit weights fill two vectors, columns 0 to 7 and 8 to 15, matching the halves that
  // the blend unpacks. Columns past the picture's right edge in the last block have offsets and
  // weights of 0, so they produce harmless filler pixels.
  const __m128i w_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.w + 16 * j));
  const __m128i w_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.w + 16 * j + 8));
  __m128i c[4];
  for (int p = 0; p < 4; ++p)
    c[p] =
        blend128_by_128ths(_mm_shuffle_epi8(t.p[p], ia), _mm_shuffle_epi8(t.p[p], ib), w_lo, w_hi);
  store_pixels128(c[0], c[1], c[2], c[3], out);
}

}  // namespace

// `out` stands for output column 0, and blocks are written whole, `last` included. Columns 20 to
// 40, for example, are blocks 1 and 2, which write out[16] to out[47], so the caller needs room on
// both sides of the columns it wants.
__attribute__((target("ssse3"))) void blocks_ssse3(const uint8_t* row, const Blocks& k, bool blend,
                                                   const uint8_t (*planes)[16], int first, int last,
                                                   uint32_t* out) {
  const Planes128 t = planes128(planes);
  for (int j = first; j <= last; ++j) block_ssse3(row, k, blend, t, j, out + 16 * j);
}

__attribute__((target("avx2"))) void blocks_avx2(const uint8_t* row, const Blocks& k, bool blend,
                                                 const uint8_t (*planes)[16], int first, int last,
                                                 uint32_t* out) {
  const Planes256 t = planes256(planes);
  const __m256i nibble = _mm256_set1_epi8(15);
  int j = first;
  for (; j + 1 <= last; j += 2) {
    // Neighbouring blocks have bases of their own, so their source bytes are loaded separately,
    // one into each lane. The offsets of the two blocks are adjacent in k.a and k.b and load as
    // one vector.
    const __m256i src = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.base[j]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.base[j + 1])), 1);
    const __m256i ia = _mm256_and_si256(
        _mm256_shuffle_epi8(src,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.a + 16 * j))),
        nibble);
    if (!blend) {
      store_pixels256(_mm256_shuffle_epi8(t.p[0], ia), _mm256_shuffle_epi8(t.p[1], ia),
                      _mm256_shuffle_epi8(t.p[2], ia), _mm256_shuffle_epi8(t.p[3], ia),
                      out + 16 * j);
      continue;
    }
    const __m256i ib = _mm256_and_si256(
        _mm256_shuffle_epi8(src,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.b + 16 * j))),
        nibble);
    // Each lane's weights: the low lane the first block's, the high the second's.
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.w + 16 * j));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.w + 16 * j + 16));
    // w0 holds columns 0 to 15 of the first block and w1 those of the second, but the blend wants
    // columns 0 to 7 of both together and 8 to 15 of both together.
    const __m256i w_lo = _mm256_permute2x128_si256(w0, w1, 0x20);
    const __m256i w_hi = _mm256_permute2x128_si256(w0, w1, 0x31);
    __m256i c[4];
    for (int p = 0; p < 4; ++p)
      c[p] = blend256(_mm256_shuffle_epi8(t.p[p], ia), _mm256_shuffle_epi8(t.p[p], ib), w_lo, w_hi);
    store_pixels256(c[0], c[1], c[2], c[3], out + 16 * j);
  }
  // An odd block is left over: blocks 2 to 4 go as the pair 2 and 3, then 4 alone. `out` is passed
  // unshifted because blocks_ssse3() adds 16 * j itself.
  if (j <= last) blocks_ssse3(row, k, blend, planes, j, j, out);
}

// Unlike the block functions, this reads and writes exactly n elements, so a row may be converted
// from any column with no spare room after it.
__attribute__((target("ssse3"))) void look_up_ssse3(const uint8_t* indices, size_t n,
                                                    const uint8_t (*planes)[16], uint32_t* out) {
  const Planes128 t = planes128(planes);
  const __m128i nibble = _mm_set1_epi8(15);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i ia =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i)), nibble);
    store_pixels128(_mm_shuffle_epi8(t.p[0], ia), _mm_shuffle_epi8(t.p[1], ia),
                    _mm_shuffle_epi8(t.p[2], ia), _mm_shuffle_epi8(t.p[3], ia), out + i);
  }
  for (; i < n; ++i) {
    const unsigned c = indices[i] & 15u;
    // Puts back together the pixel that Scaler::render() split into planes, byte k at bit 8k.
    out[i] = uint32_t{planes[0][c]} | uint32_t{planes[1][c]} << 8 | uint32_t{planes[2][c]} << 16 |
             uint32_t{planes[3][c]} << 24;
  }
}

__attribute__((target("avx2"))) void look_up_avx2(const uint8_t* indices, size_t n,
                                                  const uint8_t (*planes)[16], uint32_t* out) {
  const Planes256 t = planes256(planes);
  const __m256i nibble = _mm256_set1_epi8(15);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i ia =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + i)), nibble);
    store_pixels256(_mm256_shuffle_epi8(t.p[0], ia), _mm256_shuffle_epi8(t.p[1], ia),
                    _mm256_shuffle_epi8(t.p[2], ia), _mm256_shuffle_epi8(t.p[3], ia), out + i);
  }
  // Up to 31 pixels remain. For n = 60 the loop above does 32, and the call does 16 by vector and
  // 12 singly.
  look_up_ssse3(indices + i, n - i, planes, out + i);
}

// A row shorter than a vector is blended pixel by pixel; a longer one's
// last vector overlaps the one before it, which writes the same pixels.
__attribute__((target("sse2"))) void blend_rows_sse2(const uint32_t* a, const uint32_t* b, int w,
                                                     size_t n, uint32_t* out) {
  if (n < 4) {
    for (size_t x = 0; x < n; ++x) out[x] = blend(a[x], b[x], w);
    return;
  }
  // One weight serves the whole row, as rows are blended down the picture, so the same vector is
  // passed for both halves.
  const __m128i u = _mm_set1_epi16(static_cast<short>(w));
  for (size_t x = 0;; x += 4) {
    // For n = 10 the vectors start at 0, 4 and then 6 instead of 8, so pixels 6 and 7 are blended
    // twice. `out` must therefore not be `a` or `b`, or the second pass would blend pixels already
    // blended.
    if (x + 4 > n) x = n - 4;
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), blend128(pa, pb, u, u));
    // Holds for the pulled-back vector and for an n that is a multiple of four alike, so no extra
    // pass is made.
    if (x + 4 == n) break;
  }
}

__attribute__((target("avx2"))) void blend_rows_avx2(const uint32_t* a, const uint32_t* b, int w,
                                                     size_t n, uint32_t* out) {
  if (n < 8) {
    // Rows of 4 to 7 pixels still go by overlapping vectors there.
    blend_rows_sse2(a, b, w, n, out);
    return;
  }
  // blend256() takes weights times 128. A tap's w is at most 255, so the product stays positive in
  // a signed lane.
  const __m256i u7 = _mm256_set1_epi16(static_cast<short>(w << 7));
  for (size_t x = 0;; x += 8) {
    if (x + 8 > n) x = n - 8;
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), blend256(pa, pb, u7, u7));
    if (x + 8 == n) break;
  }
}

}  // namespace platform::detail

#endif
