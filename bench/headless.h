// The kernel as the benchmarks reach it: public entry points on the headless
// display with the pace off.
#pragma once

#include <cstdlib>

#include "platform/graphics.h"
#include "platform/session.h"

namespace bench {

// The frame's drawing area on a 640 x 480 screen, as the screens find it.
constexpr int kScreenW = 640, kScreenH = 480;
constexpr int kAreaLeft = 1, kAreaTop = 13, kAreaRight = 638, kAreaBottom = 466;

// Opens the kernel on the headless display with the drawing area as the
// viewport.
inline bool open_headless() {
  setenv("NOCTAVEL_DISPLAY", "headless", 1);
  setenv("NOCTAVEL_ADAPTER", "vga", 1);
  setenv("NOCTAVEL_SPEED", "max", 1);
  if (!platform::reload_settings()) return false;
  int16_t driver = 0, mode = 0;
  graphics::initgraph(&driver, &mode, NOCTAVEL_BUILD_DIR);
  if (graphics::graphresult() != 0) return false;
  graphics::setviewport(kAreaLeft, kAreaTop, kAreaRight, kAreaBottom, 1);
  return true;
}

}  // namespace bench
