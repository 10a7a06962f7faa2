// One GIF frame's image data both ways round through giflib, in memory: the
// codes that giflib's own coder makes of a frame's pixels, and the pixels
// that giflib's decoder reads back from a frame's codes. For the tests and
// the fuzz target of the recording's LZW coder. Header-only, without gtest;
// include as "tests/support/gif_codes.h".
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

namespace gif_codes_detail {

inline int append_out(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

inline int read_in(GifFileType* gif, GifByteType* data, int size) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(size), r->bytes->size() - r->at);
  std::memcpy(data, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

// The file's header, screen and colour table of 2^bits entries, which
// giflib writes ahead of the first image descriptor.
inline size_t image_at(int bits) { return 6 + 7 + 3 * (size_t{1} << bits); }

}  // namespace gif_codes_detail

// The codes of `width` x `height` pixels (`pixels`, each below 2^bits) as
// giflib's EGifPutLine packs them with a colour table of 2^bits entries:
// the frame's data with its code size byte and sub-block lengths taken
// out. `code_size`, when given, gets the code size byte. Empty when giflib
// failed.
inline std::vector<uint8_t> giflib_codes(const std::vector<uint8_t>& pixels, int width, int height,
                                         int bits, int* code_size = nullptr) {
  std::vector<uint8_t> file;
  int status = 0;
  GifFileType* gif = EGifOpen(&file, gif_codes_detail::append_out, &status);
  if (gif == nullptr) return {};
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  std::vector<GifPixelType> line(pixels.begin(), pixels.end());
  const bool ok = map != nullptr && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK &&
                  EGifPutLine(gif, line.data(), static_cast<int>(line.size())) == GIF_OK;
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, nullptr) != GIF_OK || !ok) return {};
  size_t at = gif_codes_detail::image_at(bits) + 10;
  if (at >= file.size()) return {};
  if (code_size != nullptr) *code_size = file[at];
  ++at;
  std::vector<uint8_t> codes;
  while (at < file.size() && file[at] != 0) {
    const size_t n = file[at++];
    if (at + n > file.size()) return {};
    codes.insert(codes.end(), file.begin() + static_cast<long>(at),
                 file.begin() + static_cast<long>(at + n));
    at += n;
  }
  return codes;
}

// The pixels that giflib's decoder reads from a frame of `width` x `height`
// whose data is `codes` after the code size byte `code_size`, with a colour
// table of 2^bits entries. False when giflib refuses the data.
inline bool giflib_decode(const std::vector<uint8_t>& codes, int code_size, int width, int height,
                          int bits, std::vector<uint8_t>* pixels) {
  std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&file](int v) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(width);
  put16(height);
  file.push_back(static_cast<uint8_t>(0xF0 | (bits - 1)));
  file.push_back(0);
  file.push_back(0);
  file.insert(file.end(), 3 * (size_t{1} << bits), 0);
  file.push_back(0x2C);
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  file.push_back(0);
  file.push_back(static_cast<uint8_t>(code_size));
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    file.push_back(static_cast<uint8_t>(n));
    file.insert(file.end(), codes.begin() + static_cast<long>(at),
                codes.begin() + static_cast<long>(at + n));
  }
  file.push_back(0);
  file.push_back(0x3B);

  gif_codes_detail::Reader reader{&file};
  int status = 0;
  GifFileType* gif = DGifOpen(&reader, gif_codes_detail::read_in, &status);
  if (gif == nullptr) return false;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  bool ok = DGifGetRecordType(gif, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE &&
            DGifGetImageDesc(gif) == GIF_OK;
  pixels->assign(static_cast<size_t>(width) * height, 0);
  for (int y = 0; ok && y < height; ++y)
    ok = DGifGetLine(gif, pixels->data() + static_cast<size_t>(y) * width, width) == GIF_OK;
  DGifCloseFile(gif, nullptr);
  return ok;
}

}  // namespace testsupport
