// Bytes the terminal display writes a second on a 160 x 50 terminal while
// the flying saucer flies and while random bars pile up, shown at 30
// pictures a second. The pictures are drawn here into a plain 640 x 480
// buffer the way those screens draw them, so the figures depend on the
// renderer alone.
#include <benchmark/benchmark.h>
#include <chafa.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/terminal_renderer.h"

namespace {

using platform::Frame;
using platform::Rgb;
using platform::TerminalRenderer;
using platform::TerminalSize;

constexpr int kW = 640, kH = 480;
constexpr double kFps = 30.0;
const TerminalSize kTerminal{160, 50};

// The program's generator, so the pictures are the same on every run.
class Lcg {
 public:
  int next(int n) {
    state_ = state_ * 22695477u + 1u;
    const int r = static_cast<int>((state_ >> 16) & 0x7FFF);
    return static_cast<int>(static_cast<int32_t>(r) * n / 32768);
  }

 private:
  uint32_t state_ = 1;
};

struct Canvas {
  std::vector<uint8_t> px = std::vector<uint8_t>(kW * kH, 0);
  std::array<Rgb, platform::kPaletteEntries> palette{};
  uint64_t serial = 1;

  Canvas() {
    static constexpr uint32_t kColours[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int i = 0; i < 16; ++i) {
      palette[i] = Rgb{static_cast<uint8_t>(kColours[i] >> 16),
                       static_cast<uint8_t>(kColours[i] >> 8), static_cast<uint8_t>(kColours[i])};
    }
  }
  void set(int x, int y, uint8_t c) {
    if (x >= 0 && x < kW && y >= 0 && y < kH) px[y * kW + x] = c;
  }
  Frame frame() const { return Frame{px.data(), kW, kH, palette.data(), serial}; }
};

// Title, border and status strip of the program's frame; returns the top
// and bottom of the drawing area.
void draw_frame(Canvas& c, int* top, int* bottom) {
  constexpr int h = 8;
  *top = h + 5;
  *bottom = kH - 1 - (h + 5);
  for (int x = 250; x < 390; ++x) {
    for (int y = 2; y < 2 + h; ++y) {
      if ((x / 3 + y) % 4 != 0) c.set(x, y, 15);
    }
  }
  for (int x = 0; x < kW; ++x) {
    c.set(x, *top - 1, 15);
    c.set(x, *bottom + 1, 15);
  }
  for (int y = *top - 1; y <= *bottom + 1; ++y) {
    c.set(0, y, 15);
    c.set(kW - 1, y, 15);
  }
}

// One fill pattern of eight rows of eight bits, made up from `p`.
bool pattern_bit(int p, int x, int y) {
  switch (p) {
    case 1:
      return true;
    case 2:
      return y % 8 < 2;
    case 3:
      return (x + y) % 8 < 2;
    case 4:
      return (x + y) % 8 < 4;
    case 5:
      return (x - y + 64) % 8 < 4;
    case 6:
      return (x - y + 64) % 8 < 2;
    case 7:
      return y % 8 == 0 || x % 8 == 0;
    case 8:
      return (x + y) % 8 == 0 || (x - y + 64) % 8 == 0;
    case 9:
      return (x + y) % 4 == 0;
    case 10:
      return x % 4 == 0 && y % 4 == 0;
    default:
      return x % 2 == 0 && y % 2 == 0;
  }
}

void bench_renderer(benchmark::State& state, const char* term_type, const char* colorterm,
                    void (*advance)(Canvas&, Lcg&, int, int, int)) {
  std::string term = std::string("TERM=") + term_type;
  std::string ct = colorterm;
  std::vector<char*> env = {term.data()};
  if (!ct.empty()) env.push_back(ct.data());
  env.push_back(nullptr);
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), env.data());
  TerminalRenderer renderer(info, platform::terminal_caps(info, true));
  chafa_term_info_unref(info);

  Canvas canvas;
  Lcg rng;
  int top = 0, bottom = 0;
  draw_frame(canvas, &top, &bottom);
  advance(canvas, rng, top, bottom, 0);
  std::string out;
  renderer.render(canvas.frame(), kTerminal, out);
  const double first_frame = static_cast<double>(out.size());

  int64_t bytes = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    ++frames;
    advance(canvas, rng, top, bottom, static_cast<int>(frames));
    out.clear();
    renderer.render(canvas.frame(), kTerminal, out);
    bytes += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_s"] = static_cast<double>(bytes) / (static_cast<double>(frames) / kFps);
  state.counters["first_frame_bytes"] = first_frame;
}

// The saucer: an image 43 x 24 laid on the stars with exclusive or, moved
// by up to its radius each way every 70 ms of its flight.
void saucer_advance(Canvas& c, Lcg& rng, int top, int bottom, int frame) {
  constexpr int kSw = 43, kSh = 24, kR = 20;
  static std::vector<uint8_t> image;
  static int x = 80, y = 40, shown_moves = -1;
  if (frame == 0) {
    image.assign(kSw * kSh, 0);
    for (int j = 0; j < kSh; ++j) {
      for (int i = 0; i < kSw; ++i) {
        const double dx = (i - 21) / 21.0, dy = (j - 16) / 8.0, dome = (j - 10) / 6.0;
        if (dx * dx + dy * dy <= 1.0) image[j * kSw + i] = 15;
        if (j < 14 && dx * dx * 4 + dome * dome <= 1.0) image[j * kSw + i] = 15;
      }
    }
    for (int i = 0; i < 1000; ++i) {
      c.set(1 + rng.next(kW - 2), top + rng.next(bottom - top),
            static_cast<uint8_t>(rng.next(15) + 1));
    }
    shown_moves = -1;
  }
  auto place = [&] {
    for (int j = 0; j < kSh; ++j) {
      for (int i = 0; i < kSw; ++i) {
        const int px = 1 + x + i, py = top + y + j;
        if (px < kW && py < kH) c.px[py * kW + px] ^= image[j * kSw + i];
      }
    }
  };
  const int moves = static_cast<int>(frame / kFps / 0.070);
  if (moves == shown_moves) return;
  if (shown_moves >= 0) place();  // erase
  for (int m = std::max(shown_moves, 0); m < moves; ++m) {
    x = std::clamp(x + rng.next(2 * kR + 1) - kR, 0, kW - 3 - kSw);
    y = std::clamp(y + rng.next(kR + 1) - kR / 2, 0, bottom - top - kSh);
  }
  place();
  shown_moves = moves;
  ++c.serial;
}

// Random bars at the period pace: about two bars a picture, with random
// corners over the whole screen cut to the drawing area.
void bars_advance(Canvas& c, Lcg& rng, int top, int bottom, int) {
  for (int b = 0; b < 2; ++b) {
    const auto color = static_cast<uint8_t>(rng.next(15) + 1);
    const int p = rng.next(11) + 1;
    int y1 = rng.next(kH - 1), x1 = rng.next(kW - 1), y0 = rng.next(kH - 1), x0 = rng.next(kW - 1);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; ++y) {
      const int sy = top + y;
      if (sy > bottom) break;
      for (int x = x0; x <= x1; ++x) {
        const int sx = 1 + x;
        if (sx >= kW - 1) break;
        const bool edge = x == x0 || x == x1 || y == y0 || y == y1;
        c.px[sy * kW + sx] = edge || pattern_bit(p, sx, sy) ? color : 0;
      }
    }
  }
  ++c.serial;
}

void BM_TerminalSaucer(benchmark::State& state) {
  bench_renderer(state, "xterm-256color", "COLORTERM=truecolor", saucer_advance);
}
void BM_TerminalSaucer256(benchmark::State& state) {
  bench_renderer(state, "xterm", "", saucer_advance);
}
void BM_TerminalRandomBars(benchmark::State& state) {
  bench_renderer(state, "xterm-256color", "COLORTERM=truecolor", bars_advance);
}
void BM_TerminalRandomBars256(benchmark::State& state) {
  bench_renderer(state, "xterm", "", bars_advance);
}

BENCHMARK(BM_TerminalSaucer)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_TerminalSaucer256)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_TerminalRandomBars)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_TerminalRandomBars256)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
