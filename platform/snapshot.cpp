#include "platform/snapshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/output_file.h"
#include "platform/quote.h"

namespace platform {

namespace {

// What the write learnt of a failure: libpng's message and the error of the
// write that failed. Filled by libpng's callbacks.
struct WriteState {
  std::FILE* fp = nullptr;
  int write_errno = 0;
  char message[200] = {};
};

// libpng's errors end the write by longjmp; the message is kept for the
// program's own warning instead of libpng's line on standard error.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

// A libpng warning does not fail the snapshot; it is not shown either.
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t size) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, size, state->fp) != size) {
    state->write_errno = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

void on_png_flush(png_structp png) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  if (std::fflush(state->fp) != 0) {
    state->write_errno = errno;
    png_error(png, "write failed");
  }
}

// libpng reports errors by longjmp; nothing with a destructor lives across it.
bool write_png(WriteState* state, const uint8_t* pixels, int width, int height, const Rgb* palette,
               int entries) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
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
  png_set_write_fn(png, state, on_png_write, on_png_flush);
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
  // Written whole under a name of its own beside the snapshot, then renamed:
  // a full disk or a killed process never leaves a partial file under a
  // snapshot's name.
  OutputFile out;
  if (!out.open(path, OutputWay::whole, error)) return false;
  const FileSizeSignalHold hold;
  WriteState state;
  state.fp = out.stream();
  bool ok = write_png(&state, pixels, width, height, palette, entries);
  if (ok && !out.commit()) {
    ok = false;
    state.write_errno = errno;
  }
  if (!ok) {
    out.discard();
    *error = "cannot write " + quoted(path) + ": " +
             (state.write_errno != 0     ? std::strerror(state.write_errno)
              : state.message[0] != '\0' ? state.message
                                         : "libpng failed");
  }
  return ok;
}

}  // namespace platform
