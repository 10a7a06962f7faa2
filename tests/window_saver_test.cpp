// The saver by itself on X11 (NOCTAVEL_SAVER=1, what --saver sets), on a
// private Xvfb: it covers the screen with the picture, reads no keys, and
// the first key, click or pointer motion ends it with status 0; SIGTERM
// ends it by that signal, as a host's screen saver.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_picture.h"

namespace {

constexpr int kStartMs = 15000;
constexpr int kExitMs = 10000;

class Saver : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = xharness::XServer::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::string error;
    ASSERT_TRUE(server_.start(1024, 768, &error)) << error;
  }
  void TearDown() override {
    program_.kill_now();
    server_.stop();
  }

  void start(xharness::EnvChanges extra = {}) {
    xharness::EnvChanges env{{"DISPLAY", server_.name()},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"SDL_VIDEODRIVER", std::nullopt},
                             {"NOCTAVEL_SAVER", "1"},
                             {"NOCTAVEL_SCALE", "nearest"}};
    for (const auto& [name, value] : extra) env[name] = value;
    program_.keep_errors();
    ASSERT_TRUE(program_.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  }

  // Waits until the saver's picture covers the screen.
  void expect_picture() {
    const xharness::Placement whole{0, 0, 1024, 768};
    const auto shot = server_.wait_for_picture(
        [&](const xharness::Screenshot& s) { return xharness::frame_problems(s, whole).empty(); },
        kStartMs);
    ASSERT_TRUE(shot) << xharness::frame_problems(server_.screenshot(), whole) << program_.errors();
  }

  xharness::XServer server_;
  xharness::Child program_;
};

struct InputCase {
  const char* name;
  std::vector<std::string> xdotool;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class SaverInput : public Saver, public testing::WithParamInterface<InputCase> {};

TEST_P(SaverInput, EndsItWithStatusZero) {
  start();
  expect_picture();
  // Past the grace for the motion that comes with the window.
  xharness::pause_ms(700);
  EXPECT_TRUE(program_.running());
  ASSERT_TRUE(server_.xdotool(GetParam().xdotool));
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the input did not end the saver";
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(program_.signaled());
  EXPECT_EQ(program_.output(), "");
  EXPECT_EQ(program_.errors(), "");
  EXPECT_TRUE(server_.top_level_windows().empty()) << "the saver's window outlived it";
}

INSTANTIATE_TEST_SUITE_P(Inputs, SaverInput,
                         testing::Values(InputCase{"key", {"key", "a"}},
                                         InputCase{"escape", {"key", "Escape"}},
                                         InputCase{"click", {"click", "1"}},
                                         InputCase{"wheel", {"click", "5"}},
                                         InputCase{"motion", {"mousemove", "--", "700", "600"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Under a window manager, over a window of the desktop: the saver's window
// is override-redirect (the manager neither frames nor moves it), covers
// the whole screen and lies above every other window.
TEST_F(Saver, CoversTheScreenAboveEveryWindowUnframed) {
  if (!xharness::have_program("openbox")) GTEST_SKIP() << "openbox is not installed";
  xharness::Child wm;
  ASSERT_TRUE(wm.start({"openbox", "--sm-disable"}, {{"DISPLAY", server_.name()}}));
  xharness::pause_ms(500);
  const Window desktop = server_.create_window(100, 100, 400, 300);
  ASSERT_TRUE(server_.find_window_id(desktop, 5000));
  start();
  expect_picture();
  const std::vector<Window> shown = server_.top_level_windows();
  ASSERT_FALSE(shown.empty());
  const Window top = shown.back();
  XWindowAttributes a{};
  ASSERT_TRUE(server_.attributes(top, &a));
  EXPECT_TRUE(a.override_redirect) << "the saver's window is managed";
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 1024);
  EXPECT_EQ(a.height, 768);
  program_.signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(program_.wait(kExitMs, &status));
  wm.signal(SIGTERM);
}

// Another client that holds the keyboard (here another saver) keeps the
// saver from showing, since keys would go past it: a start failure that
// says so, status 1; the one that holds it goes on.
TEST_F(Saver, AKeyboardHeldByAnotherClientIsAStartFailure) {
  start();
  expect_picture();
  xharness::Child second;
  second.keep_errors();
  ASSERT_TRUE(second.start({NOCTAVEL_BINARY},
                           {{"DISPLAY", server_.name()},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"SDL_VIDEODRIVER", std::nullopt},
                            {"NOCTAVEL_SAVER", "1"}},
                           NOCTAVEL_BUILD_DIR));
  int status = -1;
  ASSERT_TRUE(second.wait(kExitMs, &status));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(second.output(), " Graphics System Error: Graphics error (16)\n");
  EXPECT_EQ(second.errors(),
            "noctavel: window display: another client holds the keyboard, and its keys would go "
            "past the saver to the window under it\n");
  EXPECT_TRUE(program_.running());
  ASSERT_TRUE(server_.type({"a"}));
  ASSERT_TRUE(program_.wait(kExitMs, &status));
  EXPECT_EQ(status, 0);
}

// The background (NOCTAVEL_BACKGROUND=1) lies under the desktop in the
// root window: no key, click or motion ends it; SIGTERM does, by itself.
TEST_F(Saver, NoInputEndsTheBackground) {
  start({{"NOCTAVEL_SAVER", std::nullopt}, {"NOCTAVEL_BACKGROUND", "1"}});
  expect_picture();
  EXPECT_TRUE(server_.top_level_windows().empty()) << "the background opened a window";
  xharness::pause_ms(700);
  ASSERT_TRUE(server_.xdotool({"key", "a", "Escape"}));
  ASSERT_TRUE(server_.xdotool({"click", "1"}));
  ASSERT_TRUE(server_.xdotool({"mousemove", "--", "900", "700"}));
  xharness::pause_ms(700);
  EXPECT_TRUE(program_.running()) << "input ended the background";
  program_.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status));
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_TRUE(program_.signaled());
}

// SIGTERM ends the saver by that signal, as hosts and the idle timer expect.
TEST_F(Saver, SigtermEndsItByThatSignal) {
  start();
  expect_picture();
  program_.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status));
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_TRUE(program_.signaled());
  EXPECT_EQ(program_.errors(), "");
}

}  // namespace
