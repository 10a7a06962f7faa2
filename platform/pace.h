// The period pace: on the interactive displays the kernel runs at the speed
// of a PC of the program's time, so that figures accumulate visibly instead
// of filling the screen within a second. Every call costs modelled time by
// what it does (a fixed cost by kind of call, plus a cost for each run of
// pixels filled, each pixel stored and each polygon vertex) and delay()
// costs its milliseconds; whenever the modelled clock runs more than a frame
// ahead of the real one, the process sleeps until real time has caught up.
//
// The machine modelled is an IBM PS/2 Model 50 (1987): an 80286 at 10 MHz
// with one wait state, the VGA on the system board, in its 640 x 480
// 16-colour planar mode. The costs are built from Intel's published 80286
// clock counts (a far call and return about 30 clocks, MUL r16 21, DIV r16
// 22, OUT DX 3, REP STOSB 4 + 3 a byte) at 100 ns a clock, with a video
// memory access taken as about 1 us (the planar VGA adds wait states to
// each access), so one byte written sets 8 pixels of a run but a pixel set
// on its own needs its bit mask sent and a read-modify-write of its byte.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// What a paced call does, for its fixed cost and its cost a stored pixel.
enum class Work : uint8_t {
  query,        // reads a setting or a result: getmaxx, getviewsettings, textheight, ...
  setting,      // changes a drawing setting: setcolor, setfillstyle, setviewport, ...
  pixel,        // putpixel, getpixel: one pixel with its address and bit mask
  line,         // line, rectangle: a Bresenham walk
  curve,        // arc, circle, ellipse: angle set-up and an 8-way walk
  fill,         // bar, bar3d, fillellipse, cleardevice: filled by runs
  polygon,      // fillpoly: an edge table, then runs
  image,        // getimage, putimage: rows through the four planes
  palette,      // setpalette: one palette register through the video BIOS
  all_palette,  // setallpalette, getpalette: all sixteen registers and the overscan
  text,         // outtextxy: glyphs put pixel by pixel
  open,         // initgraph: the mode set
};
constexpr int kWorkKinds = 12;

// What one call did, as the kernel counted it.
struct WorkDone {
  Work kind = Work::query;
  int64_t pixels = 0;      // every pixel stored, a patterned fill's background too
  int64_t runs = 0;        // horizontal runs filled (rows of bars, polygons, ellipses)
  int64_t run_pixels = 0;  // the pixels stored by those runs, 8 to a byte written
  int vertices = 0;        // the points of a polygon
};

struct KindCost {
  int64_t call_us;  // entry, argument checks, clipping and set-up, in us
  int64_t plot_ns;  // each pixel stored outside a run, in ns
  int64_t run_us;   // each horizontal run: its row address, its two edge masks, the stepping
};

struct PaceCosts {
  std::array<KindCost, kWorkKinds> kinds = {{
      {12, 0, 0},       // query: a far call and a few moves
      {18, 0, 0},       // setting: a far call, a range check, the store
      {30, 0, 0},       // pixel: the call, the viewport offset, y * 80 + x / 8, bit mask, latch
      {40, 6000, 8},    // line: set-up with its division; each step: bit mask, latch read, write
      {90, 12000, 16},  // curve: angle set-up; each point or run of the outline: aspect
                        // multiply, clip, address, masks, write
      {50, 6000, 8},    // fill: set-up; the outline's points as a line's
      {80, 6000, 10},   // polygon: set-up; each row steps the active edges (vertices apart)
      {60, 500, 8},     // image: each pixel is read or written in all four planes
      {25, 0, 0},       // palette: INT 10h, function 10h
      {120, 0, 0},      // all_palette: seventeen registers through INT 10h
      {60, 1000, 8},    // text: each glyph looked up; its pixels written in bytes where it can
      {20000, 0, 8},    // open: the mode set and the screen cleared by the BIOS
  }};
  int64_t run_pixel_ns = 125;  // each pixel of a run: a byte write sets 8
  int64_t vertex_us = 60;      // each polygon vertex: its edge's slope, a division
  int64_t poll_us = 20;        // kbhit: INT 16h, function 1
  int64_t random_us = 25;      // random(): the 32-bit multiply of the generator and the scaling
  // A frame: the picture is shown once this much modelled time has passed
  // since it was last shown, and the process sleeps once the modelled clock
  // is this far ahead of the real one (about one frame at 60 Hz).
  int64_t frame_us = 16667;
};

// The modelled clock, driven by the caller's readings of real time (in
// microseconds from any fixed origin), so that it can be tested without
// sleeping.
class Pace {
 public:
  explicit Pace(PaceCosts costs = {}) : costs_(costs) {}

  // Starts (or restarts, after the program waited for a key) the modelled
  // clock at real time `now_us`.
  void restart(int64_t now_us);
  // Each charge returns the modelled microseconds that it added.
  int64_t charge(const WorkDone& work);
  // `calls` calls of one kind that did `work` between them: the same total
  // as charging them one by one.
  int64_t charge_calls(const WorkDone& work, int64_t calls);
  int64_t charge_ms(int64_t ms);
  int64_t charge_poll() { return add_us(costs_.poll_us); }
  int64_t charge_random() { return add_us(costs_.random_us); }
  // When real time `now_us` has overtaken the modelled clock, pulls the
  // modelled clock forward to it: a slow host earns no credit.
  void catch_up(int64_t now_us);
  // How many microseconds the modelled clock is ahead of real time `now_us`
  // (0 when it is behind).
  int64_t ahead_us(int64_t now_us) const;
  // True when the caller should sleep ahead_us().
  bool should_sleep(int64_t now_us) const { return ahead_us(now_us) > costs_.frame_us; }
  const PaceCosts& costs() const { return costs_; }

 private:
  int64_t add_us(int64_t us) {
    modelled_us_ += us;
    return us;
  }

  PaceCosts costs_;
  int64_t origin_real_us_ = 0;
  int64_t modelled_us_ = 0;  // modelled time since the origin, in us
  int64_t pending_ns_ = 0;   // pixel cost below one microsecond
};

// Inline: every drawing call of the program is charged.
inline int64_t Pace::charge(const WorkDone& work) {
  const KindCost& kind = costs_.kinds[static_cast<int>(work.kind)];
  const int64_t plotted = work.pixels > work.run_pixels ? work.pixels - work.run_pixels : 0;
  pending_ns_ += plotted * kind.plot_ns + work.run_pixels * costs_.run_pixel_ns;
  const int64_t us = kind.call_us + work.runs * kind.run_us +
                     int64_t{work.vertices} * costs_.vertex_us + pending_ns_ / 1000;
  pending_ns_ %= 1000;
  return add_us(us);
}

}  // namespace platform
