#include "platform/display/window_layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace platform {
namespace {

struct LetterboxCase {
  const char* name;
  int out_w, out_h;
  PixelRect expected;
};

// Names the case in test listings.
void PrintTo(const LetterboxCase& c, std::ostream* os) { *os << c.name; }

class WindowLetterbox : public testing::TestWithParam<LetterboxCase> {};

TEST_P(WindowLetterbox, IsTheLargestCentred4By3Rectangle) {
  const LetterboxCase& c = GetParam();
  EXPECT_EQ(letterbox(c.out_w, c.out_h), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowLetterbox,
    testing::Values(LetterboxCase{"exact_4_by_3", 1024, 768, {0, 0, 1024, 768}},
                    LetterboxCase{"wide_16_by_9", 1920, 1080, {240, 0, 1440, 1080}},
                    LetterboxCase{"wide_1280_by_720", 1280, 720, {160, 0, 960, 720}},
                    LetterboxCase{"tall_5_by_4", 1280, 1024, {0, 32, 1280, 960}},
                    LetterboxCase{"odd_margin_rounds_down_left", 1025, 768, {0, 0, 1024, 768}},
                    LetterboxCase{"height_not_a_multiple_of_3", 1000, 700, {33, 0, 933, 700}},
                    LetterboxCase{"one_pixel", 1, 1, {0, 0, 1, 1}},
                    LetterboxCase{"empty", 0, 0, {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<LetterboxCase>& info) { return info.param.name; });

struct WindowSizeCase {
  const char* name;
  int mode_width, max_w, max_h;
  PixelSize expected;
};

// Names the case in test listings.
void PrintTo(const WindowSizeCase& c, std::ostream* os) { *os << c.name; }

class WindowFirstSize : public testing::TestWithParam<WindowSizeCase> {};

TEST_P(WindowFirstSize, IsTwiceTheModeAt4By3WithinTheDesktop) {
  const WindowSizeCase& c = GetParam();
  EXPECT_EQ(initial_window_size(c.mode_width, c.max_w, c.max_h), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowFirstSize,
    testing::Values(WindowSizeCase{"vga_on_large_desktop", 640, 2560, 1400, {1280, 960}},
                    WindowSizeCase{"hercules_720", 720, 2560, 1400, {1440, 1080}},
                    WindowSizeCase{"shrunk_to_small_desktop", 640, 1024, 740, {987, 740}},
                    WindowSizeCase{"no_desktop_known", 640, 0, 0, {1280, 960}}),
    [](const testing::TestParamInfo<WindowSizeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
