// Presenting only the damage gives the same picture as presenting
// everything: the kernel's drawing of every kind, shown a frame at a time
// with its damage or with none, and now and then not shown at all (a display
// behind), leaves the headless display, the reference that every display's
// copy is, with the kernel's own picture and palette. The window's screen is
// held to the same by window_pixels_test, the terminal's by its renderer's
// tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/display/headless_display.h"
#include "tests/support/kernel_picture.h"

namespace platform {
namespace {

using testsupport::KernelPicture;

// One random drawing call of the kernel, of any kind, in or out of a viewport.
void draw_something(graphics::detail::Kernel& k, uint32_t& seed) {
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>(seed >> 8) % n;
  };
  const int x = next(700) - 30, y = next(540) - 30, a = next(200), b = next(150);
  k.set_color(next(16));
  k.set_fill_style(next(12), next(16));
  k.set_line_style(next(4), 0, next(2) * 2 + 1);
  switch (next(12)) {
    case 0:
      for (int i = 0; i < 50; ++i) k.put_pixel(next(640), next(480), next(16));
      break;
    case 1:
      k.line(x, y, x + a - 100, y + b - 75);
      break;
    case 2:
      k.rectangle(x, y, x + a, y + b);
      break;
    case 3:
      k.bar3d(x, y, x + a, y + b, next(20), next(2));
      break;
    case 4: {
      const graphics::pointtype pts[] = {{static_cast<int16_t>(x), static_cast<int16_t>(y)},
                                         {static_cast<int16_t>(x + a), static_cast<int16_t>(y + 9)},
                                         {static_cast<int16_t>(x + 5), static_cast<int16_t>(y + b)}};
      k.fill_poly(3, pts);
      break;
    }
    case 5:
      k.arc(x, y, next(360), next(360), a / 3);
      break;
    case 6:
      k.circle(x, y, a / 4);
      break;
    case 7:
      k.fill_ellipse(x, y, a / 3, b / 3);
      break;
    case 8: {
      std::vector<uint8_t> image(k.image_size(0, 0, 30, 20));
      const int ix = next(600), iy = next(450);
      k.get_image(ix, iy, ix + 30, iy + 20, image.data());
      k.put_image(next(600), next(460), image.data(), next(5));
      break;
    }
    case 9:
      k.out_text_xy(x, y, "Quarrendell");
      break;
    case 10:
      k.set_palette(next(16), next(64));
      break;
    default:
      if (next(2) == 0)
        k.set_viewport(next(300), next(200), 320 + next(300), 240 + next(200), next(2));
      else
        k.set_viewport(0, 0, 639, 479, 1);
      break;
  }
}

std::vector<uint8_t> pixels_of(const PictureCopy& p) {
  return std::vector<uint8_t>(p.pixels(), p.pixels() + static_cast<size_t>(p.width()) * p.height());
}

TEST(DamageOutputs, TheHeadlessDisplayShowsWhatPresentingEverythingShows) {
  KernelPicture kp;
  DisplayOptions options;
  std::unique_ptr<Display> by_damage = make_headless_display(options);
  std::unique_ptr<Display> whole = make_headless_display(options);
  ASSERT_EQ(by_damage->open(ModeInfo{KernelPicture::kW, KernelPicture::kH}), 0);
  ASSERT_EQ(whole->open(ModeInfo{KernelPicture::kW, KernelPicture::kH}), 0);
  uint32_t seed = 5;
  for (int frame = 0; frame < 400; ++frame) {
    for (int call = 0; call < 1 + frame % 4; ++call) draw_something(kp.k, seed);
    if (frame % 7 == 3) continue;  // not shown: the damage waits for the next frame
    Frame f = kp.frame();
    by_damage->present(f);
    f.damage = nullptr;
    f.changed_top = 0;
    f.changed_bottom = KernelPicture::kH - 1;
    whole->present(f);
    const PictureCopy* a = headless_shown(*by_damage);
    const PictureCopy* b = headless_shown(*whole);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> kernel(kp.k.pixels(),
                                      kp.k.pixels() + KernelPicture::kW * KernelPicture::kH);
    ASSERT_EQ(pixels_of(*b), kernel) << "frame " << frame;
    ASSERT_EQ(pixels_of(*a), kernel) << "frame " << frame << ": a change outside the damage";
    ASSERT_EQ(std::memcmp(a->palette(), kp.palette.data(), sizeof(Rgb) * kPaletteEntries), 0);
  }
  EXPECT_EQ(headless_shown(*make_window_display(options)), nullptr);
}

}  // namespace
}  // namespace platform
