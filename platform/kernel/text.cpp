// Text layout and drawing for both fonts. A string is laid out in its own
// frame, u along the text and v across it from the top of the line, and the
// frame is then placed on the screen: as is for horizontal text, turned a
// quarter turn left for vertical text. Justification works on the extent the
// text takes on the screen, so both directions centre the same way.
//
// The stroked font is scaled by size / 4 (size 4 draws design units 1:1),
// every coordinate rounded on its own from the string's design-unit pen, so
// that rounding never accumulates along a line. Its line height runs from the
// top of its capitals to the bottom of its descenders: the extent ordinary
// text covers, which is what centring on a point must balance.
#include "platform/kernel/text.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/kernel/int_math.h"

namespace graphics::detail {

namespace {

constexpr int kCell = 8;  // font 0's glyph cell, pixels at size 1

struct Extent {
  int64_t width = 0;   // along the text
  int64_t height = 0;  // across it
};

// The designs run from 1 to 10; anything else is taken at the nearest end so
// that a stray style cannot blow up the arithmetic.
int clamp_size(int size) { return std::clamp(size, 1, 10); }

// Design units to pixels at `size`, half a pixel rounding up, the same for
// negative values, so that a glyph's shape does not depend on where it sits.
int64_t scale_units(int64_t units, int size) { return floor_div(units * size + 2, 4); }

bool is_letter(int ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// The vertical extent of the font's letters in design units (top of the
// capitals, bottom of the descenders); the whole font's when it has no
// letters, and 0 to 0 when it has no strokes at all.
struct VerticalMetrics {
  int top = 0, bottom = 0;
};

VerticalMetrics stroke_metrics(const StrokeFont& f) {
  for (int pass = 0; pass < 2; ++pass) {
    int top = INT_MAX, bottom = INT_MIN;
    for (int ch = 32; ch <= 126; ++ch) {
      if (pass == 0 && !is_letter(ch)) continue;
      const StrokeFont::Glyph* g = f.glyph(static_cast<unsigned char>(ch));
      if (!g) continue;
      for (const StrokeFont::Stroke& s : g->strokes) {
        top = std::min({top, int{s.y1}, int{s.y2}});
        bottom = std::max({bottom, int{s.y1}, int{s.y2}});
      }
    }
    if (top <= bottom) return {top, bottom};
  }
  return {};
}

int64_t stroke_advance_units(const StrokeFont& f, const char* s) {
  int64_t units = 0;
  for (; *s; ++s) {
    const StrokeFont::Glyph* g = f.glyph(static_cast<unsigned char>(*s));
    if (g) units += g->right - g->left;
  }
  return units;
}

bool use_stroked(const TextStyle& style, const StrokeFont& f) {
  return style.font == 1 && f.loaded();
}

Extent measure(const TextStyle& style, const StrokeFont& f, const char* s) {
  const int size = clamp_size(style.size);
  if (style.font == 1) {
    // The kernel falls back to font 0 when the font fails to load, so an
    // unloaded font 1 only measures, and draws, nothing.
    if (!f.loaded()) return {};
    VerticalMetrics m = stroke_metrics(f);
    return {scale_units(stroke_advance_units(f, s), size), scale_units(m.bottom - m.top, size) + 1};
  }
  return {int64_t{kCell} * size * static_cast<int64_t>(std::strlen(s)), int64_t{kCell} * size};
}

int clamp_to_int(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Maps the text's own frame to the screen and says which part of the frame
// can reach the clip rectangle, so that glyphs wholly outside it are skipped.
class Placement {
 public:
  Placement(const Canvas& c, const TextStyle& style, const Extent& e, int x, int y)
      : vertical_(style.direction == 1), length_(e.width) {
    const int64_t ex = vertical_ ? e.height : e.width;  // screen extents
    const int64_t ey = vertical_ ? e.width : e.height;
    left_ = x;
    if (style.horiz == 1) left_ -= ex / 2;
    if (style.horiz == 2) left_ -= ex - 1;
    top_ = y;
    if (style.vert == 1) top_ -= ey / 2;
    if (style.vert == 0) top_ -= ey - 1;
    clip_ = c.clip;
    clip_.left = std::max(clip_.left, 0);
    clip_.top = std::max(clip_.top, 0);
    clip_.right = std::min(clip_.right, c.width - 1);
    clip_.bottom = std::min(clip_.bottom, c.height - 1);
  }

  bool clip_empty() const { return clip_.left > clip_.right || clip_.top > clip_.bottom; }

  int64_t sx(int64_t u, int64_t v) const { return vertical_ ? left_ + v : left_ + u; }
  int64_t sy(int64_t u, int64_t v) const { return vertical_ ? top_ + length_ - 1 - u : top_ + v; }

  // Whether the frame's box [u0, u1] x [v0, v1] meets the clip rectangle.
  bool visible(int64_t u0, int64_t u1, int64_t v0, int64_t v1) const {
    int64_t xa = sx(u0, v0), xb = sx(u1, v1), ya = sy(u0, v0), yb = sy(u1, v1);
    if (xa > xb) std::swap(xa, xb);
    if (ya > yb) std::swap(ya, yb);
    return xb >= clip_.left && xa <= clip_.right && yb >= clip_.top && ya <= clip_.bottom;
  }

  // Fills the frame's box [u0, u1] x [v0, v1], known to be near the clip.
  void fill(Canvas& c, int64_t u0, int64_t u1, int64_t v0, int64_t v1, uint8_t color) const {
    int64_t xa = sx(u0, v0), xb = sx(u1, v1), ya = sy(u0, v0), yb = sy(u1, v1);
    if (xa > xb) std::swap(xa, xb);
    if (ya > yb) std::swap(ya, yb);
    ya = std::max<int64_t>(ya, clip_.top);
    yb = std::min<int64_t>(yb, clip_.bottom);
    for (int64_t row = ya; row <= yb; ++row)
      fill_span(c, static_cast<int>(row), clamp_to_int(xa), clamp_to_int(xb), color);
  }

 private:
  bool vertical_;
  int64_t length_;  // the text's extent along its direction
  int64_t left_ = 0, top_ = 0;
  Rect clip_;
};

void draw_bitmap(Canvas& c, const Placement& p, int size, const char* s, uint8_t color) {
  const int64_t cell = int64_t{kCell} * size;
  int64_t origin = 0;
  for (; *s; ++s, origin += cell) {
    if (!p.visible(origin, origin + cell - 1, 0, cell - 1)) continue;
    const auto code = static_cast<unsigned char>(*s);
    if (code >= 128) continue;
    const uint8_t* rows = kFont8x8[code];
    for (int gy = 0; gy < kCell; ++gy) {
      const unsigned bits = rows[gy];
      // Each run of lit pixels in a row is one block of size x size pixels.
      for (int gx = 0; gx < kCell;) {
        if (!(bits & (0x80u >> gx))) {
          ++gx;
          continue;
        }
        int end = gx;
        while (end + 1 < kCell && (bits & (0x80u >> (end + 1)))) ++end;
        p.fill(c, origin + int64_t{gx} * size, origin + int64_t{end + 1} * size - 1,
               int64_t{gy} * size, int64_t{gy + 1} * size - 1, color);
        gx = end + 1;
      }
    }
  }
}

void draw_stroked(Canvas& c, const Placement& p, const StrokeFont& f, int size, const char* s,
                  uint8_t color) {
  const VerticalMetrics m = stroke_metrics(f);
  // Strokes are int8_t, so no vertex lies further than this from its
  // glyph's origin; the margin keeps the culling conservative.
  const int64_t reach = scale_units(256, size);
  int64_t pen = 0;  // design units along the text
  for (; *s; ++s) {
    const StrokeFont::Glyph* g = f.glyph(static_cast<unsigned char>(*s));
    if (!g) continue;
    const int64_t origin = pen - g->left;
    pen += g->right - g->left;
    const int64_t ou = scale_units(origin, size);
    if (!p.visible(ou - reach, ou + reach, -reach, reach)) continue;
    for (const StrokeFont::Stroke& st : g->strokes) {
      const int64_t u1 = scale_units(origin + st.x1, size), v1 = scale_units(st.y1 - m.top, size);
      const int64_t u2 = scale_units(origin + st.x2, size), v2 = scale_units(st.y2 - m.top, size);
      draw_line(c, clamp_to_int(p.sx(u1, v1)), clamp_to_int(p.sy(u1, v1)),
                clamp_to_int(p.sx(u2, v2)), clamp_to_int(p.sy(u2, v2)), color, 0xFFFF, 1);
    }
  }
}

}  // namespace

int text_width(const TextStyle& style, const StrokeFont& stroked, const char* s) {
  return s ? clamp_to_int(measure(style, stroked, s).width) : 0;
}

int text_height(const TextStyle& style, const StrokeFont& stroked, const char* s) {
  return s ? clamp_to_int(measure(style, stroked, s).height) : 0;
}

void draw_text(Canvas& c, const TextStyle& style, const StrokeFont& font, int x, int y,
               const char* s, uint8_t color) {
  if (!s || !*s || !c.pixels) return;
  const Extent e = measure(style, font, s);
  if (e.width <= 0 || e.height <= 0) return;
  const Placement p(c, style, e, x, y);
  if (p.clip_empty()) return;
  if (use_stroked(style, font))
    draw_stroked(c, p, font, clamp_size(style.size), s, color);
  else
    draw_bitmap(c, p, clamp_size(style.size), s, color);
}

}  // namespace graphics::detail
