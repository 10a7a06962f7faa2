// The picture as one kitty image over its cells, scaled by the terminal;
// later pictures write into it only the pixels that changed, compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/terminal_encoder.h"

namespace platform {

class KittyEncoder {
 public:
  // The image's number, and the unchanged columns that split a run of
  // changed ones in two when they are more than this.
  static constexpr int kImage = 1000;
  static constexpr int kGap = 64;
  // Base64 bytes of payload in one escape sequence at most.
  static constexpr size_t kChunk = 4096;

  // With `whole`, the picture as one image over `rows.area`; else the
  // pixels of cell rows `first` on that differ from what the image holds,
  // written into it, up to `last` or to the end of the row that takes
  // `out` to `limit` bytes: the last row written.
  int write(const Frame& frame, const Rgb* palette, const CellRows& rows, int first, int last,
            bool whole, size_t limit, TerminalCursor& cursor, std::string& out);

 private:
  // The rectangle of `frame` at x, y of w x h pixels as RGB, compressed
  // when that works (true), in base64 in data_.
  bool pack(const Frame& frame, const Rgb* palette, int x, int y, int w, int h);
  // Appends the keys of the data's format and size to keys_.
  void append_keys(bool packed, int w, int h);
  // Records the rectangle as what the image holds.
  void mark_sent(const Frame& frame, int x, int y, int w, int h);
  // Sends the rectangle as image data after `control`'s keys, in pieces
  // where it is large, and records it as sent.
  void append_pixels(const Frame& frame, const Rgb* palette, int x, int y, int w, int h,
                     const std::string& control, std::string& out);
  // Writes the rectangle into the image, each edit one sequence of at most
  // kChunk bytes of data, and records it as sent.
  void append_update(const Frame& frame, const Rgb* palette, int x, int y, int w, int h,
                     std::string& out);

  // The picture's pixels as the terminal's image holds them, and a
  // rectangle's RGB, compressed, and in base64.
  std::vector<uint8_t> sent_;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> packed_;
  std::string data_;
  std::string keys_;
};

namespace detail {
// One graphics command: `keys`, then `payload` in pieces of at most
// KittyEncoder::kChunk bytes, each but the last marked as one more to come.
void append_kitty_command(std::string_view keys, std::string_view payload, std::string& out);
}  // namespace detail

}  // namespace platform
