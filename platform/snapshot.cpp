#include "platform/snapshot.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace platform {

namespace {

// libpng reports errors by longjmp; nothing with a destructor lives across it.
bool write_png(std::FILE* fp, const uint8_t* pixels, int width, int height, const Rgb* palette,
               int entries) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color plte[kPaletteEntries];
  for (int i = 0; i < entries; ++i) plte[i] = png_color{palette[i].r, palette[i].g, palette[i].b};
  png_set_PLTE(png, info, plte, entries);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_indexed_png(const std::string& path, const uint8_t* pixels, int width, int height,
                       const Rgb* palette, int entries, std::string* error) {
  if (entries < 1 || entries > kPaletteEntries) {
    *error = "bad palette size";
    return false;
  }
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = write_png(fp, pixels, width, height, palette, entries);
  ok = (std::fclose(fp) == 0) && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

}  // namespace platform
