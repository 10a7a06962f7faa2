// The rasterizer's primitives at the sizes the random shape screens draw on a
// 640 x 480 screen: shapes spread over the whole screen, partly clipped at
// the drawing area's edge, in random colours and patterns.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/kernel/raster.h"

namespace graphics::detail {
namespace {

constexpr int kWidth = 640, kHeight = 480;

// A screen with the drawing area of the frame as its clip, and a fixed
// stream of random numbers so that every run draws the same shapes.
struct Screen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, 0);
  Canvas canvas;
  std::mt19937 rng{1958};

  Screen() {
    canvas.pixels = pixels.data();
    canvas.width = kWidth;
    canvas.height = kHeight;
    canvas.clip = Rect{1, 13, kWidth - 2, kHeight - 14};
  }
  int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  uint8_t color() { return static_cast<uint8_t>(1 + below(15)); }
};

void report(benchmark::State& state, const Screen& s) {
  state.SetItemsProcessed(state.iterations());
  state.counters["px/shape"] = benchmark::Counter(static_cast<double>(s.canvas.written) /
                                                  static_cast<double>(state.iterations()));
}

void BM_RasterBar(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    const Pattern& p = kFillPatterns[1 + s.below(11)];
    const Rect r{s.below(kWidth - 1), s.below(kHeight - 1), s.below(kWidth - 1),
                 s.below(kHeight - 1)};
    fill_rect(s.canvas, r, p, s.color());
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterBar);

void BM_RasterLine(benchmark::State& state) {
  Screen s;
  const int thickness = static_cast<int>(state.range(0));
  for (auto _ : state) {
    draw_line(s.canvas, s.below(kWidth), s.below(kHeight), s.below(kWidth), s.below(kHeight),
              s.color(), 0xFFFF, thickness);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterLine)->Arg(1)->Arg(3);

void BM_RasterLineStyled(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    draw_line(s.canvas, s.below(kWidth), s.below(kHeight), s.below(kWidth), s.below(kHeight),
              s.color(), kLineStyles[3], 1);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterLineStyled);

// A line with ends far off screen: the cost is the visible part only.
void BM_RasterLineHuge(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    const int d = s.below(200);
    draw_line(s.canvas, -30000 + d, -30000, 30000, 30000 - d, s.color(), 0xFFFF, 1);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterLineHuge);

void BM_RasterRectangle(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    const Rect r{s.below(kWidth), s.below(kHeight), s.below(kWidth), s.below(kHeight)};
    draw_rect(s.canvas, r, s.color(), 0xFFFF, 1);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterRectangle);

// Circles of the circle screen: radius below a tenth of the screen height.
void BM_RasterCircle(benchmark::State& state) {
  Screen s;
  const int thickness = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const int r = s.below(47);
    draw_ellipse_arc(s.canvas, s.below(kWidth), s.below(kHeight), r, r, 0, 360, s.color(),
                     thickness);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterCircle)->Arg(1)->Arg(3);

// Arcs of the arc screen, with their two radius lines.
void BM_RasterArcSlice(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    const uint8_t c = s.color();
    const int end = 1 + s.below(358), start = s.below(end);
    const int y = s.below(kHeight), x = s.below(kWidth);
    draw_ellipse_arc(s.canvas, x, y, 47, 47, start, end, c, 1);
    const Point a = ellipse_point(x, y, 47, 47, start), b = ellipse_point(x, y, 47, 47, end);
    draw_line(s.canvas, x, y, a.x, a.y, c, 0xFFFF, 1);
    draw_line(s.canvas, x, y, b.x, b.y, c, 0xFFFF, 1);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterArcSlice);

void BM_RasterFilledEllipse(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    const uint8_t c = s.color();
    const int x = s.below(kWidth), y = s.below(kHeight), rx = s.below(80), ry = s.below(60);
    fill_ellipse(s.canvas, x, y, rx, ry, kFillPatterns[s.below(12)], c);
    draw_ellipse_arc(s.canvas, x, y, rx, ry, 0, 360, c, 1);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterFilledEllipse);

// Polygons of the polygon screen: five random corners and the first again.
void BM_RasterPolygon(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    const uint8_t c = s.color();
    const Pattern& p = kFillPatterns[s.below(10)];
    Point poly[6];
    for (int i = 0; i < 5; ++i) poly[i] = {s.below(kWidth - 1), s.below(kHeight - 1)};
    poly[5] = poly[0];
    fill_polygon(s.canvas, poly, 6, p, c);
  }
  benchmark::DoNotOptimize(s.pixels.data());
  report(state, s);
}
BENCHMARK(BM_RasterPolygon);

}  // namespace
}  // namespace graphics::detail
