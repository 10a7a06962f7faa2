#include "platform/display/window_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/random_picture.h"

namespace platform {
namespace {

using graphics::kPaletteEntries;

// Sixteen colours far apart, so that a blend is never mistaken for one.
void distinct_lut(Xrgb (&lut)[kPaletteEntries]) {
  for (int i = 0; i < kPaletteEntries; ++i)
    lut[i] = static_cast<Xrgb>((i * 37 % 256) << 16 | (255 - i * 13) << 8 | (i * 71 % 256));
}

using testsupport::random_picture;

// A picture of bars: runs of rows of 1 to 40 that are the same, each run
// its own random row, and among them now and then a row of its own; so
// that rows that repeat the one before, and rows that come back after
// another, are drawn as the rows that differ are.
std::vector<uint8_t> barred_picture(int w, int h, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  const std::vector<uint8_t> noise = random_picture(w, h, seed);
  int y = 0;
  while (y < h) {
    seed = seed * 1103515245u + 12345u;
    const int run = std::min(h - y, 1 + static_cast<int>(seed >> 16) % 40);
    const int from = static_cast<int>(seed >> 8) % h;  // the run's row, from the noise
    for (int k = 0; k < run; ++k, ++y)
      std::copy_n(noise.begin() + static_cast<ptrdiff_t>(from) * w, w,
                  p.begin() + static_cast<ptrdiff_t>(y) * w);
    if (y < h && (seed >> 24) % 3 == 0) {
      std::copy_n(noise.begin() + static_cast<ptrdiff_t>(y) * w, w,
                  p.begin() + static_cast<ptrdiff_t>(y) * w);
      ++y;
    }
  }
  return p;
}

// The whole picture as the scaler draws it into an output of out_w x out_h.
std::vector<Xrgb> render_all(Scaler& s, const std::vector<uint8_t>& picture,
                             const Xrgb (&lut)[kPaletteEntries], int out_w, int out_h) {
  std::vector<Xrgb> out(static_cast<size_t>(out_w) * out_h, 0);
  const PixelRect d = s.dest();
  s.render(picture.data(), lut, d, out.data() + static_cast<size_t>(d.y) * out_w + d.x, out_w);
  return out;
}

struct NearestCase {
  const char* name;
  Scaling scaling;
  int source, output;
  int out_pixel, shows;  // output pixel `out_pixel` shows source pixel `shows`
};

void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

class ScalerNearest : public testing::TestWithParam<NearestCase> {};

// Output pixels show the source pixel under their centre; a centre on a
// boundary takes the pixel before it, as the window showed before.
TEST_P(ScalerNearest, ShowsThePixelUnderTheCentre) {
  const NearestCase& c = GetParam();
  // A picture one row high whose pixel x has index x % 16, seen along x;
  // and the same turned, along y.
  for (bool across : {true, false}) {
    const int w = across ? c.source : 1, h = across ? 1 : c.source;
    std::vector<uint8_t> picture(static_cast<size_t>(c.source));
    for (int i = 0; i < c.source; ++i)
      picture[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 16);
    Scaler s;
    // A 4:3 output that the letterbox leaves whole on the axis tested.
    const int out_w = across ? c.output : 4 * c.output, out_h = across ? 4 * c.output : c.output;
    s.configure(c.scaling, w, h, out_w, out_h);
    Xrgb lut[kPaletteEntries];
    distinct_lut(lut);
    const std::vector<Xrgb> out = render_all(s, picture, lut, out_w, out_h);
    const PixelRect d = s.dest();
    const int at = across ? static_cast<int>(static_cast<size_t>(d.y) * out_w + d.x + c.out_pixel)
                          : (d.y + c.out_pixel) * out_w + d.x;
    EXPECT_EQ(out[static_cast<size_t>(at)], lut[c.shows % 16]) << (across ? "across" : "down");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScalerNearest,
    testing::Values(
        // 640 to 1440 (VGA at full HD): pixel 4's centre, 4.5 * 640 / 1440 = 2,
        // lies on the boundary of 1 and 2.
        NearestCase{"tie_takes_the_pixel_before", Scaling::nearest, 640, 1440, 4, 1},
        NearestCase{"after_the_tie", Scaling::nearest, 640, 1440, 5, 2},
        NearestCase{"last_pixel", Scaling::nearest, 640, 1440, 1439, 639},
        NearestCase{"first_pixel", Scaling::nearest, 640, 1440, 0, 0},
        // 480 to 1080 down: 4.5 * 480 / 1080 = 2.
        NearestCase{"tie_down", Scaling::nearest, 480, 1080, 4, 1},
        NearestCase{"shrunk_by_two", Scaling::nearest, 640, 320, 7, 14},
        NearestCase{"integer_twice", Scaling::integer, 400, 1000, 399, 199}),
    [](const testing::TestParamInfo<NearestCase>& info) { return info.param.name; });

// The sharp filter as doc/usage.md states it, written out plainly: the
// oracle that the scaler's fixed-point arithmetic must equal exactly.
struct AxisTap {
  int a, b, w;
};
AxisTap documented_tap(int o, int source, int factor, int output) {
  const int64_t n = int64_t{source} * factor;
  int64_t p = (2 * int64_t{o} + 1) * n * 128 / output - 128;
  if (p < 0) p = 0;
  int64_t i = p / 256;
  int w = static_cast<int>(p % 256);
  if (i >= n - 1) {
    i = n - 1;
    w = 0;
  }
  return {static_cast<int>(i / factor), static_cast<int>(std::min(i + 1, n - 1) / factor), w};
}
int mix(int c0, int c1, int w) { return (c0 * (256 - w) + c1 * w + 128) / 256; }
Xrgb documented_sharp(const std::vector<uint8_t>& picture, int mode_w, const Xrgb* lut,
                      const AxisTap& tx, const AxisTap& ty) {
  Xrgb result = 0;
  for (int shift : {16, 8, 0}) {
    const auto c = [&](int x, int y) {
      return static_cast<int>(lut[picture[static_cast<size_t>(y) * mode_w + x]] >> shift & 255);
    };
    const int top = mix(c(tx.a, ty.a), c(tx.b, ty.a), tx.w);
    const int bottom = mix(c(tx.a, ty.b), c(tx.b, ty.b), tx.w);
    result |= static_cast<Xrgb>(mix(top, bottom, ty.w)) << shift;
  }
  return result;
}

struct LayoutCase {
  const char* name;
  Scaling scaling;
  int mode_w, mode_h, out_w, out_h;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ScalerLayout : public testing::TestWithParam<LayoutCase> {};
class ScalerSharpLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ScalerSharpLayout, IsTheDocumentedFilterExactly) {
  const LayoutCase& c = GetParam();
  Scaler s;
  s.configure(c.scaling, c.mode_w, c.mode_h, c.out_w, c.out_h);
  const ScaledLayout layout = scaled_layout(c.scaling, c.mode_w, c.mode_h, c.out_w, c.out_h);
  ASSERT_GT(layout.intermediate.w, 0) << "this layout smooths nothing";
  const int kx = layout.intermediate.w / c.mode_w, ky = layout.intermediate.h / c.mode_h;
  for (const std::vector<uint8_t>& picture :
       {random_picture(c.mode_w, c.mode_h, 99), barred_picture(c.mode_w, c.mode_h, 5)}) {
    Xrgb lut[kPaletteEntries];
    distinct_lut(lut);
    const std::vector<Xrgb> out = render_all(s, picture, lut, c.out_w, c.out_h);
    const PixelRect d = s.dest();
    for (int y = 0; y < d.h; ++y) {
      const AxisTap ty = documented_tap(y, c.mode_h, ky, d.h);
      for (int x = 0; x < d.w; ++x) {
        const AxisTap tx = documented_tap(x, c.mode_w, kx, d.w);
        ASSERT_EQ(out[static_cast<size_t>(d.y + y) * c.out_w + d.x + x],
                  documented_sharp(picture, c.mode_w, lut, tx, ty))
            << "output pixel " << x << ", " << y;
      }
    }
  }
}

class ScalerNearestLayout : public testing::TestWithParam<LayoutCase> {};

// Nearest and integer scaling of a picture of bars, pixel for pixel the
// source pixel under each output pixel's centre.
TEST_P(ScalerNearestLayout, ShowsEachSourcePixelOfAPictureOfBars) {
  const LayoutCase& c = GetParam();
  Scaler s;
  s.configure(c.scaling, c.mode_w, c.mode_h, c.out_w, c.out_h);
  const std::vector<uint8_t> picture = barred_picture(c.mode_w, c.mode_h, 8);
  Xrgb lut[kPaletteEntries];
  distinct_lut(lut);
  const std::vector<Xrgb> out = render_all(s, picture, lut, c.out_w, c.out_h);
  const PixelRect d = s.dest();
  const auto under = [](int o, int source, int output) {
    return static_cast<int>(((2 * int64_t{o} + 1) * source - 1) / (2 * int64_t{output}));
  };
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x)
      ASSERT_EQ(out[static_cast<size_t>(d.y + y) * c.out_w + d.x + x],
                lut[picture[static_cast<size_t>(under(y, c.mode_h, d.h)) * c.mode_w +
                            under(x, c.mode_w, d.w)]])
          << "output pixel " << x << ", " << y;
}

// What a present draws: only the output pixels that a changed source
// rectangle reaches, over the output of the picture before. That must be
// the whole picture drawn afresh, however the change falls on the scaling.
TEST_P(ScalerLayout, DrawingWhatAChangeReachesEqualsDrawingAfresh) {
  const LayoutCase& c = GetParam();
  Scaler s;
  s.configure(c.scaling, c.mode_w, c.mode_h, c.out_w, c.out_h);
  Xrgb lut[kPaletteEntries];
  distinct_lut(lut);
  std::vector<uint8_t> picture = barred_picture(c.mode_w, c.mode_h, 7);
  std::vector<Xrgb> shown = render_all(s, picture, lut, c.out_w, c.out_h);
  uint32_t seed = 3;
  for (int change = 0; change < 40; ++change) {
    seed = seed * 1103515245u + 12345u;
    const int x0 = static_cast<int>(seed >> 8) % c.mode_w,
              y0 = static_cast<int>(seed >> 20) % c.mode_h;
    const int x1 = std::min(c.mode_w - 1, x0 + change % 7),
              y1 = std::min(c.mode_h - 1, y0 + change % 5);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        picture[static_cast<size_t>(y) * c.mode_w + x] =
            static_cast<uint8_t>((x + y + change) % 16);
    const PixelRect r = s.output_of(x0, y0, x1, y1);
    if (r.w > 0)
      s.render(picture.data(), lut, r, shown.data() + static_cast<size_t>(r.y) * c.out_w + r.x,
               c.out_w);
    ASSERT_EQ(shown, render_all(s, picture, lut, c.out_w, c.out_h))
        << "after change " << change << " of columns " << x0 << "-" << x1 << ", rows " << y0 << "-"
        << y1;
  }
}

const LayoutCase kSharpLayouts[] = {
    {"vga_full_hd_sharp", Scaling::sharp, 640, 480, 1920, 1080},
    {"ega_full_hd_sharp", Scaling::sharp, 640, 350, 1920, 1080},
    {"small_xga_sharp", Scaling::sharp, 400, 300, 1024, 768},
    {"vga_by_one_sharp", Scaling::sharp, 640, 480, 1024, 768},
    {"vga_shrunk_sharp", Scaling::sharp, 640, 480, 300, 220},
    {"hercules_odd_window_sharp", Scaling::sharp, 720, 348, 777, 555}};
const LayoutCase kOtherLayouts[] = {
    {"vga_full_hd_nearest", Scaling::nearest, 640, 480, 1920, 1080},
    {"cga_odd_nearest", Scaling::nearest, 640, 200, 1000, 700},
    {"vga_full_hd_integer", Scaling::integer, 640, 480, 1920, 1080}};
const auto kLayoutName = [](const testing::TestParamInfo<LayoutCase>& info) {
  return std::string(info.param.name);
};

INSTANTIATE_TEST_SUITE_P(Sharp, ScalerSharpLayout, testing::ValuesIn(kSharpLayouts), kLayoutName);
INSTANTIATE_TEST_SUITE_P(Sharp, ScalerLayout, testing::ValuesIn(kSharpLayouts), kLayoutName);
INSTANTIATE_TEST_SUITE_P(Other, ScalerLayout, testing::ValuesIn(kOtherLayouts), kLayoutName);
INSTANTIATE_TEST_SUITE_P(Other, ScalerNearestLayout, testing::ValuesIn(kOtherLayouts), kLayoutName);

}  // namespace

// Names the code in test listings.
void PrintTo(ScalerCode c, std::ostream* os) {
  *os << (c == ScalerCode::avx2 ? "avx2" : c == ScalerCode::ssse3 ? "ssse3" : "scalar");
}

namespace {

class ScalerCodes : public testing::TestWithParam<ScalerCode> {};

// The vector code is the scalar code's arithmetic: on every layout, for the
// whole picture and for rectangles that start and end anywhere in a block
// of 16, the same pixels to the last bit, beside them untouched. Layouts of
// every kind: scaled up by a fraction, by whole factors, not at all (the
// straight lookup), a little (where a block reads more than 16 bytes and
// the scalar code takes over), down, and a picture narrower than a block.
TEST_P(ScalerCodes, EqualTheScalarCodeExactly) {
  const ScalerCode code = GetParam();
  if (static_cast<int>(code) < static_cast<int>(best_scaler_code()))
    GTEST_SKIP() << "this processor has not the instructions";
  struct Shape {
    int mode_w, mode_h, out_w, out_h;
  };
  const Shape shapes[] = {{640, 480, 1920, 1080}, {640, 350, 1920, 1080}, {720, 348, 3840, 2160},
                          {640, 200, 1000, 700},  {640, 480, 640, 480},   {640, 480, 660, 495},
                          {640, 480, 300, 220},   {320, 200, 1024, 768},  {13, 10, 200, 150},
                          {40, 30, 41, 31}};
  Xrgb lut[kPaletteEntries];
  distinct_lut(lut);
  lut[3] = 0xFF00FF00;  // the fourth byte as well: every byte is blended
  lut[4] = 0xFFFFFFFF;
  uint32_t seed = 11;
  for (const Shape& sh : shapes)
    for (Scaling scaling : {Scaling::nearest, Scaling::integer, Scaling::sharp}) {
      SCOPED_TRACE(testing::Message() << sh.mode_w << "x" << sh.mode_h << " in " << sh.out_w << "x"
                                      << sh.out_h << ", scaling " << static_cast<int>(scaling));
      const std::vector<uint8_t> picture = random_picture(sh.mode_w, sh.mode_h, seed++);
      Scaler scalar, vector;
      scalar.set_code(ScalerCode::scalar);
      vector.set_code(code);
      ASSERT_EQ(vector.code(), code);
      scalar.configure(scaling, sh.mode_w, sh.mode_h, sh.out_w, sh.out_h);
      vector.configure(scaling, sh.mode_w, sh.mode_h, sh.out_w, sh.out_h);
      ASSERT_EQ(render_all(vector, picture, lut, sh.out_w, sh.out_h),
                render_all(scalar, picture, lut, sh.out_w, sh.out_h));
      std::vector<Xrgb> a(static_cast<size_t>(sh.out_w) * sh.out_h, 0x5A5A5A5A), b = a;
      for (int i = 0; i < 30; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int x0 = static_cast<int>(seed >> 8) % sh.mode_w;
        const int y0 = static_cast<int>(seed >> 20) % sh.mode_h;
        const int x1 = std::min(sh.mode_w - 1, x0 + static_cast<int>(seed >> 4) % 70);
        const int y1 = std::min(sh.mode_h - 1, y0 + static_cast<int>(seed >> 12) % 9);
        const PixelRect r = scalar.output_of(x0, y0, x1, y1);
        ASSERT_EQ(r, vector.output_of(x0, y0, x1, y1));
        if (r.w <= 0 || r.h <= 0) continue;
        const size_t at = static_cast<size_t>(r.y) * sh.out_w + r.x;
        scalar.render(picture.data(), lut, r, a.data() + at, sh.out_w);
        vector.render(picture.data(), lut, r, b.data() + at, sh.out_w);
        ASSERT_EQ(a, b) << "columns " << x0 << "-" << x1 << ", rows " << y0 << "-" << y1;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Vector, ScalerCodes, testing::Values(ScalerCode::avx2, ScalerCode::ssse3),
                         [](const testing::TestParamInfo<ScalerCode>& info) {
                           return info.param == ScalerCode::avx2 ? "avx2" : "ssse3";
                         });

// Sharp scaling smooths only the last step: a pixel that the whole factor
// enlarges keeps its own colour, unmixed, in the middle of its block.
TEST(ScalerSharp, KeepsEachPixelsOwnColourInsideItsBlock) {
  Scaler s;
  s.configure(Scaling::sharp, 640, 480, 1920, 1080);  // x2 to 1280 x 960, then 1440 x 1080
  std::vector<uint8_t> stripes(640 * 480);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<uint8_t>(i % 2);
  Xrgb lut[kPaletteEntries] = {0xAA0000, 0x0000AA};
  const std::vector<Xrgb> out = render_all(s, stripes, lut, 1920, 1080);
  const PixelRect d = s.dest();
  for (int m = 0; m < 640; ++m) {
    bool pure = false;
    for (int x = m * 1440 / 640; x <= (m + 1) * 1440 / 640 && x < 1440; ++x)
      pure |= out[static_cast<size_t>(540) * 1920 + d.x + x] == lut[m % 2];
    EXPECT_TRUE(pure) << "column " << m << " is mixed all across";
  }
}

}  // namespace
}  // namespace platform
