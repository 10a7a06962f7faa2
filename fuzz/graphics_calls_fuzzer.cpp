// Fuzzes the kernel through its public entry points: the input is decoded
// into a sequence of graphics:: calls with arbitrary 16-bit arguments, made
// after initgraph on the headless display with the shipped driver file.
// After each call the fuzzer checks what the program relies on:
// - refused calls (a result code) change no pixel, viewport, colour or
//   palette;
// - with clipping on, drawing changes no pixel outside the viewport;
//   putimage, which is not clipped, only pixels under its image; pixels
//   stay below the mode's colour count; calls that do not draw change none;
// - a changed picture or palette always changes the serial that tells the
//   display to show it again, and every changed row is among the rows the
//   kernel reports as changed;
// - queries agree with what was set: getpixel after putpixel, the viewport,
//   the palette, imagesize's formula, getarccoords' centre; getimage and
//   putimage give back the same picture, and exclusive or twice erases;
// - while the kernel is closed every call records "not open" (-1);
// - initgraph starts afresh: after the sequence, the same drawing in the
//   default settings gives the same picture as in a fresh process.
//
// Input: one byte picks the adapter; then each call is one byte (its number
// modulo the table's size) followed by its arguments: a 16-bit value as two
// bytes, low byte first; a coordinate as a tag byte (see Input::coord) and
// maybe a 16-bit value; a missing byte reads as 0.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/graphics.h"
#include "platform/kernel/driver_file.h"
#include "platform/kernel/kernel.h"
#include "platform/session.h"

namespace {

using fuzz::require;

namespace g = graphics;
using graphics::detail::AdapterMode;

constexpr int kMaxCalls = 128;
constexpr int kMaxPolygonPoints = 40;
constexpr int kMaxTextBytes = 48;

std::vector<AdapterMode> g_adapters;

graphics::detail::Kernel& K() { return graphics::detail::kernel(); }

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  int16_t i16() {
    const unsigned lo = u8();
    const unsigned hi = u8();
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  // A coordinate: a tag byte below 128 and then any 16-bit value, or a tag
  // of 128 or more that names one of four `bases` (its low two bits) and a
  // distance from it of -16 to 15 (its other bits), so that the edges of the
  // viewport and the screen are hit exactly.
  int16_t coord(const int (&bases)[4]) {
    const uint8_t tag = u8();
    if (tag < 128) return i16();
    return static_cast<int16_t>(bases[tag & 3] + ((tag >> 2) & 31) - 16);
  }
  std::string text(int max) {
    std::string s;
    const int n = u8() % (max + 1);
    for (int i = 0; i < n; ++i) {
      const char ch = static_cast<char>(u8());
      if (ch) s += ch;
    }
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// What a call may change on the screen.
enum class Reach {
  none,      // queries and settings
  viewport,  // clipped drawing
  image,     // putimage: its own rectangle
  screen,    // cleardevice
};

// The picture as the fuzzer last saw it, kept in step after every call, so
// that a call costs one comparison of the screen rather than a copy.
std::vector<uint8_t> g_shadow;

void resync_shadow() {
  if (!K().is_open()) {
    g_shadow.clear();
    return;
  }
  g_shadow.assign(K().pixels(),
                  K().pixels() + static_cast<size_t>(K().mode().width) * K().mode().height);
}

bool screen_unchanged() {
  return g_shadow.size() == static_cast<size_t>(K().mode().width) * K().mode().height &&
         std::memcmp(g_shadow.data(), K().pixels(), g_shadow.size()) == 0;
}

// The settings around the picture before a call.
struct State {
  g::viewporttype vp{};
  g::palettetype palette{};
  int color = 0;
  uint64_t serial = 0;

  static State take() {
    State s;
    s.vp = K().viewport();
    s.palette = K().palette();
    s.color = K().color();
    s.serial = K().serial();
    return s;
  }
};

bool same_palette(const g::palettetype& a, const g::palettetype& b) {
  return a.size == b.size && std::memcmp(a.colors, b.colors, sizeof a.colors) == 0;
}

bool same_viewport(const g::viewporttype& a, const g::viewporttype& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
         a.clip == b.clip;
}

// The screen rectangle a call may draw in (inclusive).
struct Area {
  int left, top, right, bottom;
};

// Checks one call's effect against what it may change; `code` is the result
// it recorded. Brings the shadow up to date.
void check_effect(const State& before, Reach reach, Area image, int16_t code) {
  const int w = K().mode().width, h = K().mode().height;
  const uint8_t* now = K().pixels();
  const bool pixels_same = screen_unchanged();
  const g::palettetype palette = K().palette();
  if (code != g::code::ok) {
    require(pixels_same, "a refused call changes no pixel");
    require(same_viewport(before.vp, K().viewport()), "a refused call keeps the viewport");
    require(same_palette(before.palette, palette), "a refused call keeps the palette");
    require(before.color == K().color(), "a refused call keeps the colour");
  }
  if (!pixels_same || !same_palette(before.palette, palette))
    require(K().serial() != before.serial, "a changed picture changes the serial");
  if (pixels_same) return;
  require(reach != Reach::none, "a call that does not draw changes no pixel");
  Area allowed{0, 0, w - 1, h - 1};
  if (reach == Reach::viewport && before.vp.clip)
    allowed = Area{before.vp.left, before.vp.top, before.vp.right, before.vp.bottom};
  if (reach == Reach::image) allowed = image;
  allowed.left = std::max(allowed.left, 0);
  allowed.right = std::min(allowed.right, w - 1);
  const char* what = reach == Reach::image ? "putimage writes only under its image"
                                           : "clipped drawing stays inside the viewport";
  const auto max_color = static_cast<uint8_t>(K().max_color());
  const graphics::Damage& reported = K().changed();
  for (int y = 0; y < h; ++y) {
    uint8_t* old = g_shadow.data() + static_cast<size_t>(y) * w;
    const uint8_t* row = now + static_cast<size_t>(y) * w;
    if (std::memcmp(old, row, w) == 0) continue;
    require(y >= reported.top() && y <= reported.bottom(), "a changed row is reported");
    for (int x = 0; x < w; ++x)
      if (old[x] != row[x])
        require(x >= reported.span(y).x0 && x <= reported.span(y).x1 &&
                    (reported.chunks(y) >> (x >> reported.chunk_shift()) & 1) != 0,
                "a changed pixel is reported in its row's columns and chunk");
    require(y >= allowed.top && y <= allowed.bottom && allowed.left <= allowed.right, what);
    require(std::memcmp(old, row, allowed.left) == 0 &&
                std::memcmp(old + allowed.right + 1, row + allowed.right + 1,
                            w - allowed.right - 1) == 0,
            what);
    require((fuzz::any_bits(row, w) & ~max_color) == 0, "pixels stay below the colour count");
    std::memcpy(old, row, w);
  }
  if (reach == Reach::screen)
    require(fuzz::any_bits(now, g_shadow.size()) == 0, "cleardevice clears the whole screen");
}

// The codes a call on the open kernel may record.
bool known_code(int16_t c) {
  switch (c) {
    case g::code::ok:
    case g::code::invalid_argument:
    case g::code::invalid_font_number:
    case g::code::font_not_found:
    case g::code::no_font_memory:
    case g::code::io_error:
    case g::code::invalid_font:
      return true;
    default:
      return false;
  }
}

// Opens the kernel in adapter `index`'s mode and checks its start state.
void open_adapter(unsigned index) {
  const AdapterMode& a = g_adapters[index % g_adapters.size()];
  int16_t driver = static_cast<int16_t>(a.driver), mode = static_cast<int16_t>(a.mode);
  g::initgraph(&driver, &mode, NOCTAVEL_FUZZ_FILES);
  require(driver == a.driver && mode == a.mode, "initgraph opens the driver file's modes");
  require(g::graphresult() == g::code::ok, "initgraph succeeds");
  require(g::getmaxx() == a.width - 1 && g::getmaxy() == a.height - 1, "the mode's size");
  require(g::getmaxcolor() == a.colors - 1 && g::getcolor() == a.colors - 1,
          "drawing starts in the largest colour");
  g::viewporttype vp{};
  g::getviewsettings(&vp);
  require(vp.left == 0 && vp.top == 0 && vp.right == a.width - 1 && vp.bottom == a.height - 1 &&
              vp.clip != 0,
          "a full-screen viewport with clipping");
  g::palettetype pal{};
  g::getpalette(&pal);
  require(pal.size == a.colors, "the palette's size");
  for (int i = 0; i < a.colors; ++i) require(pal.colors[i] == a.palette[i], "the start palette");
  resync_shadow();
  require(fuzz::any_bits(g_shadow.data(), g_shadow.size()) == 0, "a cleared screen");
}

// Whether absolute screen point (x, y) is where the clip lets a pixel land.
bool drawable(const g::viewporttype& vp, int x, int y) {
  if (vp.clip) return x >= vp.left && x <= vp.right && y >= vp.top && y <= vp.bottom;
  return x >= 0 && y >= 0 && x <= K().max_x() && y <= K().max_y();
}

// A getimage buffer kept between calls for putimage.
std::vector<uint8_t> g_image;

// One call while the kernel is open.
void open_call(Input& in) {
  K().clear_changed();  // as a display would have, so that each call reports its own
  const State before = State::take();
  Reach reach = Reach::none;
  Area image{0, 0, -1, -1};
  bool check_centre = false;  // getarccoords must give (ax, ay)
  int16_t ax = 0, ay = 0;
  const int op = in.u8() % 34;
  const g::viewporttype& vp = before.vp;
  const int xs[4] = {0, vp.right - vp.left, K().max_x() - vp.left, -vp.left};
  const int ys[4] = {0, vp.bottom - vp.top, K().max_y() - vp.top, -vp.top};
  const int screen_xs[4] = {0, vp.left, vp.right, K().max_x()};
  const int screen_ys[4] = {0, vp.top, vp.bottom, K().max_y()};
  auto X = [&] { return in.coord(xs); };
  auto Y = [&] { return in.coord(ys); };
  switch (op) {
    case 0:
      g::cleardevice();
      reach = Reach::screen;
      break;
    case 1: {
      const int16_t l = in.coord(screen_xs), t = in.coord(screen_ys), r = in.coord(screen_xs),
                    b = in.coord(screen_ys), c = in.i16();
      g::setviewport(l, t, r, b, c);
      break;
    }
    case 2: {
      g::viewporttype vp{};
      g::getviewsettings(&vp);
      require(same_viewport(vp, before.vp), "getviewsettings reads the viewport");
      require(vp.left >= 0 && vp.top >= 0 && vp.left <= vp.right && vp.top <= vp.bottom &&
                  vp.right <= K().max_x() && vp.bottom <= K().max_y(),
              "the viewport lies on the screen");
      break;
    }
    case 3:
      g::setcolor(in.i16());
      require(g::getcolor() >= 0 && g::getcolor() <= K().max_color(), "colours in range");
      break;
    case 4: {
      const int16_t s = in.i16();
      const auto p = static_cast<uint16_t>(in.i16());
      g::setlinestyle(s, p, in.i16());
      break;
    }
    case 5: {
      const int16_t p = in.i16();
      g::setfillstyle(p, in.i16());
      break;
    }
    case 6: {
      const int16_t x = X(), y = Y(), c = in.i16();
      g::putpixel(x, y, c);
      reach = Reach::viewport;
      const int px = before.vp.left + x, py = before.vp.top + y;
      if (drawable(before.vp, px, py))
        require(g::getpixel(x, y) == (c & K().max_color()), "getpixel reads what putpixel set");
      break;
    }
    case 7: {
      const int16_t x = X(), y = Y();
      const uint16_t v = g::getpixel(x, y);
      require(v <= K().max_color(), "getpixel in range");
      const int px = before.vp.left + x, py = before.vp.top + y;
      if (px >= 0 && py >= 0 && px <= K().max_x() && py <= K().max_y())
        require(v == g_shadow[static_cast<size_t>(py) * K().mode().width + px],
                "getpixel reads the screen");
      else
        require(v == 0, "getpixel off the screen reads 0");
      break;
    }
    case 8: {
      const int16_t a = X(), b = Y(), c = X(), d = Y();
      g::line(a, b, c, d);
      reach = Reach::viewport;
      break;
    }
    case 9: {
      const int16_t a = X(), b = Y(), c = X(), d = Y();
      g::rectangle(a, b, c, d);
      reach = Reach::viewport;
      break;
    }
    case 10: {
      const int16_t a = X(), b = Y(), c = X(), d = Y();
      g::bar(a, b, c, d);
      reach = Reach::viewport;
      break;
    }
    case 11: {
      const int16_t a = X(), b = Y(), c = X(), d = Y(), e = in.i16();
      g::bar3d(a, b, c, d, e, in.i16());
      reach = Reach::viewport;
      break;
    }
    case 12: {
      const int count = in.u8() % (kMaxPolygonPoints + 1);
      std::vector<g::pointtype> pts(static_cast<size_t>(count));
      for (g::pointtype& p : pts) {
        p.x = X();
        p.y = Y();
      }
      // The count passed may be anything up to the points there are.
      int16_t n = in.i16();
      if (n > count) n = static_cast<int16_t>(count);
      g::fillpoly(n, pts.empty() ? nullptr : pts.data());
      reach = Reach::viewport;
      break;
    }
    case 13: {
      ax = X();
      ay = Y();
      const int16_t a0 = in.i16(), a1 = in.i16();
      g::arc(ax, ay, a0, a1, in.i16());
      reach = Reach::viewport;
      check_centre = true;
      break;
    }
    case 14: {
      ax = X();
      ay = Y();
      g::circle(ax, ay, in.i16());
      reach = Reach::viewport;
      check_centre = true;
      break;
    }
    case 15: {
      ax = X();
      ay = Y();
      const int16_t a0 = in.i16(), a1 = in.i16(), rx = in.i16();
      g::ellipse(ax, ay, a0, a1, rx, in.i16());
      reach = Reach::viewport;
      check_centre = true;
      break;
    }
    case 16: {
      const int16_t x = X(), y = Y(), rx = in.i16();
      g::fillellipse(x, y, rx, in.i16());
      reach = Reach::viewport;
      break;
    }
    case 17: {
      g::arccoordstype a{};
      g::getarccoords(&a);
      break;
    }
    case 18: {
      const int16_t l = X(), t = Y(), r = X(), b = Y();
      const uint16_t size = g::imagesize(l, t, r, b);
      const long bytes = 4L + (std::labs(long{r} - l) + 1) * (std::labs(long{b} - t) + 1);
      require(size == (bytes > 65535 ? 65535 : bytes), "imagesize is 4 + width * height");
      require((g::graphresult() == g::code::invalid_argument) == (bytes > 65535),
              "imagesize refuses 64 KB and more");
      return;
    }
    case 19:
    case 20: {
      // getimage into a buffer of exactly imagesize bytes, then putimage of
      // it at the same place: no pixel changes.
      int16_t l = X(), t = Y(), r = X(), b = Y();
      if (l > r) std::swap(l, r);
      if (t > b) std::swap(t, b);
      const uint16_t size = g::imagesize(l, t, r, b);
      if (size == 0xFFFF) break;
      g_image.assign(size, 0xEE);
      g::getimage(l, t, r, b, g_image.data());
      require((g_image[0] | g_image[1] << 8) == r - l + 1 &&
                  (g_image[2] | g_image[3] << 8) == b - t + 1,
              "getimage's header holds the size");
      require((fuzz::any_bits(g_image.data() + 4, g_image.size() - 4) & ~K().max_color()) == 0,
              "getimage fills every pixel");
      if (op == 19) {
        g::putimage(l, t, g_image.data(), 0);
        require(screen_unchanged(), "putimage of what getimage took there changes nothing");
      }
      break;
    }
    case 21:
    case 22: {
      // putimage of the last image, or of one made up here; twice for
      // exclusive or, which erases what it drew.
      std::vector<uint8_t> made;
      const std::vector<uint8_t>* buf = &g_image;
      if (op == 22 || g_image.empty()) {
        const int w = in.u8() % 64 + 1, h = in.u8() % 64 + 1;
        made.resize(4 + static_cast<size_t>(w) * h);
        made[0] = static_cast<uint8_t>(w);
        made[2] = static_cast<uint8_t>(h);
        for (size_t i = 4; i < made.size(); ++i) made[i] = in.u8();
        buf = &made;
      }
      const int16_t x = X(), y = Y(), how = in.i16();
      g::putimage(x, y, buf->data(), how);
      const int w = (*buf)[0] | (*buf)[1] << 8, h = (*buf)[2] | (*buf)[3] << 8;
      reach = Reach::image;
      image = Area{before.vp.left + x, before.vp.top + y, before.vp.left + x + w - 1,
                   before.vp.top + y + h - 1};
      if (how == 1) {
        g::putimage(x, y, buf->data(), how);
        require(screen_unchanged(), "exclusive or twice erases");
      }
      break;
    }
    case 23: {
      g::palettetype p{};
      g::getpalette(&p);
      require(same_palette(p, before.palette), "getpalette reads the palette");
      break;
    }
    case 24: {
      g::palettetype p{};
      p.size = in.u8();
      for (int8_t& c : p.colors) c = static_cast<int8_t>(in.u8());
      g::setallpalette(&p);
      g::palettetype now{};
      g::getpalette(&now);
      require(now.size == before.palette.size, "the palette's size stays");
      for (int i = 0; i < now.size; ++i) {
        const bool set = i < p.size && p.colors[i] >= 0;
        require(now.colors[i] == (set ? (p.colors[i] & 0x3F) : before.palette.colors[i]),
                "setallpalette writes the entries given that are not negative");
      }
      break;
    }
    case 25: {
      const int16_t i = in.i16(), c = in.i16();
      g::setpalette(i, c);
      g::palettetype now{};
      g::getpalette(&now);
      if (i >= 0 && i < before.palette.size && c >= 0)
        require(now.colors[i] == (c & 0x3F), "setpalette sets the entry");
      else
        require(same_palette(now, before.palette), "setpalette out of range changes nothing");
      break;
    }
    case 26: {
      const int16_t f = in.i16(), d = in.i16();
      g::settextstyle(f, d, in.i16());
      break;
    }
    case 27: {
      const int16_t h = in.i16();
      g::settextjustify(h, in.i16());
      break;
    }
    case 28: {
      const int16_t x = X(), y = Y();
      const std::string s = in.text(kMaxTextBytes);
      g::outtextxy(x, y, s.c_str());
      reach = Reach::viewport;
      break;
    }
    case 29: {
      const std::string s = in.text(kMaxTextBytes);
      require(g::textwidth(s.c_str()) >= 0 && g::textheight(s.c_str()) >= 0,
              "text measures are not negative");
      break;
    }
    case 30: {
      const char* msg = g::grapherrormsg(in.i16());
      require(msg && *msg, "every code has a text");
      break;
    }
    case 31:
      g::closegraph();
      resync_shadow();
      return;
    case 32: {
      // initgraph again with any driver and mode, detection included.
      int16_t driver = in.i16(), mode = in.i16();
      g::initgraph(&driver, &mode, NOCTAVEL_FUZZ_FILES);
      const int16_t c = g::graphresult();
      require(K().is_open() == (c == g::code::ok), "initgraph opens, or says why not");
      if (c != g::code::ok) require(driver == c, "a failed initgraph puts its code in driver");
      resync_shadow();
      return;
    }
    default:
      open_adapter(in.u8());
      return;
  }
  const int16_t c = g::graphresult();
  require(known_code(c), "an open kernel records only its own codes");
  check_effect(before, reach, image, c);
  if (check_centre && c == g::code::ok) {
    g::arccoordstype a{};
    g::getarccoords(&a);
    require(a.x == ax && a.y == ay, "getarccoords gives the centre");
  }
}

// One call while the kernel is closed: anything but initgraph records -1.
void closed_call(Input& in) {
  const int op = in.u8() % 4;
  if (op == 0) {
    open_adapter(in.u8());
    return;
  }
  const int16_t a = in.i16(), b = in.i16(), c = in.i16();
  if (op == 1) {
    g::line(a, b, c, a);
  } else if (op == 2) {
    require(g::getpixel(a, b) == 0 && g::getmaxx() == 0, "queries of a closed kernel give 0");
  } else {
    g::setviewport(a, b, c, c, 1);
  }
  require(g::graphresult() == g::code::not_open, "a closed kernel records not open");
}

// Starts the session as initgraph would, keeping libFuzzer's own signal
// handlers: the session's would end the run on libFuzzer's timer.
void start_session_keeping_signals() {
  struct sigaction saved[NSIG] = {};
  bool known[NSIG] = {};
  for (int s = 1; s < NSIG; ++s) known[s] = sigaction(s, nullptr, &saved[s]) == 0;
  platform::start_session();
  for (int s = 1; s < NSIG; ++s)
    if (known[s]) sigaction(s, &saved[s], nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("NOCTAVEL_DISPLAY", "headless", 1);
  setenv("NOCTAVEL_ADAPTER", "vga", 1);
  for (const char* v : {"NOCTAVEL_TRACE", "NOCTAVEL_SNAPSHOTS", "NOCTAVEL_KEYS", "NOCTAVEL_SPEED",
                        "NOCTAVEL_FULLSCREEN"})
    unsetenv(v);
  graphics::detail::DriverFile file;
  const std::string path = std::string(NOCTAVEL_FUZZ_FILES) + "/noctavel.drv";
  if (graphics::detail::load_driver_file(path, &file) != g::code::ok) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  g_adapters = file.adapters;
  return 0;
}

namespace {

// Opens adapter `index` and draws with every setting as initgraph leaves it
// (fill, line and text styles, justification, viewport, colour, palette);
// returns a digest of the result.
uint64_t probe(unsigned index) {
  open_adapter(index);
  g::bar(10, 10, 100, 60);
  g::rectangle(5, 5, 120, 80);
  g::line(0, 0, 200, 150);
  g::bar3d(150, 20, 220, 90, 15, 1);
  g::circle(300, 100, 50);
  g::arc(420, 100, 30, 200, 40);
  g::fillellipse(520, 100, 40, 25);
  const g::pointtype tri[] = {{20, 120}, {140, 190}, {30, 190}};
  g::fillpoly(3, tri);
  g::outtextxy(200, 160, "Probe 123");
  g::putpixel(600, 190, 1);
  const g::viewporttype vp = K().viewport();
  const g::palettetype pal = K().palette();
  const int color = K().color();
  uint64_t h = fuzz::digest(&vp, sizeof vp);
  h = fuzz::digest(&pal, sizeof pal, h);
  h = fuzz::digest(&color, sizeof color, h);
  return fuzz::digest(K().pixels(), static_cast<size_t>(K().mode().width) * K().mode().height, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The probe of each mode from a fresh start, taken before any input runs.
  static std::vector<uint64_t> fresh;
  if (fresh.empty()) {
    start_session_keeping_signals();
    for (unsigned i = 0; i < g_adapters.size(); ++i) fresh.push_back(probe(i));
  }
  Input in(data, size);
  g_image.clear();
  open_adapter(in.u8());
  for (int n = 0; n < kMaxCalls && !in.done(); ++n) {
    if (K().is_open())
      open_call(in);
    else
      closed_call(in);
  }
  // initgraph starts afresh: nothing the calls set survives it.
  const unsigned index = size > 0 ? data[0] % g_adapters.size() : 0;
  require(probe(index) == fresh[index], "initgraph resets every setting");
  return 0;
}
