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

  // Cell rows `first` to `last` over the images before: as one image of
  // the picture's whole width, or with `narrow` as an image for each cell
  // row that shows a change since the last image there, only as wide as
  // the change and starting at a cell.
  // With `see_through` as well, only the pixels that changed are set.
  void write(const Frame& frame, const Rgb* palette, const CellRows& rows, int first, int last,
             bool narrow, bool see_through, TerminalCursor& cursor, std::string& out);

 private:
  int cell_px_w_ = 0;
  int cell_px_h_ = 0;
  // Per image pixel, the picture column or row it shows.
  std::vector<int> source_x_, source_y_;
  int image_w_ = 0;
  int image_h_ = 0;
  // The image columns, out to whole cells, that show the picture columns
  // that changed in the picture rows of cell rows `first` to `last`; false
  // when none did.
  bool changed_columns(const Frame& frame, const CellRows& rows, int first, int last, int* x0,
                       int* x1);

  // Cell rows `first` to `last` from image column `x0` to `x1` as one
  // image, defining only the colours it holds with `used_colours`, and
  // setting only the pixels that changed with `changed_only`.
  void write_image(const Frame& frame, const Rgb* palette, const CellRows& rows, int first,
                   int last, int x0, int x1, bool used_colours, bool changed_only,
                   TerminalCursor& cursor, std::string& out);

  // Takes the picture's pixels that cell rows `first` to `last` show from
  // image column `x0` to `x1` as what the terminal shows.
  void mark_shown(const Frame& frame, const CellRows& rows, int first, int last, int x0, int x1);

  // The changed cell rows of a picture, and their image columns.
  struct Piece {
    int row, x0, x1;
  };
  std::vector<Piece> pieces_;
  // Per palette entry, one band's sixels.
  std::vector<uint8_t> sixel_bits_;
  // The picture as the terminal shows it, and the columns that changed.
  std::vector<uint8_t> sent_;
  std::vector<uint8_t> column_changed_;
};

}  // namespace platform
