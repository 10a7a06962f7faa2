// What the window display costs the program's thread at full speed: one
// present of a 640 x 480 picture, and one keyboard poll (kbhit). The window
// is made on SDL's offscreen video driver, so that no window shows and the
// figures do not depend on a display server. The window has no thread of
// its own: a present scales the changed pixels into the window's surface on
// the program's thread, and that is all it costs here (the off-screen driver
// sends the surface nowhere).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/process_stats.h"
#include "platform/display/display.h"

namespace {

using namespace platform;

constexpr int kW = 640, kH = 480;

std::unique_ptr<platform::Display> open_window() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  DisplayOptions options;
  options.fullscreen = false;
  options.servers = read_display_servers();
  std::unique_ptr<platform::Display> d = make_window_display(options);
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
  std::unique_ptr<platform::Display> d = open_window();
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
  std::unique_ptr<platform::Display> d = open_window();
  if (!d) return state.SkipWithError("no window on the offscreen video driver");
  TypeAhead keys;
  for (auto _ : state) d->poll(keys, false);
  d->close();
}
BENCHMARK(BM_WindowPoll);

// What a present costs on a real X server, the program and the server
// together: `dots` single pixels far apart (each a rectangle of its own), or
// one block of `dots` x 16 pixels (one rectangle), changed between presents,
// hosted in a 1920 x 1080 root window. The slope over the dots is what one
// more rectangle costs; the blocks', what one more pixel does.
void BM_WindowOnX(benchmark::State& state, bool block) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) return state.SkipWithError(missing.c_str());
  xharness::XServer server;
  std::string error;
  if (!server.start(1920, 1080, &error)) return state.SkipWithError(error.c_str());
  setenv("DISPLAY", server.name().c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
  DisplayOptions options;
  options.role = Role::hosted;
  options.servers = read_display_servers();
  std::unique_ptr<platform::Display> d = make_window_display(options);
  if (d->open(ModeInfo{kW, kH}) != 0) return state.SkipWithError("no window on Xvfb");
  const int dots = static_cast<int>(state.range(0));
  std::vector<uint8_t> pixels(kW * kH, 0);
  Rgb palette[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) palette[i] = palette_entry(i, 0);
  graphics::Damage damage;
  damage.reset(kW, kH);
  Frame f{pixels.data(), kW, kH, palette, 1};
  d->present(f);
  f.damage = &damage;
  const double server_before = benchsupport::cpu_seconds(server.pid());
  rusage r0{};
  getrusage(RUSAGE_SELF, &r0);
  for (auto _ : state) {
    ++f.serial;
    damage.clear();
    const uint8_t colour = static_cast<uint8_t>(1 + f.serial % 15);
    for (int i = 0; i < dots; ++i) {
      const int x = block ? 100 + i : 20 + i * 37 % 600, y = block ? 200 : 20 + i * 47 % 440;
      for (int k = 0; k < (block ? 16 : 1); ++k) {
        pixels[static_cast<size_t>(y + k) * kW + x] = colour;
        damage.add_pixel(x, y + k);
      }
    }
    f.changed_top = damage.top();
    f.changed_bottom = damage.bottom();
    d->present(f);
  }
  rusage r1{};
  getrusage(RUSAGE_SELF, &r1);
  const auto us = [](const timeval& t) { return 1e6 * static_cast<double>(t.tv_sec) + t.tv_usec; };
  const double own = us(r1.ru_utime) + us(r1.ru_stime) - us(r0.ru_utime) - us(r0.ru_stime);
  const double server_us = 1e6 * (benchsupport::cpu_seconds(server.pid()) - server_before);
  const double n = static_cast<double>(state.iterations());
  state.counters["program_us"] = own / n;
  state.counters["server_us"] = server_us / n;
  state.counters["both_us"] = (own + server_us) / n;
  d->close();
}
BENCHMARK_CAPTURE(BM_WindowOnX, dots, false)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WindowOnX, block, true)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
