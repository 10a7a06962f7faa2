/*
 * Draws primitives into a framebuffer of one palette index a byte and keeps the settings, palette
 * and result code that go with it. open has to succeed before anything is drawn. A shape method
 * shifts viewport coordinates to the screen, lets the rasterizer draw on a new Canvas and hands
 * that to finish, which counts the pixels, moves the serial and marks the touched rectangle in
 * changed_. Single pixels take a shorter path through pixel_clip_ and pixel_chunks_, and join
 * changed_ when the record is asked for.
 */
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace graphics::detail {

namespace {

constexpr int kImageHeaderBytes = 4;
// An image's size has to fit the 16-bit value that imagesize returns.
constexpr unsigned long kMaxImageBytes = 65535;

// The screen rectangle with corners (x0, y0) and (x1, y1) of a viewport at
// (left, top), in any order, widened by `margin` on every side. In 64 bits:
// the corners are a caller's and may be far off the screen.
Rect around(int left, int top, long x0, long y0, long x1, long y1, int margin) {
  const auto at = [](long v) {
    return static_cast<int>(std::clamp<long>(v, -(1L << 30), 1L << 30));
  };
  return Rect{at(left + std::min(x0, x1) - margin), at(top + std::min(y0, y1) - margin),
              at(left + std::max(x0, x1) + margin), at(top + std::max(y0, y1) + margin)};
}

}  // namespace

Kernel g_kernel;

int16_t Kernel::open(const AdapterMode& mode, const std::string& path) {
  close();
  // The allocations come before any setting, so running out of memory leaves the kernel closed,
  // with open_ still false.
  try {
    fb_.assign(static_cast<size_t>(mode.width) * static_cast<size_t>(mode.height), 0);
    changed_.reset(mode.width, mode.height);
    pixel_chunks_.assign(static_cast<size_t>(mode.height), 0);
  } catch (const std::bad_alloc&) {
    fb_.clear();
    return code::no_driver_memory;
  }
  mode_ = mode;
  font_file_ = kernel_file_path(path, kStrokeFontFileName);
  open_ = true;
  // The viewport must be in place before set_pixel_clip, which derives its pointers and offsets
  // from vp_, mode_, fb_ and changed_.
  vp_ = viewporttype{0, 0, static_cast<int16_t>(max_x()), static_cast<int16_t>(max_y()), 1};
  set_pixel_clip();
  cp_x_ = cp_y_ = 0;
  color_ = max_color();
  fill_pattern_ = 1;
  fill_color_ = max_color();
  line_style_ = 0;
  user_line_ = 0xFFFF;
  thickness_ = 1;
  text_ = TextStyle{};
  palette_.size = static_cast<uint8_t>(mode.colors);
  for (int i = 0; i < kPaletteEntries; ++i)
    palette_.colors[i] = static_cast<int8_t>(i < mode.colors ? mode.palette[i] : 0);
  arc_ = arccoordstype{};
  result_ = 0;
  // The written pixels start again from 0; the serial must still change.
  serial_ += static_cast<uint64_t>(pixels_written()) + 1;
  changed_.add_all();
  // serial() adds written_, so this is zeroed only after its old value went into serial_ above:
  // with serial_ 5 and written_ 100, serial() moves from 105 to 106. written_at_take_ goes back
  // with it so that no pixels seem to be waiting.
  written_ = runs_ = run_pixels_ = written_at_take_ = 0;
  return code::ok;
}

void Kernel::close() {
  open_ = false;
  std::vector<uint8_t>().swap(fb_);
  // Its pointers led into the framebuffer just freed.
  pixel_clip_ = PixelClip{};
  stroke_.clear();
  text_ = TextStyle{};
}

// Caches what put_pixel needs, so it has to run again after any change of viewport or framebuffer.
// A clipping viewport at left 100 gives from_x 0, and x 5 lies 5 from the corner; one that does
// not clip gives from_x 100, and x 5 lies 105 from the screen's edge.
void Kernel::set_pixel_clip() {
  const Canvas c = canvas();
  PixelClip k;
  k.stride = static_cast<size_t>(c.width);
  k.corner =
      c.pixels + static_cast<size_t>(c.clip.top) * k.stride + static_cast<size_t>(c.clip.left);
  k.from_x = vp_.left - c.clip.left;
  k.from_y = vp_.top - c.clip.top;
  // The largest valid offsets, inclusive. A negative offset becomes a huge unsigned number in
  // put_pixel_at and fails the same test.
  k.last_x = static_cast<unsigned>(c.clip.right - c.clip.left);
  k.last_y = static_cast<unsigned>(c.clip.bottom - c.clip.top);
  k.left = c.clip.left;
  k.top = c.clip.top;
  k.mask = max_color();
  k.chunk_shift = changed_.chunk_shift();
  k.chunk_rows = pixel_chunks_.data() + c.clip.top;
  pixel_clip_ = k;
}

Canvas Kernel::canvas() {
  Canvas c;
  c.pixels = fb_.data();
  c.width = mode_.width;
  c.height = mode_.height;
  if (vp_.clip)
    c.clip = Rect{vp_.left, vp_.top, vp_.right, vp_.bottom};
  else
    c.clip = Rect{0, 0, max_x(), max_y()};
  return c;
}

void Kernel::finish(const Canvas& c, Rect reach) {
  written_ += c.written;
  runs_ += c.runs;
  run_pixels_ += c.run_pixels;
  // A primitive clipped away entirely leaves the serial and the change record as they were.
  if (c.written == 0) return;
  ++serial_;
  changed_.add_rows(std::max(reach.top, c.clip.top), std::min(reach.bottom, c.clip.bottom),
                    std::max(reach.left, c.clip.left), std::min(reach.right, c.clip.right));
}

void Kernel::take_pixel_chunks() {
  // Shapes raise written_ too, so the scan may find no chunk waiting; noting the count spares
  // another scan until more is written.
  written_at_take_ = written_;
  const int shift = changed_.chunk_shift(), last = mode_.width - 1;
  for (int y = 0; y < mode_.height; ++y) {
    uint64_t& chunks = pixel_chunks_[static_cast<size_t>(y)];
    if (chunks == 0) continue;
    const int x0 = __builtin_ctzll(chunks) << shift;
    // With shift 4 and bits 2 and 5 set, x0 is 32 and x1 is 95. The last chunk may run past the
    // picture and is cut here, since add_chunks does not clip.
    const int x1 = std::min(((64 - __builtin_clzll(chunks)) << shift) - 1, last);
    changed_.add_chunks(y, x0, x1, chunks);
    chunks = 0;
  }
}

void Kernel::clear_device() {
  std::fill(fb_.begin(), fb_.end(), uint8_t{0});
  cp_x_ = cp_y_ = 0;
  written_ += static_cast<int64_t>(fb_.size());
  runs_ += mode_.height;
  run_pixels_ += static_cast<int64_t>(fb_.size());
  ++serial_;
  changed_.add_all();
}

void Kernel::set_viewport(int left, int top, int right, int bottom, int clip) {
  if (left < 0 || top < 0 || right > max_x() || bottom > max_y() || left > right || top > bottom) {
    fail(code::invalid_argument);
    return;
  }
  vp_ = viewporttype{static_cast<int16_t>(left), static_cast<int16_t>(top),
                     static_cast<int16_t>(right), static_cast<int16_t>(bottom),
                     static_cast<int16_t>(clip)};
  set_pixel_clip();
  cp_x_ = cp_y_ = 0;
}

viewporttype Kernel::viewport() const { return vp_; }

void Kernel::set_line_style(int style, unsigned pattern, int thickness) {
  if (style < 0 || style > 4 || thickness < 0 || thickness > 3) {
    fail(code::invalid_argument);
    return;
  }
  line_style_ = style;
  // The pattern is stored for style 4 alone, so choosing another style keeps the last user
  // pattern.
  if (style == 4) user_line_ = static_cast<uint16_t>(pattern);
  thickness_ = std::max(thickness, 1);
}

uint16_t Kernel::line_mask() const {
  return line_style_ == 4 ? user_line_ : kLineStyles[line_style_];
}

void Kernel::set_fill_style(int pattern, int color) {
  if (pattern < 0 || pattern > 11) {
    fail(code::invalid_argument);
    return;
  }
  fill_pattern_ = pattern;
  // The mask works because the colour counts are powers of two: with 16 colours, 17 is stored as
  // 1.
  fill_color_ = mask(color);
}

void Kernel::line(int x1, int y1, int x2, int y2) {
  Canvas cv = canvas();
  draw_line(cv, vp_.left + x1, vp_.top + y1, vp_.left + x2, vp_.top + y2,
            static_cast<uint8_t>(color_), line_mask(), thickness_);
  finish(cv, around(vp_.left, vp_.top, x1, y1, x2, y2, 1));
}

void Kernel::rectangle(int l, int t, int r, int b) {
  Canvas cv = canvas();
  draw_rect(cv, Rect{vp_.left + l, vp_.top + t, vp_.left + r, vp_.top + b},
            static_cast<uint8_t>(color_), line_mask(), thickness_);
  finish(cv, around(vp_.left, vp_.top, l, t, r, b, 1));
}

void Kernel::bar(int l, int t, int r, int b) {
  Canvas cv = canvas();
  fill_rect(cv, Rect{vp_.left + l, vp_.top + t, vp_.left + r, vp_.top + b}, fill_pattern(),
            static_cast<uint8_t>(fill_color_));
  finish(cv, around(vp_.left, vp_.top, l, t, r, b, 0));
}

void Kernel::bar3d(int l, int t, int r, int b, int depth, int top) {
  // Sorted first, because the depth lines start from the true right and top edges.
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  bar(l, t, r, b);
  rectangle(l, t, r, b);
  if (depth <= 0) return;
  // The receding faces: a right side, and a top when asked for.
  int dy = depth * 3 / 4;
  // For r 100, t 40, b 80 and depth 20, dy is 15: the side runs from (100, 80) to (120, 65), then
  // up to (120, 25). Each call finishes its own drawing, so none is left to do here.
  line(r, b, r + depth, b - dy);
  line(r + depth, b - dy, r + depth, t - dy);
  if (top) {
    line(r, t, r + depth, t - dy);
    line(l, t, l + depth, t - dy);
    line(l + depth, t - dy, r + depth, t - dy);
  }
}

void Kernel::fill_poly(int n, const pointtype* pts) {
  if (n < 1 || !pts) {
    fail(code::invalid_argument);
    return;
  }
  std::vector<Point> abs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) abs[i] = Point{vp_.left + pts[i].x, vp_.top + pts[i].y};
  // One canvas takes fill and outline, so finish records them as a single change; the outline
  // comes second to lie over the fill.
  Canvas cv = canvas();
  fill_polygon(cv, abs.data(), n, fill_pattern(), static_cast<uint8_t>(fill_color_));
  // The outline in the drawing colour, closed back to the first point.
  uint16_t style = line_mask();
  for (int i = 0; i < n; ++i) {
    const Point& a = abs[i];
    // The remainder leads the last point back to the first; a single point is joined to itself.
    const Point& b = abs[(i + 1) % n];
    draw_line(cv, a.x, a.y, b.x, b.y, static_cast<uint8_t>(color_), style, thickness_);
  }
  Rect reach{abs[0].x, abs[0].y, abs[0].x, abs[0].y};
  for (const Point& p : abs) {
    reach.left = std::min(reach.left, p.x);
    reach.top = std::min(reach.top, p.y);
    reach.right = std::max(reach.right, p.x);
    reach.bottom = std::max(reach.bottom, p.y);
  }
  finish(cv, Rect{reach.left - 1, reach.top - 1, reach.right + 1, reach.bottom + 1});
}

int Kernel::aspect_radius(int r) const {
  // Scales a horizontal radius to the rows that look equally long, with 5000 added to round to
  // nearest: radius 100 at aspect_x 7750 gives 78.
  return static_cast<int>((static_cast<long>(r) * mode_.aspect_x + 5000) / 10000);
}

void Kernel::ellipse_arc(int x, int y, int a0, int a1, int rx, int ry) {
  if (rx < 0 || ry < 0) {
    fail(code::invalid_argument);
    return;
  }
  Canvas cv = canvas();
  Point ends[2];
  draw_ellipse_arc(cv, vp_.left + x, vp_.top + y, rx, ry, a0, a1, static_cast<uint8_t>(color_),
                   thickness_, ends);
  finish(cv, around(vp_.left, vp_.top, x - rx, y - ry, x + rx, y + ry, 2));
  // The ends are offsets from the centre, so adding x and y keeps them in viewport coordinates,
  // not screen ones. A rejected call and fill_ellipse leave this record alone.
  arc_ = arccoordstype{static_cast<int16_t>(x),
                       static_cast<int16_t>(y),
                       static_cast<int16_t>(x + ends[0].x),
                       static_cast<int16_t>(y + ends[0].y),
                       static_cast<int16_t>(x + ends[1].x),
                       static_cast<int16_t>(y + ends[1].y)};
}

void Kernel::arc(int x, int y, int a0, int a1, int r) {
  ellipse_arc(x, y, a0, a1, r, aspect_radius(r));
}

void Kernel::circle(int x, int y, int r) { ellipse_arc(x, y, 0, 360, r, aspect_radius(r)); }

void Kernel::ellipse(int x, int y, int a0, int a1, int rx, int ry) {
  ellipse_arc(x, y, a0, a1, rx, ry);
}

void Kernel::fill_ellipse(int x, int y, int rx, int ry) {
  if (rx < 0 || ry < 0) {
    fail(code::invalid_argument);
    return;
  }
  Canvas cv = canvas();
  // Qualified to reach the rasterizer's function; the bare name would find this member instead.
  detail::fill_ellipse(cv, vp_.left + x, vp_.top + y, rx, ry, fill_pattern(),
                       static_cast<uint8_t>(fill_color_));
  draw_ellipse_arc(cv, vp_.left + x, vp_.top + y, rx, ry, 0, 360, static_cast<uint8_t>(color_),
                   thickness_);
  finish(cv, around(vp_.left, vp_.top, x - rx, y - ry, x + rx, y + ry, 2));
}

// Images are kept as a 4-byte header (width and height, 16 bits each, low
// byte first) followed by one palette index a pixel, row by row.
unsigned Kernel::image_size(int l, int t, int r, int b) {
  // Corners are inclusive and may come in any order: 0 to 319 by 0 to 199 needs 4 + 320 * 200 =
  // 64004 bytes, which fits, while 640 by 200 does not.
  unsigned long w = static_cast<unsigned long>(std::abs(r - l)) + 1;
  unsigned long h = static_cast<unsigned long>(std::abs(b - t)) + 1;
  unsigned long bytes = kImageHeaderBytes + w * h;
  if (bytes > kMaxImageBytes) {
    fail(code::invalid_argument);
    return 0xFFFF;
  }
  return static_cast<unsigned>(bytes);
}

void Kernel::get_image(int l, int t, int r, int b, void* buf) {
  if (!buf) {
    fail(code::invalid_argument);
    return;
  }
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  unsigned long w = static_cast<unsigned long>(r - l) + 1;
  unsigned long h = static_cast<unsigned long>(b - t) + 1;
  if (kImageHeaderBytes + w * h > kMaxImageBytes) {
    fail(code::invalid_argument);
    return;
  }
  auto* out = static_cast<uint8_t*>(buf);
  out[0] = static_cast<uint8_t>(w & 0xFF);
  out[1] = static_cast<uint8_t>(w >> 8);
  out[2] = static_cast<uint8_t>(h & 0xFF);
  out[3] = static_cast<uint8_t>(h >> 8);
  uint8_t* px = out + kImageHeaderBytes;
  // get_pixel gives 0 off the screen, so the buffer is filled to its full size even for a region
  // partly outside. The caller must provide as many bytes as image_size reports.
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) *px++ = static_cast<uint8_t>(get_pixel(x, y));
}

void Kernel::put_image(int x, int y, const void* buf, int op) {
  if (!buf || op < 0 || op > 4) {
    fail(code::invalid_argument);
    return;
  }
  const auto* in = static_cast<const uint8_t*>(buf);
  // Low byte first: bytes 64 and 1 make a width of 320.
  int w = in[0] | (in[1] << 8);
  int h = in[2] | (in[3] << 8);
  if (w == 0 || h == 0 ||
      kImageHeaderBytes + static_cast<unsigned long>(w) * static_cast<unsigned long>(h) >
          kMaxImageBytes) {
    fail(code::invalid_argument);
    return;
  }
  // Not clipped to the viewport: an image past the screen's left, top or
  // right edge is skipped whole; one past the bottom edge is cut there.
  int ax = vp_.left + x, ay = vp_.top + y;
  if (ax < 0 || ay < 0 || ax + w - 1 > max_x()) return;
  // Zero or negative when the image starts below the screen; the loop and the bookkeeping after it
  // are then skipped.
  int rows = std::min(h, mode_.height - ay);
  const uint8_t mc = static_cast<uint8_t>(max_color());
  const uint8_t* src = in + kImageHeaderBytes;
  for (int row = 0; row < rows; ++row, src += w) {
    uint8_t* dst = fb_.data() + static_cast<size_t>(ay + row) * mode_.width + ax;
    switch (op) {
      case 0:
        for (int i = 0; i < w; ++i) dst[i] = src[i] & mc;
        break;
      case 1:
        // Putting the same image twice in this mode restores what was there.
        for (int i = 0; i < w; ++i) dst[i] = (dst[i] ^ src[i]) & mc;
        break;
      case 2:
        for (int i = 0; i < w; ++i) dst[i] = (dst[i] | src[i]) & mc;
        break;
      case 3:
        for (int i = 0; i < w; ++i) dst[i] = dst[i] & src[i] & mc;
        break;
      default:
        for (int i = 0; i < w; ++i) dst[i] = ~src[i] & mc;
        break;
    }
  }
  if (rows > 0) {
    // The pixels went straight into the framebuffer without a Canvas, so what finish does for
    // shapes is done here.
    written_ += static_cast<int64_t>(rows) * w;
    ++serial_;
    changed_.add_rows(ay, ay + rows - 1, ax, ax + w - 1);
  }
}

void Kernel::palette_rgb(Rgb out[kPaletteEntries]) const {
  for (int i = 0; i < kPaletteEntries; ++i)
    out[i] = ega_rgb(i < palette_.size ? palette_.colors[i] : 0);
}

void Kernel::set_all_palette(const palettetype* p) {
  if (!p) {
    fail(code::invalid_argument);
    return;
  }
  // Entries beyond the mode's colours are ignored, and a negative one keeps its present value.
  int n = std::min<int>(p->size, palette_.size);
  for (int i = 0; i < n; ++i)
    if (p->colors[i] >= 0) palette_.colors[i] = static_cast<int8_t>(p->colors[i] & 0x3F);
  ++serial_;
}

void Kernel::set_palette(int entry, int value) {
  if (entry < 0 || entry >= palette_.size || value < 0) {
    fail(code::invalid_argument);
    return;
  }
  // Six bits are kept, so 70 is stored as 6.
  palette_.colors[entry] = static_cast<int8_t>(value & 0x3F);
  ++serial_;
}

void Kernel::set_text_style(int font, int direction, int size) {
  // An unknown font falls back to font 0 at size 1 and keeps the direction, whereas a bad
  // direction or size changes nothing.
  if (font != 0 && font != 1) {
    fail(code::invalid_font_number);
    text_.font = 0;
    text_.size = 1;
    return;
  }
  if (direction < 0 || direction > 1 || size < 1 || size > 10) {
    fail(code::invalid_argument);
    return;
  }
  // Placed after the other checks, so the file is read only for an otherwise valid call.
  if (font == 1 && !stroke_.loaded()) {
    int16_t c = stroke_.load(font_file_);
    if (c != code::ok) {
      fail(c);
      text_.font = 0;
      text_.size = 1;
      return;
    }
  }
  text_.font = font;
  text_.direction = direction;
  text_.size = size;
}

void Kernel::set_text_justify(int h, int v) {
  if (h < 0 || h > 2 || v < 0 || v > 2) {
    fail(code::invalid_argument);
    return;
  }
  text_.horiz = h;
  text_.vert = v;
}

void Kernel::out_text_xy(int x, int y, const char* s) {
  // A null string draws nothing and records no failure.
  if (!s) return;
  Canvas cv = canvas();
  draw_text(cv, text_, stroke_, vp_.left + x, vp_.top + y, s, static_cast<uint8_t>(color_));
  // Justification, direction and stroke fonts place the text in ways that
  // only the drawing itself knows; text is rare, so take the clip's rows.
  finish(cv, cv.clip);
}

// Measures in the current text style, the one out_text_xy draws with; null gives 0 and records no
// failure.
int Kernel::text_height(const char* s) const {
  return s ? detail::text_height(text_, stroke_, s) : 0;
}

int Kernel::text_width(const char* s) const {
  return s ? detail::text_width(text_, stroke_, s) : 0;
}

}  // namespace graphics::detail
