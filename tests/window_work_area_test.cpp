// The window by hand (NOCTAVEL_FULLSCREEN=0) under a window manager that
// frames it (openbox, on a private Xvfb): the window with its frame lies
// within the work area, a panel left out, at the largest 4:3 size that fits
// there, centred; so no title bar pushes the status line off the screen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/tools/x_harness.h"

namespace {

struct AreaCase {
  const char* name;
  int width, height;  // the screen
  int panel;          // a panel's height along the bottom, 0 for none
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class WorkArea : public testing::TestWithParam<AreaCase> {
 protected:
  void TearDown() override {
    program_.kill_now();
    wm_.kill_now();
    server_.stop();
  }
  xharness::XServer server_;
  xharness::Child wm_;
  xharness::Child program_;
};

TEST_P(WorkArea, TheFramedWindowFitsItCentredAtFourByThree) {
  const AreaCase& c = GetParam();
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!xharness::have_program("openbox")) GTEST_SKIP() << "openbox is not installed";
  std::string error;
  ASSERT_TRUE(server_.start(c.width, c.height, &error)) << error;
  ASSERT_TRUE(wm_.start({"openbox", "--sm-disable"}, {{"DISPLAY", server_.name()}}));
  // The manager is up once it tells the work area; the panel's strut
  // makes that smaller.
  const auto work_area = [&] { return server_.cardinals(server_.root(), "_NET_WORKAREA"); };
  // A loaded machine may keep openbox from it for seconds.
  for (int i = 0; i < 400 && work_area().size() < 4; ++i) xharness::pause_ms(50);
  ASSERT_GE(work_area().size(), 4u) << "openbox set no work area";
  if (c.panel > 0) {
    server_.create_panel(c.panel);
    for (int i = 0; i < 400 && work_area()[3] != c.height - c.panel; ++i) xharness::pause_ms(50);
  }
  const std::vector<long> work = work_area();
  ASSERT_EQ(work[3], c.height - c.panel);

  program_.keep_errors();
  ASSERT_TRUE(program_.start({NOCTAVEL_BINARY},
                             {{"DISPLAY", server_.name()},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"SDL_VIDEODRIVER", std::nullopt},
                              {"NOCTAVEL_FULLSCREEN", "0"},
                              {"NOCTAVEL_SPEED", "max"}},
                             NOCTAVEL_BUILD_DIR));
  const auto found = server_.find_window("NOCTAVEL", 15000);
  ASSERT_TRUE(found) << program_.errors();
  xharness::pause_ms(300);  // the manager's last word on the frame
  const auto client = server_.on_screen(found->id);
  ASSERT_TRUE(client);
  const std::vector<long> frame = server_.cardinals(found->id, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(frame.size(), 4u);
  EXPECT_GT(frame[2], 0) << "openbox gave the window no title bar";
  const long left = client->x - frame[0], top = client->y - frame[2];
  const long right = client->x + client->width + frame[1];
  const long bottom = client->y + client->height + frame[3];
  EXPECT_GE(left, work[0]);
  EXPECT_GE(top, work[1]);
  EXPECT_LE(right, work[0] + work[2]);
  EXPECT_LE(bottom, work[1] + work[3]) << "the frame reaches below the work area";
  // These screens are wider than 4:3: the height is what limits.
  EXPECT_EQ(bottom - top, work[3]) << "not the largest that fits";
  EXPECT_LE(std::abs(client->width * 3 - client->height * 4), 3)
      << client->width << " x " << client->height << " is not 4:3";
  EXPECT_LE(std::abs((left - work[0]) - (work[0] + work[2] - right)), 1) << "not centred";
  program_.signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(program_.wait(10000, &status));
}

INSTANTIATE_TEST_SUITE_P(Screens, WorkArea,
                         testing::Values(AreaCase{"laptop", 1366, 768, 0},
                                         AreaCase{"laptop_with_a_panel", 1366, 768, 40},
                                         AreaCase{"xga_with_a_panel", 1280, 800, 56}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
