// The window's conversion of the picture into its pixels, against the copy
// of as many pixels that the X server makes of them: every code the
// processor runs (avx2, ssse3 and the scalar reference) on every scaling, a
// whole 640 x 480 picture a present. `per_pixel_ns` is per window pixel
// written; `x_copy`, the conversion's time over a memcpy of the window
// pixels' bytes measured in the same run.
//
//   build/noctavel_bench --benchmark_filter=Scale
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/window_scaler.h"

namespace {

using namespace platform;

// Median nanoseconds of a memcpy of `bytes` bytes.
double copy_ns(size_t bytes) {
  std::vector<uint8_t> from(bytes, 7), to(bytes);
  double best = 1e30;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

void BM_Scale(benchmark::State& state, ScalerCode code, Scaling scaling, int out_w, int out_h) {
  Scaler s;
  s.set_code(code);
  if (s.code() != code) return state.SkipWithError("the processor has not the instructions");
  constexpr int kW = 640, kH = 480;
  s.configure(scaling, kW, kH, out_w, out_h);
  std::vector<uint8_t> picture(kW * kH);
  uint32_t seed = 5;
  for (uint8_t& p : picture) {
    seed = seed * 1103515245u + 12345u;
    p = static_cast<uint8_t>(seed >> 16 & 15);
  }
  uint32_t lut[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) lut[i] = 0x010203u * static_cast<uint32_t>(i * 15);
  std::vector<uint32_t> out(static_cast<size_t>(out_w) * out_h);
  const PixelRect d = s.dest();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    s.render(picture.data(), lut, d, out.data() + static_cast<size_t>(d.y) * out_w + d.x, out_w);
    benchmark::DoNotOptimize(out.data());
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  const double pixels = static_cast<double>(d.w) * d.h;
  const double per_pixel = ns / (pixels * static_cast<double>(state.iterations()));
  state.counters["per_pixel_ns"] = per_pixel;
  state.counters["x_copy"] = per_pixel / (copy_ns(static_cast<size_t>(pixels) * 4) / pixels);
}

// Every code on every case, as BM_Scale/CODE_CASE.
const bool kRegistered = [] {
  struct Case {
    const char* name;
    Scaling scaling;
    int w, h;
  };
  const Case cases[] = {{"sharp_1920x1080", Scaling::sharp, 1920, 1080},
                        {"nearest_1920x1080", Scaling::nearest, 1920, 1080},
                        {"integer_1920x1080", Scaling::integer, 1920, 1080},
                        {"sharp_3840x2160", Scaling::sharp, 3840, 2160},
                        {"unscaled_640x480", Scaling::sharp, 640, 480}};
  const std::pair<const char*, ScalerCode> codes[] = {
      {"avx2", ScalerCode::avx2}, {"ssse3", ScalerCode::ssse3}, {"scalar", ScalerCode::scalar}};
  for (const auto& [code_name, code] : codes)
    for (const Case& c : cases)
      benchmark::RegisterBenchmark(
          (std::string("BM_Scale/") + code_name + "_" + c.name).c_str(),
          [code = code, c](benchmark::State& state) { BM_Scale(state, code, c.scaling, c.w, c.h); })
          ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
