// The program under a screen-saver host, on a private Xvfb: drawing into an
// X window that the test makes itself, as a host makes one for its hack.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/window_layout.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_picture.h"

namespace {

using xharness::Screenshot;

constexpr int kStartMs = 15000;
constexpr int kExitMs = 15000;

std::string hex_id(Window w) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(w));
  return text;
}

class HostedWindow : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing = xharness::XServer::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::string error;
    ASSERT_TRUE(server_.start(1024, 768, &error)) << error;
  }

  // Starts the program with the host's variables in `host`.
  void start(const xharness::EnvChanges& host) {
    xharness::EnvChanges env{{"DISPLAY", server_.name()},
                             {"NOCTAVEL_DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"SDL_VIDEODRIVER", std::nullopt},
                             {"NOCTAVEL_SPEED", "max"},
                             {"NOCTAVEL_FULLSCREEN", std::nullopt},
                             {"NOCTAVEL_ADAPTER", std::nullopt},
                             {"NOCTAVEL_KEYS", std::nullopt},
                             {"NOCTAVEL_TRACE", std::nullopt},
                             {"NOCTAVEL_SNAPSHOTS", std::nullopt},
                             {"XSCREENSAVER_WINDOW", std::nullopt},
                             {"NOCTAVEL_WINDOW", std::nullopt},
                             // Nearest neighbour keeps the one-pixel frame lines fully bright.
                             {"NOCTAVEL_SCALE", "nearest"}};
    for (const auto& [name, value] : host) env[name] = value;
    program_.keep_errors();
    ASSERT_TRUE(program_.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  }

  // Where the picture lies inside a window of `w`, on the screen.
  static xharness::Placement inside(const xharness::WindowInfo& w) {
    const platform::PixelRect r = platform::letterbox(w.width, w.height);
    return {w.x + r.x, w.y + r.y, r.w, r.h};
  }

  void expect_frame(const xharness::Placement& p) {
    auto shot = server_.wait_for_picture(
        [&](const Screenshot& s) { return xharness::frame_problems(s, p).empty(); }, kStartMs);
    if (!shot)
      ADD_FAILURE() << "frame not shown: " << xharness::frame_problems(server_.screenshot(), p);
  }

  void TearDown() override {
    program_.kill_now();
    server_.stop();
  }

  xharness::XServer server_;
  xharness::Child program_;
};

// The picture goes into the host's window at 4:3 and follows its size; the
// program opens no window of its own, ignores keys typed at the window, and
// SIGTERM ends it at once by that signal, as hosts expect of their screen
// savers, the window left to the host.
TEST_F(HostedWindow, DrawsIntoTheHostsWindowFollowsItsSizeAndEndsOnSigterm) {
  const Window host = server_.create_window(20, 30, 900, 600);
  auto before = server_.viewable(host);
  ASSERT_TRUE(before);
  start({{"XSCREENSAVER_WINDOW", hex_id(host)}});
  expect_frame(inside(*before));
  EXPECT_EQ(server_.top_level_windows(), std::vector<Window>{host})
      << "a window other than the host's appeared";

  // ESC at the first screen's pause would end a hand-run program.
  ASSERT_TRUE(server_.type({"Escape", "space", "Escape"}));
  xharness::pause_ms(500);
  EXPECT_TRUE(program_.running()) << "a key typed at the host's window reached the program";

  server_.resize_window(host, 1000, 700);
  auto after = server_.viewable(host);
  ASSERT_TRUE(after);
  expect_frame(inside(*after));

  const auto sent = std::chrono::steady_clock::now();
  program_.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
          .count();
  EXPECT_EQ(status, 143);
  EXPECT_TRUE(program_.signaled()) << "under a host, SIGTERM ended the program by exit(143)";
  // 100 ms is the aim; the limit leaves room for a loaded machine.
  EXPECT_LT(ms, 1000) << "SIGTERM took " << ms << " ms to end the program";
  std::printf("SIGTERM to exit: %lld ms\n", static_cast<long long>(ms));
  EXPECT_TRUE(server_.viewable(host)) << "the host's window did not outlive the program";
  EXPECT_EQ(program_.output(), "");
  EXPECT_EQ(program_.errors(), "");
}

// The host destroying its window ends the program at once with status 1,
// without an X error on standard error.
TEST_F(HostedWindow, TheWindowDestroyedEndsTheProgramSilently) {
  const Window host = server_.create_window(0, 0, 1024, 768);
  start({{"XSCREENSAVER_WINDOW", std::to_string(host)}});
  expect_frame({0, 0, 1024, 768});
  server_.destroy_window(host);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program_.output(), "");
  EXPECT_EQ(program_.errors(), "");
}

// The X server going away (the session ended) does the same.
TEST_F(HostedWindow, TheServerGoneEndsTheProgramSilently) {
  const Window host = server_.create_window(0, 0, 1024, 768);
  start({{"XSCREENSAVER_WINDOW", hex_id(host)}});
  expect_frame({0, 0, 1024, 768});
  server_.stop();
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program_.output(), "");
  EXPECT_EQ(program_.errors(), "");
}

// NOCTAVEL_WINDOW=root (the launcher's -root) without a host: the picture
// covers the screen's root window, and still no window is opened.
TEST_F(HostedWindow, TheRootWindow) {
  start({{"NOCTAVEL_WINDOW", "root"}});
  expect_frame({0, 0, 1024, 768});
  EXPECT_TRUE(server_.top_level_windows().empty());
  program_.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, 143);
  EXPECT_TRUE(program_.signaled());
}

// A window that does not exist is a start-up error, not a crash.
TEST_F(HostedWindow, AWindowThatDoesNotExistIsAGraphicsError) {
  start({{"XSCREENSAVER_WINDOW", "0x7fffff0"}});
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program_.output(), " Graphics System Error: Graphics error (15)\n");
  EXPECT_NE(program_.errors().find("the host's window does not exist"), std::string::npos)
      << program_.errors();
}

}  // namespace
