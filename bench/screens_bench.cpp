// Passes a second of the random shape screens and frames a second of the
// saucer's flight, through the kernel's public entry points on the headless
// display: what the program itself can reach when the pace is off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/session.h"

namespace {

using namespace graphics;

// Opens the kernel on the headless display with the frame's drawing area
// as the viewport, as the screens find it.
bool open_headless() {
  setenv("NOCTAVEL_DISPLAY", "headless", 1);
  setenv("NOCTAVEL_ADAPTER", "vga", 1);
  if (!platform::reload_settings()) return false;
  int16_t driver = 0, mode = 0;
  initgraph(&driver, &mode, NOCTAVEL_BUILD_DIR);
  if (graphresult() != 0) return false;
  setviewport(1, 13, 638, 466, 1);
  return true;
}

void BM_RandomBarsPass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  for (auto _ : state) {
    int16_t color = console::random(15) + 1;
    setcolor(color);
    setfillstyle(console::random(11) + 1, color);
    int16_t bottom = console::random(getmaxy()), right = console::random(getmaxx());
    int16_t top = console::random(getmaxy()), left = console::random(getmaxx());
    bar3d(left, top, right, bottom, 0, 0);
  }
  closegraph();
}
BENCHMARK(BM_RandomBarsPass);

void BM_ArcPass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  for (auto _ : state) {
    setcolor(console::random(15) + 1);
    int16_t eangle = console::random(358) + 1;
    int16_t start = console::random(eangle);
    int16_t y = console::random(479), x = console::random(639);
    arc(x, y, start, eangle, 47);
    arccoordstype ai;
    getarccoords(&ai);
    line(ai.x, ai.y, ai.xstart, ai.ystart);
    line(ai.x, ai.y, ai.xend, ai.yend);
  }
  closegraph();
}
BENCHMARK(BM_ArcPass);

void BM_CirclePass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  for (auto _ : state) {
    setcolor(console::random(15) + 1);
    int16_t r = console::random(47);
    int16_t y = console::random(479), x = console::random(639);
    circle(x, y, r);
  }
  closegraph();
}
BENCHMARK(BM_CirclePass);

void BM_PolygonPass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  pointtype poly[6];
  for (auto _ : state) {
    int16_t color = console::random(15) + 1;
    setfillstyle(console::random(10), color);
    setcolor(color);
    for (int i = 0; i < 5; ++i) {
      poly[i].x = console::random(639);
      poly[i].y = console::random(479);
    }
    poly[5] = poly[0];
    fillpoly(6, poly);
  }
  closegraph();
}
BENCHMARK(BM_PolygonPass);

void BM_SaucerFrame(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  setfillstyle(1, 15);
  fillellipse(100, 50, 20, 8);
  std::vector<uint8_t> saucer(imagesize(79, 36, 121, 59));
  getimage(79, 36, 121, 59, saucer.data());
  int16_t x = 0;
  for (auto _ : state) {
    putimage(x, 200, saucer.data(), 1);
    putimage(x, 200, saucer.data(), 1);
    x = static_cast<int16_t>((x + 7) % 590);
  }
  closegraph();
}
BENCHMARK(BM_SaucerFrame);

}  // namespace
