// The real program on the window display's Wayland side, on a private
// weston (tests/tools/wayland_harness.h): the picture that arrives, on a
// scaled output too, the window's size given by the compositor, each way
// out, and a compositor without a seat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/png.h"
#include "tests/support/run.h"
#include "tests/tools/wayland_harness.h"
#include "tests/tools/x_picture.h"

namespace {

using wlharness::Backend;
using wlharness::Compositor;
using xharness::frame_problems;
using xharness::Placement;
using xharness::Screenshot;
using xharness::status_text_pixels;

constexpr int kStartMs = 20000;
constexpr int kExitMs = 15000;

// Where a 640 x 480 picture lies, found by its frame's top line (mode row
// 12, the screenshot's first row that is mostly bright from one run): its
// columns are the picture's width, and 4:3 gives the rest. Nearest
// neighbour sampling puts mode row 12 from screen row ⌈12 · h / 480 − ½⌉ on.
std::optional<Placement> find_picture(const Screenshot& s) {
  for (int y = 0; y < s.height; ++y) {
    int best_x = 0, best_n = 0;
    for (int x = 0; x < s.width;) {
      int n = 0;
      while (x + n < s.width && s.at(x + n, y).bright()) ++n;
      if (n > best_n) best_x = x, best_n = n;
      x += n + 1;
    }
    if (best_n < s.width * 2 / 5) continue;
    const int h = (best_n * 3 + 2) / 4;
    const int top = static_cast<int>(std::ceil(12.0 * h / 480 - 0.5));
    return Placement{best_x, y - top, best_n, h};
  }
  return std::nullopt;
}

// What frame_problems finds in `s` of a picture at `p`, looked at without
// what lies around it (a desktop's background, a window's decorations).
std::string frame_problems_within(const Screenshot& s, const Placement& p) {
  const int x0 = std::max(p.x - 1, 0), y0 = std::max(p.y - 1, 0);
  const int x1 = std::min(p.x + p.w, s.width - 1), y1 = std::min(p.y + p.h, s.height - 1);
  Screenshot part;
  part.width = x1 - x0 + 1;
  part.height = y1 - y0 + 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) part.pixels.push_back(s.at(x, y));
  return frame_problems(part, Placement{p.x - x0, p.y - y0, p.w, p.h});
}

std::string describe(const Placement& p) {
  std::ostringstream s;
  s << p.w << " x " << p.h << " at (" << p.x << ", " << p.y << ")";
  return s.str();
}

class WindowWayland : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = Compositor::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  void start_compositor(int width = 1280, int height = 960, Backend backend = Backend::x11,
                        const char* shell = "desktop-shell.so", int scale = 1) {
    wlharness::Options options;
    options.width = width;
    options.height = height;
    options.scale = scale;
    options.backend = backend;
    options.shell = shell;
    std::string error;
    ASSERT_TRUE(compositor_.start(options, &error)) << error;
  }

  // The program on the Wayland display, as `auto` picks it with only
  // WAYLAND_DISPLAY set; its standard error is kept.
  void start_program(const xharness::EnvChanges& extra = {}) {
    xharness::EnvChanges env = compositor_.client_env();
    env.insert({{"NOCTAVEL_DISPLAY", "window"},
                {"NOCTAVEL_SPEED", "max"},
                {"NOCTAVEL_FULLSCREEN", std::nullopt},
                {"NOCTAVEL_SCALE", "nearest"},
                {"NOCTAVEL_KEYS", std::nullopt},
                {"NOCTAVEL_SNAPSHOTS", std::nullopt}});
    for (const auto& [name, value] : extra) env[name] = value;
    program_.keep_errors();
    ASSERT_TRUE(program_.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  }

  // Waits for the first screen's pause: a frame with its status line.
  std::optional<Screenshot> wait_for_pause() {
    return compositor_.wait_for_picture(
        [](const Screenshot& s) {
          const auto p = find_picture(s);
          return p && frame_problems_within(s, *p).empty() && status_text_pixels(s, *p) > 50;
        },
        kStartMs);
  }

  void expect_exit(int expected) {
    int status = -1;
    ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
    EXPECT_FALSE(program_.signaled() && expected < 128) << "ended by signal " << status - 128;
    EXPECT_EQ(status, expected);
    EXPECT_EQ(program_.output(), "");
    EXPECT_EQ(program_.errors(), "") << "text on standard error";
  }

  Compositor compositor_;
  xharness::Child program_;
};

struct OutputCase {
  const char* name;
  int width, height, scale;  // the output, in the compositor's units and pixels to a unit
  int factor;                // screen pixels to a mode pixel
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class WindowWaylandOutput : public WindowWayland, public testing::WithParamInterface<OutputCase> {};

// The pause's picture arrives as the headless display's snapshot of the same
// pause shows it, each mode pixel a block of factor x factor at the
// output's own pixels (a whole factor, where sharp and nearest scaling
// agree), on a scaled output too; ESC ends the program with status 1.
TEST_P(WindowWaylandOutput, ShowsThePauseAsTheHeadlessSnapshotAndEndsOnEscape) {
  const OutputCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string shots = dir.file("shots");
  testsupport::RunOptions run;
  run.env = {{"NOCTAVEL_SNAPSHOTS", shots}, {"NOCTAVEL_KEYS", "esc"}};
  const auto headless = testsupport::run_program(run);
  ASSERT_EQ(headless.status, 1) << headless.err;
  testsupport::IndexedImage expected;
  std::string error;
  ASSERT_TRUE(testsupport::read_indexed_png(shots + "/0001.png", &expected, &error)) << error;
  ASSERT_EQ(expected.width, 640);
  ASSERT_EQ(expected.height, 480);

  start_compositor(c.width, c.height, Backend::x11, "desktop-shell.so", c.scale);
  start_program({{"NOCTAVEL_SCALE", std::nullopt}});
  const int w = 640 * c.factor, h = 480 * c.factor;
  int wrong = 0, first_x = -1, first_y = -1;
  const auto same = [&](const Screenshot& s) {
    if (s.width != w || s.height != h) return false;
    wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const testsupport::RgbEntry& e = expected.palette[expected.at(x / c.factor, y / c.factor)];
        const xharness::Rgb p = s.at(x, y);
        if (p.r == e.r && p.g == e.g && p.b == e.b) continue;
        if (wrong++ == 0) first_x = x, first_y = y;
      }
    return wrong == 0;
  };
  const auto shot = compositor_.wait_for_picture(same, kStartMs);
  EXPECT_TRUE(shot) << wrong << " pixels differ from the snapshot, the first at (" << first_x
                    << ", " << first_y << ")";
  ASSERT_TRUE(compositor_.type({"Escape"}));
  expect_exit(1);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WindowWaylandOutput,
                         testing::Values(OutputCase{"output_1280x960", 1280, 960, 1, 2},
                                         OutputCase{"scaled_output_1920x1440", 960, 720, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WayOut {
  const char* name;
  bool compositor;  // the signal goes to the compositor, not the program
  int signal;
  int status;
};

void PrintTo(const WayOut& c, std::ostream* os) { *os << c.name; }

class WindowWaylandWayOut : public WindowWayland, public testing::WithParamInterface<WayOut> {};

// SIGTERM ends the program by the signal; the compositor going away, in
// order or killed, ends it with status 1 and no text of libwayland's, in a
// pause as the window waits for events.
TEST_P(WindowWaylandWayOut, EndsWithItsStatusAndNoLibraryText) {
  const WayOut& c = GetParam();
  start_compositor();
  start_program();
  ASSERT_TRUE(wait_for_pause()) << "the first pause never showed";
  if (c.compositor) {
    compositor_.stop(c.signal);
  } else {
    program_.signal(c.signal);
  }
  expect_exit(c.status);
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowWaylandWayOut,
                         testing::Values(WayOut{"sigterm", false, SIGTERM, 143},
                                         WayOut{"compositor_ends", true, SIGTERM, 1},
                                         WayOut{"compositor_killed", true, SIGKILL, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window of its own at the size the compositor gives it at the first
// configure: weston's kiosk shell fills a 16:9 output with it, and the
// picture is letterboxed there, not left at the size it asked for.
TEST_F(WindowWayland, WindowTakesTheSizeOfTheFirstConfigure) {
  start_compositor(1600, 900, Backend::x11, "kiosk-shell.so");
  start_program({{"NOCTAVEL_FULLSCREEN", "0"}});
  const Placement kiosk{200, 0, 1200, 900};
  const auto shot = compositor_.wait_for_picture(
      [&](const Screenshot& s) { return frame_problems(s, kiosk).empty(); }, kStartMs);
  EXPECT_TRUE(shot) << "no frame at " << describe(kiosk) << ": "
                    << frame_problems(compositor_.screenshot(), kiosk);
  ASSERT_TRUE(compositor_.type({"Escape"}));
  expect_exit(1);
}

struct SeatlessCase {
  const char* name;
  const char* display;  // NOCTAVEL_DISPLAY
  const char* output;
  const char* reason;    // how the line on standard error begins
  const char* mentions;  // and what it says further on
};

void PrintTo(const SeatlessCase& c, std::ostream* os) { *os << c.name; }

class WindowWaylandSeatless : public WindowWayland,
                              public testing::WithParamInterface<SeatlessCase> {};

// A compositor without a seat (weston's headless backend), which has no
// keyboard to take keys from: asked for by name, the window says why it
// cannot start; `auto` passes it over for the next display.
TEST_P(WindowWaylandSeatless, IsRefusedWithAReasonInsteadOfACrash) {
  const SeatlessCase& c = GetParam();
  start_compositor(1280, 960, Backend::headless);
  testsupport::RunOptions run;
  for (const auto& [name, value] : compositor_.client_env())
    if (value) run.env[name] = *value;
  run.unset = {"DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_SOCKET"};
  run.env["NOCTAVEL_DISPLAY"] = c.display;
  const auto r = testsupport::run_program(run);
  EXPECT_FALSE(r.signaled) << "ended by signal " << r.status - 128;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.output);
  EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WindowWaylandSeatless,
    testing::Values(
        SeatlessCase{"named", "window", " Graphics System Error: Graphics error (11)\n",
                     "noctavel: window display: SDL cannot start its video: the Wayland "
                     "compositor at \"",
                     "offers no seat"},
        SeatlessCase{"auto", "auto", " Graphics System Error: Graphics hardware not detected\n",
                     "noctavel: no display to show the picture on", "no display server answers"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
