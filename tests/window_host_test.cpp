// The program under a screen-saver host, on a private Xvfb: drawing into an
// X window that the test makes itself, as a host makes one for its hack.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/window_layout.h"
#include "tests/support/run.h"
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
    ASSERT_TRUE(server_.start(1024, 768, &error, false, depth())) << error;
  }

  // The screen's bits a pixel.
  virtual int depth() const { return 24; }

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

  // Ends the program with SIGTERM, as the host does, and expects 143 and
  // nothing printed.
  void expect_sigterm_ends_it() {
    program_.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
    EXPECT_EQ(status, 143);
    EXPECT_EQ(program_.output(), "");
    EXPECT_EQ(program_.errors(), "");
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

// A host may unmap its window for a while and map it again: an unmapped
// window is not a destroyed one. The program goes on, and draws its
// picture again once the window is mapped. It waits at the first pause (no
// advance), where nothing but the window's exposure draws the frame again.
TEST_F(HostedWindow, AnUnmappedWindowIsDrawnAgainOnceMapped) {
  const Window host = server_.create_window(0, 0, 1024, 768);
  start({{"XSCREENSAVER_WINDOW", hex_id(host)}, {"NOCTAVEL_ADVANCE", "0"}});
  expect_frame({0, 0, 1024, 768});
  for (int round = 0; round < 2; ++round) {
    server_.unmap_window(host);
    xharness::pause_ms(700);
    ASSERT_TRUE(program_.running()) << "an unmapped window ended the program";
    EXPECT_FALSE(server_.viewable(host));
    server_.map_window(host);
    expect_frame({0, 0, 1024, 768});
  }
  expect_sigterm_ends_it();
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

// An InputOnly window can show nothing: a start failure that says so, not
// a silent end as if the window were gone.
TEST_F(HostedWindow, AnInputOnlyWindowIsAGraphicsErrorThatSaysWhy) {
  const Window host = server_.create_input_only_window(640, 480);
  start({{"XSCREENSAVER_WINDOW", hex_id(host)}});
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program_.output(), " Graphics System Error: Graphics error (15)\n");
  EXPECT_EQ(program_.errors(),
            "noctavel: window display: the host's window is an InputOnly window, which nothing "
            "can be drawn in\n");
}

// The host destroying its window while the program waits at a screen's
// pause, drawing nothing, still ends it at once with status 1, silently.
// The snapshot that the first pause's getch writes before it waits tells
// the test that the program has stopped drawing (the pause lasts 2.5 s).
TEST_F(HostedWindow, TheWindowDestroyedAtAPauseEndsTheProgram) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Window host = server_.create_window(0, 0, 1024, 768);
  start({{"XSCREENSAVER_WINDOW", hex_id(host)}, {"NOCTAVEL_SNAPSHOTS", dir.path()}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (!std::filesystem::exists(dir.file("0001.png")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(dir.file("0001.png"))) << "the first pause never came";
  server_.destroy_window(host);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end at its pause";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program_.output(), "");
  EXPECT_EQ(program_.errors(), "");
}

// Whether a library of GL (or Mesa's drivers) is mapped into process `pid`.
std::string gl_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line, found;
  while (std::getline(maps, line))
    for (const char* name : {"libGL", "libEGL", "libGLX", "_dri.so", "libgallium", "libOpenGL"})
      if (line.find(name) != std::string::npos && found.find(name) == std::string::npos)
        found += line.substr(line.rfind(' ') + 1) + " ";
  return found;
}

// The host's window is drawn without GL: no GL library is loaded at all, so
// that a full cache folder (where Mesa's shader cache once crashed the start
// with SIGBUS) cannot matter; with the cache on a full file system the
// picture still shows.
TEST_F(HostedWindow, NoGlIsLoadedAndAFullCacheFolderDoesNotMatter) {
  testsupport::TempDir dir;
  const std::string cache = dir.file("cache");
  ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
  const bool full = geteuid() == 0 && mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=4k") == 0;
  if (full) {
    std::ofstream fill(cache + "/fill");
    const std::string block(4096, 'x');
    for (int i = 0; i < 4 && fill; ++i) fill << block;
  }
  const Window host = server_.create_window(0, 0, 1024, 768);
  start({{"XSCREENSAVER_WINDOW", hex_id(host)},
         {"XDG_CACHE_HOME", cache},
         {"MESA_SHADER_CACHE_DIR", cache}});
  expect_frame({0, 0, 1024, 768});
  EXPECT_EQ(gl_libraries(program_.pid()), "");
  EXPECT_TRUE(program_.running());
  expect_sigterm_ends_it();
  if (full) umount(cache.c_str());
  if (!full) GTEST_SKIP() << "the picture showed without GL, but no full file system could be made";
}

struct DepthCase {
  const char* name;
  int depth;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class HostedWindowDepth : public HostedWindow, public testing::WithParamInterface<DepthCase> {
 protected:
  int depth() const override { return GetParam().depth; }
};

// A host's window of every depth a screen may have shows the picture, and
// goes on until SIGTERM (a 15-bit window once ended the program at once, as
// if it were gone).
TEST_P(HostedWindowDepth, ShowsThePicture) {
  const Window host = server_.create_window(0, 0, 1024, 768);
  start({{"XSCREENSAVER_WINDOW", hex_id(host)}});
  expect_frame({0, 0, 1024, 768});
  xharness::pause_ms(500);
  EXPECT_TRUE(program_.running()) << program_.errors();
  expect_sigterm_ends_it();
}

INSTANTIATE_TEST_SUITE_P(Depths, HostedWindowDepth,
                         testing::Values(DepthCase{"depth_15", 15}, DepthCase{"depth_16", 16},
                                         DepthCase{"depth_24", 24}, DepthCase{"depth_30", 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// On an 8-bit screen, whose colours a colour map gives, SDL draws no window
// of its own; a host's window there reports the same start failure with
// its reason, instead of staying black with no word.
class HostedWindowEightBits : public HostedWindow {
 protected:
  int depth() const override { return 8; }
};

TEST_F(HostedWindowEightBits, IsTheSameGraphicsErrorAsTheProgramsOwnWindow) {
  const Window host = server_.create_window(0, 0, 1024, 768);
  struct Case {
    const char* name;
    xharness::EnvChanges env;
    const char* reason;
  };
  const Case cases[] = {
      {"hosted",
       {{"XSCREENSAVER_WINDOW", hex_id(host)}},
       "noctavel: window display: SDL cannot draw in the host's window: the window's visual has 8 "
       "bits a pixel, whose colours a colour map gives\n"},
      {"root",
       {{"NOCTAVEL_WINDOW", "root"}},
       "noctavel: window display: SDL cannot draw in the host's window: the window's visual has 8 "
       "bits a pixel, whose colours a colour map gives\n"},
      {"by_hand", {}, "noctavel: window display: SDL cannot give the window a surface to draw in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_.kill_now();
    start(c.env);
    int status = -1;
    ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(program_.output(), " Graphics System Error: Graphics error (13)\n");
    EXPECT_EQ(program_.errors().rfind(c.reason, 0), 0u) << program_.errors();
  }
}

}  // namespace
