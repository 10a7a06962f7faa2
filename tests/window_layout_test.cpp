#include "platform/display/window_layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace platform {
namespace {

struct LetterboxCase {
  // Forms part of the test's name, so it must be unique within its table and made of letters,
  // digits and underscores.
  const char* name;
  int out_w, out_h;
  // Left, top, width and height, in output pixels.
  PixelRect expected;
};

// Names the case in test listings.
void PrintTo(const LetterboxCase& c, std::ostream* os) { *os << c.name; }

class WindowLetterbox : public testing::TestWithParam<LetterboxCase> {};

TEST_P(WindowLetterbox, IsTheLargestCentred4By3Rectangle) {
  const LetterboxCase& c = GetParam();
  // Compares position and size together, so a picture of the right size in the wrong place fails
  // too.
  EXPECT_EQ(letterbox(c.out_w, c.out_h), c.expected);
}

// The tighter side sets the size. For 1920 x 1080 the height does: 1080 * 4 / 3 = 1440 wide,
// leaving 480, or 240 a side. For 1280 x 1024 the width does: 1280 * 3 / 4 = 960 high, leaving 64,
// or 32 above and below. For 1000 x 700 the width 933.3 becomes 933, and the odd 67 left over puts
// 33 on the left and 34 on the right.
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
  // The mode's height is not an input, because the window's height follows from its width at 4:3.
  // Zero for both limits means that the desktop size is unknown, and then nothing is shrunk.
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

// A 640 mode asks for 1280 x 960. On a desktop of 1024 x 740 the height is the tighter limit, and
// 740 * 4 / 3 = 986.7 gives 987: the width is rounded to the nearest pixel here, where cutting off
// the fraction would give 986.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowFirstSize,
    testing::Values(WindowSizeCase{"vga_on_large_desktop", 640, 2560, 1400, {1280, 960}},
                    WindowSizeCase{"hercules_720", 720, 2560, 1400, {1440, 1080}},
                    WindowSizeCase{"shrunk_to_small_desktop", 640, 1024, 740, {987, 740}},
                    WindowSizeCase{"no_desktop_known", 640, 0, 0, {1280, 960}}),
    [](const testing::TestParamInfo<WindowSizeCase>& info) { return info.param.name; });

struct ScalingCase {
  const char* name;
  Scaling scaling;
  int mode_w, mode_h, out_w, out_h;
  // First the rectangle the picture fills in the output, then the size of the enlarged picture
  // that is smoothed into it. An empty second part means that there is no smoothing step.
  ScaledLayout expected;
};

// Names the case in test listings.
void PrintTo(const ScalingCase& c, std::ostream* os) { *os << c.name; }

class WindowScaling : public testing::TestWithParam<ScalingCase> {};

// Sharp scaling enlarges each axis by its largest whole factor within the
// letterbox, then smooths to the letterbox; integer scaling stops at the
// whole factors, centred; nearest goes straight to the letterbox.
TEST_P(WindowScaling, PlacesThePictureByWholeFactors) {
  const ScalingCase& c = GetParam();
  // The layout is compared whole, so a smoothing step that appears where none is expected fails
  // even if the rectangle is right.
  EXPECT_EQ(scaled_layout(c.scaling, c.mode_w, c.mode_h, c.out_w, c.out_h), c.expected);
}

// Factors are whole divisions of the letterbox by the mode. For 720 x 348 in 1024 x 768 they are 1
// across and 2 down, giving 720 x 696; integer scaling centres that with margins of 304 / 2 = 152
// and 72 / 2 = 36. In the 320 x 240 output the division gives 0, and sharp scaling then uses a
// factor of 1, so its intermediate size is the mode itself.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowScaling,
    testing::Values(
        // 1920 x 1080: the letterbox is 1440 x 1080, 2.25 times the VGA mode.
        ScalingCase{"vga_full_hd_nearest",
                    Scaling::nearest,
                    640,
                    480,
                    1920,
                    1080,
                    {{240, 0, 1440, 1080}, {}}},
        ScalingCase{"vga_full_hd_sharp",
                    Scaling::sharp,
                    640,
                    480,
                    1920,
                    1080,
                    {{240, 0, 1440, 1080}, {1280, 960}}},
        ScalingCase{"vga_full_hd_integer",
                    Scaling::integer,
                    640,
                    480,
                    1920,
                    1080,
                    {{320, 60, 1280, 960}, {}}},
        // A whole factor already: nothing to smooth.
        ScalingCase{"vga_exactly_twice_sharp",
                    Scaling::sharp,
                    640,
                    480,
                    1280,
                    960,
                    {{0, 0, 1280, 960}, {}}},
        // Tall pixels: a factor for each axis (2 across, 3 down).
        ScalingCase{"ega_full_hd_sharp",
                    Scaling::sharp,
                    640,
                    350,
                    1920,
                    1080,
                    {{240, 0, 1440, 1080}, {1280, 1050}}},
        ScalingCase{"ega_full_hd_integer",
                    Scaling::integer,
                    640,
                    350,
                    1920,
                    1080,
                    {{320, 15, 1280, 1050}, {}}},
        ScalingCase{"hercules_xga_sharp",
                    Scaling::sharp,
                    720,
                    348,
                    1024,
                    768,
                    {{0, 0, 1024, 768}, {720, 696}}},
        ScalingCase{"hercules_xga_integer",
                    Scaling::integer,
                    720,
                    348,
                    1024,
                    768,
                    {{152, 36, 720, 696}, {}}},
        // An output smaller than the mode: sharp smooths the shrinking, and
        // integer, with no whole factor to give, shrinks to the letterbox.
        ScalingCase{"vga_small_window_sharp",
                    Scaling::sharp,
                    640,
                    480,
                    320,
                    240,
                    {{0, 0, 320, 240}, {640, 480}}},
        ScalingCase{"vga_small_window_integer",
                    Scaling::integer,
                    640,
                    480,
                    320,
                    240,
                    {{0, 0, 320, 240}, {}}},
        ScalingCase{"empty_output", Scaling::sharp, 640, 480, 0, 0, {{0, 0, 0, 0}, {}}}),
    [](const testing::TestParamInfo<ScalingCase>& info) { return info.param.name; });

struct TargetCase {
  const char* name;
  int window_w, window_h;
  std::vector<PixelRect> monitors;  // in the window's coordinates
  std::vector<PixelRect> targets;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class PictureTargets : public testing::TestWithParam<TargetCase> {};

// A picture in each monitor that the window covers whole, never across a
// seam; one over the whole window when it covers fewer than two.
TEST_P(PictureTargets, AreTheMonitorsTheWindowCoversWhole) {
  const TargetCase& c = GetParam();
  EXPECT_EQ(picture_targets(c.window_w, c.window_h, c.monitors), c.targets);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PictureTargets,
    testing::Values(
        TargetCase{"no_monitors", 1024, 768, {}, {{0, 0, 1024, 768}}},
        TargetCase{"one_monitor", 1024, 768, {{0, 0, 1024, 768}}, {{0, 0, 1024, 768}}},
        TargetCase{"two_side_by_side",
                   2048,
                   768,
                   {{0, 0, 1280, 768}, {1280, 0, 768, 576}},
                   {{0, 0, 1280, 768}, {1280, 0, 768, 576}}},
        TargetCase{"one_above_the_other",
                   1920,
                   2160,
                   {{0, 1080, 1920, 1080}, {0, 0, 1920, 1080}},
                   {{0, 1080, 1920, 1080}, {0, 0, 1920, 1080}}},
        // An output's own monitor that user monitors split is no seam.
        TargetCase{"split_output",
                   2048,
                   768,
                   {{0, 0, 1024, 768}, {1024, 0, 1024, 768}, {0, 0, 2048, 768}},
                   {{0, 0, 1024, 768}, {1024, 0, 1024, 768}}},
        // Mirrored monitors show one picture.
        TargetCase{
            "mirrored", 1024, 768, {{0, 0, 1024, 768}, {0, 0, 1024, 768}}, {{0, 0, 1024, 768}}},
        // A window by hand across a seam, or within one monitor of two.
        TargetCase{"across_a_seam",
                   800,
                   600,
                   {{-400, -100, 1024, 768}, {624, -100, 1024, 768}},
                   {{0, 0, 800, 600}}},
        TargetCase{"within_one_of_two",
                   1024,
                   768,
                   {{0, 0, 1024, 768}, {1024, 0, 1024, 768}},
                   {{0, 0, 1024, 768}}},
        // A window over two of three monitors: those two.
        TargetCase{"two_of_three",
                   2048,
                   768,
                   {{-1024, 0, 1024, 768}, {0, 0, 1024, 768}, {1024, 0, 1024, 768}},
                   {{0, 0, 1024, 768}, {1024, 0, 1024, 768}}},
        TargetCase{"edge_to_edge",
                   2048,
                   768,
                   {{0, 0, 1024, 768}, {1024, 0, 1024, 769}},
                   {{0, 0, 2048, 768}}},
        TargetCase{"empty_monitor_ignored",
                   2048,
                   768,
                   {{0, 0, 1024, 768}, {1024, 0, 1024, 768}, {10, 10, 0, 0}},
                   {{0, 0, 1024, 768}, {1024, 0, 1024, 768}}}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
