// The window's pixels on a real X server, held to the scaling's reference
// exactly: after presents that bring only their damage (the kernel's
// record, more than what changed), a palette change that recolours drawn
// pixels and changes shown many at a time, the screen is the reference
// scaler's whole picture, pixel for pixel. On a 24-bit screen through the
// shared arena, without MIT-SHM through SDL's surface, and on 16- and 30-bit
// screens through their masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/pixel_format.h"
#include "platform/display/window_scaler.h"
#include "tests/support/environment.h"
#include "tests/tools/x_harness.h"

namespace platform {
namespace {

using testsupport::ScopedEnv;

constexpr int kScreenW = 1024, kScreenH = 768, kW = 640, kH = 480;

struct PixelCase {
  const char* name;
  int depth;
  std::vector<std::string> extra;  // Xvfb's arguments
  Scaling scaling;
  PixelFormat visual;  // what the screen stores
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

// What the harness reads back of a pixel that the screen stores in `f`.
xharness::Rgb read_back(const PixelFormat& f, uint32_t xrgb) {
  const uint32_t v = f.pixel(Rgb{static_cast<uint8_t>(xrgb >> 16), static_cast<uint8_t>(xrgb >> 8),
                                 static_cast<uint8_t>(xrgb)});
  const auto channel = [v](uint32_t mask) {
    int shift = 0;
    while ((mask >> shift & 1) == 0) ++shift;
    return static_cast<uint8_t>(((v & mask) >> shift) * 255 / (mask >> shift));
  };
  return {channel(f.red), channel(f.green), channel(f.blue)};
}

class WindowPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(WindowPixels, EqualTheScalingsReferenceAfterPresentingOnlyTheDamage) {
  const PixelCase& c = GetParam();
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(kScreenW, kScreenH, &error, false, c.depth, c.extra)) << error;
  ScopedEnv display("DISPLAY", server.name());
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv driver("SDL_VIDEODRIVER", std::nullopt);
  DisplayOptions options;
  options.scale = c.scaling;
  options.servers = read_display_servers();
  std::unique_ptr<Display> window = make_window_display(options);
  ASSERT_EQ(window->open(ModeInfo{kW, kH}), 0) << window->open_error();

  std::vector<uint8_t> pixels(kW * kH);
  Rgb palette[kPaletteEntries];
  uint32_t seed = 21;
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>(seed >> 8) % n;
  };
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(next(16));
  for (Rgb& e : palette)
    e = {static_cast<uint8_t>(next(256)), static_cast<uint8_t>(next(256)),
         static_cast<uint8_t>(next(256))};
  uint64_t serial = 1;
  window->present(Frame{pixels.data(), kW, kH, palette, serial});

  Scaler reference;
  reference.set_code(ScalerCode::scalar);
  reference.configure(c.scaling, kW, kH, kScreenW, kScreenH);
  TypeAhead keys;
  for (int round = 0; round < 6; ++round) {
    // A few presents, each only its damage: shapes of the kernel's kind,
    // their rows' spans wider than what they drew; a palette entry's colour
    // now and then.
    for (int present = 0; present < 5; ++present) {
      graphics::Damage drawn;
      drawn.reset(kW, kH);
      for (int shape = 0; shape < 4; ++shape) {
        const int x0 = next(kW), y0 = next(kH);
        const int x1 = std::min(kW - 1, x0 + next(90)), y1 = std::min(kH - 1, y0 + next(40));
        const auto colour = static_cast<uint8_t>(next(16));
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; x += 1 + next(3))
            pixels[static_cast<size_t>(y) * kW + x] = colour;
        drawn.add_rows(y0, y1, x0 - next(30), x1 + next(30));
      }
      if (next(4) == 0) palette[next(16)] = {static_cast<uint8_t>(next(256)), 0, 255};
      Frame f{pixels.data(), kW, kH, palette, ++serial, drawn.top(), drawn.bottom(), &drawn};
      window->present(f);
    }
    window->sleep(20, keys);  // events taken: nothing more is drawn
    const xharness::Screenshot shot = server.screenshot();
    ASSERT_EQ(shot.width, kScreenW);
    uint32_t lut[kPaletteEntries];
    palette_pixels(palette, pixel_format::xrgb8888, lut);
    std::vector<uint32_t> want(static_cast<size_t>(kScreenW) * kScreenH, 0);
    const PixelRect d = reference.dest();
    reference.render(pixels.data(), lut, d, want.data() + static_cast<size_t>(d.y) * kScreenW + d.x,
                     kScreenW);
    int wrong = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < kScreenH; ++y)
      for (int x = 0; x < kScreenW; ++x) {
        const xharness::Rgb got = shot.at(x, y);
        const xharness::Rgb expect =
            read_back(c.visual, want[static_cast<size_t>(y) * kScreenW + x]);
        if (got.r == expect.r && got.g == expect.g && got.b == expect.b) continue;
        if (wrong++ == 0) {
          first_x = x;
          first_y = y;
        }
      }
    ASSERT_EQ(wrong, 0) << "round " << round << ": " << wrong << " pixels differ, the first at "
                        << first_x << ", " << first_y;
  }
  window->close();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPixels,
    testing::Values(PixelCase{"depth24_sharp", 24, {}, Scaling::sharp, pixel_format::xrgb8888},
                    PixelCase{"depth24_nearest_no_shared_memory",
                              24,
                              {"-extension", "MIT-SHM"},
                              Scaling::nearest,
                              pixel_format::xrgb8888},
                    PixelCase{"depth16_sharp", 16, {}, Scaling::sharp, pixel_format::rgb565},
                    PixelCase{"depth30_integer",
                              30,
                              {},
                              Scaling::integer,
                              PixelFormat{4, 0x3FF00000, 0xFFC00, 0x3FF, 0}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
