// What the window display costs the program's thread at full speed: one
// present of a 640 x 480 picture, and one keyboard poll (kbhit). The window
// is made on SDL's offscreen video driver, so that no window shows and the
// figures do not depend on a display server. The window has no thread of
// its own: a present scales the changed pixels into the window's surface on
// the program's thread, and that is all it costs here (the off-screen driver
// sends the surface nowhere).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/display/display.h"

namespace {

using namespace platform;

constexpr int kW = 640, kH = 480;

std::unique_ptr<Display> open_window() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  DisplayOptions options;
  options.fullscreen = false;
  options.servers = read_display_servers();
  std::unique_ptr<Display> d = make_window_display(options);
  if (d->open(ModeInfo{kW, kH}) != 0) return nullptr;
  return d;
}

Rgb palette_entry(int i, int shift) {
  return Rgb{static_cast<uint8_t>(i * 16 + shift), static_cast<uint8_t>(255 - i * 16),
             static_cast<uint8_t>(i * 8)};
}

// `rows` rows of the picture change between presents (a bar drawn); 0: the
// palette changes instead, so that every pixel is converted again.
void BM_WindowPresent(benchmark::State& state) {
  std::unique_ptr<Display> d = open_window();
  if (!d) return state.SkipWithError("no window on the offscreen video driver");
  const int rows = static_cast<int>(state.range(0));
  std::vector<uint8_t> pixels(kW * kH);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 16);
  Rgb palette[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) palette[i] = palette_entry(i, 0);
  Frame f{pixels.data(), kW, kH, palette, 1};
  d->present(f);
  int top = 0;
  for (auto _ : state) {
    ++f.serial;
    if (rows == 0) {
      for (int i = 0; i < kPaletteEntries; ++i) palette[i] = palette_entry(i, f.serial & 1);
    } else {
      for (int y = top; y < top + rows; ++y)
        for (int x = 100; x < 300; ++x) pixels[y * kW + x] = static_cast<uint8_t>(f.serial & 15);
      top = (top + rows) % (kH - rows);
    }
    d->present(f);
  }
  d->close();
}
BENCHMARK(BM_WindowPresent)->Arg(0)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);

// kbhit at full speed: the poll that asks the window for keys.
void BM_WindowPoll(benchmark::State& state) {
  std::unique_ptr<Display> d = open_window();
  if (!d) return state.SkipWithError("no window on the offscreen video driver");
  TypeAhead keys;
  for (auto _ : state) d->poll(keys, false);
  d->close();
}
BENCHMARK(BM_WindowPoll);

}  // namespace
