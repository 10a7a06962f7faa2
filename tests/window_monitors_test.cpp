// The window on an X screen of several RandR monitors (Xvfb with
// `xrandr --setmonitor`, as a desktop with two monitors has them): the
// saver, the root window and the full-screen window by hand each show the
// picture once in every monitor, fitted 4:3 to it, never across a seam,
// pixel for pixel the headless snapshot scaled; a window that lies within
// one monitor is one picture as before; the saver covers a monitor plugged
// in and lets go of one removed.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display/pixel_format.h"
#include "platform/display/window_layout.h"
#include "platform/display/window_scaler.h"
#include "tests/support/png.h"
#include "tests/support/program_run.h"
#include "tests/support/run.h"
#include "tests/tools/x_harness.h"

namespace {

using xharness::WindowInfo;

constexpr int kPictureMs = 20000;

// The picture at the first screen's pause (the pixel scatter's end) as the
// headless display has it.
const testsupport::IndexedImage& headless_pause() {
  static const testsupport::IndexedImage picture = [] {
    testsupport::ProgramRun run;
    testsupport::RunSetup setup;
    setup.keys = "esc";
    setup.trace = false;
    testsupport::run_noctavel(setup, &run);
    return run.snapshot(1);
  }();
  return picture;
}

// How many pixels of monitor `m` on `shot` differ from `picture` scaled to
// it by nearest-neighbour sampling, letterboxed in black; the first one
// that differs in `where`.
int differences(const xharness::Screenshot& shot, const testsupport::IndexedImage& picture,
                const WindowInfo& m, std::string* where) {
  platform::Scaler scaler;
  scaler.configure(platform::Scaling::nearest, picture.width, picture.height, m.width, m.height);
  platform::Xrgb lut[platform::kPaletteEntries] = {};
  for (size_t i = 0; i < picture.palette.size() && i < platform::kPaletteEntries; ++i)
    lut[i] = platform::Xrgb{picture.palette[i].r} << 16 |
             platform::Xrgb{picture.palette[i].g} << 8 | picture.palette[i].b;
  std::vector<platform::Xrgb> expected(static_cast<size_t>(m.width) * m.height, 0);
  const platform::PixelRect d = scaler.dest();
  scaler.render(picture.indices.data(), lut, d,
                expected.data() + static_cast<size_t>(d.y) * m.width + d.x, m.width);
  int n = 0;
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      const xharness::Rgb got = shot.at(m.x + x, m.y + y);
      const platform::Xrgb want = expected[static_cast<size_t>(y) * m.width + x];
      if ((platform::Xrgb{got.r} << 16 | platform::Xrgb{got.g} << 8 | got.b) == want) continue;
      if (n++ == 0) {
        std::ostringstream s;
        s << "pixel " << x << ", " << y << " of the monitor at " << m.x << ", " << m.y;
        *where = s.str();
      }
    }
  }
  return n;
}

class Monitors : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = xharness::XServer::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!xharness::have_program("xrandr"))
      GTEST_SKIP() << "xrandr is not installed (Debian package x11-xserver-utils)";
    ASSERT_FALSE(headless_pause().indices.empty()) << "no headless snapshot";
  }
  void TearDown() override {
    program_.kill_now();
    server_.stop();
  }

  // Xvfb of `width` x `height`, split into `monitors`.
  void start_server(int width, int height, const std::vector<WindowInfo>& monitors) {
    std::string error;
    ASSERT_TRUE(server_.start(width, height, &error)) << error;
    ASSERT_TRUE(server_.set_monitors(monitors));
  }

  // The program at the period's first pause, waiting there (no advance),
  // every picture scaled by nearest neighbour.
  void start(const xharness::EnvChanges& role) {
    xharness::EnvChanges env{{"DISPLAY", server_.name()},       {"WAYLAND_DISPLAY", std::nullopt},
                             {"SDL_VIDEODRIVER", std::nullopt}, {"NOCTAVEL_SPEED", "max"},
                             {"NOCTAVEL_ADVANCE", "0"},         {"NOCTAVEL_SCALE", "nearest"}};
    for (const auto& [name, value] : role) env[name] = value;
    program_.keep_errors();
    ASSERT_TRUE(program_.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  }

  // Waits until each of `monitors` shows the headless pause scaled to it.
  void expect_pictures(const std::vector<WindowInfo>& monitors) {
    std::string report;
    const auto shot = server_.wait_for_picture(
        [&](const xharness::Screenshot& s) {
          report.clear();
          for (const WindowInfo& m : monitors) {
            std::string where;
            const int n = differences(s, headless_pause(), m, &where);
            if (n > 0) report += std::to_string(n) + " pixels differ, the first " + where + "; ";
          }
          return report.empty();
        },
        kPictureMs);
    EXPECT_TRUE(shot) << report << program_.errors();
  }

  xharness::XServer server_;
  xharness::Child program_;
};

// Two monitors of different shapes side by side, the second lower than the
// screen: a picture in each, its own 4:3 fit.
const std::vector<WindowInfo> kTwo = {{0, 0, 0, 1280, 768}, {0, 1280, 0, 768, 576}};

struct RoleCase {
  const char* name;
  xharness::EnvChanges env;
};

void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class MonitorsRole : public Monitors, public testing::WithParamInterface<RoleCase> {};

TEST_P(MonitorsRole, ShowsThePictureOnceInEachMonitor) {
  start_server(2048, 768, kTwo);
  start(GetParam().env);
  expect_pictures(kTwo);
  EXPECT_TRUE(program_.running()) << program_.errors();
}

INSTANTIATE_TEST_SUITE_P(Roles, MonitorsRole,
                         testing::Values(RoleCase{"saver", {{"NOCTAVEL_SAVER", "1"}}},
                                         RoleCase{"root", {{"NOCTAVEL_WINDOW", "root"}}},
                                         RoleCase{"background", {{"NOCTAVEL_BACKGROUND", "1"}}},
                                         RoleCase{"full_screen_by_hand", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host's window within one monitor, as xscreensaver gives each monitor
// one: the one picture fitted to the window, as before.
TEST_F(Monitors, AHostsWindowInOneMonitorIsOnePicture) {
  start_server(2048, 768, kTwo);
  const Window host = server_.create_window(kTwo[1].x, kTwo[1].y, kTwo[1].width, kTwo[1].height);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(host));
  start({{"XSCREENSAVER_WINDOW", id}});
  expect_pictures({kTwo[1]});
}

// A host's window over two of three monitors, away from the screen's
// corner: the monitors are found in the window's own coordinates, and each
// of the two it covers gets the picture.
TEST_F(Monitors, AHostsWindowOverTwoOfThreeMonitorsShowsItInEach) {
  const std::vector<WindowInfo> three = {
      {0, 0, 0, 1280, 768}, {0, 1280, 0, 1024, 768}, {0, 2304, 0, 768, 768}};
  start_server(3072, 768, three);
  const Window host = server_.create_window(1280, 0, 1792, 768);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(host));
  start({{"XSCREENSAVER_WINDOW", id}});
  expect_pictures({three[1], three[2]});
}

// A monitor plugged in while the saver shows (the screen grows, RandR tells
// of it) gets a picture of its own under the saver's window, grown to the
// screen; one removed is let go, the window back to the smaller screen.
TEST_F(Monitors, TheSaverCoversAMonitorPluggedInAndLetsGoOfOneRemoved) {
  // The screen's one output switched between two modes stands for the
  // hotplug: Xvfb's screen can be no larger than it started.
  start_server(3072, 768, {});
  ASSERT_TRUE(server_.xrandr(
      {"--newmode", "2048x768", "10", "2048", "2049", "2050", "2051", "768", "769", "770", "771"}));
  ASSERT_TRUE(server_.xrandr({"--addmode", "screen", "2048x768"}));
  ASSERT_TRUE(server_.xrandr({"--output", "screen", "--mode", "2048x768", "--fb", "2048x768"}));
  const std::vector<WindowInfo> two = {{0, 0, 0, 1024, 768}, {0, 1024, 0, 1024, 768}};
  ASSERT_TRUE(server_.set_monitors(two));
  start({{"NOCTAVEL_SAVER", "1"}});
  expect_pictures(two);

  std::vector<WindowInfo> three = two;
  three.push_back({0, 2048, 0, 1024, 768});
  ASSERT_TRUE(server_.xrandr({"--setmonitor", "m2", "1024/1024x768/768+2048+0", "none"}));
  ASSERT_TRUE(server_.xrandr({"--fb", "3072x768", "--output", "screen", "--mode", "3072x768"}));
  expect_pictures(three);
  auto shown = server_.top_level_windows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(server_.viewable(shown[0])->width, 3072);

  ASSERT_TRUE(server_.xrandr({"--delmonitor", "m2"}));
  ASSERT_TRUE(server_.xrandr({"--output", "screen", "--mode", "2048x768", "--fb", "2048x768"}));
  expect_pictures(two);
  shown = server_.top_level_windows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(server_.viewable(shown[0])->width, 2048);
  EXPECT_TRUE(program_.running()) << program_.errors();
}

}  // namespace
