// The kernel's record of the rows that changed, which the terminal display
// converts alone: every primitive's pixels lie in the rows it records, in a
// viewport and with thick lines too, and a drawing that changes nothing
// records nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

using graphics::detail::Kernel;
using graphics::detail::RowRange;

struct DrawCase {
  const char* name;
  std::function<void(Kernel&)> draw;
  // Drawn before, so that `draw` has something to change.
  std::function<void(Kernel&)> prepare = [](Kernel&) {};
};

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
  Kernel k;
};

TEST_P(ChangedRows, CoverEveryPixelThatChanged) {
  k.set_color(14);
  k.set_fill_style(1, 9);
  k.set_viewport(20, 40, 600, 300, 1);
  GetParam().prepare(k);
  k.take_changed_rows();
  const std::vector<uint8_t> before(k.pixels(), k.pixels() + 640 * 350);
  GetParam().draw(k);
  const RowRange rows = k.take_changed_rows();
  int changed = 0;
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (k.pixels()[y * 640 + x] == before[y * 640 + x]) continue;
      ++changed;
      ASSERT_GE(y, rows.top) << "pixel " << x << "," << y;
      ASSERT_LE(y, rows.bottom) << "pixel " << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
  EXPECT_TRUE(k.take_changed_rows().empty()) << "taking the record clears it";
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, ChangedRows,
    ::testing::Values(DrawCase{"pixel", [](Kernel& k) { k.put_pixel(5, 7, 3); }},
                      DrawCase{"thick_line",
                               [](Kernel& k) {
                                 k.set_line_style(0, 0, 3);
                                 k.line(10, 200, 300, 3);
                               }},
                      DrawCase{"rectangle_past_the_clip",
                               [](Kernel& k) { k.rectangle(-50, 100, 700, 400); }},
                      DrawCase{"bar3d", [](Kernel& k) { k.bar3d(50, 60, 120, 140, 15, 1); }},
                      DrawCase{"polygon",
                               [](Kernel& k) {
                                 const graphics::pointtype pts[] = {{10, 10}, {200, 30}, {90, 180}};
                                 k.fill_poly(3, pts);
                               }},
                      DrawCase{"thick_circle",
                               [](Kernel& k) {
                                 k.set_line_style(0, 0, 3);
                                 k.circle(200, 120, 60);
                               }},
                      DrawCase{"fill_ellipse", [](Kernel& k) { k.fill_ellipse(300, 100, 80, 40); }},
                      DrawCase{"text_at_the_bottom",
                               [](Kernel& k) {
                                 k.set_text_justify(1, 0);
                                 k.out_text_xy(290, 255, "Quarrendell");
                               }},
                      DrawCase{"image_exclusive_or",
                               [](Kernel& k) {
                                 std::vector<uint8_t> img(k.image_size(0, 0, 30, 20));
                                 k.get_image(0, 0, 30, 20, img.data());
                                 k.put_image(100, 150, img.data(), 1);
                               },
                               [](Kernel& k) { k.bar(0, 0, 30, 20); }},
                      DrawCase{"clear", [](Kernel& k) { k.clear_device(); },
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
  k.take_changed_rows();
  k.line(-50, -50, -10, -20);
  k.put_pixel(500, 10, 3);
  EXPECT_TRUE(k.take_changed_rows().empty());
  k.set_palette(1, 20);
  EXPECT_TRUE(k.take_changed_rows().empty()) << "the palette tells its own changes";
}

}  // namespace
