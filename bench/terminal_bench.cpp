// What the terminal display costs a second on a 160 x 50 terminal, shown
// at 30 pictures a second: the processor time that turning the pictures
// into bytes takes (as a share of one core) and the bytes written, as cells
// and as sixel and kitty images (cells of 8 x 16 pixels). The
// pictures are the kernel's own, drawn by it as the screens draw them, and
// each is handed over with the rows that the kernel recorded as changed, as
// the program does.
#include <benchmark/benchmark.h>
#include <chafa.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/terminal_renderer.h"
#include "platform/kernel/kernel.h"
#include "tests/support/kernel_picture.h"
#include "tests/support/reference_random.h"

namespace {

using graphics::detail::Kernel;
using platform::Frame;
using platform::Rgb;
using platform::TerminalRenderer;
using platform::TerminalSize;

constexpr int kW = 640, kH = 480;
constexpr double kFps = 30.0;
const TerminalSize kTerminal{160, 50};
const TerminalSize kImageTerminal{160, 50, 1280, 800};

// The kernel's own frame, and the program's generator, so that the pictures
// are the same on every run.
struct Screen : testsupport::KernelPicture {
  testsupport::ReferenceGenerator rng;
  std::vector<uint8_t> saucer;
  int x = 320, y = 240;
};

// The saucer over its stars: moved every 70 ms of its flight, so every
// second or third picture.
void saucer_setup(Screen& s) {
  Kernel& k = s.k;
  k.set_fill_style(1, 15);
  k.fill_ellipse(100, 50, 20, 8);
  k.ellipse(100, 46, 190, 357, 20, 6);
  s.saucer.resize(k.image_size(79, 36, 121, 61));
  k.get_image(79, 36, 121, 61, s.saucer.data());
  k.put_image(79, 36, s.saucer.data(), 1);
  for (int i = 0; i < 1000; ++i)
    k.put_pixel(s.rng.random(639), s.rng.random(479), s.rng.random(15) + 1);
  k.put_image(s.x, s.y, s.saucer.data(), 1);
}
void saucer_advance(Screen& s, int picture) {
  const int moves_before = static_cast<int>((picture - 1) / kFps / 0.070);
  const int moves_now = static_cast<int>(picture / kFps / 0.070);
  for (int m = moves_before; m < moves_now; ++m) {
    s.k.put_image(s.x, s.y, s.saucer.data(), 1);
    s.x = std::clamp(s.x + s.rng.random(41) - 20, 0, 638 - 43);
    s.y = std::clamp(s.y + s.rng.random(21) - 10, 0, 453 - 26);
    s.k.put_image(s.x, s.y, s.saucer.data(), 1);
  }
}

// Random bars at the period pace, about two a picture.
void bars_setup(Screen&) {}
void bars_advance(Screen& s, int) {
  for (int b = 0; b < 2; ++b) {
    const int colour = s.rng.random(15) + 1;
    s.k.set_color(colour);
    s.k.set_fill_style(s.rng.random(11) + 1, colour);
    const int bottom = s.rng.random(kH - 1), right = s.rng.random(kW - 1);
    const int top = s.rng.random(kH - 1), left = s.rng.random(kW - 1);
    s.k.bar3d(left, top, right, bottom, 0, 0);
  }
}

// The palette screen: its bars stand still while one entry a picture
// takes a new colour.
void palette_setup(Screen& s) {
  for (int c = 0; c < 15; ++c) {
    s.k.set_fill_style(1, c + 1);
    s.k.bar(c * 42, 0, c * 42 + 40, 453);
  }
}
void palette_advance(Screen& s, int picture) {
  s.k.set_palette(1 + picture % 15, s.rng.random(64));
}

// Circles at the period pace, a few a picture.
void circles_setup(Screen&) {}
void circles_advance(Screen& s, int) {
  for (int i = 0; i < 3; ++i) {
    s.k.set_color(s.rng.random(15) + 1);
    s.k.circle(s.rng.random(638), s.rng.random(453), s.rng.random(100));
  }
}

// Arcs at the period pace: 650 a second, each with its two radius lines.
void arcs_setup(Screen&) {}
void arcs_advance(Screen& s, int) {
  for (int i = 0; i < 22; ++i) {
    s.k.set_color(s.rng.random(15) + 1);
    const int eangle = s.rng.random(358) + 1;
    const int start = s.rng.random(eangle);
    const int y = s.rng.random(kH - 1), x = s.rng.random(kW - 1);
    s.k.arc(x, y, start, eangle, 47);
    const auto a = s.k.arc_coords();
    s.k.line(a.x, a.y, a.xstart, a.ystart);
    s.k.line(a.x, a.y, a.xend, a.yend);
  }
}

using Setup = void (*)(Screen&);
using Advance = void (*)(Screen&, int);

// How an xterm -ti vt340 of 1000 x 748 pixels in its "fixed" font (6 x 13)
// shows sixel: at most 1000 x 700, each change as wide as its cells with
// only its changed pixels set (xterm shows what is beneath the others) or,
// as before, as wide as the picture.
struct Xterm {
  bool narrow;
};

void bench_screen(benchmark::State& state, const char* term_type, const char* colorterm,
                  Setup setup, Advance advance,
                  platform::ImageProtocol images = platform::ImageProtocol::none,
                  const Xterm* xterm = nullptr) {
  std::string term = std::string("TERM=") + term_type;
  std::string ct = colorterm;
  std::vector<char*> env = {term.data()};
  if (!ct.empty()) env.push_back(ct.data());
  env.push_back(nullptr);
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), env.data());
  platform::TerminalCaps caps = platform::terminal_caps(info, true);
  caps.images = images;
  // A terminal that shows sixel images as large as its window (foot, or
  // xterm told so).
  caps.sixel_width = caps.sixel_height = platform::kMaxImageSide;
  if (xterm != nullptr) {
    caps.sixel_width = 1000;
    caps.sixel_height = 700;
    caps.sixel_narrow = xterm->narrow;
    caps.sixel_see_through = xterm->narrow;
  }
  TerminalRenderer renderer(info, caps);
  chafa_term_info_unref(info);
  const TerminalSize terminal = xterm != nullptr ? TerminalSize{166, 57, 996, 741}
                                : images == platform::ImageProtocol::none ? kTerminal
                                                                          : kImageTerminal;

  Screen screen;
  setup(screen);
  std::string out;
  renderer.render(screen.frame(), terminal, out);
  const double first_picture = static_cast<double>(out.size());

  int64_t bytes = 0;
  int pictures = 0;
  std::chrono::duration<double> rendering{0};
  for (auto _ : state) {
    ++pictures;
    advance(screen, pictures);
    out.clear();
    const auto start = std::chrono::steady_clock::now();
    renderer.render(screen.frame(), terminal, out);
    rendering += std::chrono::steady_clock::now() - start;
    bytes += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds_shown = pictures / kFps;
  state.counters["cpu_percent"] = 100.0 * rendering.count() / seconds_shown;
  state.counters["bytes_per_s"] = static_cast<double>(bytes) / seconds_shown;
  state.counters["first_picture_bytes"] = first_picture;
}

#define TERMINAL_SCREEN(name)                                                                   \
  void BM_Terminal_##name(benchmark::State& state) {                                            \
    bench_screen(state, "xterm-256color", "COLORTERM=truecolor", name##_setup, name##_advance); \
  }                                                                                             \
  void BM_Terminal256_##name(benchmark::State& state) {                                         \
    bench_screen(state, "xterm", "", name##_setup, name##_advance);                             \
  }                                                                                             \
  void BM_TerminalSixel_##name(benchmark::State& state) {                                       \
    bench_screen(state, "xterm-256color", "", name##_setup, name##_advance,                     \
                 platform::ImageProtocol::sixel);                                               \
  }                                                                                             \
  void BM_TerminalKitty_##name(benchmark::State& state) {                                       \
    bench_screen(state, "xterm-kitty", "", name##_setup, name##_advance,                        \
                 platform::ImageProtocol::kitty);                                               \
  }                                                                                             \
  BENCHMARK(BM_Terminal_##name)->Unit(benchmark::kMicrosecond)->Iterations(600);                \
  BENCHMARK(BM_Terminal256_##name)->Unit(benchmark::kMicrosecond)->Iterations(600);             \
  BENCHMARK(BM_TerminalSixel_##name)->Unit(benchmark::kMicrosecond)->Iterations(300);           \
  BENCHMARK(BM_TerminalKitty_##name)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The same pictures through chafa, the library a user would pick, each
// converted whole into block symbols as chafa's own tool does, on one
// thread: the figure to compare the renderer's processor time with.
void bench_chafa(benchmark::State& state, Setup setup, Advance advance) {
  chafa_set_n_threads(1);
  std::string term = "TERM=xterm-256color", ct = "COLORTERM=truecolor";
  std::vector<char*> env = {term.data(), ct.data(), nullptr};
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), env.data());
  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(symbols, CHAFA_SYMBOL_TAG_BLOCK);
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  const platform::PictureArea area = platform::fit_picture(kTerminal);
  chafa_canvas_config_set_geometry(config, area.cols, area.rows);
  chafa_canvas_config_set_symbol_map(config, symbols);
  chafa_canvas_config_set_work_factor(config, 0.0f);
  ChafaCanvas* canvas = chafa_canvas_new(config);
  Screen screen;
  setup(screen);
  std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  int pictures = 0;
  std::chrono::duration<double> rendering{0};
  for (auto _ : state) {
    ++pictures;
    advance(screen, pictures);
    const Frame f = screen.frame();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) {
      const Rgb& c = f.palette[f.pixels[i]];
      rgb[i * 3] = c.r;
      rgb[i * 3 + 1] = c.g;
      rgb[i * 3 + 2] = c.b;
    }
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb.data(), kW, kH, kW * 3);
    GString* printed = chafa_canvas_print(canvas, info);
    rendering += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(printed->str);
    g_string_free(printed, TRUE);
  }
  state.counters["cpu_percent"] = 100.0 * rendering.count() / (pictures / kFps);
  chafa_canvas_unref(canvas);
  chafa_canvas_config_unref(config);
  chafa_symbol_map_unref(symbols);
  chafa_term_info_unref(info);
}

void BM_TerminalChafa_saucer(benchmark::State& state) {
  bench_chafa(state, saucer_setup, saucer_advance);
}
void BM_TerminalChafa_bars(benchmark::State& state) {
  bench_chafa(state, bars_setup, bars_advance);
}
BENCHMARK(BM_TerminalChafa_saucer)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_TerminalChafa_bars)->Unit(benchmark::kMillisecond)->Iterations(60);

TERMINAL_SCREEN(saucer)
TERMINAL_SCREEN(bars)
TERMINAL_SCREEN(palette)
TERMINAL_SCREEN(circles)
TERMINAL_SCREEN(arcs)

// Sixel in a 1000 x 748 xterm on the arcs screen, side by side: the changes
// as wide as their cells, and as wide as the picture (as before).
void BM_TerminalSixelXterm_arcs_narrow(benchmark::State& state) {
  const Xterm xterm{true};
  bench_screen(state, "xterm-256color", "", arcs_setup, arcs_advance,
               platform::ImageProtocol::sixel, &xterm);
}
void BM_TerminalSixelXterm_arcs_whole_rows(benchmark::State& state) {
  const Xterm xterm{false};
  bench_screen(state, "xterm-256color", "", arcs_setup, arcs_advance,
               platform::ImageProtocol::sixel, &xterm);
}
BENCHMARK(BM_TerminalSixelXterm_arcs_narrow)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_TerminalSixelXterm_arcs_whole_rows)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
