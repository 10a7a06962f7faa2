// The kernel's state and operations underneath the public entry points: the
// framebuffer, the drawing settings, the palette and the result code. The
// public layer (platform/graphics.cpp) logs the program's calls and drives
// the display; the kernel itself only draws into memory and reads its two
// files (the driver file when it opens, the stroked font when font 1 is
// first chosen).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/damage.h"
#include "platform/kernel/driver_file.h"
#include "platform/kernel/palette.h"
#include "platform/kernel/raster.h"
#include "platform/kernel/text.h"
#include "platform/kernel/types.h"

namespace graphics::detail {

constexpr const char* kStrokeFontFileName = "triplex.jhf";

// The text for a result code, naming `driver_file` or `font_file` where the
// code concerns a file.
std::string error_message(int16_t code, const std::string& driver_file,
                          const std::string& font_file);

class Kernel {
 public:
  // Opens the framebuffer for `mode` with every setting at its default.
  // Returns 0 or -5 when the memory cannot be had.
  int16_t open(const AdapterMode& mode, const std::string& path);
  void close();
  bool is_open() const { return open_; }

  // Records a failure; graphresult reads the latest one and clears it.
  void fail(int16_t c) { result_ = c; }
  int16_t take_result() {
    int16_t r = result_;
    result_ = 0;
    return r;
  }

  const AdapterMode& mode() const { return mode_; }
  int max_x() const { return mode_.width - 1; }
  int max_y() const { return mode_.height - 1; }
  int max_color() const { return mode_.colors - 1; }

  void clear_device();
  void set_viewport(int left, int top, int right, int bottom, int clip);
  viewporttype viewport() const;
  void set_color(int c) { color_ = mask(c); }
  int color() const { return color_; }
  void set_line_style(int style, unsigned pattern, int thickness);
  void set_fill_style(int pattern, int color);

  // Single pixels are inline: the pixel scatter screen makes thousands of
  // these calls a pass. A pixel is clipped to the viewport when it clips,
  // otherwise to the screen; reading gives 0 off the screen.
  // serial() adds in the written pixels, so a pixel bumps that count alone.
  void put_pixel(int x, int y, int c) {
    if (put_pixel_at(x, y, c)) ++written_;
  }
  int get_pixel(int x, int y) const {
    const int ax = vp_.left + x, ay = vp_.top + y;
    if (static_cast<unsigned>(ax) > static_cast<unsigned>(max_x()) ||
        static_cast<unsigned>(ay) > static_cast<unsigned>(max_y()))
      return 0;
    return fb_[static_cast<size_t>(ay) * static_cast<size_t>(mode_.width) +
               static_cast<size_t>(ax)];
  }
  void line(int x1, int y1, int x2, int y2);
  void rectangle(int l, int t, int r, int b);
  void bar(int l, int t, int r, int b);
  void bar3d(int l, int t, int r, int b, int depth, int top);
  void fill_poly(int n, const pointtype* pts);
  void arc(int x, int y, int a0, int a1, int r);
  void circle(int x, int y, int r);
  void ellipse(int x, int y, int a0, int a1, int rx, int ry);
  void fill_ellipse(int x, int y, int rx, int ry);
  arccoordstype arc_coords() const { return arc_; }

  unsigned image_size(int l, int t, int r, int b);
  void get_image(int l, int t, int r, int b, void* buf);
  void put_image(int x, int y, const void* buf, int op);

  palettetype palette() const { return palette_; }
  void set_all_palette(const palettetype* p);
  void set_palette(int entry, int value);

  void set_text_style(int font, int direction, int size);
  void set_text_justify(int h, int v);
  void out_text_xy(int x, int y, const char* s);
  int text_height(const char* s) const;
  int text_width(const char* s) const;

  // For the displays: the picture and what each index shows.
  const uint8_t* pixels() const { return fb_.data(); }
  void palette_rgb(Rgb out[kPaletteEntries]) const;
  // Changes whenever the picture or the palette changed.
  uint64_t serial() const { return serial_ + static_cast<uint64_t>(pixels_written()); }
  // The pixels that may have changed since clear_changed(), by row and
  // columns, so that a display compares and converts only those. Palette
  // changes are not counted: the palette itself tells them.
  const Damage& changed() {
    take_pixels();
    return changed_;
  }
  void clear_changed() {
    take_pixels();
    changed_.clear();
  }
  // Pixels written since open, for the period pace.
  int64_t pixels_written() const { return written_; }
  // Horizontal runs filled since open, and the pixels in them.
  int64_t runs_filled() const { return runs_; }
  int64_t run_pixels_written() const { return run_pixels_; }

  const std::string& driver_file() const { return driver_file_; }
  const std::string& font_file() const { return font_file_; }
  void set_driver_file(const std::string& name) { driver_file_ = name; }

 private:
  int mask(int c) const { return c & max_color(); }
  Canvas canvas();
  // Ends a primitive that may have drawn inside `reach` (screen
  // coordinates, cut to the clip here).
  void finish(const Canvas& c, Rect reach);
  void ellipse_arc(int x, int y, int a0, int a1, int rx, int ry);
  int aspect_radius(int r) const;
  const Pattern& fill_pattern() const { return kFillPatterns[fill_pattern_]; }
  uint16_t line_mask() const;

  // Where put_pixel may write: the viewport when it clips, otherwise the
  // screen, as its top left pixel (at `left`, `top` on the screen), the
  // offsets from a viewport position to that corner and the largest offsets
  // from it; with the colour mask.
  struct PixelClip {
    uint8_t* corner = nullptr;
    size_t stride = 0;
    int from_x = 0, from_y = 0;
    unsigned last_x = 0, last_y = 0;
    int left = 0, top = 0;
    int mask = 0;
    uint64_t* chunk_rows = nullptr;  // pixel_chunks_ from the corner's row
    int chunk_shift = 4;             // changed_'s
  };
  // The chunks that single pixels were put in, into changed_ with spans of
  // whole chunks: looked for only when pixels were written since.
  void take_pixels() {
    if (written_ != written_at_take_) take_pixel_chunks();
  }
  void take_pixel_chunks();
  void set_pixel_clip();
  bool put_pixel_at(int x, int y, int c) {
    const PixelClip& k = pixel_clip_;
    // Unsigned offsets: one test a side, and an index with no sign to extend.
    const unsigned px = static_cast<unsigned>(x + k.from_x),
                   py = static_cast<unsigned>(y + k.from_y);
    if (px > k.last_x || py > k.last_y) return false;
    k.corner[size_t{py} * k.stride + px] = static_cast<uint8_t>(c & k.mask);
    // Only the pixel's chunk, kept apart until the record is asked for: the
    // scatter's thousands of pixels a pass cost a store each.
    k.chunk_rows[py] |= uint64_t{1} << ((k.left + static_cast<int>(px)) >> k.chunk_shift);
    return true;
  }

  bool open_ = false;
  PixelClip pixel_clip_;
  AdapterMode mode_;
  std::vector<uint8_t> fb_;
  viewporttype vp_{};
  int cp_x_ = 0, cp_y_ = 0;
  int color_ = 0;
  int fill_pattern_ = 1;
  int fill_color_ = 0;
  int line_style_ = 0;
  uint16_t user_line_ = 0xFFFF;
  int thickness_ = 1;
  TextStyle text_;
  StrokeFont stroke_;
  palettetype palette_{};
  arccoordstype arc_{};
  int16_t result_ = 0;
  uint64_t serial_ = 0;
  Damage changed_;
  std::vector<uint64_t> pixel_chunks_;  // a row each: put_pixel's chunks not in changed_ yet
  int64_t written_at_take_ = 0;         // written_ when they were last taken
  int64_t written_ = 0;
  int64_t runs_ = 0;
  int64_t run_pixels_ = 0;
  std::string driver_file_ = kDriverFileName;
  std::string font_file_ = kStrokeFontFileName;
};

// The one kernel of the process. An object of namespace scope and not a
// function's static: every entry point asks for it, and a static's guard
// would sit on every call's path.
extern Kernel g_kernel;
inline Kernel& kernel() { return g_kernel; }

}  // namespace graphics::detail
