#include "platform/display/picture_copy.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform {

void PictureCopy::prepare(int width, int height) {
  const size_t rows = static_cast<size_t>(std::max(height, 0));
  pixels_.reserve(rows * static_cast<size_t>(std::max(width, 0)));
  uses_.reserve(rows);
  graphics::Damage sized;
  sized.reset(width, height, true);
  if (pending_.width() != width || pending_.height() != height) pending_ = std::move(sized);
}

void PictureCopy::update(const Frame& frame) {
  if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0) return;
  if (frame.palette != nullptr) std::copy(frame.palette, frame.palette + kPaletteEntries, palette_);
  serial_ = frame.serial;
  if (frame.width != width_ || frame.height != height_) {
    width_ = frame.width;
    height_ = frame.height;
    pixels_.assign(frame.pixels, frame.pixels + static_cast<size_t>(width_) * height_);
    pending_.reset(width_, height_, true);
    uses_.assign(static_cast<size_t>(height_), kUsesUnknown);
    touch_all();
    return;
  }
  const Damage* d = frame.damage;
  if (d != nullptr && d->width() == width_ && d->height() == height_) {
    for (int y = std::max(d->top(), 0); y <= d->bottom(); ++y) {
      const ColumnSpan& s = d->span(y);
      if (!s.empty()) take_row(frame.pixels, y, s.x0, s.x1);
    }
    return;
  }
  const int top = std::max(frame.changed_top, 0);
  const int bottom = std::min(frame.changed_bottom, height_ - 1);
  for (int y = top; y <= bottom; ++y) take_row(frame.pixels, y, 0, width_ - 1);
}

namespace {

uint64_t word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The first and last columns from `from` to `to` where `src` and `dst`
// differ, into `first` and `last` (first -1: none). Eight bytes a step: the
// lowest and highest differing byte of a word are those of its lowest and
// highest set bit (the words are read little-endian); sixteen a step on
// SSE2, one chunk of the picture's.
void differing(const uint8_t* src, const uint8_t* dst, int from, int to, int& first, int& last) {
  first = last = -1;
  int x = from;
#if defined(__SSE2__)
  for (; x + 16 <= to + 1; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
    const unsigned d = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu;
    if (d == 0) continue;
    if (first < 0) first = x + __builtin_ctz(d);
    last = x + 31 - __builtin_clz(d);
  }
#endif
  for (; x + 8 <= to + 1; x += 8) {
    const uint64_t d = word(src + x) ^ word(dst + x);
    if (d == 0) continue;
    if (first < 0) first = x + __builtin_ctzll(d) / 8;
    last = x + (63 - __builtin_clzll(d)) / 8;
  }
  for (; x <= to; ++x) {
    if (src[x] == dst[x]) continue;
    if (first < 0) first = x;
    last = x;
  }
}

#if defined(__x86_64__) || defined(__i386__)
bool has_ssse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

// The cells of row `r`'s pixels in `entries`, chunk by chunk of 16, into
// `d`'s row y; the chunks done, the last one short of 16 left to the caller.
// The entries' set as a table of 16 bytes, each pixel looked up in it.
__attribute__((target("ssse3"))) int entry_cells_ssse3(const uint8_t* r, int width,
                                                       unsigned entries, int y, Damage& d) {
  alignas(16) uint8_t set[16];
  for (int e = 0; e < 16; ++e) set[e] = (entries >> e & 1u) != 0 ? 0xFF : 0;
  const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(set));
  const __m128i nibble = _mm_set1_epi8(15);
  uint8_t lo[Damage::kMaxChunks], hi[Damage::kMaxChunks];
  uint64_t chunks = 0;
  int c = 0;
  for (; c * 16 + 16 <= width; ++c) {
    const __m128i v =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + c * 16)), nibble);
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_shuffle_epi8(table, v)));
    if (m == 0) continue;
    chunks |= uint64_t{1} << c;
    lo[c] = static_cast<uint8_t>(__builtin_ctz(m));
    hi[c] = static_cast<uint8_t>(31 - __builtin_clz(m));
  }
  d.add_row_cells(y, chunks, lo, hi);
  return c;
}
#endif

}  // namespace

void PictureCopy::take_row(const uint8_t* frame_pixels, int y, int x0, int x1) {
  const size_t at = static_cast<size_t>(y) * width_;
  const uint8_t* src = frame_pixels + at;
  uint8_t* dst = pixels_.data() + at;
  if (std::memcmp(src + x0, dst + x0, static_cast<size_t>(x1 - x0 + 1)) == 0) return;
  // Each chunk's own first and last change.
  const int shift = pending_.chunk_shift();
  for (int c = x0 >> shift; c <= x1 >> shift; ++c) {
    int first = 0, last = 0;
    differing(src, dst, std::max(c << shift, x0), std::min(((c + 1) << shift) - 1, x1), first,
              last);
    if (first >= 0) pending_.add_cell(y, c, first, last);
  }
  const ColumnSpan& changed = pending_.span(y);
  std::memcpy(dst + changed.x0, src + changed.x0, static_cast<size_t>(changed.x1 - changed.x0 + 1));
  uses_[static_cast<size_t>(y)] = kUsesUnknown;
}

void PictureCopy::touch(int y, int x0, int x1) { pending_.add(y, x0, x1); }

void PictureCopy::touch_all() { pending_.add_all(); }

unsigned PictureCopy::uses(int y) {
  uint32_t& u = uses_[static_cast<size_t>(y)];
  if (u == kUsesUnknown) {
    const uint8_t* r = row(y);
    unsigned bits = 0;
    for (int x = 0; x < width_; ++x) bits |= 1u << (r[x] & 15);
    u = bits;
  }
  return u;
}

void PictureCopy::touch_entries(unsigned entries) {
  entries &= 0xFFFF;
  if (entries == 0) return;
  const int shift = pending_.chunk_shift();
  for (int y = 0; y < height_; ++y) {
    const unsigned used = uses(y);
    if ((used & entries) == 0) continue;
    // Every pixel of the row recoloured (the palette screen's every entry
    // at once): the whole row, each chunk whole.
    if ((used & ~entries) == 0) {
      pending_.add_rows(y, y, 0, width_ - 1);
      continue;
    }
    const uint8_t* r = row(y);
    int c = 0;
#if defined(__x86_64__) || defined(__i386__)
    // Sixteen pixels a step where a chunk is sixteen.
    if (shift == 4 && has_ssse3()) c = entry_cells_ssse3(r, width_, entries, y, pending_);
#endif
    for (; c << shift < width_; ++c) {
      const int end = std::min((c + 1) << shift, width_);
      int from = c << shift;
      while (from < end && (entries >> (r[from] & 15) & 1u) == 0) ++from;
      if (from == end) continue;
      int to = end - 1;
      while ((entries >> (r[to] & 15) & 1u) == 0) --to;
      pending_.add_cell(y, c, from, to);
    }
  }
}

void PictureCopy::touch_recoloured() {
  if (!palette_shown_) {
    touch_all();
    return;
  }
  unsigned changed = 0;
  for (int i = 0; i < kPaletteEntries; ++i)
    if (palette_[i].r != shown_palette_[i].r || palette_[i].g != shown_palette_[i].g ||
        palette_[i].b != shown_palette_[i].b)
      changed |= 1u << i;
  touch_entries(changed);
}

void PictureCopy::shown() {
  std::copy(palette_, palette_ + kPaletteEntries, shown_palette_);
  palette_shown_ = true;
  pending_.clear();
}

Frame PictureCopy::frame() const {
  Frame f{pixels_.data(), width_, height_, palette_, serial_};
  f.damage = &pending_;
  f.changed_top = pending_.top();
  f.changed_bottom = pending_.bottom();
  return f;
}

}  // namespace platform
