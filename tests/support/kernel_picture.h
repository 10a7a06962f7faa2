// The kernel's own pictures for the terminal's tests and benchmark: the
// frame that every screen shares, drawn by the kernel as the program draws
// it, on the VGA's 640 x 480, with the drawing area left as the viewport.
// Header-only; include as "tests/support/kernel_picture.h".
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "platform/display/display.h"
#include "platform/kernel/kernel.h"

namespace testsupport {

// A kernel of its own, open on the VGA mode with the frame drawn.
class KernelPicture {
 public:
  static constexpr int kW = 640, kH = 480;

  KernelPicture() {
    graphics::detail::AdapterMode vga;
    vga.name = "vga";
    vga.width = kW;
    vga.height = kH;
    vga.colors = 16;
    const uint8_t ega[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    std::copy(std::begin(ega), std::end(ega), vga.palette);
    k.open(vga, "");
    k.set_color(15);
    k.set_text_justify(1, 2);
    k.out_text_xy(kW / 2, 2, "Quarrendell");
    k.set_viewport(0, 12, kW - 1, kH - 13, 1);
    k.rectangle(0, 0, kW - 1, kH - 25);
    k.set_viewport(0, 0, kW - 1, kH - 1, 1);
    k.set_fill_style(0, 0);
    k.bar(0, kH - 13, kW - 1, kH - 1);
    k.rectangle(0, kH - 13, kW - 1, kH - 1);
    k.out_text_xy(kW / 2, kH - 11, "PRESS A KEY OR ESC ABORTS SAVER PROGRAM");
    k.set_viewport(1, 13, kW - 2, kH - 14, 1);
  }

  // The picture with what changed since the last frame taken: the kernel's
  // record, valid until the next frame is taken.
  platform::Frame frame() {
    k.palette_rgb(palette.data());
    changed = k.changed();
    k.clear_changed();
    return platform::Frame{k.pixels(),       kW,      kH, palette.data(), k.serial(), changed.top(),
                           changed.bottom(), &changed};
  }

  bool ink(int x, int y) const { return k.pixels()[y * kW + x] != 0; }

  graphics::detail::Kernel k;
  graphics::Damage changed;
  std::array<platform::Rgb, platform::kPaletteEntries> palette{};
};

}  // namespace testsupport
