/*
 * Works out which cell rows of the terminal a new frame touches and has one of three encoders
 * append the bytes for them. A render first decides whether everything must be repainted, lays the
 * picture out again if so, compares the palette, and then turns the frame's changed picture rows
 * into one range of cell rows. The row maps, the palette copy and the rows left over carry over
 * between renders, so the bytes appended earlier must have reached the terminal; otherwise
 * invalidate() has to come first.
 */
#include "platform/display/terminal_renderer.h"

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

constexpr char kResetAttributes[] = "\033[0m";
constexpr char kClearScreen[] = "\033[2J";

}  // namespace

TerminalRenderer::TerminalRenderer(ChafaTermInfo* info, TerminalCaps caps)
    : info_(info), caps_(caps), cursor_(info), cells_(info, caps) {
  chafa_term_info_ref(info_);
}

TerminalRenderer::~TerminalRenderer() { chafa_term_info_unref(info_); }

PictureArea TerminalRenderer::area_for(const TerminalSize& size) const {
  return fit_picture(size, caps_.images != ImageProtocol::none);
}

void TerminalRenderer::layout(const Frame& frame, const TerminalSize& size) {
  PictureArea& area = rows_.area;
  area = area_for(size);
  frame_width_ = frame.width;
  frame_height_ = frame.height;
  const int h = frame.height;
  rows_.top.assign(static_cast<size_t>(area.rows), 0);
  rows_.bottom.assign(static_cast<size_t>(area.rows), 0);
  first_row_of_.assign(static_cast<size_t>(h), -1);
  last_row_of_.assign(static_cast<size_t>(h), -1);
  // Rows must come in ascending order: the first call for a picture row fixes its first cell row,
  // each later one moves its last.
  auto shows = [&](int y, int row) {
    if (first_row_of_[y] < 0) first_row_of_[y] = row;
    last_row_of_[y] = row;
  };
  if (caps_.images != ImageProtocol::sixel) {
    // Cells, and kitty's images, which the terminal scales into their row:
    // each cell row shows its own share of the picture's rows.
    for (int r = 0; r < area.rows; ++r) {
      // With h = 200 and 24 cell rows, row 1 shows picture rows 8 to 15.
      const int top = static_cast<int>(static_cast<int64_t>(r) * h / area.rows);
      const int bottom = static_cast<int>(static_cast<int64_t>(r + 1) * h / area.rows) - 1;
      rows_.top[r] = top;
      // With fewer picture rows than cell rows a share can be empty: for h = 10 and 24 rows, row 0
      // gives top 0 and bottom -1, raised to 0, so picture row 0 spans cell rows 0 to 2.
      rows_.bottom[r] = std::max(top, bottom);
      for (int y = top; y <= rows_.bottom[r]; ++y) shows(y, r);
    }
  } else {
    // Has to run before the loop, which takes the image's height and source rows from it.
    sixel_.layout(frame, size, caps_, rows_);
    for (int y = 0; y < sixel_.image_height(); ++y)
      shows(sixel_.source_row(y), y / sixel_.cell_px_height());
  }
  cells_.layout(area);
}

bool TerminalRenderer::map_palette(const Frame& frame) {
  bool changed = cells_.map_palette(frame.palette);
  // No early exit at a difference, since the loop also stores the new palette for the image
  // encoders.
  for (int i = 0; i < kPaletteEntries; ++i) {
    const Rgb& c = frame.palette[i];
    if (palette_[i].r != c.r || palette_[i].g != c.g || palette_[i].b != c.b) changed = true;
    palette_[i] = c;
  }
  return changed;
}

void TerminalRenderer::write_too_small(const TerminalSize& size, std::string& out) {
  static constexpr std::string_view kNotice = "Enlarge the terminal to 40 x 12 or more";
  out += kResetAttributes;
  out += kClearScreen;
  cursor_.forget();
  // A negative width cast to size_t would clip nothing.
  if (size.cols <= 0 || size.rows <= 0) return;
  const std::string_view text = kNotice.substr(0, static_cast<size_t>(size.cols));
  cursor_.move_to((size.cols - static_cast<int>(text.size())) / 2, size.rows / 2, out);
  out += text;
  cursor_.forget();
}

bool TerminalRenderer::render(const Frame& frame, const TerminalSize& size, std::string& out,
                              size_t budget) {
  const bool resized = size.cols != size_.cols || size.rows != size_.rows ||
                       size.px_width != size_.px_width || size.px_height != size_.px_height;
  bool whole = !valid_ || resized;
  // What a render cut short by its budget left to write.
  const int left_from = left_from_, left_to = left_to_;
  const bool left_over = left_from <= left_to;
  if (!whole && frame.serial == serial_ && !left_over) return true;
  cursor_.forget();
  cells_.forget_pens();
  size_ = size;
  serial_ = frame.serial;
  valid_ = true;
  // Emptied before the early returns; only a render cut short at the end fills it again.
  left_from_ = 1 << 30;
  left_to_ = -1;
  if (!terminal_big_enough(size)) {
    if (whole) write_too_small(size, out);
    frame_width_ = frame_height_ = 0;
    return true;
  }
  if (frame.pixels == nullptr || frame.palette == nullptr || frame.width <= 0 ||
      frame.height <= 0) {
    return true;
  }
  if (whole || frame.width != frame_width_ || frame.height != frame_height_) {
    layout(frame, size);
    whole = true;
  }
  const bool recoloured = map_palette(frame);
  // The cell rows that show the picture rows that changed.
  const PictureArea& area = rows_.area;
  // Starts as an empty range, which stays empty if no changed row is shown.
  int first = whole ? 0 : area.rows, last = whole ? area.rows - 1 : -1;
  const int top = std::max(frame.changed_top, 0);
  const int bottom = std::min(frame.changed_bottom, frame.height - 1);
  for (int y = top; y <= bottom && !whole; ++y) {
    if (first_row_of_[y] < 0) continue;
    first = std::min(first, first_row_of_[y]);
    last = std::max(last, last_row_of_[y]);
  }
  // The limit is a length of `out`, so bytes already in it are not charged; the default budget
  // would otherwise wrap round to a tiny limit.
  const size_t limit = budget > SIZE_MAX - out.size() ? SIZE_MAX : out.size() + budget;
  if (whole) {
    out += kResetAttributes;
    if (caps_.images == ImageProtocol::kitty) out += "\033_Ga=d,d=A,q=2\033\\";
    out += kClearScreen;
  }
  if (caps_.images == ImageProtocol::none && first <= last)
    cells_.reduce_rows(frame, rows_, first, last);
  // The rows that changed, those left over, and after new colours every
  // row: in cells the shapes stay as they were, but any cell may change.
  int write_first = first, write_last = last;
  if (whole || recoloured) {
    write_first = 0;
    write_last = area.rows - 1;
  } else if (left_over) {
    // One range spans both: changed rows 3 to 5 and left-over rows 10 to 14 write 3 to 14.
    write_first = std::min(write_first, left_from);
    write_last = std::max(write_last, left_to);
  }
  if (write_first > write_last) return true;
  int written = write_last;
  switch (caps_.images) {
    case ImageProtocol::none:
      written = cells_.write(size, area, write_first, write_last, whole, limit, cursor_, out);
      break;
    case ImageProtocol::sixel:
      // One image, one write: a terminal shows it whole.
      sixel_.write(frame, palette_.data(), rows_, write_first, write_last,
                   caps_.sixel_narrow && !whole && !recoloured, caps_.sixel_see_through, cursor_,
                   out);
      break;
    case ImageProtocol::kitty:
      written = kitty_.write(frame, palette_.data(), rows_, write_first, write_last,
                             whole || recoloured, limit, cursor_, out);
      break;
  }
  if (written >= write_last) return true;
  // Stopping after row 9 of 0 to 23 leaves 10 to 23.
  left_from_ = written + 1;
  left_to_ = write_last;
  return false;
}

}  // namespace platform
