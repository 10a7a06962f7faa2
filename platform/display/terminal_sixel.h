// The picture as sixel images, scaled here to the terminal's own pixels:
// each image pixel shows the picture pixel nearest to it, within the
// largest image that the terminal shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/terminal_encoder.h"
#include "platform/display/terminal_layout.h"

namespace platform {

class SixelEncoder {
 public:
  // Cell size assumed when the terminal keeps its pixels to itself.
  static constexpr int kDefaultCellPxWidth = 10;
  static constexpr int kDefaultCellPxHeight = 20;

  // The image's size for `frame` on a terminal of `size` within the
  // largest image of `caps`, the cells it covers (centred in `rows.area`,
  // which comes in as the picture's area) and the picture rows that each of
  // them shows.
  void layout(const Frame& frame, const TerminalSize& size, const TerminalCaps& caps,
              CellRows& rows);
  int image_height() const { return image_h_; }
  // The picture row that image row `y` shows.
  int source_row(int y) const { return source_y_[y]; }
  int cell_px_height() const { return cell_px_h_; }

  // Cell rows `first` to `last` as one image of the picture's whole width,
  // which every sixel terminal shows over the one before (xterm keeps only
  // a few images, and drops narrower ones).
  void write(const Frame& frame, const Rgb* palette, const PictureArea& area, int first, int last,
             TerminalCursor& cursor, std::string& out);

 private:
  int cell_px_w_ = 0;
  int cell_px_h_ = 0;
  // Per image pixel, the picture column or row it shows.
  std::vector<int> source_x_, source_y_;
  int image_w_ = 0;
  int image_h_ = 0;
  // Per palette entry, one band's sixels.
  std::vector<uint8_t> sixel_bits_;
};

}  // namespace platform
