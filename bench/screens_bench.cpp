// Passes of the random shape screens, the palette screen, the pixel scatter
// and the saucer's flight, through the kernel's public entry points on the
// headless display: what a pass costs on this machine with the pace off, and
// (the counter `modelled_per_s`) how many passes a second the period pace
// allows, from the modelled time that the headless display's virtual clock
// counts with the pace's own costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/session.h"
#include "tests/support/screen_passes.h"

namespace {

using namespace graphics;

// Opens the kernel on the headless display with the frame's drawing area
// as the viewport, as the screens find it; with `record`, the run is
// recorded to a file of that name in the temporary folder.
bool open_headless(const char* record = nullptr) {
  setenv("NOCTAVEL_DISPLAY", "headless", 1);
  setenv("NOCTAVEL_ADAPTER", "vga", 1);
  if (record != nullptr)
    setenv("NOCTAVEL_RECORD", (std::filesystem::temp_directory_path() / record).c_str(), 1);
  else
    unsetenv("NOCTAVEL_RECORD");
  if (!platform::reload_settings()) return false;
  int16_t driver = 0, mode = 0;
  initgraph(&driver, &mode, NOCTAVEL_BUILD_DIR);
  if (graphresult() != 0) return false;
  testsupport::set_drawing_area();
  return true;
}

// Runs `pass` as the benchmark's body and reports the modelled rate.
void measure(benchmark::State& state, const std::function<void()>& pass) {
  int64_t passes = 0;
  const int64_t start = platform::virtual_time_us();
  for (auto _ : state) {
    pass();
    ++passes;
  }
  const double modelled_s = static_cast<double>(platform::virtual_time_us() - start) / 1e6;
  if (modelled_s > 0) state.counters["modelled_per_s"] = static_cast<double>(passes) / modelled_s;
  closegraph();
}

void BM_RandomBarsPass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  measure(state, testsupport::random_bar_pass);
}
BENCHMARK(BM_RandomBarsPass);

void BM_PalettePass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  measure(state, testsupport::palette_pass);
}
BENCHMARK(BM_PalettePass);

void BM_ArcPass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  measure(state, testsupport::arc_pass);
}
BENCHMARK(BM_ArcPass);

void BM_CirclePass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  measure(state, testsupport::circle_pass);
}
BENCHMARK(BM_CirclePass);

void BM_PolygonPass(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  measure(state, testsupport::polygon_pass);
}
BENCHMARK(BM_PolygonPass);

// Both passes of the scatter: modelled_per_s below 1 is one over its seconds.
void BM_ScatterBothPasses(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  measure(state, testsupport::scatter_passes);
}
BENCHMARK(BM_ScatterBothPasses);

void BM_SaucerFrame(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  testsupport::Saucer saucer;
  saucer.capture();
  measure(state, [&] { saucer.frame(); });
}
BENCHMARK(BM_SaucerFrame);

// The same passes recorded (NOCTAVEL_RECORD): against the ones above, what
// the recording adds. Each run of a benchmark writes a file of its own (a
// recording is made once for its file), removed at the end.
void measure_recorded(benchmark::State& state, const std::function<void()>& pass) {
  static int runs = 0;
  const std::string file =
      "noctavel-bench-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".gif";
  if (!open_headless(file.c_str())) return state.SkipWithError("kernel did not open");
  measure(state, pass);
  unsetenv("NOCTAVEL_RECORD");
  std::filesystem::remove(std::filesystem::temp_directory_path() / file);
}

void BM_RandomBarsPassRecorded(benchmark::State& state) {
  measure_recorded(state, testsupport::random_bar_pass);
}
BENCHMARK(BM_RandomBarsPassRecorded);

void BM_CirclePassRecorded(benchmark::State& state) {
  measure_recorded(state, testsupport::circle_pass);
}
BENCHMARK(BM_CirclePassRecorded);

void BM_PolygonPassRecorded(benchmark::State& state) {
  measure_recorded(state, testsupport::polygon_pass);
}
BENCHMARK(BM_PolygonPassRecorded);

void BM_ScatterBothPassesRecorded(benchmark::State& state) {
  measure_recorded(state, testsupport::scatter_passes);
}
BENCHMARK(BM_ScatterBothPassesRecorded);

}  // namespace
