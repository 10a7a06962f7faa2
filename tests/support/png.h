// Reading the program's snapshots: an indexed 8-bit PNG into its width,
// height, one palette index a pixel and the PLTE entries. Header-only;
// include as "tests/support/png.h".
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct RgbEntry {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RgbEntry&) const = default;
};

struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;   // row by row, width * height
  std::vector<RgbEntry> palette;  // the PLTE chunk

  uint8_t at(int x, int y) const { return indices[static_cast<size_t>(y) * width + x]; }
  bool operator==(const IndexedImage&) const = default;
};

namespace png_detail {

// libpng reports errors by longjmp: nothing with a destructor may be live
// between setjmp and the calls that can fail.
inline bool decode(std::FILE* fp, IndexedImage* img, std::string* error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  std::vector<png_bytep>* rows = new std::vector<png_bytep>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    *error = "libpng could not decode the file";
    return false;
  }
  png_init_io(png, fp);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  if (type != PNG_COLOR_TYPE_PALETTE || depth != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    *error = "not an 8-bit indexed PNG";
    return false;
  }
  png_colorp plte = nullptr;
  int entries = 0;
  png_get_PLTE(png, info, &plte, &entries);
  img->width = static_cast<int>(w);
  img->height = static_cast<int>(h);
  img->indices.assign(static_cast<size_t>(w) * h, 0);
  img->palette.clear();
  for (int i = 0; i < entries; ++i)
    img->palette.push_back(RgbEntry{plte[i].red, plte[i].green, plte[i].blue});
  for (png_uint_32 y = 0; y < h; ++y) rows->push_back(img->indices.data() + y * w);
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

}  // namespace png_detail

// Reads `path`; false with `error` when it is missing or not an 8-bit
// indexed PNG.
inline bool read_indexed_png(const std::string& path, IndexedImage* img,
                             std::string* error = nullptr) {
  std::string scratch;
  std::string* err = error ? error : &scratch;
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    *err = "cannot open " + path;
    return false;
  }
  bool ok = png_detail::decode(fp, img, err);
  std::fclose(fp);
  if (!ok && err->empty()) *err = "cannot decode " + path;
  return ok;
}

}  // namespace testsupport
