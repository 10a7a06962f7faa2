// The real program on the window display under a private headless sway
// (tests/tools/wayland_harness.h) with two outputs: the saver's and the
// background's picture on each output as the headless snapshot shows it,
// keys from a virtual keyboard, outputs plugged in, taken away and resized
// while the saver runs, the window resized by the compositor, the
// compositor going away at any moment, a signal while the compositor says
// nothing, and the idle timer against sway's org_kde_kwin_idle.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/png.h"
#include "tests/support/run.h"
#include "tests/tools/install.h"
#include "tests/tools/wayland_harness.h"
#include "tests/tools/x_picture.h"

namespace {

using wlharness::Sway;
using xharness::Screenshot;

constexpr int kStartMs = 20000;
constexpr int kExitMs = 15000;

// The first pause as the headless display's snapshot shows it.
testsupport::IndexedImage first_pause() {
  testsupport::TempDir dir;
  const std::string shots = dir.file("shots");
  testsupport::RunOptions run;
  run.env = {{"NOCTAVEL_SNAPSHOTS", shots}, {"NOCTAVEL_KEYS", "esc"}};
  const auto headless = testsupport::run_program(run);
  testsupport::IndexedImage image;
  std::string error;
  if (headless.status != 1 || !testsupport::read_indexed_png(shots + "/0001.png", &image, &error))
    ADD_FAILURE() << "no headless snapshot: " << headless.err << error;
  return image;
}

// The source pixel that output pixel `o` of an axis shows under nearest
// scaling, `source` pixels to `output` ones.
int nearest(int o, int source, int output) {
  return static_cast<int>(((2 * int64_t{o} + 1) * source - 1) / (2 * int64_t{output}));
}

// How many pixels of `s` differ from `image` scaled by nearest neighbour
// into the largest centred 4:3 rectangle, black around it; the first at
// `*first`.
int differences(const Screenshot& s, const testsupport::IndexedImage& image, std::string* first) {
  const int h = std::min(s.height, s.width * 3 / 4), w = h * 4 / 3;
  const int x0 = (s.width - w) / 2, y0 = (s.height - h) / 2;
  int wrong = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      xharness::Rgb want{0, 0, 0};
      if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) {
        const auto& e = image.palette[image.at(nearest(x - x0, image.width, w),
                                               nearest(y - y0, image.height, h))];
        want = {e.r, e.g, e.b};
      }
      const xharness::Rgb got = s.at(x, y);
      if (got.r == want.r && got.g == want.g && got.b == want.b) continue;
      if (wrong++ == 0)
        *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") of " +
                 std::to_string(s.width) + " x " + std::to_string(s.height);
    }
  return wrong;
}

class WaylandSway : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = Sway::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  void start_sway(int outputs = 2) {
    std::string error;
    ASSERT_TRUE(sway_.start(outputs, &error)) << error;
  }

  xharness::EnvChanges program_env(const xharness::EnvChanges& extra) const {
    xharness::EnvChanges env = sway_.client_env();
    env.insert(
        {{"NOCTAVEL_DISPLAY", "window"}, {"NOCTAVEL_SPEED", "max"}, {"NOCTAVEL_SCALE", "nearest"}});
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }

  void start_program(const xharness::EnvChanges& extra = {}) {
    program_.keep_errors();
    ASSERT_TRUE(program_.start({NOCTAVEL_BINARY}, program_env(extra), NOCTAVEL_BUILD_DIR));
  }

  // The program as the saver (NOCTAVEL_SAVER=1) or the background, the
  // first pause kept until a key: no advance.
  void start_unattended(const char* role) {
    start_program({{role, "1"}, {"NOCTAVEL_ADVANCE", "0"}});
  }

  // Waits until output `name` shows the first pause exactly.
  ::testing::AssertionResult shows_first_pause(const std::string& name) {
    std::string first;
    int wrong = -1;
    const auto shot = sway_.wait_for_picture(
        name,
        [&](const Screenshot& s) {
          wrong = differences(s, pause_, &first);
          return wrong == 0;
        },
        kStartMs);
    if (shot) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name << ": " << wrong << " pixels differ from the snapshot, the first at " << first;
  }

  // Types `keys` through wtype, which makes a keyboard for them; a press and
  // release typed before the program has taken that keyboard reach nobody,
  // so they are typed again, once the keyboard is there, when the program
  // has not ended within 2 s. It must end with `expected`.
  void end_by_key(const std::vector<std::string>& keys, int expected) {
    ASSERT_TRUE(sway_.type(keys));
    int status = -1;
    bool ended = program_.wait(2000, &status);
    if (!ended) {
      std::vector<std::string> later{"-s", "500"};
      later.insert(later.end(), keys.begin(), keys.end());
      ASSERT_TRUE(sway_.type(later));
      ended = program_.wait(kExitMs, &status);
    }
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_FALSE(program_.signaled() && expected < 128) << "ended by signal " << status - 128;
    EXPECT_EQ(status, expected);
    EXPECT_EQ(program_.errors(), "") << "text on standard error";
  }

  Sway sway_;
  xharness::Child program_;
  testsupport::IndexedImage pause_ = first_pause();
};

// The saver puts the whole picture, fitted 4:3 with its frame, on each of
// the two outputs, exactly as the headless snapshot shows it; a key ends it
// with status 0.
TEST_F(WaylandSway, SaverShowsThePictureOnEachOutputAndAKeyEndsIt) {
  start_sway(2);
  start_unattended("NOCTAVEL_SAVER");
  for (const char* name : {"HEADLESS-1", "HEADLESS-2"}) EXPECT_TRUE(shows_first_pause(name));
  end_by_key({"x"}, 0);
}

// Outputs plugged in while the saver runs are covered, outputs taken away
// are let go, and an output given a new size is fitted again; the saver
// goes on through all of it.
TEST_F(WaylandSway, SaverFollowsOutputsPluggedInTakenAwayAndResized) {
  start_sway(2);
  start_unattended("NOCTAVEL_SAVER");
  ASSERT_TRUE(shows_first_pause("HEADLESS-1"));
  ASSERT_TRUE(sway_.msg({"create_output"}));
  EXPECT_TRUE(shows_first_pause("HEADLESS-3"));
  ASSERT_TRUE(sway_.msg({"output", "HEADLESS-2", "disable"}));
  // Wider than high by less than the others: the same width, another height.
  ASSERT_TRUE(sway_.msg({"output", "HEADLESS-1", "mode", "1280x1024"}));
  EXPECT_TRUE(shows_first_pause("HEADLESS-1"));
  ASSERT_TRUE(sway_.msg({"output", "HEADLESS-2", "enable"}));
  EXPECT_TRUE(shows_first_pause("HEADLESS-2"));
  EXPECT_TRUE(program_.running()) << "the saver ended as outputs came and went";
  end_by_key({"-k", "Escape"}, 0);
}

// The background shows the picture on each output too; keys end nothing,
// SIGTERM ends it.
TEST_F(WaylandSway, BackgroundShowsOnEachOutputAndKeysDoNotEndIt) {
  start_sway(2);
  start_unattended("NOCTAVEL_BACKGROUND");
  for (const char* name : {"HEADLESS-1", "HEADLESS-2"}) EXPECT_TRUE(shows_first_pause(name));
  ASSERT_TRUE(sway_.type({"-s", "300", "-k", "Escape"}));
  xharness::pause_ms(1000);
  EXPECT_TRUE(program_.running()) << "a key ended the background";
  program_.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status));
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(program_.errors(), "");
}

// Whether output `name` shows anything bright (a picture's frame).
bool drawn_on(Sway& sway, const std::string& name) {
  const Screenshot s = sway.screenshot(name);
  return s.width > 0 && s.count(0, 0, s.width - 1, s.height - 1, &xharness::Rgb::bright) > 0;
}

// The idle timer as installed: the saver comes up on both outputs once the
// session has been idle for 2 s and not before, goes down on a key, and
// comes back after 2 s more without input; SIGTERM ends the timer and its
// saver.
TEST_F(WaylandSway, IdleComesUpAfterItsTimeGoesDownOnAKeyAndComesBack) {
  testsupport::Installation installation;
  std::string log;
  ASSERT_TRUE(installation.install(&log)) << log;
  start_sway(2);
  xharness::Child timer;
  timer.keep_errors();
  using Clock = std::chrono::steady_clock;
  auto since = Clock::now();
  ASSERT_TRUE(timer.start({installation.command(), "--idle", "2"}, program_env({})));
  const auto wait_until = [&](bool shown, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      if (drawn_on(sway_, "HEADLESS-1") == shown && drawn_on(sway_, "HEADLESS-2") == shown)
        return true;
      xharness::pause_ms(50);
    } while (Clock::now() < end);
    return false;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first showing" : "after the key");
    ASSERT_TRUE(wait_until(true, 15000)) << timer.errors();
    EXPECT_GE(Clock::now() - since, std::chrono::milliseconds(1900))
        << "the saver came up before the idle time";
    since = Clock::now();
    ASSERT_TRUE(sway_.type({"-s", "300", "x"}));
    ASSERT_TRUE(wait_until(false, 10000)) << "the key did not end the saver";
    EXPECT_TRUE(timer.running()) << timer.errors();
  }
  ASSERT_TRUE(wait_until(true, 15000));
  timer.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(timer.wait(kExitMs, &status)) << "the timer did not end";
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_TRUE(wait_until(false, 5000)) << "the saver outlived the timer";
  EXPECT_EQ(timer.errors(), "");
}

// ESC typed through a virtual keyboard (which crashed SDL's key handler,
// having no keymap yet) ends a run by hand with status 1, ten runs out of
// ten, the key typed as soon as the picture appears: the keyboard comes
// with the key already down.
TEST_F(WaylandSway, EscapeThroughAVirtualKeyboardEndsTenRunsOutOfTen) {
  start_sway(1);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    start_program();
    const auto drawn = sway_.wait_for_picture(
        "HEADLESS-1",
        [](const Screenshot& s) {
          return s.count(0, 0, s.width - 1, s.height - 1, &xharness::Rgb::bright) > 0;
        },
        kStartMs);
    ASSERT_TRUE(drawn) << "nothing drawn";
    end_by_key({"-k", "Escape"}, 1);
    if (HasFailure()) return;
  }
}

// A window by hand that the compositor resizes in a pause, when the program
// draws nothing of its own accord: sway tiles it over the output, then it
// floats at a size given; each time the whole frame comes out at the new size.
TEST_F(WaylandSway, WindowResizedInAPauseShowsTheWholeFrameAtTheNewSize) {
  start_sway(1);
  start_program({{"NOCTAVEL_FULLSCREEN", "0"}});
  ASSERT_TRUE(shows_first_pause("HEADLESS-1"));
  ASSERT_TRUE(sway_.msg({"[app_id=noctavel]", "floating", "enable"}));
  ASSERT_TRUE(sway_.msg({"[app_id=noctavel]", "resize", "set", "800", "600"}));
  ASSERT_TRUE(sway_.msg({"[app_id=noctavel]", "move", "position", "0", "0"}));
  std::string first;
  int wrong = -1;
  const auto shot = sway_.wait_for_picture(
      "HEADLESS-1",
      [&](const Screenshot& s) {
        Screenshot part;
        part.width = 800;
        part.height = 600;
        for (int y = 0; y < 600; ++y)
          for (int x = 0; x < 800; ++x) part.pixels.push_back(s.at(x, y));
        wrong = differences(part, pause_, &first);
        return wrong == 0;
      },
      kStartMs);
  EXPECT_TRUE(shot) << wrong << " pixels differ in the 800 x 600 window, the first at " << first;
  end_by_key({"-k", "Escape"}, 1);
}

struct Loss {
  const char* name;
  int after_ms;  // after the program's start; -1: once the first pause shows
  int signal;    // sent to sway
};

void PrintTo(const Loss& c, std::ostream* os) { *os << c.name; }

class WaylandSwayLoss : public WaylandSway, public testing::WithParamInterface<Loss> {};

// The compositor going away at any moment (as the program connects, before
// the first configure, mid-run) ends the program within a second with
// status 1, never by a signal and never spinning.
TEST_P(WaylandSwayLoss, EndsTheProgramWithinASecond) {
  const Loss& c = GetParam();
  start_sway(2);
  start_program();
  if (c.after_ms < 0) {
    ASSERT_TRUE(shows_first_pause("HEADLESS-1"));
  } else {
    xharness::pause_ms(c.after_ms);
  }
  const auto killed = std::chrono::steady_clock::now();
  sway_.stop(c.signal);
  int status = -1;
  ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - killed)
                      .count();
  EXPECT_FALSE(program_.signaled()) << "ended by signal " << status - 128;
  EXPECT_EQ(status, 1);
  EXPECT_LE(ms, 1000) << "ended " << ms << " ms after the compositor";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, WaylandSwayLoss,
    testing::Values(Loss{"killed_at_once", 0, SIGKILL}, Loss{"killed_after_20ms", 20, SIGKILL},
                    Loss{"killed_after_50ms", 50, SIGKILL}, Loss{"ended_after_100ms", 100, SIGTERM},
                    Loss{"killed_mid_run", -1, SIGKILL}, Loss{"ended_mid_run", -1, SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// A window by hand keeps to the room that the compositor says a window has
// (xdg-shell's configure bounds, which KWin sends and sway 1.7 does not):
// on KWin's 1024 x 768 virtual output, its title bar taken off, the first
// buffer is the largest 4:3 within, not the 1280 x 960 of twice the mode's
// width. The title bar is KWin's: the window asks for decorations drawn by
// the compositor and draws none of its own (libdecor would bind an
// xdg_wm_base of its own).
TEST(WaylandKWin, AWindowByHandKeepsToTheConfigureBoundsUnderKWinsDecorations) {
  const std::string missing = wlharness::KWin::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  wlharness::KWin kwin;
  std::string error;
  if (!kwin.start(1, &error)) GTEST_SKIP() << "KWin's virtual backend cannot start here: " << error;
  xharness::EnvChanges env = kwin.client_env();
  env.insert(
      {{"NOCTAVEL_DISPLAY", "window"}, {"NOCTAVEL_FULLSCREEN", "0"}, {"WAYLAND_DEBUG", "1"}});
  xharness::Child program;
  program.keep_errors();
  ASSERT_TRUE(program.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  // libwayland's log of the requests names each buffer's size.
  std::string size;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (size.empty() && std::chrono::steady_clock::now() < deadline) {
    const std::string log = program.errors();
    const size_t at = log.find("create_buffer(new id wl_buffer@");
    if (at != std::string::npos) {
      const size_t args = log.find(", 0, ", at);
      const size_t end = log.find(", ", args + 5);
      const size_t end2 = log.find(", ", end + 2);
      if (args != std::string::npos && end2 != std::string::npos)
        size = log.substr(args + 5, end2 - args - 5);
    }
    if (size.empty()) xharness::pause_ms(50);
  }
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(size.c_str(), "%d, %d", &w, &h), 2) << "no buffer made: " << size;
  EXPECT_LE(w, 1024) << size;
  EXPECT_LE(h, 768) << size;
  EXPECT_LE(std::abs(w * 3 - h * 4), 4) << "not 4:3: " << size;
  EXPECT_GE(w, 640) << size;
  // The lines of libwayland's log that hold all of `words`.
  const auto lines_with = [log = program.errors()](std::initializer_list<const char*> words) {
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      bool all = true;
      for (const char* w : words) all = all && line.find(w) != std::string::npos;
      n += all;
    }
    return n;
  };
  EXPECT_EQ(lines_with({".bind(", "\"xdg_wm_base\""}), 1);
  // Mode 2 is server_side.
  EXPECT_EQ(lines_with({"-> zxdg_toplevel_decoration_v1@", ".set_mode(2)"}), 1);
  program.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program.wait(kExitMs, &status));
  EXPECT_EQ(status, 128 + SIGTERM);
}

// A compositor that takes the connection and never answers: the start
// waits for it, and SIGTERM in that wait is carried out at once.
TEST(WaylandSilent, SigtermWhileTheCompositorSaysNothingIsCarriedOut) {
  testsupport::TempDir dir;
  const std::string path = dir.file("silent");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  xharness::Child program;
  ASSERT_TRUE(program.start({NOCTAVEL_BINARY},
                            {{"NOCTAVEL_DISPLAY", "window"},
                             {"WAYLAND_DISPLAY", path},
                             {"DISPLAY", std::nullopt},
                             {"SDL_VIDEODRIVER", std::nullopt}},
                            NOCTAVEL_BUILD_DIR));
  xharness::pause_ms(500);
  const auto sent = std::chrono::steady_clock::now();
  program.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program.wait(kExitMs, &status)) << "the program did not end";
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
          .count();
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_LE(ms, 1000) << "ended " << ms << " ms after SIGTERM";
  ::close(fd);
}

}  // namespace
