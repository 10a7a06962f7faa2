// The kernel side by side with the libraries a user would pick instead:
// cairo (an A8 image surface, antialiasing off) and SDL2_gfx (the software
// renderer on an 8-bit surface). Every benchmark draws one fixed set of the
// screens' random shapes (the program's own generator, 640 x 480) through
// each of them in turn, in the same iteration, so that all of them see the
// same machine state; the kernel goes through its public entry points on the
// headless display with the pace off.
//
// The benchmark's time is the kernel's; the counters give each contender's
// shapes a second and the ratios `x_<name>` = its median time / the kernel's
// (above 1: the kernel is faster).
#include <SDL.h>
#include <SDL2_gfxPrimitives.h>
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/headless.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/raster.h"

namespace {

using namespace bench;
namespace gfx = graphics;

constexpr int kAreaW = kAreaRight - kAreaLeft + 1, kAreaH = kAreaBottom - kAreaTop + 1;
constexpr double kPi = 3.14159265358979323846;

// The sixteen colours of the kernel's start-up palette as RGB.
SDL_Color rgb_of(int index) {
  const auto c = gfx::detail::ega_rgb(gfx::detail::kernel().palette().colors[index]);
  return SDL_Color{c.r, c.g, c.b, 255};
}

// cairo on an A8 surface: the palette index becomes the alpha, written over
// what lies beneath (SOURCE), clipped to the drawing area and placed at its
// origin as the kernel's viewport is. Pixel centres sit at + 0.5.
struct Cairo {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kScreenW, kScreenH);
  cairo_t* cr = cairo_create(surface);
  // One repeating 8 x 8 source for each fill pattern and colour.
  cairo_pattern_t* fills[12][16] = {};
  std::vector<cairo_surface_t*> tiles;

  explicit Cairo(bool clip_to_area = true) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_line_width(cr, 1.0);
    if (clip_to_area) {
      cairo_rectangle(cr, kAreaLeft, kAreaTop, kAreaW, kAreaH);
      cairo_clip(cr);
      cairo_translate(cr, kAreaLeft, kAreaTop);
    }
    for (int p = 0; p < 12; ++p)
      for (int c = 0; c < 16; ++c) {
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8);
        cairo_surface_flush(tile);
        unsigned char* px = cairo_image_surface_get_data(tile);
        const int stride = cairo_image_surface_get_stride(tile);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            px[y * stride + x] =
                (gfx::detail::kFillPatterns[p].rows[y] & (0x80 >> x)) ? uint8_t(c * 17) : 0;
        cairo_surface_mark_dirty(tile);
        fills[p][c] = cairo_pattern_create_for_surface(tile);
        cairo_pattern_set_extend(fills[p][c], CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(fills[p][c], CAIRO_FILTER_NEAREST);
        tiles.push_back(tile);
      }
  }
  ~Cairo() {
    for (auto& row : fills)
      for (cairo_pattern_t* p : row) cairo_pattern_destroy(p);
    for (cairo_surface_t* t : tiles) cairo_surface_destroy(t);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void color(int c) { cairo_set_source_rgba(cr, 0, 0, 0, c / 15.0); }
};

// SDL2_gfx through SDL's software renderer on an 8-bit surface with the
// kernel's palette; the renderer's viewport is the drawing area.
struct Gfx {
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, kScreenW, kScreenH, 8, SDL_PIXELFORMAT_INDEX8);
  SDL_Renderer* renderer = nullptr;
  SDL_Color rgb[16];

  explicit Gfx(bool clip_to_area = true) {
    for (int i = 0; i < 16; ++i) rgb[i] = rgb_of(i);
    if (surface == nullptr) return;
    SDL_SetPaletteColors(surface->format->palette, rgb, 0, 16);
    renderer = SDL_CreateSoftwareRenderer(surface);
    if (renderer != nullptr && clip_to_area) {
      SDL_Rect area{kAreaLeft, kAreaTop, kAreaW, kAreaH};
      SDL_RenderSetViewport(renderer, &area);
    }
  }
  ~Gfx() {
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (surface != nullptr) SDL_FreeSurface(surface);
  }
  bool ok() const { return renderer != nullptr; }
};

// One contender: a name and the drawing of the whole set.
struct Contender {
  std::string name;
  std::function<void()> draw;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Draws the set through the kernel and every other contender in turn, once
// an iteration, and reports rates and median ratios.
void compare(benchmark::State& state, int shapes, const std::function<void()>& kernel,
             const std::vector<Contender>& others) {
  std::vector<double> kernel_times;
  std::vector<std::vector<double>> times(others.size());
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    kernel();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    kernel_times.push_back(seconds(t0, t1));
    state.SetIterationTime(kernel_times.back());
    for (size_t i = 0; i < others.size(); ++i) {
      auto a = std::chrono::steady_clock::now();
      others[i].draw();
      auto b = std::chrono::steady_clock::now();
      benchmark::ClobberMemory();
      times[i].push_back(seconds(a, b));
    }
  }
  const double k = median(kernel_times);
  state.SetItemsProcessed(state.iterations() * shapes);
  state.counters["kernel/s"] = shapes / k;
  for (size_t i = 0; i < others.size(); ++i) {
    const double t = median(times[i]);
    state.counters[others[i].name + "/s"] = shapes / t;
    state.counters["x_" + others[i].name] = t / k;
  }
}

struct Bar {
  int16_t color, pattern, left, top, right, bottom;
};

// The random bars screen's draws; `solid` keeps pattern 1, otherwise the
// pattern is one of 2 to 11.
std::vector<Bar> bar_set(int n, bool solid) {
  console::srand(1958);
  std::vector<Bar> set;
  for (int i = 0; i < n; ++i) {
    Bar b{};
    b.color = static_cast<int16_t>(console::random(15) + 1);
    b.pattern = static_cast<int16_t>(solid ? 1 : console::random(10) + 2);
    b.bottom = console::random(kScreenH - 1);
    b.right = console::random(kScreenW - 1);
    b.top = console::random(kScreenH - 1);
    b.left = console::random(kScreenW - 1);
    set.push_back(b);
  }
  return set;
}

// The bar's rectangle in the drawing area's coordinates, corners ordered and
// clipped; false when nothing of it is visible.
bool visible_part(const Bar& b, int& l, int& t, int& r, int& btm) {
  l = std::max(0, int(std::min(b.left, b.right)));
  r = std::min(kAreaW - 1, int(std::max(b.left, b.right)));
  t = std::max(0, int(std::min(b.top, b.bottom)));
  btm = std::min(kAreaH - 1, int(std::max(b.top, b.bottom)));
  return l <= r && t <= btm;
}

void bars(benchmark::State& state, bool solid) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  const std::vector<Bar> set = bar_set(200, solid);
  Cairo ca;
  Gfx gx;
  std::vector<uint8_t> plain(kScreenW * kScreenH);
  std::vector<Contender> others;
  if (solid)
    others.push_back({"memset", [&] {
                        for (const Bar& b : set) {
                          int l, t, r, btm;
                          if (!visible_part(b, l, t, r, btm)) continue;
                          for (int y = t; y <= btm; ++y)
                            std::memset(&plain[(kAreaTop + y) * kScreenW + kAreaLeft + l], b.color,
                                        r - l + 1);
                        }
                        benchmark::DoNotOptimize(plain.data());
                      }});
  // A solid bar in cairo is a plain colour (cairo_set_source_rgba), as a
  // user would fill it; the patterned bars, and for comparison the solid
  // ones too ("cairo_tile"), come from an 8 x 8 repeating surface.
  if (solid)
    others.push_back({"cairo", [&] {
                        for (const Bar& b : set) {
                          int l, t, r, btm;
                          if (!visible_part(b, l, t, r, btm)) continue;
                          ca.color(b.color);
                          cairo_rectangle(ca.cr, l, t, r - l + 1, btm - t + 1);
                          cairo_fill(ca.cr);
                        }
                        cairo_surface_flush(ca.surface);
                      }});
  others.push_back({solid ? "cairo_tile" : "cairo", [&] {
                      for (const Bar& b : set) {
                        int l, t, r, btm;
                        if (!visible_part(b, l, t, r, btm)) continue;
                        cairo_set_source(ca.cr, ca.fills[b.pattern][b.color]);
                        cairo_rectangle(ca.cr, l, t, r - l + 1, btm - t + 1);
                        cairo_fill(ca.cr);
                      }
                      cairo_surface_flush(ca.surface);
                    }});
  if (solid && gx.ok())
    others.push_back({"gfx", [&] {
                        for (const Bar& b : set) {
                          const SDL_Color c = gx.rgb[b.color];
                          boxRGBA(gx.renderer, b.left, b.top, b.right, b.bottom, c.r, c.g, c.b,
                                  255);
                        }
                      }});
  compare(
      state, static_cast<int>(set.size()),
      [&] {
        for (const Bar& b : set) {
          gfx::setcolor(b.color);
          gfx::setfillstyle(b.pattern, b.color);
          gfx::bar3d(b.left, b.top, b.right, b.bottom, 0, 0);
        }
      },
      others);
  gfx::closegraph();
}

void BM_Versus_SolidBar(benchmark::State& state) { bars(state, true); }
BENCHMARK(BM_Versus_SolidBar)->UseManualTime();

void BM_Versus_PatternBar(benchmark::State& state) { bars(state, false); }
BENCHMARK(BM_Versus_PatternBar)->UseManualTime();

struct Round {
  int16_t color, start, end, radius, x, y;
};

void BM_Versus_Circle(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  console::srand(1958);
  std::vector<Round> set;
  for (int i = 0; i < 1000; ++i) {
    Round r{};
    r.color = static_cast<int16_t>(console::random(15) + 1);
    r.radius = console::random(47);
    r.y = console::random(kScreenH - 1);
    r.x = console::random(kScreenW - 1);
    set.push_back(r);
  }
  Cairo ca;
  Gfx gx;
  std::vector<Contender> others{{"cairo", [&] {
                                   for (const Round& r : set) {
                                     ca.color(r.color);
                                     cairo_new_path(ca.cr);
                                     cairo_arc(ca.cr, r.x + 0.5, r.y + 0.5, r.radius, 0, 2 * kPi);
                                     cairo_stroke(ca.cr);
                                   }
                                   cairo_surface_flush(ca.surface);
                                 }}};
  if (gx.ok())
    others.push_back({"gfx", [&] {
                        for (const Round& r : set) {
                          const SDL_Color c = gx.rgb[r.color];
                          circleRGBA(gx.renderer, r.x, r.y, r.radius, c.r, c.g, c.b, 255);
                        }
                      }});
  compare(
      state, static_cast<int>(set.size()),
      [&] {
        for (const Round& r : set) {
          gfx::setcolor(r.color);
          gfx::circle(r.x, r.y, r.radius);
        }
      },
      others);
  gfx::closegraph();
}
BENCHMARK(BM_Versus_Circle)->UseManualTime();

// The arcs screen: an arc of radius 47, then getarccoords and the two radius
// lines to the points it reports. SDL2_gfx's pie is the same figure in one
// call (its angles run clockwise); `gfx_arc` draws it as the screen does.
void BM_Versus_ArcSlice(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  console::srand(1958);
  std::vector<Round> set;
  for (int i = 0; i < 1000; ++i) {
    Round r{};
    r.color = static_cast<int16_t>(console::random(15) + 1);
    r.end = static_cast<int16_t>(console::random(358) + 1);
    r.start = console::random(r.end);
    r.y = console::random(kScreenH - 1);
    r.x = console::random(kScreenW - 1);
    r.radius = 47;
    set.push_back(r);
  }
  Cairo ca;
  Gfx gx;
  std::vector<Contender> others{{"cairo", [&] {
                                   for (const Round& r : set) {
                                     ca.color(r.color);
                                     cairo_new_path(ca.cr);
                                     cairo_move_to(ca.cr, r.x + 0.5, r.y + 0.5);
                                     cairo_arc_negative(ca.cr, r.x + 0.5, r.y + 0.5, r.radius,
                                                        -r.start * kPi / 180, -r.end * kPi / 180);
                                     cairo_close_path(ca.cr);
                                     cairo_stroke(ca.cr);
                                   }
                                   cairo_surface_flush(ca.surface);
                                 }}};
  if (gx.ok()) {
    others.push_back({"gfx_pie", [&] {
                        for (const Round& r : set) {
                          const SDL_Color c = gx.rgb[r.color];
                          pieRGBA(gx.renderer, r.x, r.y, r.radius, (360 - r.end) % 360,
                                  (360 - r.start) % 360, c.r, c.g, c.b, 255);
                        }
                      }});
    others.push_back({"gfx_arc", [&] {
                        for (const Round& r : set) {
                          const SDL_Color c = gx.rgb[r.color];
                          arcRGBA(gx.renderer, r.x, r.y, r.radius, (360 - r.end) % 360,
                                  (360 - r.start) % 360, c.r, c.g, c.b, 255);
                          for (int a : {r.start, r.end}) {
                            const auto ex = static_cast<Sint16>(
                                r.x + std::lround(r.radius * std::cos(a * kPi / 180)));
                            const auto ey = static_cast<Sint16>(
                                r.y - std::lround(r.radius * std::sin(a * kPi / 180)));
                            lineRGBA(gx.renderer, r.x, r.y, ex, ey, c.r, c.g, c.b, 255);
                          }
                        }
                      }});
  }
  compare(
      state, static_cast<int>(set.size()),
      [&] {
        for (const Round& r : set) {
          gfx::setcolor(r.color);
          gfx::arc(r.x, r.y, r.start, r.end, r.radius);
          gfx::arccoordstype ai;
          gfx::getarccoords(&ai);
          gfx::line(ai.x, ai.y, ai.xstart, ai.ystart);
          gfx::line(ai.x, ai.y, ai.xend, ai.yend);
        }
      },
      others);
  gfx::closegraph();
}
BENCHMARK(BM_Versus_ArcSlice)->UseManualTime();

struct Poly {
  int16_t color, pattern;
  gfx::pointtype pts[6];
};

// A polygon's corners as SDL2_gfx takes them, in two arrays: made in the
// timed loop, as a program drawing through SDL2_gfx would have to.
struct GfxCorners {
  Sint16 x[6], y[6];
  explicit GfxCorners(const Poly& p) {
    for (int k = 0; k < 6; ++k) {
      x[k] = p.pts[k].x;
      y[k] = p.pts[k].y;
    }
  }
};

// The polygons screen's draws: five random corners and the first again.
std::vector<Poly> poly_set(int n) {
  console::srand(1958);
  std::vector<Poly> set;
  for (int i = 0; i < n; ++i) {
    Poly p{};
    p.color = static_cast<int16_t>(console::random(15) + 1);
    p.pattern = console::random(10);
    for (int k = 0; k < 5; ++k) {
      p.pts[k].x = console::random(kScreenW - 1);
      p.pts[k].y = console::random(kScreenH - 1);
    }
    p.pts[5] = p.pts[0];
    set.push_back(p);
  }
  return set;
}

void cairo_path(cairo_t* cr, const gfx::pointtype* pts, int n) {
  cairo_new_path(cr);
  cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
  for (int k = 1; k < n; ++k) cairo_line_to(cr, pts[k].x + 0.5, pts[k].y + 0.5);
  cairo_close_path(cr);
}

// fillpoly as the screen calls it (the fill in the pattern, the outline in
// the colour), against the same figure drawn by each library.
void BM_Versus_Polygon(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  const std::vector<Poly> set = poly_set(200);
  Cairo ca;
  Gfx gx;
  cairo_set_fill_rule(ca.cr, CAIRO_FILL_RULE_EVEN_ODD);
  std::vector<Contender> others{{"cairo", [&] {
                                   for (const Poly& p : set) {
                                     cairo_path(ca.cr, p.pts, 6);
                                     cairo_set_source(ca.cr, ca.fills[p.pattern][p.color]);
                                     cairo_fill_preserve(ca.cr);
                                     ca.color(p.color);
                                     cairo_stroke(ca.cr);
                                   }
                                   cairo_surface_flush(ca.surface);
                                 }}};
  if (gx.ok())
    others.push_back({"gfx", [&] {
                        for (const Poly& p : set) {
                          const GfxCorners v(p);
                          const SDL_Color c = gx.rgb[p.color];
                          filledPolygonRGBA(gx.renderer, v.x, v.y, 6, c.r, c.g, c.b, 255);
                          polygonRGBA(gx.renderer, v.x, v.y, 6, c.r, c.g, c.b, 255);
                        }
                      }});
  compare(
      state, static_cast<int>(set.size()),
      [&] {
        for (const Poly& p : set) {
          gfx::setfillstyle(p.pattern, p.color);
          gfx::setcolor(p.color);
          gfx::fillpoly(6, p.pts);
        }
      },
      others);
  gfx::closegraph();
}
BENCHMARK(BM_Versus_Polygon)->UseManualTime();

// The fill alone: the rasterizer's polygon fill against cairo's fill of the
// same path and SDL2_gfx's filled polygon, all in one colour.
void BM_Versus_PolygonFill(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  const std::vector<Poly> set = poly_set(200);
  gfx::closegraph();
  Cairo ca;
  Gfx gx;
  cairo_set_fill_rule(ca.cr, CAIRO_FILL_RULE_EVEN_ODD);
  std::vector<uint8_t> fb(kScreenW * kScreenH);
  gfx::detail::Canvas canvas;
  canvas.pixels = fb.data();
  canvas.width = kScreenW;
  canvas.height = kScreenH;
  canvas.clip = {kAreaLeft, kAreaTop, kAreaRight, kAreaBottom};
  std::vector<Contender> others{{"cairo", [&] {
                                   for (const Poly& p : set) {
                                     cairo_path(ca.cr, p.pts, 6);
                                     ca.color(p.color);
                                     cairo_fill(ca.cr);
                                   }
                                   cairo_surface_flush(ca.surface);
                                 }}};
  if (gx.ok())
    others.push_back({"gfx", [&] {
                        for (const Poly& p : set) {
                          const GfxCorners v(p);
                          const SDL_Color c = gx.rgb[p.color];
                          filledPolygonRGBA(gx.renderer, v.x, v.y, 6, c.r, c.g, c.b, 255);
                        }
                      }});
  compare(
      state, static_cast<int>(set.size()),
      [&] {
        for (const Poly& p : set) {
          gfx::detail::Point pts[6];
          for (int k = 0; k < 6; ++k) pts[k] = {kAreaLeft + p.pts[k].x, kAreaTop + p.pts[k].y};
          gfx::detail::fill_polygon(canvas, pts, 6, gfx::detail::kFillPatterns[1],
                                    static_cast<uint8_t>(p.color));
        }
        benchmark::DoNotOptimize(fb.data());
      },
      others);
}
BENCHMARK(BM_Versus_PolygonFill)->UseManualTime();

// The 32,767-point zigzag: its edges run from far left to far right of the
// screen, so thousands of them cross every row. The whole 640 x 480 screen
// is the clip. `Arg` is the number of points (for the growth with n).
void BM_Versus_Zigzag(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<gfx::detail::Point> pts(n);
  for (int k = 0; k < n; ++k)
    pts[k] = {k % 2 == 0 ? -32768 : 32767, static_cast<int>((int64_t{k} * 7919) % 65536) - 32768};
  std::vector<uint8_t> fb(kScreenW * kScreenH);
  gfx::detail::Canvas canvas;
  canvas.pixels = fb.data();
  canvas.width = kScreenW;
  canvas.height = kScreenH;
  canvas.clip = {0, 0, kScreenW - 1, kScreenH - 1};
  Cairo ca(false);
  cairo_set_fill_rule(ca.cr, CAIRO_FILL_RULE_EVEN_ODD);
  ca.color(15);
  compare(state, 1,
          [&] {
            gfx::detail::fill_polygon(canvas, pts.data(), n, gfx::detail::kFillPatterns[1], 15);
            benchmark::DoNotOptimize(fb.data());
          },
          {{"cairo", [&] {
              cairo_new_path(ca.cr);
              cairo_move_to(ca.cr, pts[0].x + 0.5, pts[0].y + 0.5);
              for (int k = 1; k < n; ++k) cairo_line_to(ca.cr, pts[k].x + 0.5, pts[k].y + 0.5);
              cairo_close_path(ca.cr);
              cairo_fill(ca.cr);
              cairo_surface_flush(ca.surface);
            }}});
}
BENCHMARK(BM_Versus_Zigzag)->UseManualTime()->Arg(1000)->Arg(8000)->Arg(32767)->MinTime(2.0);

struct Dot {
  int16_t x, y, color;
};

// The pixel scatter screen's draws.
std::vector<Dot> dot_set() {
  console::srand(1958);
  std::vector<Dot> set;
  for (int i = 0; i < 5000; ++i) {
    Dot d{};
    d.x = static_cast<int16_t>(console::random(kAreaW - 2) + 1);
    d.y = static_cast<int16_t>(console::random(kAreaH - 2) + 1);
    d.color = console::random(16);
    set.push_back(d);
  }
  return set;
}

size_t plain_index(const Dot& d) {
  return static_cast<size_t>(kAreaTop + d.y) * kScreenW + kAreaLeft + d.x;
}

void BM_Versus_PutPixel(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  const std::vector<Dot> set = dot_set();
  std::vector<uint8_t> plain(kScreenW * kScreenH);
  compare(state, static_cast<int>(set.size()),
          [&] {
            for (const Dot& d : set) gfx::putpixel(d.x, d.y, d.color);
          },
          {{"store", [&] {
              uint8_t* px = plain.data();
              benchmark::DoNotOptimize(px);
              for (const Dot& d : set) px[plain_index(d)] = static_cast<uint8_t>(d.color);
              benchmark::ClobberMemory();
            }}});
  gfx::closegraph();
}
BENCHMARK(BM_Versus_PutPixel)->UseManualTime();

void BM_Versus_GetPixel(benchmark::State& state) {
  if (!open_headless()) return state.SkipWithError("kernel did not open");
  const std::vector<Dot> set = dot_set();
  std::vector<uint8_t> plain(kScreenW * kScreenH);
  for (const Dot& d : set) {
    gfx::putpixel(d.x, d.y, d.color);
    plain[plain_index(d)] = static_cast<uint8_t>(d.color);
  }
  compare(state, static_cast<int>(set.size()),
          [&] {
            unsigned sum = 0;
            for (const Dot& d : set) sum += gfx::getpixel(d.x, d.y);
            benchmark::DoNotOptimize(sum);
          },
          {{"load", [&] {
              const uint8_t* px = plain.data();
              benchmark::DoNotOptimize(px);
              unsigned sum = 0;
              for (const Dot& d : set) sum += px[plain_index(d)];
              benchmark::DoNotOptimize(sum);
            }}});
  gfx::closegraph();
}
BENCHMARK(BM_Versus_GetPixel)->UseManualTime();

}  // namespace
