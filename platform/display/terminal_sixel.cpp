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
  sent_.assign(static_cast<size_t>(frame.width) * frame.height, 0);
  column_changed_.assign(static_cast<size_t>(frame.width), 0);
}

bool SixelEncoder::changed_columns(const Frame& frame, const CellRows& rows, int first, int last,
                                   int* x0, int* x1) {
  // The picture columns that differ from what the terminal shows in the
  // band's picture rows.
  std::fill(column_changed_.begin(), column_changed_.end(), uint8_t{0});
  bool any = false;
  for (int y = rows.top[first]; y <= rows.bottom[last]; ++y) {
    const size_t at = static_cast<size_t>(y) * frame.width;
    for (int x = 0; x < frame.width; ++x) {
      if (frame.pixels[at + x] != sent_[at + x]) {
        column_changed_[x] = 1;
        any = true;
      }
    }
  }
  if (!any) return false;
  // The image columns that show them, out to whole cells: an image starts
  // at a cell.
  int lo = image_w_, hi = -1;
  for (int x = 0; x < image_w_; ++x) {
    if (column_changed_[source_x_[x]] == 0) continue;
    lo = std::min(lo, x);
    hi = x;
  }
  // A picture scaled down leaves columns out: their changes show nowhere.
  if (hi < 0) return false;
  *x0 = lo / cell_px_w_ * cell_px_w_;
  // Whole cells on the right too: a terminal may take an image's last
  // cell as its own (mlterm blanks what of it the image leaves out).
  *x1 = std::min((hi / cell_px_w_ + 1) * cell_px_w_, image_w_) - 1;
  return true;
}

void SixelEncoder::write(const Frame& frame, const Rgb* palette, const CellRows& rows, int first,
                         int last, bool narrow, bool see_through, TerminalCursor& cursor,
                         std::string& out) {
  if (!narrow) {
    write_image(frame, palette, rows, first, last, 0, image_w_ - 1, false, false, cursor, out);
    mark_shown(frame, rows, first, last, 0, image_w_ - 1);
    return;
  }
  // Each cell row that changed as an image of its own, as wide as its
  // change. A picture row may show in two cell rows: every change is found
  // before any is taken as shown.
  pieces_.clear();
  for (int r = first; r <= last; ++r) {
    Piece piece{r, 0, 0};
    if (changed_columns(frame, rows, r, r, &piece.x0, &piece.x1)) pieces_.push_back(piece);
  }
  for (const Piece& piece : pieces_)
    write_image(frame, palette, rows, piece.row, piece.row, piece.x0, piece.x1, true, see_through,
                cursor, out);
  for (const Piece& piece : pieces_)
    mark_shown(frame, rows, piece.row, piece.row, piece.x0, piece.x1);
}

void SixelEncoder::mark_shown(const Frame& frame, const CellRows& rows, int first, int last, int x0,
                              int x1) {
  const int sx0 = source_x_[x0], sx1 = source_x_[x1];
  for (int y = rows.top[first]; y <= rows.bottom[last]; ++y) {
    const size_t at = static_cast<size_t>(y) * frame.width;
    std::copy(frame.pixels + at + sx0, frame.pixels + at + sx1 + 1, sent_.begin() + at + sx0);
  }
}

void SixelEncoder::write_image(const Frame& frame, const Rgb* palette, const CellRows& rows,
                               int first, int last, int x0, int x1, bool used_colours,
                               bool changed_only, TerminalCursor& cursor, std::string& out) {
  const int img_w = x1 - x0 + 1;
  const int top = first * cell_px_h_;
  const int height = std::min((last + 1) * cell_px_h_, image_h_) - top;
  const PictureArea& area = rows.area;
  cursor.move_to(area.left + x0 / cell_px_w_, area.top + first, out);
  // Square pixels, and pixels that no colour sets are left as they were.
  out += "\033P9;1;0q\"1;1;";
  append_number(img_w, out);
  out += ';';
  append_number(height, out);
  // The colours the image holds, or all of them.
  bool defined[kPaletteEntries] = {};
  for (int y = 0; y < height && used_colours; ++y) {
    const size_t row = static_cast<size_t>(source_y_[top + y]) * frame.width;
    for (int x = x0; x <= x1; ++x) {
      const size_t at = row + source_x_[x];
      if (!changed_only || frame.pixels[at] != sent_[at])
        defined[frame.pixels[at] & (kPaletteEntries - 1)] = true;
    }
  }
  for (int i = 0; i < kPaletteEntries; ++i) {
    if (used_colours && !defined[i]) continue;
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
      const size_t row = static_cast<size_t>(source_y_[top + band + k]) * frame.width;
      const uint8_t* src = frame.pixels + row;
      const uint8_t* shown = sent_.data() + row;
      const uint8_t bit = static_cast<uint8_t>(1u << k);
      for (int x = 0; x < img_w; ++x) {
        const int sx = source_x_[x0 + x];
        // Left unset, a pixel that did not change shows what is beneath.
        if (changed_only && src[sx] == shown[sx]) continue;
        const int c = src[sx] & (kPaletteEntries - 1);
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
