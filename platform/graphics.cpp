// The kernel's public entry points. A call goes through paced(), which
// checks that the kernel is open, dispatches to the detail layer, logs the
// call and lets the paced show (pacer.h) show the picture or pace the
// drawing, unless it cannot: initgraph opens what paced() checks (through
// the session, which opens the display), the calls on the way out
// (closing, the result code and its text) must not show or sleep, and the
// single-pixel calls are counted for their pace inline. Those are written out
// by hand.
#include "platform/graphics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/pace.h"
#include "platform/pacer.h"
#include "platform/quote.h"
#include "platform/session.h"
#include "platform/trace.h"

namespace graphics {

namespace {

using detail::Kernel;
namespace trace = platform::trace;

Kernel& kernel() { return detail::kernel(); }

// The tail of every paced entry point: logs the call (`log` writes its
// line, only while a log is being written), then lets the paced show carry out
// a pending exit, charge the pace and show the picture when it is due.
// The log line is written out of line, so that a call that is not logged
// keeps its fast path free of the line's set-up.
template <typename Log>
[[gnu::noinline, gnu::cold]] void write_log(const Log& log) {
  log();
}

template <typename Log>
void log_and_pace(platform::Work kind, const Log& log, int vertices = 0) {
  if (trace::on()) write_log(log);
  platform::after_kernel_call(kind, vertices);
}

// A paced call with a result: `op` runs on the open kernel and gives it;
// while the kernel is closed the result is `closed` and code -1 is recorded.
template <typename R, typename Op, typename Log>
R paced(platform::Work kind, R closed, Op op, Log log) {
  platform::before_kernel_call();
  Kernel& k = kernel();
  R r = closed;
  if (k.is_open())
    r = op(k);
  else
    k.fail(code::not_open);
  log_and_pace(kind, [&] { log(r); });
  return r;
}

// A paced call without a result; `vertices` counts a polygon's points.
template <typename Op, typename Log>
void paced(platform::Work kind, Op op, Log log, int vertices = 0) {
  platform::before_kernel_call();
  Kernel& k = kernel();
  if (k.is_open())
    op(k);
  else
    k.fail(code::not_open);
  log_and_pace(kind, log, vertices);
}

// A record filled for the caller, or "null" for a null pointer.
template <typename Fill>
void record_result(trace::Line& l, const void* out, Fill fill) {
  if (out)
    fill();
  else
    l.ptr(nullptr);
}

std::string palette_record(const palettetype* p) {
  if (!p) return "null";
  int16_t entries[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) entries[i] = p->colors[i];
  return "{" + std::to_string(p->size) + ", " + trace::Line::format_list(entries, kPaletteEntries) +
         "}";
}

// Detection finds no adapter of an unknown name, as on a PC without it; the
// user who mistyped the name learns the ones the driver file knows.
void report_unknown_adapter(const std::string& adapter, const detail::DriverFile& drivers) {
  std::string names;
  for (const detail::AdapterMode& a : drivers.adapters) names += a.name + ", ";
  std::fprintf(stderr, "noctavel: NOCTAVEL_ADAPTER: no adapter named %s; the names are %snone\n",
               platform::quoted(adapter).c_str(), names.c_str());
}

// Detection and opening; the result code, or 0.
int16_t open_kernel(const std::string& adapter, int16_t requested_driver, int16_t requested_mode,
                    const char* path) {
  if (requested_driver == 0 && adapter == "none") return code::not_detected;
  std::string dir = path ? path : "";
  std::string file = detail::kernel_file_path(dir, detail::kDriverFileName);
  kernel().set_driver_file(file);
  detail::DriverFile drivers;
  errno = 0;
  if (int16_t c = detail::load_driver_file(file, &drivers); c != code::ok) {
    // "Graphics I/O error" alone would not say that the process, not the
    // file, was short of descriptors or memory.
    if (c == code::io_error && (errno == EMFILE || errno == ENFILE || errno == ENOMEM))
      std::fprintf(stderr, "noctavel: cannot read %s: %s\n", platform::quoted(file).c_str(),
                   std::strerror(errno));
    return c;
  }
  const detail::AdapterMode* mode =
      requested_driver == 0 ? drivers.find_name(adapter) : drivers.find_driver(requested_driver);
  if (!mode && requested_driver == 0) report_unknown_adapter(adapter, drivers);
  if (!mode) return code::not_detected;
  if (requested_driver != 0 && requested_mode != mode->mode) return code::invalid_mode;
  if (int16_t c = kernel().open(*mode, dir); c != code::ok) return c;
  platform::ModeInfo info{mode->width, mode->height};
  if (int status = platform::open_display(info); status != 0) {
    kernel().close();
    return static_cast<int16_t>(status);
  }
  return code::ok;
}

}  // namespace

void initgraph(int16_t* driver, int16_t* mode, const char* path) {
  const platform::Settings& settings = platform::start_session();
  platform::before_kernel_call();
  const int16_t d0 = driver ? *driver : 0;
  const int16_t m0 = mode ? *mode : 0;
  if (kernel().is_open()) {
    kernel().close();
    platform::close_display();
  }
  const int16_t c = open_kernel(settings.adapter, d0, m0, path);
  if (c == code::ok) {
    if (driver) *driver = static_cast<int16_t>(kernel().mode().driver);
    if (mode) *mode = static_cast<int16_t>(kernel().mode().mode);
  } else {
    kernel().fail(c);
    if (driver) *driver = c;
  }
  log_and_pace(platform::Work::open, [&] {
    trace::Line("initgraph")
        .arg(d0)
        .arg(m0)
        .text(path)
        .result_record({driver ? *driver : 0, mode ? *mode : 0});
  });
}

// ---------------------------------------------------------------------------
// Not paced: closing gives the display back, and the result code and its
// text are read on the way out, where nothing may be shown or slept.

void closegraph() {
  kernel().close();
  platform::release_display();
  trace::call("closegraph");
}

int16_t graphresult() {
  const int16_t r = kernel().take_result();
  trace::call_result(r, "graphresult");
  return r;
}

const char* grapherrormsg(int16_t errorcode) {
  // The text stays valid until the next call, as the program expects.
  static std::string text;
  text = detail::error_message(errorcode, kernel().driver_file(), kernel().font_file());
  if (trace::on()) trace::Line("grapherrormsg").arg(errorcode).result_text(text.c_str());
  return text.c_str();
}

// ---------------------------------------------------------------------------
// Paced.

void cleardevice() {
  paced(
      platform::Work::fill, [](Kernel& k) { k.clear_device(); },
      [] { trace::call("cleardevice"); });
}

void setviewport(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t clip) {
  paced(
      platform::Work::setting, [&](Kernel& k) { k.set_viewport(left, top, right, bottom, clip); },
      [&] { trace::call("setviewport", left, top, right, bottom, clip); });
}

void getviewsettings(viewporttype* vp) {
  viewporttype v = paced(
      platform::Work::query, viewporttype{}, [](Kernel& k) { return k.viewport(); },
      [&](const viewporttype& r) {
        trace::Line l("getviewsettings");
        record_result(l, vp, [&] { l.result_record({r.left, r.top, r.right, r.bottom, r.clip}); });
      });
  if (vp) *vp = v;
}

int16_t getmaxx() {
  return paced(
      platform::Work::query, int16_t{0}, [](Kernel& k) { return static_cast<int16_t>(k.max_x()); },
      [](int16_t r) { trace::call_result(r, "getmaxx"); });
}

int16_t getmaxy() {
  return paced(
      platform::Work::query, int16_t{0}, [](Kernel& k) { return static_cast<int16_t>(k.max_y()); },
      [](int16_t r) { trace::call_result(r, "getmaxy"); });
}

int16_t getmaxcolor() {
  return paced(
      platform::Work::query, int16_t{0},
      [](Kernel& k) { return static_cast<int16_t>(k.max_color()); },
      [](int16_t r) { trace::call_result(r, "getmaxcolor"); });
}

void setcolor(int16_t color) {
  paced(
      platform::Work::setting, [&](Kernel& k) { k.set_color(color); },
      [&] { trace::call("setcolor", color); });
}

int16_t getcolor() {
  return paced(
      platform::Work::query, int16_t{0}, [](Kernel& k) { return static_cast<int16_t>(k.color()); },
      [](int16_t r) { trace::call_result(r, "getcolor"); });
}

void setlinestyle(int16_t style, uint16_t pattern, int16_t thickness) {
  paced(
      platform::Work::setting, [&](Kernel& k) { k.set_line_style(style, pattern, thickness); },
      [&] { trace::call("setlinestyle", style, pattern, thickness); });
}

void setfillstyle(int16_t pattern, int16_t color) {
  paced(
      platform::Work::setting, [&](Kernel& k) { k.set_fill_style(pattern, color); },
      [&] { trace::call("setfillstyle", pattern, color); });
}

// The single-pixel calls are written out: they take the pixel batch's short
// way when they can (see platform::PixelBatch), and build their log line out
// of line.
namespace {

// putpixel and getpixel when the call is logged, paced one by one or made
// while the kernel is closed: out of line, away from the counted calls.
[[gnu::noinline]] void putpixel_in_full(int16_t x, int16_t y, int16_t color) {
  Kernel& k = kernel();
  if (k.is_open())
    k.put_pixel(x, y, color);
  else
    k.fail(code::not_open);
  if (trace::on()) write_log([x, y, color] { trace::call("putpixel", x, y, color); });
  platform::after_pixel_call();
}

[[gnu::noinline]] uint16_t getpixel_in_full(int16_t x, int16_t y) {
  Kernel& k = kernel();
  uint16_t r = 0;
  if (k.is_open())
    r = static_cast<uint16_t>(k.get_pixel(x, y));
  else
    k.fail(code::not_open);
  if (trace::on()) write_log([x, y, r] { trace::call_result(r, "getpixel", x, y); });
  platform::after_pixel_call();
  return r;
}

}  // namespace

void putpixel(int16_t x, int16_t y, int16_t color) {
  if (!platform::pixel_batch().put(x, y, color)) putpixel_in_full(x, y, color);
}

uint16_t getpixel(int16_t x, int16_t y) {
  const int value = platform::pixel_batch().get(x, y);
  return value >= 0 ? static_cast<uint16_t>(value) : getpixel_in_full(x, y);
}

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  paced(
      platform::Work::line, [&](Kernel& k) { k.line(x1, y1, x2, y2); },
      [&] { trace::call("line", x1, y1, x2, y2); });
}

void rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  paced(
      platform::Work::line, [&](Kernel& k) { k.rectangle(left, top, right, bottom); },
      [&] { trace::call("rectangle", left, top, right, bottom); });
}

void bar(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  paced(
      platform::Work::fill, [&](Kernel& k) { k.bar(left, top, right, bottom); },
      [&] { trace::call("bar", left, top, right, bottom); });
}

void bar3d(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t depth,
           int16_t topflag) {
  paced(
      platform::Work::fill, [&](Kernel& k) { k.bar3d(left, top, right, bottom, depth, topflag); },
      [&] { trace::call("bar3d", left, top, right, bottom, depth, topflag); });
}

void fillpoly(int16_t numpoints, const pointtype* points) {
  paced(
      platform::Work::polygon, [&](Kernel& k) { k.fill_poly(numpoints, points); },
      [&] {
        trace::Line l("fillpoly");
        l.arg(numpoints);
        if (points && numpoints > 0) {
          std::string flat = "[";
          for (int i = 0; i < numpoints; ++i) {
            if (i) flat += ", ";
            flat += std::to_string(points[i].x) + ", " + std::to_string(points[i].y);
          }
          l.raw(flat + "]");
        } else {
          l.ptr(points);
        }
      },
      points && numpoints > 0 ? numpoints : 0);
}

void arc(int16_t x, int16_t y, int16_t stangle, int16_t endangle, int16_t radius) {
  paced(
      platform::Work::curve, [&](Kernel& k) { k.arc(x, y, stangle, endangle, radius); },
      [&] { trace::call("arc", x, y, stangle, endangle, radius); });
}

void circle(int16_t x, int16_t y, int16_t radius) {
  paced(
      platform::Work::curve, [&](Kernel& k) { k.circle(x, y, radius); },
      [&] { trace::call("circle", x, y, radius); });
}

void ellipse(int16_t x, int16_t y, int16_t stangle, int16_t endangle, int16_t xradius,
             int16_t yradius) {
  paced(
      platform::Work::curve,
      [&](Kernel& k) { k.ellipse(x, y, stangle, endangle, xradius, yradius); },
      [&] { trace::call("ellipse", x, y, stangle, endangle, xradius, yradius); });
}

void fillellipse(int16_t x, int16_t y, int16_t xradius, int16_t yradius) {
  paced(
      platform::Work::fill, [&](Kernel& k) { k.fill_ellipse(x, y, xradius, yradius); },
      [&] { trace::call("fillellipse", x, y, xradius, yradius); });
}

void getarccoords(arccoordstype* arccoords) {
  arccoordstype a = paced(
      platform::Work::query, arccoordstype{}, [](Kernel& k) { return k.arc_coords(); },
      [&](const arccoordstype& r) {
        trace::Line l("getarccoords");
        record_result(l, arccoords, [&] {
          l.result_record({r.x, r.y, r.xstart, r.ystart, r.xend, r.yend});
        });
      });
  if (arccoords) *arccoords = a;
}

uint16_t imagesize(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  return paced(
      platform::Work::query, uint16_t{0},
      [&](Kernel& k) { return static_cast<uint16_t>(k.image_size(left, top, right, bottom)); },
      [&](uint16_t r) { trace::call_result(r, "imagesize", left, top, right, bottom); });
}

void getimage(int16_t left, int16_t top, int16_t right, int16_t bottom, void* bitmap) {
  paced(
      platform::Work::image, [&](Kernel& k) { k.get_image(left, top, right, bottom, bitmap); },
      [&] { trace::Line("getimage").arg(left).arg(top).arg(right).arg(bottom).ptr(bitmap); });
}

void putimage(int16_t left, int16_t top, const void* bitmap, int16_t op) {
  paced(
      platform::Work::image, [&](Kernel& k) { k.put_image(left, top, bitmap, op); },
      [&] { trace::Line("putimage").arg(left).arg(top).ptr(bitmap).arg(op); });
}

void getpalette(palettetype* palette) {
  palettetype p = paced(
      platform::Work::all_palette, palettetype{}, [](Kernel& k) { return k.palette(); },
      [&](const palettetype& r) {
        trace::Line l("getpalette");
        record_result(l, palette, [&] { l.result_raw(palette_record(&r)); });
      });
  if (palette) *palette = p;
}

void setallpalette(const palettetype* palette) {
  paced(
      platform::Work::all_palette, [&](Kernel& k) { k.set_all_palette(palette); },
      [&] { trace::Line("setallpalette").raw(palette_record(palette)); });
}

void setpalette(int16_t colornum, int16_t color) {
  paced(
      platform::Work::palette, [&](Kernel& k) { k.set_palette(colornum, color); },
      [&] { trace::call("setpalette", colornum, color); });
}

void settextstyle(int16_t font, int16_t direction, int16_t charsize) {
  paced(
      platform::Work::setting, [&](Kernel& k) { k.set_text_style(font, direction, charsize); },
      [&] { trace::call("settextstyle", font, direction, charsize); });
}

void settextjustify(int16_t horiz, int16_t vert) {
  paced(
      platform::Work::setting, [&](Kernel& k) { k.set_text_justify(horiz, vert); },
      [&] { trace::call("settextjustify", horiz, vert); });
}

void outtextxy(int16_t x, int16_t y, const char* textstring) {
  paced(
      platform::Work::text, [&](Kernel& k) { k.out_text_xy(x, y, textstring); },
      [&] { trace::call("outtextxy", x, y, textstring); });
}

int16_t textheight(const char* textstring) {
  return paced(
      platform::Work::query, int16_t{0},
      [&](Kernel& k) { return static_cast<int16_t>(k.text_height(textstring)); },
      [&](int16_t r) { trace::call_result(r, "textheight", textstring); });
}

int16_t textwidth(const char* textstring) {
  return paced(
      platform::Work::query, int16_t{0},
      [&](Kernel& k) { return static_cast<int16_t>(k.text_width(textstring)); },
      [&](int16_t r) { trace::call_result(r, "textwidth", textstring); });
}

}  // namespace graphics
