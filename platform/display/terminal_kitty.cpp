/*
 * Draws a palette picture as one kitty graphics image, then keeps it current by sending the
 * rectangles that changed. write() compares the frame with sent_, the copy of what the terminal's
 * image holds. A rectangle to send goes through pack(), which turns it into RGB, compresses it and
 * leaves base64 in data_, then through append_kitty_command(), which frames it as escape
 * sequences. A call with `whole` has to come first, and again when the frame's size changes, since
 * it alone sizes sent_. The other buffers are scratch that the next rectangle overwrites.
 */
#include "platform/display/terminal_kitty.h"

#include <zlib.h>

#include <algorithm>

#include "platform/display/pixel_format.h"

namespace platform {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(const uint8_t* data, size_t n, std::string& out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One or two bytes left over are padded with zero bits and `=` to four characters: the single
  // byte 0x4D becomes "TQ==".
  if (i < n) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (i + 1 < n ? uint32_t{data[i + 1]} << 8 : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace

namespace detail {

void append_kitty_command(std::string_view keys, std::string_view payload, std::string& out) {
  for (size_t at = 0; at < payload.size(); at += KittyEncoder::kChunk) {
    out += "\033_G";
    if (at == 0) {
      out += keys;
      out += ',';
    }
    // 5000 bytes go as 4096 with m=1 and 904 with m=0; the keys stand in the first piece only, and
    // an empty payload appends nothing.
    out += at + KittyEncoder::kChunk < payload.size() ? "m=1;" : "m=0;";
    out += payload.substr(at, KittyEncoder::kChunk);
    out += "\033\\";
  }
}

}  // namespace detail

bool KittyEncoder::pack(const Frame& frame, const Rgb* palette, int x, int y, int w, int h) {
  rgb_.clear();
  // Kitty's f=24: the bytes R, G, B.
  uint32_t pixels[kPaletteEntries];
  palette_pixels(palette, pixel_format::rgb, pixels);
  for (int row = y; row < y + h; ++row) {
    const uint8_t* src = frame.pixels + static_cast<size_t>(row) * frame.width;
    for (int col = x; col < x + w; ++col) {
      // The mask keeps a pixel value of any size inside the table.
      const uint32_t p = pixels[src[col] & (kPaletteEntries - 1)];
      rgb_.push_back(static_cast<uint8_t>(p));
      rgb_.push_back(static_cast<uint8_t>(p >> 8));
      rgb_.push_back(static_cast<uint8_t>(p >> 16));
    }
  }
  // Compressed at zlib's fastest: the picture's long runs of one colour
  // shrink many times over.
  uLongf packed_size = compressBound(static_cast<uLong>(rgb_.size()));
  packed_.resize(packed_size);
  // packed_size goes in as the room available and comes back as the length used; packed_ keeps its
  // larger size, so only packed_size tells where the data ends.
  const bool packed = compress2(packed_.data(), &packed_size, rgb_.data(),
                                static_cast<uLong>(rgb_.size()), Z_BEST_SPEED) == Z_OK;
  data_.clear();
  if (packed) {
    append_base64(packed_.data(), packed_size, data_);
  } else {
    append_base64(rgb_.data(), rgb_.size(), data_);
  }
  // The caller must hand this on to append_keys(), which adds o=z for compressed data; a mismatch
  // would make the terminal misread the bytes.
  return packed;
}

void KittyEncoder::append_keys(bool packed, int w, int h) {
  keys_ += packed ? ",f=24,o=z,q=2,s=" : ",f=24,q=2,s=";
  append_number(w, keys_);
  keys_ += ",v=";
  append_number(h, keys_);
}

void KittyEncoder::mark_sent(const Frame& frame, int x, int y, int w, int h) {
  for (int row = y; row < y + h; ++row) {
    const size_t at = static_cast<size_t>(row) * frame.width + x;
    std::copy(frame.pixels + at, frame.pixels + at + w, sent_.begin() + at);
  }
}

void KittyEncoder::append_pixels(const Frame& frame, const Rgb* palette, int x, int y, int w, int h,
                                 const std::string& control, std::string& out) {
  const bool packed = pack(frame, palette, x, y, w, h);
  keys_ = control;
  append_keys(packed, w, h);
  detail::append_kitty_command(keys_, data_, out);
  mark_sent(frame, x, y, w, h);
}

void KittyEncoder::append_update(const Frame& frame, const Rgb* palette, int x, int y, int w, int h,
                                 std::string& out) {
  const bool packed = pack(frame, palette, x, y, w, h);
  // A single pixel is sent whatever its size, which ends the recursion. The longer side is at
  // least 2 here, so neither half is empty: 301 x 8 becomes 150 x 8 and 151 x 8. Each half packs
  // its own pixels over data_.
  if (data_.size() > kChunk && (w > 1 || h > 1)) {
    // Kitty before 0.36 draws an edit of the image wrongly when it comes in
    // pieces: a rectangle too large for one sequence goes as two halves,
    // split across its longer side.
    if (w >= h) {
      append_update(frame, palette, x, y, w / 2, h, out);
      append_update(frame, palette, x + w / 2, y, w - w / 2, h, out);
    } else {
      append_update(frame, palette, x, y, w, h / 2, out);
      append_update(frame, palette, x, y + h / 2, w, h - h / 2, out);
    }
    return;
  }
  keys_ = "a=f,r=1,i=";
  append_number(kImage, keys_);
  keys_ += ",x=";
  append_number(x, keys_);
  keys_ += ",y=";
  append_number(y, keys_);
  append_keys(packed, w, h);
  detail::append_kitty_command(keys_, data_, out);
  mark_sent(frame, x, y, w, h);
}

int KittyEncoder::write(const Frame& frame, const Rgb* palette, const CellRows& rows, int first,
                        int last, bool whole, size_t limit, TerminalCursor& cursor,
                        std::string& out) {
  const PictureArea& area = rows.area;
  if (whole) {
    // The picture is one image over its cells, scaled by the terminal.
    sent_.assign(static_cast<size_t>(frame.width) * frame.height, 0);
    cursor.move_to(area.left, area.top, out);
    std::string control = "a=T,C=1,p=1,i=";
    append_number(kImage, control);
    control += ",c=";
    append_number(area.cols, control);
    control += ",r=";
    append_number(area.rows, control);
    append_pixels(frame, palette, 0, 0, frame.width, frame.height, control, out);
    cursor.forget();
    // The image went out in one go regardless of `limit`, so no row is left for a later call.
    return last;
  }
  for (int r = first; r <= last; ++r) {
    // The limit is tested between rows and not before the first, so each call makes progress, and
    // a row once begun is finished even if it passes the limit.
    if (r > first && out.size() >= limit) return r - 1;
    // Only the pixels that changed in the cell row's picture rows are
    // written into the image: runs of changed columns, those closer than
    // kGap taken as one.
    const int y0 = rows.top[r], h = rows.bottom[r] - y0 + 1;
    int run_start = -1, run_end = -1;
    auto flush_run = [&] {
      if (run_start < 0) return;
      append_update(frame, palette, run_start, y0, run_end - run_start + 1, h, out);
      run_start = -1;
    };
    for (int x = 0; x < frame.width; ++x) {
      bool changed = false;
      for (int y = y0; y < y0 + h && !changed; ++y) {
        const size_t at = static_cast<size_t>(y) * frame.width + x;
        changed = frame.pixels[at] != sent_[at];
      }
      if (!changed) continue;
      // With kGap at 64, changed columns 10 and 74 stay in one run, while 10 and 75 become two. A
      // run is sent at the cell row's full height.
      if (run_start >= 0 && x - run_end > kGap) flush_run();
      if (run_start < 0) run_start = x;
      run_end = x;
    }
    flush_run();
  }
  return last;
}

}  // namespace platform
