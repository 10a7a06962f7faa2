// The kernel's record of what changed, which the displays compare and
// convert alone: every primitive's pixels lie in the columns it records for
// their row, in chunks it marks, in a viewport and with thick lines too; it
// records no more than the primitive's reach (a single pixel, its chunk);
// and a drawing that changes nothing records nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

using graphics::Damage;
using graphics::detail::Kernel;

// Screen rectangle that a drawing may be recorded in: its own pixels' box
// with the margins that the kernel allows (a thick line's, a curve's).
struct Reach {
  int left, top, right, bottom;
};

struct DrawCase {
  const char* name;
  Reach reach;
  std::function<void(Kernel&)> draw;
  // Drawn before, so that `draw` has something to change.
  std::function<void(Kernel&)> prepare = [](Kernel&) {};
};

// GoogleTest finds this overload by its name and prints the case's name for a failing parameter
// instead of the object's raw bytes.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class ChangedRows : public ::testing::TestWithParam<DrawCase> {
 protected:
  ChangedRows() {
    graphics::detail::AdapterMode ega;
    ega.name = "ega";
    ega.width = 640;
    ega.height = 350;
    ega.colors = 16;
    ega.aspect_x = 7292;
    k.open(ega, "");
  }
  // GoogleTest builds a new fixture for each case, so a line style or text justification set by
  // one drawing never reaches the next.
  Kernel k;
};

TEST_P(ChangedRows, CoverEveryPixelThatChanged) {
  k.set_color(14);
  k.set_fill_style(1, 9);
  k.set_viewport(20, 40, 600, 300, 1);
  GetParam().prepare(k);
  k.clear_changed();
  const std::vector<uint8_t> before(k.pixels(), k.pixels() + 640 * 350);
  GetParam().draw(k);
  const Damage& d = k.changed();
  int changed = 0;
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (k.pixels()[y * 640 + x] == before[y * 640 + x]) continue;
      ++changed;
      ASSERT_GE(y, d.top()) << "pixel " << x << "," << y;
      ASSERT_LE(y, d.bottom()) << "pixel " << x << "," << y;
      ASSERT_GE(x, d.span(y).x0) << "pixel " << x << "," << y;
      ASSERT_LE(x, d.span(y).x1) << "pixel " << x << "," << y;
      ASSERT_NE(d.chunks(y) >> (x / d.chunk_width()) & 1, 0u) << "pixel " << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
  const Reach& r = GetParam().reach;
  EXPECT_GE(d.top(), r.top);
  EXPECT_LE(d.bottom(), r.bottom);
  for (int y = std::max(d.top(), 0); y <= d.bottom(); ++y) {
    if (d.span(y).empty()) continue;
    EXPECT_GE(d.span(y).x0, r.left) << "row " << y << " recorded past the drawing's reach";
    EXPECT_LE(d.span(y).x1, r.right) << "row " << y << " recorded past the drawing's reach";
  }
  k.clear_changed();
  EXPECT_TRUE(k.changed().empty()) << "clearing the record empties it";
  for (int y = 0; y < 350; ++y) ASSERT_TRUE(k.changed().span(y).empty()) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, ChangedRows,
    ::testing::Values(
        DrawCase{"pixel_its_chunk", {16, 47, 31, 47}, [](Kernel& k) { k.put_pixel(5, 7, 3); }},
        DrawCase{"thick_line",
                 {29, 42, 321, 241},
                 [](Kernel& k) {
                   k.set_line_style(0, 0, 3);
                   k.line(10, 200, 300, 3);
                 }},
        DrawCase{"rectangle_past_the_clip",
                 {20, 139, 600, 300},
                 [](Kernel& k) { k.rectangle(-50, 100, 700, 400); }},
        DrawCase{"bar3d", {69, 88, 156, 181}, [](Kernel& k) { k.bar3d(50, 60, 120, 140, 15, 1); }},
        DrawCase{"polygon",
                 {29, 49, 221, 221},
                 [](Kernel& k) {
                   const graphics::pointtype pts[] = {{10, 10}, {200, 30}, {90, 180}};
                   k.fill_poly(3, pts);
                 }},
        DrawCase{"thick_circle",
                 {158, 114, 282, 206},
                 [](Kernel& k) {
                   k.set_line_style(0, 0, 3);
                   k.circle(200, 120, 60);
                 }},
        DrawCase{"fill_ellipse",
                 {238, 98, 402, 182},
                 [](Kernel& k) { k.fill_ellipse(300, 100, 80, 40); }},
        DrawCase{"text_at_the_bottom",
                 {20, 40, 600, 300},
                 [](Kernel& k) {
                   k.set_text_justify(1, 0);
                   k.out_text_xy(290, 255, "Quarrendell");
                 }},
        DrawCase{"image_exclusive_or",
                 {120, 190, 150, 210},
                 [](Kernel& k) {
                   std::vector<uint8_t> img(k.image_size(0, 0, 30, 20));
                   k.get_image(0, 0, 30, 20, img.data());
                   k.put_image(100, 150, img.data(), 1);
                 },
                 [](Kernel& k) { k.bar(0, 0, 30, 20); }},
        DrawCase{"clear",
                 {0, 0, 639, 349},
                 [](Kernel& k) { k.clear_device(); },
                 [](Kernel& k) { k.bar(0, 0, 100, 100); }}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST(ChangedRowsRecord, DrawingOutsideTheClipRecordsNothing) {
  Kernel k;
  graphics::detail::AdapterMode vga;
  vga.width = 640;
  vga.height = 480;
  vga.colors = 16;
  k.open(vga, "");
  k.set_viewport(100, 100, 200, 200, 1);
  k.clear_changed();
  k.line(-50, -50, -10, -20);
  k.put_pixel(500, 10, 3);
  EXPECT_TRUE(k.changed().empty());
  k.set_palette(1, 20);
  EXPECT_TRUE(k.changed().empty()) << "the palette tells its own changes";
}

struct AspectCase {
  const char* name;
  int width, height, aspect_x;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class CircleAspect : public ::testing::TestWithParam<AspectCase> {};

// A circle's vertical radius is its radius times the mode's aspect,
// rounded to the nearest row (half a row up), not cut down: circle(r) is
// 2 * round(aspect * r) + 1 rows high, 2r + 1 columns wide.
TEST_P(CircleAspect, IsTheRoundedRadiusHigh) {
  const AspectCase& c = GetParam();
  graphics::detail::AdapterMode mode;
  mode.width = c.width;
  mode.height = c.height;
  mode.colors = 2;
  mode.aspect_x = c.aspect_x;
  Kernel k;
  ASSERT_EQ(k.open(mode, ""), 0);
  k.set_color(1);
  const int cx = c.width / 2, cy = c.height / 2;
  for (int r = 1; r <= 100; ++r) {
    k.clear_device();
    k.circle(cx, cy, r);
    int top = c.height, bottom = -1, left = c.width, right = -1;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (k.get_pixel(x, y) != 0) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
          left = std::min(left, x);
          right = std::max(right, x);
        }
    // round(aspect * r) with aspect = aspect_x / 10000, half up.
    const int ry = (2 * r * c.aspect_x + 10000) / 20000;
    EXPECT_EQ(bottom - top + 1, 2 * ry + 1) << "r = " << r;
    EXPECT_EQ(right - left + 1, 2 * r + 1) << "r = " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, CircleAspect,
                         ::testing::Values(AspectCase{"ega", 640, 350, 7292},
                                           AspectCase{"cga", 640, 200, 4167},
                                           AspectCase{"herc", 720, 348, 6444},
                                           AspectCase{"vga", 640, 480, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
