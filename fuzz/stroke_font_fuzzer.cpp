// Fuzzes the stroked font: the JHF reader either refuses the text with a
// result code and keeps no glyphs, or gives glyphs for codes 32 to 126 with
// every vertex in range; a font it accepts is then laid out and drawn, every
// glyph at several sizes, directions and justifications. Text clipped to a
// small rectangle must light exactly the pixels of the unclipped text that
// fall inside it, and nothing outside.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/graphics.h"
#include "platform/kernel/raster.h"
#include "platform/kernel/text.h"

namespace {

using fuzz::require;

using graphics::detail::Canvas;
using graphics::detail::Rect;
using graphics::detail::StrokeFont;
using graphics::detail::TextStyle;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr uint8_t kBackground = 0xA5;
constexpr uint8_t kInk = 7;
// The reader refuses coordinates further than this from a glyph's centre.
constexpr int kMaxDesignUnit = 40;

struct Screen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, kBackground);
  Canvas canvas;
  explicit Screen(Rect clip) {
    canvas.pixels = pixels.data();
    canvas.width = kWidth;
    canvas.height = kHeight;
    canvas.clip = clip;
  }
};

struct Layout {
  int size, direction, horiz, vert, x, y;
};

// Each size, direction and justification at least once, on the screen, at
// its edges and at the ends of the 16-bit range.
constexpr Layout kLayouts[] = {
    {1, 0, 0, 2, 5, 5},          {4, 0, 1, 1, 160, 100},     {10, 0, 2, 0, 300, 190},
    {2, 0, 0, 1, -40, 60},       {3, 1, 0, 0, 20, 190},      {7, 1, 1, 2, 160, 10},
    {10, 1, 2, 1, 310, 100},     {5, 1, 1, 0, 100, 260},     {6, 0, 1, 1, -32768, 32767},
    {8, 1, 2, 2, 32767, -32768}, {9, 0, 2, 2, 32767, 32767},
};

// The clip rectangles that the clipped drawing is compared under.
constexpr Rect kClips[] = {{40, 30, 250, 160}, {0, 0, 10, kHeight - 1}, {150, 95, 150, 95}};

void check_layout(const StrokeFont& font, const std::string& text, const Layout& l) {
  TextStyle style;
  style.font = 1;
  style.direction = l.direction;
  style.size = l.size;
  style.horiz = l.horiz;
  style.vert = l.vert;
  Screen whole(Rect{0, 0, kWidth - 1, kHeight - 1});
  draw_text(whole.canvas, style, font, l.x, l.y, text.c_str(), kInk);
  require(fuzz::only_bytes(whole.pixels.data(), whole.pixels.size(), kBackground, kInk),
          "only the ink is drawn");
  const std::vector<uint8_t> blank(kWidth, kBackground);
  for (const Rect& clip : kClips) {
    Screen cut(clip);
    draw_text(cut.canvas, style, font, l.x, l.y, text.c_str(), kInk);
    const int inside = clip.right - clip.left + 1;
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* got = cut.pixels.data() + static_cast<size_t>(y) * kWidth;
      const uint8_t* want = whole.pixels.data() + static_cast<size_t>(y) * kWidth;
      bool ok;
      if (y < clip.top || y > clip.bottom)
        ok = std::memcmp(got, blank.data(), kWidth) == 0;
      else
        ok = std::memcmp(got, blank.data(), clip.left) == 0 &&
             std::memcmp(got + clip.left, want + clip.left, inside) == 0 &&
             std::memcmp(got + clip.right + 1, blank.data(), kWidth - clip.right - 1) == 0;
      require(ok, "clipped text lights the unclipped text's pixels inside the clip only");
    }
  }
}

// Larger sizes never measure smaller.
void check_measures(const StrokeFont& font, const std::string& text) {
  TextStyle style;
  style.font = 1;
  int last_w = 0, last_h = 1;
  for (int size = 1; size <= 10; ++size) {
    style.size = size;
    const int w = graphics::detail::text_width(style, font, text.c_str());
    const int h = graphics::detail::text_height(style, font, text.c_str());
    require(w >= last_w && h >= last_h, "text measures grow with the size");
    last_w = w;
    last_h = h;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StrokeFont font;
  const int16_t c = font.parse(reinterpret_cast<const char*>(data), size);
  if (c != graphics::code::ok) {
    require(c == graphics::code::invalid_font ||
                (c == graphics::code::no_font_memory && size > StrokeFont::kMaxFileBytes),
            "failure is invalid font (-13), or -9 for a file over the limit");
    require(!font.loaded() && font.glyph('A') == nullptr, "a refused font keeps no glyphs");
    return 0;
  }
  require(font.loaded(), "an accepted font is loaded");
  for (int ch = 0; ch < 256; ++ch) {
    const StrokeFont::Glyph* g = font.glyph(static_cast<unsigned char>(ch));
    require((g != nullptr) == (ch >= 32 && ch <= 126), "glyphs for codes 32 to 126 only");
    if (!g) continue;
    require(g->left <= g->right, "bearings in order");
    for (const StrokeFont::Stroke& s : g->strokes)
      for (int v : {s.x1, s.y1, s.x2, s.y2})
        require(v >= -kMaxDesignUnit && v <= kMaxDesignUnit, "vertices in range");
  }
  // Every glyph, and codes that the font lacks, which are skipped.
  std::string text;
  for (int ch = 32; ch <= 126; ++ch) text += static_cast<char>(ch);
  text += "\x01\x7f\xc8";
  for (const Layout& l : kLayouts) check_layout(font, text, l);
  check_measures(font, text);
  return 0;
}
