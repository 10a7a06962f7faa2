// The kernel's public entry points: each checks that the kernel is open,
// dispatches to the detail layer, logs the call and lets the session show
// the picture or pace the drawing.
#include "platform/graphics.h"

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/session.h"
#include "platform/settings.h"
#include "platform/trace.h"

namespace graphics {

namespace {

using detail::Kernel;
namespace trace = platform::trace;

Kernel& K() { return detail::kernel(); }

// Runs `op` on the open kernel, or records that the kernel is closed.
template <typename Op>
void with_kernel(Op op) {
  Kernel& k = K();
  if (k.is_open())
    op(k);
  else
    k.fail(code::not_open);
}

// The same for a query, which gives `closed` while the kernel is closed.
template <typename R, typename Op>
R query(Op op, R closed) {
  Kernel& k = K();
  if (k.is_open()) return op(k);
  k.fail(code::not_open);
  return closed;
}

void done() { platform::after_kernel_call(); }

std::string palette_record(const palettetype* p) {
  if (!p) return "null";
  int16_t entries[kMaxPaletteEntries];
  for (int i = 0; i < kMaxPaletteEntries; ++i) entries[i] = p->colors[i];
  return "{" + std::to_string(p->size) + ", " +
         trace::Line::format_list(entries, kMaxPaletteEntries) + "}";
}

// Detection and opening; the result code, or 0.
int16_t open_kernel(int16_t requested_driver, int16_t requested_mode, const char* path) {
  const platform::Settings& s = platform::settings();
  if (requested_driver == 0 && s.adapter == "none") return code::not_detected;
  std::string dir = path ? path : "";
  std::string file = detail::kernel_file_path(dir, detail::kDriverFileName);
  K().set_driver_file(file);
  detail::DriverFile drivers;
  if (int16_t c = detail::load_driver_file(file, &drivers); c != code::ok) return c;
  const detail::AdapterMode* mode =
      requested_driver == 0 ? drivers.find_name(s.adapter) : drivers.find_driver(requested_driver);
  if (!mode) return code::not_detected;
  if (requested_driver != 0 && requested_mode != mode->mode) return code::invalid_mode;
  if (int16_t c = K().open(*mode, dir); c != code::ok) return c;
  platform::ModeInfo info{mode->width, mode->height};
  if (int status = platform::open_display(info); status != 0) {
    K().close();
    return static_cast<int16_t>(status);
  }
  return code::ok;
}

}  // namespace

void initgraph(int16_t* driver, int16_t* mode, const char* path) {
  platform::start_session();
  int16_t d0 = driver ? *driver : 0;
  int16_t m0 = mode ? *mode : 0;
  if (K().is_open()) {
    K().close();
    platform::close_display();
  }
  int16_t c = open_kernel(d0, m0, path);
  if (c == code::ok) {
    if (driver) *driver = static_cast<int16_t>(K().mode().driver);
    if (mode) *mode = static_cast<int16_t>(K().mode().mode);
  } else {
    K().fail(c);
    if (driver) *driver = c;
  }
  if (trace::on()) {
    trace::Line l("initgraph");
    l.arg(d0).arg(m0).text(path);
    l.result_record({driver ? *driver : 0, mode ? *mode : 0});
  }
  done();
}

void closegraph() {
  K().close();
  platform::close_display();
  trace::call("closegraph");
}

int16_t graphresult() {
  int16_t r = K().take_result();
  trace::call_result(r, "graphresult");
  return r;
}

const char* grapherrormsg(int16_t errorcode) {
  // The text stays valid until the next call, as the program expects.
  static std::string text;
  text = detail::error_message(errorcode, K().driver_file(), K().font_file());
  if (trace::on()) trace::Line("grapherrormsg").arg(errorcode).result_text(text.c_str());
  return text.c_str();
}

void cleardevice() {
  with_kernel([](Kernel& k) { k.clear_device(); });
  trace::call("cleardevice");
  done();
}

void setviewport(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t clip) {
  with_kernel([&](Kernel& k) { k.set_viewport(left, top, right, bottom, clip); });
  trace::call("setviewport", left, top, right, bottom, clip);
  done();
}

void getviewsettings(viewporttype* vp) {
  viewporttype v = query([](Kernel& k) { return k.viewport(); }, viewporttype{});
  if (vp) *vp = v;
  if (trace::on()) {
    trace::Line l("getviewsettings");
    if (vp)
      l.result_record({v.left, v.top, v.right, v.bottom, v.clip});
    else
      l.ptr(nullptr);
  }
  done();
}

int16_t getmaxx() {
  auto r = query([](Kernel& k) { return static_cast<int16_t>(k.max_x()); }, int16_t{0});
  trace::call_result(r, "getmaxx");
  done();
  return r;
}

int16_t getmaxy() {
  auto r = query([](Kernel& k) { return static_cast<int16_t>(k.max_y()); }, int16_t{0});
  trace::call_result(r, "getmaxy");
  done();
  return r;
}

int16_t getmaxcolor() {
  auto r = query([](Kernel& k) { return static_cast<int16_t>(k.max_color()); }, int16_t{0});
  trace::call_result(r, "getmaxcolor");
  done();
  return r;
}

void setcolor(int16_t color) {
  with_kernel([&](Kernel& k) { k.set_color(color); });
  trace::call("setcolor", color);
  done();
}

int16_t getcolor() {
  auto r = query([](Kernel& k) { return static_cast<int16_t>(k.color()); }, int16_t{0});
  trace::call_result(r, "getcolor");
  done();
  return r;
}

void setlinestyle(int16_t style, uint16_t pattern, int16_t thickness) {
  with_kernel([&](Kernel& k) { k.set_line_style(style, pattern, thickness); });
  trace::call("setlinestyle", style, pattern, thickness);
  done();
}

void setfillstyle(int16_t pattern, int16_t color) {
  with_kernel([&](Kernel& k) { k.set_fill_style(pattern, color); });
  trace::call("setfillstyle", pattern, color);
  done();
}

void putpixel(int16_t x, int16_t y, int16_t color) {
  with_kernel([&](Kernel& k) { k.put_pixel(x, y, color); });
  trace::call("putpixel", x, y, color);
  done();
}

uint16_t getpixel(int16_t x, int16_t y) {
  auto r = query([&](Kernel& k) { return static_cast<uint16_t>(k.get_pixel(x, y)); }, uint16_t{0});
  trace::call_result(r, "getpixel", x, y);
  done();
  return r;
}

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  with_kernel([&](Kernel& k) { k.line(x1, y1, x2, y2); });
  trace::call("line", x1, y1, x2, y2);
  done();
}

void rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  with_kernel([&](Kernel& k) { k.rectangle(left, top, right, bottom); });
  trace::call("rectangle", left, top, right, bottom);
  done();
}

void bar(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  with_kernel([&](Kernel& k) { k.bar(left, top, right, bottom); });
  trace::call("bar", left, top, right, bottom);
  done();
}

void bar3d(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t depth,
           int16_t topflag) {
  with_kernel([&](Kernel& k) { k.bar3d(left, top, right, bottom, depth, topflag); });
  trace::call("bar3d", left, top, right, bottom, depth, topflag);
  done();
}

void fillpoly(int16_t numpoints, const pointtype* points) {
  with_kernel([&](Kernel& k) { k.fill_poly(numpoints, points); });
  if (trace::on()) {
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
  }
  done();
}

void arc(int16_t x, int16_t y, int16_t stangle, int16_t endangle, int16_t radius) {
  with_kernel([&](Kernel& k) { k.arc(x, y, stangle, endangle, radius); });
  trace::call("arc", x, y, stangle, endangle, radius);
  done();
}

void circle(int16_t x, int16_t y, int16_t radius) {
  with_kernel([&](Kernel& k) { k.circle(x, y, radius); });
  trace::call("circle", x, y, radius);
  done();
}

void ellipse(int16_t x, int16_t y, int16_t stangle, int16_t endangle, int16_t xradius,
             int16_t yradius) {
  with_kernel([&](Kernel& k) { k.ellipse(x, y, stangle, endangle, xradius, yradius); });
  trace::call("ellipse", x, y, stangle, endangle, xradius, yradius);
  done();
}

void fillellipse(int16_t x, int16_t y, int16_t xradius, int16_t yradius) {
  with_kernel([&](Kernel& k) { k.fill_ellipse(x, y, xradius, yradius); });
  trace::call("fillellipse", x, y, xradius, yradius);
  done();
}

void getarccoords(arccoordstype* arccoords) {
  arccoordstype a = query([](Kernel& k) { return k.arc_coords(); }, arccoordstype{});
  if (arccoords) *arccoords = a;
  if (trace::on()) {
    trace::Line l("getarccoords");
    if (arccoords)
      l.result_record({a.x, a.y, a.xstart, a.ystart, a.xend, a.yend});
    else
      l.ptr(nullptr);
  }
  done();
}

uint16_t imagesize(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  auto r = query(
      [&](Kernel& k) { return static_cast<uint16_t>(k.image_size(left, top, right, bottom)); },
      uint16_t{0});
  trace::call_result(r, "imagesize", left, top, right, bottom);
  done();
  return r;
}

void getimage(int16_t left, int16_t top, int16_t right, int16_t bottom, void* bitmap) {
  with_kernel([&](Kernel& k) { k.get_image(left, top, right, bottom, bitmap); });
  if (trace::on()) trace::Line("getimage").arg(left).arg(top).arg(right).arg(bottom).ptr(bitmap);
  done();
}

void putimage(int16_t left, int16_t top, const void* bitmap, int16_t op) {
  with_kernel([&](Kernel& k) { k.put_image(left, top, bitmap, op); });
  if (trace::on()) trace::Line("putimage").arg(left).arg(top).ptr(bitmap).arg(op);
  done();
}

void getpalette(palettetype* palette) {
  palettetype p = query([](Kernel& k) { return k.palette(); }, palettetype{});
  if (palette) *palette = p;
  if (trace::on()) {
    trace::Line l("getpalette");
    if (palette)
      l.result_raw(palette_record(&p));
    else
      l.ptr(nullptr);
  }
  done();
}

void setallpalette(const palettetype* palette) {
  with_kernel([&](Kernel& k) { k.set_all_palette(palette); });
  if (trace::on()) trace::Line("setallpalette").raw(palette_record(palette));
  done();
}

void setpalette(int16_t colornum, int16_t color) {
  with_kernel([&](Kernel& k) { k.set_palette(colornum, color); });
  trace::call("setpalette", colornum, color);
  done();
}

void settextstyle(int16_t font, int16_t direction, int16_t charsize) {
  with_kernel([&](Kernel& k) { k.set_text_style(font, direction, charsize); });
  trace::call("settextstyle", font, direction, charsize);
  done();
}

void settextjustify(int16_t horiz, int16_t vert) {
  with_kernel([&](Kernel& k) { k.set_text_justify(horiz, vert); });
  trace::call("settextjustify", horiz, vert);
  done();
}

void outtextxy(int16_t x, int16_t y, const char* textstring) {
  with_kernel([&](Kernel& k) { k.out_text_xy(x, y, textstring); });
  trace::call("outtextxy", x, y, textstring);
  done();
}

int16_t textheight(const char* textstring) {
  auto r =
      query([&](Kernel& k) { return static_cast<int16_t>(k.text_height(textstring)); }, int16_t{0});
  trace::call_result(r, "textheight", textstring);
  done();
  return r;
}

int16_t textwidth(const char* textstring) {
  auto r =
      query([&](Kernel& k) { return static_cast<int16_t>(k.text_width(textstring)); }, int16_t{0});
  trace::call_result(r, "textwidth", textstring);
  done();
  return r;
}

}  // namespace graphics
