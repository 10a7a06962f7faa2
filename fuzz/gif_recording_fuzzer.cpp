// Fuzzes the recording's packing, its two parts in turn as the first byte's
// bit 0 chooses.
//
// The LZW coder alone (bit 0 clear): bits 1 to 3 give the code size (2 to
// 8), the rest is runs of one value, two bytes each: a value (its low bits)
// and a length (1 to 256, the top bit making it 64 times as long, for runs
// that go past the table's chains). The coder must give giflib's codes for
// the same pixels, bit for bit, and giflib must read the pixels back.
//
// A frame (bit 0 set): bits 1 and 2 give the enlargement (1 to 4), then
// come the picture's width and height (1 to 64, 1 to 32), the file's extra
// rows (the 4:3 shape's), two bytes of entries recoloured, and the pixels
// of what a viewer shows and of the next picture (their low four bits),
// each repeated while the input runs short. Every way of the frame must be
// exact: drawn over what a viewer shows, the next picture, its pixels left
// out only where they stay and the way says, its codes giflib's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/gif_lzw.h"
#include "tests/support/gif_codes.h"
#include "tests/support/gif_frame_check.h"

namespace {

using fuzz::require;

// The pixels, whose width a GIF frame must hold (at most 65535), taken as a
// frame of 4096 columns (the last row filled out with the last value).
void check_coder(const uint8_t* data, size_t size) {
  const int code_size = 2 + (data[0] >> 1) % 7;
  const uint8_t mask = static_cast<uint8_t>((1u << code_size) - 1);
  std::vector<std::pair<uint8_t, size_t>> runs;
  size_t pixels = 0;
  for (size_t i = 1; i + 1 < size && pixels < (size_t{1} << 20); i += 2) {
    const size_t length =
        (static_cast<size_t>(data[i + 1] & 0x7F) + 1) * (data[i + 1] & 0x80 ? 64 : 1);
    runs.emplace_back(static_cast<uint8_t>(data[i] & mask), length);
    pixels += length;
  }
  if (runs.empty()) {
    runs.emplace_back(0, 1);
    pixels = 1;
  }
  const size_t width = std::min<size_t>(pixels, 4096);
  const size_t rows = (pixels + width - 1) / width;
  runs.back().second += rows * width - pixels;
  std::vector<uint8_t> image;
  platform::GifLzw coder;
  coder.begin(code_size);
  for (const auto& [value, n] : runs) {
    image.insert(image.end(), n, value);
    // In two pieces, as a frame's rows hand a run over.
    coder.put(value, n / 2);
    coder.put(value, n - n / 2);
  }
  const std::vector<uint8_t> codes = coder.finish();
  const int w = static_cast<int>(width), h = static_cast<int>(rows);
  require(testsupport::giflib_codes(image, w, h, code_size) == codes, "the codes are giflib's");
  std::vector<uint8_t> read;
  require(testsupport::giflib_decode(codes, code_size, w, h, code_size, &read) && read == image,
          "giflib reads the pixels back");
}

void check_frame(const uint8_t* data, size_t size) {
  size_t at = 1;
  const auto next_byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const int factor = 1 + ((data[0] >> 1) & 3);
  const int width = 1 + next_byte() % 64, height = 1 + next_byte() % 32;
  const int file_height = height * factor + next_byte() % (height + 1);
  testsupport::FramePair p(width, height, factor, file_height);
  const unsigned recoloured = next_byte() | unsigned{next_byte()} << 8;
  for (int e = 0; e < graphics::kPaletteEntries; ++e) {
    p.recolour[e] = recoloured >> e & 1;
    p.any_recolour |= p.recolour[e];
  }
  const size_t n = static_cast<size_t>(width) * height;
  const size_t from = at;
  for (std::vector<uint8_t>* picture : {&p.shown, &p.next})
    for (size_t i = 0; i < n; ++i) {
      const size_t k = from + (picture == &p.next ? n : 0) + i;
      (*picture)[i] = size > from ? data[from + (k - from) % (size - from)] & 15 : 0;
    }
  const std::string fault = testsupport::frame_fault(p);
  if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
  require(fault.empty(), "every way of the frame is exact");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    check_frame(data, size);
  else
    check_coder(data, size);
  return 0;
}
