// The real program on the window display, on a private Xvfb, driven by keys
// that xdotool types: what a user sees and how each way out ends.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gif.h"
#include "tests/support/run.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_picture.h"

namespace {

using xharness::Screenshot;

constexpr int kStartMs = 15000;
constexpr int kExitMs = 15000;

using xharness::frame_problems;
using xharness::Placement;
using xharness::status_text_pixels;

class WindowProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing = xharness::XServer::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  // Starts a server of `w` x `h` (`depth` bits a pixel) and the program on it.
  void start(int w, int h, const xharness::EnvChanges& extra = {}, int depth = 24) {
    std::string error;
    ASSERT_TRUE(server_.start(w, h, &error, false, depth)) << error;
    xharness::EnvChanges env{{"DISPLAY", server_.name()},
                             {"NOCTAVEL_DISPLAY", "window"},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"SDL_VIDEODRIVER", std::nullopt},
                             {"NOCTAVEL_FULLSCREEN", std::nullopt},
                             {"NOCTAVEL_SPEED", std::nullopt},
                             {"NOCTAVEL_ADAPTER", std::nullopt},
                             {"NOCTAVEL_KEYS", std::nullopt},
                             {"NOCTAVEL_TRACE", std::nullopt},
                             {"NOCTAVEL_SNAPSHOTS", std::nullopt},
                             // Nearest neighbour keeps the one-pixel frame lines fully bright.
                             {"NOCTAVEL_SCALE", "nearest"}};
    for (const auto& [name, value] : extra) env[name] = value;
    ASSERT_TRUE(program_.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
    auto w_info = server_.find_window("NOCTAVEL", kStartMs);
    ASSERT_TRUE(w_info) << "the program's window never appeared";
    window_ = *w_info;
  }

  // Waits for the frame at `p`; fails with what is wrong after a timeout.
  void expect_frame(const Placement& p) {
    auto shot = server_.wait_for_picture(
        [&](const Screenshot& s) { return frame_problems(s, p).empty(); }, kStartMs);
    if (!shot) ADD_FAILURE() << "frame not shown: " << frame_problems(server_.screenshot(), p);
  }

  void expect_exit(int expected) {
    int status = -1;
    ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
    EXPECT_EQ(status, expected);
    EXPECT_EQ(program_.output(), "") << "the program printed on a normal way out";
  }

  void TearDown() override {
    program_.kill_now();
    server_.stop();
  }

  xharness::XServer server_;
  xharness::Child program_;
  xharness::WindowInfo window_;
};

// The default run: full screen on a 4:3 desktop, the frame where the mode
// puts it scaled by 1.6, a key moving on to the next screen, ESC ending.
TEST_F(WindowProgram, FullScreenFrameNextScreenAndEscape) {
  start(1024, 768);
  EXPECT_EQ(window_.x, 0);
  EXPECT_EQ(window_.y, 0);
  EXPECT_EQ(window_.width, 1024);
  EXPECT_EQ(window_.height, 768);
  const Placement full{0, 0, 1024, 768};
  expect_frame(full);

  // The first screen runs its course at the period pace, then its pause
  // shows the status line.
  auto paused = server_.wait_for_picture(
      [&](const Screenshot& s) { return status_text_pixels(s, full) > 50; }, 30000);
  ASSERT_TRUE(paused) << "the first screen's pause never showed its status line";
  ASSERT_TRUE(server_.type({"space"}));
  // The next screen draws its frame without a status line.
  auto next = server_.wait_for_picture(
      [&](const Screenshot& s) {
        return status_text_pixels(s, full) == 0 && frame_problems(s, full).empty();
      },
      kStartMs);
  EXPECT_TRUE(next) << "no next screen after a key";
  EXPECT_TRUE(program_.running());

  ASSERT_TRUE(server_.type({"Escape"}));
  expect_exit(1);
}

// The window's run recorded: at real time, every picture the window was
// shown up to the first screen's pause, enlarged twice, finished by ESC.
TEST_F(WindowProgram, RecordsWhatTheWindowShows) {
  testsupport::TempDir dir;
  const std::string gif = dir.file("run.gif");
  start(1024, 768, {{"NOCTAVEL_RECORD", gif}, {"NOCTAVEL_RECORD_SCALE", "2"}});
  const auto started = std::chrono::steady_clock::now();
  const Placement full{0, 0, 1024, 768};
  ASSERT_TRUE(server_.wait_for_picture(
      [&](const Screenshot& s) { return status_text_pixels(s, full) > 50; }, 30000))
      << "the first screen's pause never showed its status line";
  ASSERT_TRUE(server_.type({"Escape"}));
  expect_exit(1);
  const int64_t elapsed_cs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count() /
                             10;
  testsupport::GifPlayer player;
  testsupport::expect_scatter_recording(gif, 1280, 960, elapsed_cs, &player);
  if (HasFatalFailure()) return;
  // The last picture is the pause, its status bar lit along the bottom row.
  int lit = 0;
  for (int x = 0; x < 1280; ++x) lit += player.indices()[959 * 1280 + x] != 0;
  EXPECT_EQ(lit, 1280);
}

// A 16:9 desktop shows the 4:3 picture between black side borders; the
// window manager's close request ends the program like ESC.
TEST_F(WindowProgram, WideScreenLetterboxAndClosingTheWindow) {
  start(1280, 720, {{"NOCTAVEL_SPEED", "max"}});
  EXPECT_EQ(window_.width, 1280);
  EXPECT_EQ(window_.height, 720);
  expect_frame({160, 0, 960, 720});
  ASSERT_TRUE(server_.request_close(window_.id));
  expect_exit(1);
}

// NOCTAVEL_FULLSCREEN=0: a window twice the mode's width at 4:3, the
// picture filling it.
TEST_F(WindowProgram, WindowedModeAtTwiceTheModeSize) {
  start(1920, 1080, {{"NOCTAVEL_FULLSCREEN", "0"}, {"NOCTAVEL_SPEED", "max"}});
  EXPECT_EQ(window_.width, 1280);
  EXPECT_EQ(window_.height, 960);
  expect_frame({window_.x, window_.y, 1280, 960});
  ASSERT_TRUE(server_.type({"Escape"}));
  expect_exit(1);
}

// Eight keys typed ahead answer the seven screens and the farewell, an
// extended key counting as one key.
TEST_F(WindowProgram, RunToTheEndEndsWithZero) {
  start(1024, 768, {{"NOCTAVEL_SPEED", "max"}});
  expect_frame({0, 0, 1024, 768});
  ASSERT_TRUE(server_.type({"space", "F1", "Right", "a", "Return", "shift+b", "Down", "x"}));
  expect_exit(0);
}

// Unattended and looping: the advance's spaces carry the run through the
// farewell screen into its next pass, in the same window, until ESC.
TEST_F(WindowProgram, AdvanceAndLoopKeepTheShowGoingInOneWindow) {
  testsupport::TempDir dir;
  const std::string shots = dir.file("shots");
  start(1024, 768,
        {{"NOCTAVEL_ADVANCE", "1"},
         {"NOCTAVEL_LOOP", "1"},
         {"NOCTAVEL_SPEED", "max"},
         {"NOCTAVEL_SNAPSHOTS", shots}});
  expect_frame({0, 0, 1024, 768});
  // A snapshot at each key read: eight a pass, the ninth at the second
  // pass's first pause.
  bool second_pass = false;
  for (int waited = 0; waited < 90000 && !second_pass && program_.running(); waited += 200) {
    second_pass = testsupport::snapshot_files(shots).size() >= 9;
    if (!second_pass) testsupport::pause_ms(200);
  }
  ASSERT_TRUE(second_pass) << "the run did not reach its second pass";
  EXPECT_TRUE(program_.running()) << "the run ended instead of starting again";
  auto now = server_.find_window("NOCTAVEL", 0);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->id, window_.id) << "a new window for the next pass";
  ASSERT_TRUE(server_.type({"Escape"}));
  expect_exit(1);
}

// The display server going away (the desktop logged out, the X server
// killed) ends the program at once with status 1; nothing is left to
// give back and nothing may hang.
TEST_F(WindowProgram, LosingTheDisplayServerEndsTheProgram) {
  start(1024, 768);
  expect_frame({0, 0, 1024, 768});
  server_.stop();
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, 1);
}

// A recording under way when the display server goes away is finished as
// at any other end of the run: the file complete under its own name, no
// temporary file left beside it.
TEST_F(WindowProgram, LosingTheDisplayServerFinishesTheRecording) {
  testsupport::TempDir dir;
  start(1024, 768, {{"NOCTAVEL_RECORD", dir.file("run.gif")}});
  expect_frame({0, 0, 1024, 768});
  xharness::pause_ms(500);
  server_.stop();
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, 1);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"run.gif"});
  testsupport::GifPlayer player;
  ASSERT_TRUE(testsupport::play_to_end(dir.file("run.gif"), &player)) << player.error();
  EXPECT_EQ(player.width(), 640);
  EXPECT_GT(player.frames().size(), 1u);
}

class WindowProgramDepth : public WindowProgram, public testing::WithParamInterface<int> {};

// A window of its own on a screen of every depth shows the frame and takes
// keys: on 15, 16 and 24 bits through SDL's own window surface, on 30 bits,
// which that surface does not know, through SDL's GL one.
TEST_P(WindowProgramDepth, ShowsTheFrameAndEndsOnEscape) {
  start(1024, 768, {{"NOCTAVEL_SPEED", "max"}}, GetParam());
  expect_frame({0, 0, 1024, 768});
  ASSERT_TRUE(server_.type({"Escape"}));
  expect_exit(1);
}

INSTANTIATE_TEST_SUITE_P(Depths, WindowProgramDepth, testing::Values(15, 16, 24, 30),
                         [](const testing::TestParamInfo<int>& info) {
                           return "depth_" + std::to_string(info.param);
                         });

struct InterruptCase {
  const char* name;
  const char* key;  // typed at the window, or null
  int signal;       // sent to the process when no key
  int status;
};

// Names the case in test listings.
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class WindowProgramInterrupt : public WindowProgram,
                               public testing::WithParamInterface<InterruptCase> {};

TEST_P(WindowProgramInterrupt, EndsWithItsStatus) {
  const InterruptCase& c = GetParam();
  // SIGQUIT's default action dumps core: none of this test's making.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  start(1024, 768, {{"NOCTAVEL_SPEED", "max"}});
  expect_frame({0, 0, 1024, 768});
  if (c.key != nullptr) {
    ASSERT_TRUE(server_.type({c.key}));
  } else {
    program_.signal(c.signal);
  }
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, c.status);
  EXPECT_FALSE(server_.find_window("NOCTAVEL", 0)) << "the window outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowProgramInterrupt,
                         testing::Values(InterruptCase{"ctrl_c", "ctrl+c", 0, 130},
                                         InterruptCase{"sigint", nullptr, SIGINT, 130},
                                         InterruptCase{"sigterm", nullptr, SIGTERM, 143},
                                         InterruptCase{"sighup", nullptr, SIGHUP, 129},
                                         InterruptCase{"sigquit", nullptr, SIGQUIT, 131},
                                         InterruptCase{"sigusr1", nullptr, SIGUSR1, 138},
                                         InterruptCase{"sigpipe", nullptr, SIGPIPE, 141}),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                           return info.param.name;
                         });

struct StartFailureCase {
  const char* name;
  xharness::EnvChanges env;
  const char* output;
};

// Names the case in test listings.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class WindowProgramStartFailure : public testing::TestWithParam<StartFailureCase> {};

// Without a usable display server initgraph fails with the display's status.
TEST_P(WindowProgramStartFailure, ReportsTheGraphicsError) {
  xharness::EnvChanges env{{"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", std::nullopt},
                           {"NOCTAVEL_DISPLAY", "window"}};
  for (const auto& [name, value] : GetParam().env) env[name] = value;
  xharness::Child program;
  ASSERT_TRUE(program.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  int status = -1;
  ASSERT_TRUE(program.wait(kExitMs, &status));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program.output(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WindowProgramStartFailure,
    testing::Values(
        StartFailureCase{"no_display_server", {}, " Graphics System Error: Graphics error (10)\n"},
        StartFailureCase{"video_fails",
                         {{"SDL_VIDEODRIVER", "no-such-driver"}},
                         " Graphics System Error: Graphics error (11)\n"}),
    [](const testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

}  // namespace
