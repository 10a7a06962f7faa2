// The rasterizer: the kernel's drawing loops on a framebuffer of 8-bit
// palette indices. Each primitive is clipped once against the canvas's clip
// rectangle and then filled by spans; nothing here knows about viewports,
// result codes or displays, so it has no dependencies at all. The runs that
// every primitive writes are in raster_spans; lines, polygons and arcs with
// ellipses each have a file of their own.
//
// All coordinates are absolute screen pixels (the caller adds the viewport's
// origin). Rectangles are inclusive of both corners.
#pragma once

#include <cstdint>

namespace graphics::detail {

struct Rect {
  int left = 0, top = 0, right = -1, bottom = -1;
};

struct Point {
  int x = 0, y = 0;
};

// An 8 x 8 fill pattern: bit 7 of row (y & 7) is the pixel at x & 7 == 0.
// A set bit takes the fill colour, a clear bit the background colour 0.
struct Pattern {
  uint8_t rows[8];
};

// Fill patterns 0 (empty) to 11, in the kernel's own design.
extern const Pattern kFillPatterns[12];

// Line styles 0 to 3 as 16-bit masks (bit 15 first); style 4 is the user's.
extern const uint16_t kLineStyles[4];

// Where one primitive draws: the framebuffer and the rectangle it may touch
// (already intersected with the screen). `written` counts the pixels that
// the primitives wrote, and `runs` and `run_pixels` the horizontal runs
// filled and the pixels among them, for the kernel's period pace.
struct Canvas {
  uint8_t* pixels = nullptr;
  int width = 0;  // also the row stride
  int height = 0;
  Rect clip;
  int64_t written = 0;
  int64_t runs = 0;
  int64_t run_pixels = 0;
};

// A horizontal run from x0 to x1 (any order) on row y in one colour.
void fill_span(Canvas& c, int y, int x0, int x1, uint8_t color);

// A filled rectangle (corners in any order) in a fill pattern.
void fill_rect(Canvas& c, Rect r, const Pattern& p, uint8_t color);

// A straight line from (x1, y1) to (x2, y2), both ends included, in a
// 16-bit line style mask (0xFFFF solid; the mask advances one bit a pixel
// along the line) and a thickness of 1 to 3 pixels (3 widens the line
// across its major direction). Horizontal and vertical lines take spans.
void draw_line(Canvas& c, int x1, int y1, int x2, int y2, uint8_t color, uint16_t style,
               int thickness);

// The outline of the rectangle with these corners (any order).
void draw_rect(Canvas& c, Rect r, uint8_t color, uint16_t style, int thickness);

// Fills a polygon of `n` points (the outline is not drawn) by a sorted edge
// table and an active edge list, even-odd rule, pixel centres on integer
// coordinates. A closing point equal to the first may be given or not.
void fill_polygon(Canvas& c, const Point* pts, int n, const Pattern& p, uint8_t color);

// The ellipse arc centred on (cx, cy) with radii rx, ry from `start` to
// `end` degrees, 0 at three o'clock and counting counter-clockwise (end
// below start wraps round; a sweep of 360 or more is the whole ellipse).
// Thickness 3 draws each point of the curve as a 3 x 3 dot. When
// `end_offsets` is given, it gets the offsets from the centre of the points
// at `start` and `end` (both at 0 degrees for a whole ellipse), as
// ellipse_point gives them, whether or not the arc shows: getarccoords
// reports them, and the arc needs them anyway.
void draw_ellipse_arc(Canvas& c, int cx, int cy, int rx, int ry, int start, int end, uint8_t color,
                      int thickness, Point* end_offsets = nullptr);

// The point of that ellipse at `angle` degrees, as getarccoords reports it.
Point ellipse_point(int cx, int cy, int rx, int ry, int angle);

// The inside of the ellipse, filled by spans in a fill pattern.
void fill_ellipse(Canvas& c, int cx, int cy, int rx, int ry, const Pattern& p, uint8_t color);

}  // namespace graphics::detail
