// One pass of each screen's loop, made through the public entry points as
// the screens make it (the keyboard asked, then the same calls and random
// draws in the same order),
// for measuring what a pass costs: the benchmarks' real time and the
// period pace's modelled time. Header-only; include as
// "tests/support/screen_passes.h".
#pragma once

#include <cstdint>
#include <vector>

#include "platform/console.h"
#include "platform/graphics.h"

namespace testsupport {

// The drawing area of the VGA mode as the frame leaves it.
constexpr int16_t kVgaMaxX = 639, kVgaMaxY = 479;
inline void set_drawing_area() { graphics::setviewport(1, 13, 638, 466, 1); }

inline void random_bar_pass() {
  using namespace graphics;
  console::kbhit();
  int16_t color = console::random(15) + 1;
  setcolor(color);
  int16_t pattern = console::random(11) + 1;
  setfillstyle(pattern, color);
  int16_t bottom = console::random(getmaxy());
  int16_t right = console::random(getmaxx());
  int16_t top = console::random(getmaxy());
  int16_t left = console::random(getmaxx());
  bar3d(left, top, right, bottom, 0, 0);
}

inline void arc_pass() {
  using namespace graphics;
  console::kbhit();
  setcolor(console::random(15) + 1);
  int16_t eangle = console::random(358) + 1;
  int16_t start = console::random(eangle);
  int16_t y = console::random(kVgaMaxY);
  int16_t x = console::random(kVgaMaxX);
  arc(x, y, start, eangle, kVgaMaxY / 10);
  arccoordstype ai;
  getarccoords(&ai);
  line(ai.x, ai.y, ai.xstart, ai.ystart);
  line(ai.x, ai.y, ai.xend, ai.yend);
}

inline void circle_pass() {
  using namespace graphics;
  console::kbhit();
  setcolor(console::random(15) + 1);
  int16_t r = console::random(kVgaMaxY / 10);
  int16_t y = console::random(kVgaMaxY);
  int16_t x = console::random(kVgaMaxX);
  circle(x, y, r);
}

inline void polygon_pass() {
  using namespace graphics;
  console::kbhit();
  pointtype poly[6];
  int16_t color = console::random(15) + 1;
  int16_t pattern = console::random(10);
  setfillstyle(pattern, color);
  setcolor(color);
  for (int i = 0; i < 5; ++i) {
    poly[i].x = console::random(kVgaMaxX);
    poly[i].y = console::random(kVgaMaxY);
  }
  poly[5] = poly[0];
  fillpoly(6, poly);
}

inline void palette_pass() {
  console::kbhit();
  int16_t value = console::random(65);
  int16_t entry = console::random(14) + 1;
  graphics::setpalette(entry, value);
}

// The pixel scatter's two passes of 5000 pixels, in the drawing area.
inline void scatter_passes() {
  using namespace graphics;
  const int16_t w = 637, h = 453;
  console::srand(1958);
  for (int i = 0; i < 5000; ++i) {
    int16_t x = console::random(w - 1) + 1;
    int16_t y = console::random(h - 1) + 1;
    int16_t color = console::random(16);
    putpixel(x, y, color);
  }
  console::srand(1958);
  for (int i = 0; i < 5000; ++i) {
    int16_t x = console::random(w - 1) + 1;
    int16_t y = console::random(h - 1) + 1;
    int16_t color = static_cast<int16_t>(getpixel(x, y));
    if (color == console::random(16)) putpixel(x, y, 0);
  }
}

// The saucer, drawn and captured as the flying saucer screen does it.
struct Saucer {
  std::vector<uint8_t> image;
  int16_t x = 318, y = 226;

  void capture() {
    using namespace graphics;
    setfillstyle(1, 15);
    fillellipse(100, 50, 20, 8);
    image.resize(imagesize(79, 36, 121, 59));
    getimage(79, 36, 121, 59, image.data());
    putimage(79, 36, image.data(), 1);
  }
  // One frame: drawn, shown for the pause, taken away, moved.
  void frame() {
    using namespace graphics;
    console::kbhit();
    putimage(x, y, image.data(), 1);
    console::delay(70);
    putimage(x, y, image.data(), 1);
    int16_t sx = console::random(40), sy = console::random(20);
    x = static_cast<int16_t>((x + ((sx / 2) % 2 ? -sx : sx) + 590) % 590);
    y = static_cast<int16_t>((y + ((sy / 2) % 2 ? -sy : sy) + 420) % 420);
  }
};

}  // namespace testsupport
