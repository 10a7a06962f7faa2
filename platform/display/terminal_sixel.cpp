#include "platform/display/terminal_sixel.h"

#include <algorithm>

namespace platform {

namespace {

// A run of `n` equal sixel characters, compressed when that is shorter.
void append_sixel_run(char ch, int n, std::string& out) {
  if (n >= 4) {
    out += '!';
    append_number(n, out);
    out += ch;
  } else {
    out.append(static_cast<size_t>(n), ch);
  }
}

}  // namespace

void SixelEncoder::layout(const Frame& frame, const TerminalSize& size, const TerminalCaps& caps,
                          CellRows& cell_rows) {
  // Sixel pixels are the terminal's own: the picture is scaled here, each
  // image pixel showing the picture pixel nearest to it.
  const CellPixels cell = cell_pixels(size);
  cell_px_w_ = cell.known() ? cell.width : kDefaultCellPxWidth;
  cell_px_h_ = cell.known() ? cell.height : kDefaultCellPxHeight;
  // The cells' pixels, or less where the terminal shows no image that large:
  // the largest image of the same shape within its limit.
  const PictureArea area = cell_rows.area;
  int64_t w = int64_t{area.cols} * cell_px_w_;
  int64_t h = int64_t{area.rows} * cell_px_h_;
  const int64_t max_w = std::clamp(caps.sixel_width, 1, kMaxImageSide);
  const int64_t max_h = std::clamp(caps.sixel_height, 1, kMaxImageSide);
  if (w > max_w || h > max_h) {
    if (w * max_h > h * max_w) {
      h = std::max<int64_t>(1, h * max_w / w);
      w = max_w;
    } else {
      w = std::max<int64_t>(1, w * max_h / h);
      h = max_h;
    }
  }
  image_w_ = static_cast<int>(w);
  image_h_ = static_cast<int>(h);
  // The cells the image covers, centred in the picture's area.
  const int cols = static_cast<int>((w + cell_px_w_ - 1) / cell_px_w_);
  const int rows = static_cast<int>((h + cell_px_h_ - 1) / cell_px_h_);
  cell_rows.area = PictureArea{area.left + (area.cols - cols) / 2,
                               area.top + (area.rows - rows) / 2, cols, rows};
  cell_rows.top.assign(static_cast<size_t>(rows), 0);
  cell_rows.bottom.assign(static_cast<size_t>(rows), 0);
  source_x_.resize(static_cast<size_t>(image_w_));
  source_y_.resize(static_cast<size_t>(image_h_));
  for (int x = 0; x < image_w_; ++x)
    source_x_[x] = static_cast<int>(int64_t{x} * frame.width / image_w_);
  for (int y = 0; y < image_h_; ++y)
    source_y_[y] = static_cast<int>(int64_t{y} * frame.height / image_h_);
  for (int r = 0; r < rows; ++r) {
    cell_rows.top[r] = source_y_[static_cast<size_t>(r) * cell_px_h_];
    cell_rows.bottom[r] = source_y_[std::min((r + 1) * cell_px_h_, image_h_) - 1];
  }
  sixel_bits_.assign(static_cast<size_t>(kPaletteEntries) * image_w_, 0);
}

void SixelEncoder::write(const Frame& frame, const Rgb* palette, const PictureArea& area, int first,
                         int last, TerminalCursor& cursor, std::string& out) {
  const int img_w = image_w_;
  const int top = first * cell_px_h_;
  const int height = std::min((last + 1) * cell_px_h_, image_h_) - top;
  cursor.move_to(area.left, area.top + first, out);
  // Square pixels, and pixels that no colour sets are left as they were.
  out += "\033P9;1;0q\"1;1;";
  append_number(img_w, out);
  out += ';';
  append_number(height, out);
  for (int i = 0; i < kPaletteEntries; ++i) {
    out += '#';
    append_number(i, out);
    out += ";2;";
    append_number((palette[i].r * 100 + 127) / 255, out);
    out += ';';
    append_number((palette[i].g * 100 + 127) / 255, out);
    out += ';';
    append_number((palette[i].b * 100 + 127) / 255, out);
  }
  for (int band = 0; band < height; band += 6) {
    bool used[kPaletteEntries] = {};
    for (int k = 0; k < 6 && band + k < height; ++k) {
      const uint8_t* src =
          frame.pixels + static_cast<size_t>(source_y_[top + band + k]) * frame.width;
      const uint8_t bit = static_cast<uint8_t>(1u << k);
      for (int x = 0; x < img_w; ++x) {
        const int c = src[source_x_[x]] & (kPaletteEntries - 1);
        sixel_bits_[static_cast<size_t>(c) * img_w + x] |= bit;
        used[c] = true;
      }
    }
    bool first_colour = true;
    for (int c = 0; c < kPaletteEntries; ++c) {
      if (!used[c]) continue;
      if (!first_colour) out += '$';
      first_colour = false;
      out += '#';
      append_number(c, out);
      uint8_t* bits = sixel_bits_.data() + static_cast<size_t>(c) * img_w;
      // Trailing blanks would set nothing: leave them out.
      int end = img_w;
      while (end > 0 && bits[end - 1] == 0) --end;
      for (int x = 0; x < end;) {
        int run = 1;
        while (x + run < end && bits[x + run] == bits[x]) ++run;
        append_sixel_run(static_cast<char>('?' + bits[x]), run, out);
        x += run;
      }
      std::fill(bits, bits + img_w, uint8_t{0});
    }
    out += '-';
  }
  out += "\033\\";
  cursor.forget();
}

}  // namespace platform
