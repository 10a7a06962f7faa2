// Cost of the kernel's text: parsing the stroked font, and drawing a line
// of each font into a 640 x 480 framebuffer.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/text.h"

namespace {

using graphics::detail::Canvas;
using graphics::detail::Rect;
using graphics::detail::StrokeFont;
using graphics::detail::TextStyle;

constexpr const char* kTriplexPath = "/usr/share/hershey-fonts/rowmant.jhf";

// Reads the whole file as raw bytes; if it cannot be opened, the result is an empty string.
std::string triplex_text() {
  std::ifstream in(kTriplexPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_StrokeFontParse(benchmark::State& state) {
  // Read before the loop, so that file access stays out of the timing.
  const std::string text = triplex_text();
  for (auto _ : state) {
    // A new font each time, so no parse starts from an earlier one's result; its construction and
    // destruction are timed too.
    StrokeFont f;
    benchmark::DoNotOptimize(f.parse(text.data(), text.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StrokeFontParse);

// Arguments: font, size.
void BM_DrawText(benchmark::State& state) {
  StrokeFont f;
  // Checked for font 0 as well, since the same `f` goes to every draw.
  if (f.load(kTriplexPath) != 0) {
    state.SkipWithError("triplex font missing");
    return;
  }
  std::vector<uint8_t> pixels(640 * 480);
  Canvas c;
  c.pixels = pixels.data();
  c.width = 640;
  c.height = 480;
  // The same clip as in raster_bench.cpp: 640 - 2 = 638 and 480 - 14 = 466.
  c.clip = Rect{1, 13, 638, 466};
  TextStyle style;
  style.font = static_cast<int>(state.range(0));
  style.size = static_cast<int>(state.range(1));
  style.horiz = 1;
  style.vert = 1;
  for (auto _ : state) {
    graphics::detail::draw_text(c, style, f, 319, 239, "A Quarrendell Program!", 15);
    // Makes the compiler treat the pixels as read, so the drawing cannot be dropped as unused.
    benchmark::ClobberMemory();
  }
}
// Size 4 is run with both fonts, which allows a direct comparison.
BENCHMARK(BM_DrawText)->Args({0, 1})->Args({0, 4})->Args({1, 4})->Args({1, 10});

}  // namespace
