// The idle timer on X11, as installed and run by a user, on a private Xvfb
// (whose MIT-SCREEN-SAVER extension counts xdotool's input as the user's):
// the saver comes up once the session has been idle for the time asked,
// goes down on a key and comes back; a signal ends the saver and the timer
// with no process left behind; a session without its idle source is a
// start error that says what is missing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display/x_probe.h"
#include "tests/support/silent_x_server.h"
#include "tests/tools/install.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The processes that `pid` started and that still run (or wait to be
// collected).
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t c = 0; in >> c;) children.push_back(c);
  return children;
}

// Whether process `pid` exists at all (a zombie included).
bool exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

class IdleX11 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    installation_ = new testsupport::Installation;
    log_ = new std::string;
    installed_ = installation_->install(log_);
  }
  static void TearDownTestSuite() {
    delete installation_;
    delete log_;
  }

  void SetUp() override {
    const std::string missing = xharness::XServer::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(installed_) << "cmake --install failed:\n" << *log_;
  }

  void TearDown() override {
    if (timer_.running())
      for (pid_t c : children_of(timer_.pid())) kill(c, SIGKILL);
    timer_.kill_now();
    server_.stop();
  }

  // Starts `noctavel ARGS` on `server_` with the environment `env` changed.
  void start(const std::vector<std::string>& args, xharness::EnvChanges env = {}) {
    env.try_emplace("DISPLAY", server_.name());
    env.try_emplace("WAYLAND_DISPLAY", std::nullopt);
    env.try_emplace("SDL_VIDEODRIVER", std::nullopt);
    env.try_emplace("NOCTAVEL_SCALE", "nearest");
    std::vector<std::string> argv{installation_->command()};
    argv.insert(argv.end(), args.begin(), args.end());
    timer_.keep_errors();
    ASSERT_TRUE(timer_.start(argv, env));
  }

  // Waits until the screen shows a top-level window (`shown`) or none, for
  // at most `timeout_ms`; whether it came to that.
  bool wait_for_windows(bool shown, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      if (server_.top_level_windows().empty() != shown) return true;
      xharness::pause_ms(50);
    } while (Clock::now() < end);
    return false;
  }

  static testsupport::Installation* installation_;
  static std::string* log_;
  static bool installed_;
  xharness::XServer server_;
  xharness::Child timer_;
};

testsupport::Installation* IdleX11::installation_ = nullptr;
std::string* IdleX11::log_ = nullptr;
bool IdleX11::installed_ = false;

TEST_F(IdleX11, ComesUpAfterItsTimeGoesDownOnAKeyAndComesBack) {
  std::string error;
  ASSERT_TRUE(server_.start(1024, 768, &error)) << error;
  auto since = Clock::now();  // the timer's start, then the key that ended the saver
  start({"--idle", "2"});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first showing" : "after the key");
    // Nothing before the time, then the saver and its picture.
    ASSERT_TRUE(wait_for_windows(true, 10000)) << timer_.errors();
    EXPECT_GE(Clock::now() - since, std::chrono::milliseconds(1900))
        << "the saver came up before the idle time";
    const auto shot = server_.wait_for_picture(
        [](const xharness::Screenshot& s) {
          return xharness::frame_problems(s, {0, 0, 1024, 768}).empty();
        },
        15000);
    EXPECT_TRUE(shot) << xharness::frame_problems(server_.screenshot(), {0, 0, 1024, 768});
    ASSERT_EQ(children_of(timer_.pid()).size(), 1u);
    // A key ends it; the timer waits again from that input.
    since = Clock::now();
    ASSERT_TRUE(server_.type({"a"}));
    ASSERT_TRUE(wait_for_windows(false, 10000)) << "the key did not end the saver";
    EXPECT_TRUE(timer_.running()) << timer_.errors();
    xharness::pause_ms(1000);
    EXPECT_TRUE(server_.top_level_windows().empty()) << "the saver came back before its time";
    EXPECT_TRUE(children_of(timer_.pid()).empty()) << "the ended saver was not collected";
  }
  // SIGTERM ends the saver that shows and the timer, leaving nothing.
  ASSERT_TRUE(wait_for_windows(true, 10000));
  const std::vector<pid_t> saver = children_of(timer_.pid());
  ASSERT_EQ(saver.size(), 1u);
  timer_.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(timer_.wait(15000, &status)) << "the timer did not end";
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_FALSE(exists(saver[0])) << "the saver outlived the timer";
  EXPECT_TRUE(wait_for_windows(false, 5000));
  EXPECT_EQ(timer_.errors(), "");
}

// A saver that ended without input (ended from outside, by a signal) is
// not started again at once, although the session has been idle for longer
// than the time asked: the timer waits that time again from then, and says
// nothing of a saver ended by SIGTERM.
TEST_F(IdleX11, ASaverEndedWithoutInputComesBackOnlyAfterItsTime) {
  std::string error;
  ASSERT_TRUE(server_.start(640, 480, &error)) << error;
  start({"--idle", "2"});
  ASSERT_TRUE(wait_for_windows(true, 10000)) << timer_.errors();
  const std::vector<pid_t> saver = children_of(timer_.pid());
  ASSERT_EQ(saver.size(), 1u);
  const auto ended = Clock::now();
  kill(saver[0], SIGTERM);
  ASSERT_TRUE(wait_for_windows(false, 10000)) << "SIGTERM did not end the saver";
  xharness::pause_ms(1000);
  EXPECT_TRUE(server_.top_level_windows().empty()) << "the saver came back at once";
  ASSERT_TRUE(wait_for_windows(true, 10000)) << "the saver did not come back";
  EXPECT_GE(Clock::now() - ended, std::chrono::milliseconds(1900));
  EXPECT_TRUE(timer_.running());
  EXPECT_EQ(timer_.errors(), "");
}

// The times process `pid` gave the processor up to wait.
long waits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// While it waits the timer sleeps: it wakes no more than a handful of times
// in two seconds (a loop that polls would wake hundreds). SIGINT then ends
// it at once, no saver started.
TEST_F(IdleX11, SleepsWhileWaitingAndASignalEndsIt) {
  std::string error;
  ASSERT_TRUE(server_.start(640, 480, &error)) << error;
  start({"--idle", "600"});
  xharness::pause_ms(500);
  const long before = waits(timer_.pid());
  xharness::pause_ms(2000);
  EXPECT_LE(waits(timer_.pid()) - before, 3) << "the timer woke while it waited";
  const auto sent = Clock::now();
  timer_.signal(SIGINT);
  int status = -1;
  ASSERT_TRUE(timer_.wait(5000, &status));
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
  EXPECT_TRUE(server_.top_level_windows().empty());
}

// The X server gone while the timer waits: a line that says so, status 1.
TEST_F(IdleX11, TheServerGoneEndsIt) {
  std::string error;
  ASSERT_TRUE(server_.start(640, 480, &error)) << error;
  start({"--idle", "600"});
  xharness::pause_ms(500);
  server_.stop();
  int status = -1;
  ASSERT_TRUE(timer_.wait(10000, &status)) << "the timer did not notice";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(timer_.errors(),
            "noctavel: --idle: the connection to the X server's MIT-SCREEN-SAVER extension was "
            "lost\n");
}

// An X server that takes the connection and never answers: a start error
// within its time, where Xlib would wait for the greeting for ever.
TEST_F(IdleX11, ASilentServerIsAStartError) {
  testsupport::SilentXServer silent;
  if (!silent.ok()) GTEST_SKIP() << "no free X display number for the silent server";
  start({"--idle", "1"}, {{"DISPLAY", silent.display()}});
  int status = -1;
  ASSERT_TRUE(timer_.wait(10000, &status)) << "the timer waits for the silent server";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(timer_.errors(), "noctavel: --idle: no idle source for the X session: " +
                                 platform::x_server_silent_reason(silent.display()) + "\n");
}

struct MissingCase {
  const char* name;
  bool server;               // an Xvfb (without MIT-SCREEN-SAVER) runs
  xharness::EnvChanges env;  // DISPLAY is the server's unless named
  const char* message;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class IdleX11Missing : public IdleX11, public testing::WithParamInterface<MissingCase> {};

// No idle source to be had: one line that names what is missing, status 1,
// before any saver.
TEST_P(IdleX11Missing, IsAStartErrorThatSaysWhat) {
  const MissingCase& c = GetParam();
  std::string error;
  if (c.server)
    ASSERT_TRUE(server_.start(640, 480, &error, false, 24, {"-extension", "MIT-SCREEN-SAVER"}))
        << error;
  else
    ASSERT_TRUE(server_.start(640, 480, &error)) << error;
  start({"--idle", "1"}, c.env);
  int status = -1;
  ASSERT_TRUE(timer_.wait(10000, &status));
  EXPECT_EQ(status, 1);
  const std::string errors = timer_.errors();
  EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  EXPECT_EQ(errors.rfind("noctavel: --idle: ", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleX11Missing,
    testing::Values(
        MissingCase{"no_extension", true, {}, "has no MIT-SCREEN-SAVER extension"},
        MissingCase{"no_server",
                    false,
                    {{"DISPLAY", ":64999"}},
                    "no X server answers at DISPLAY \":64999\""},
        MissingCase{"no_session",
                    false,
                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                    "neither WAYLAND_DISPLAY nor DISPLAY is set"},
        MissingCase{"no_wayland_compositor",
                    false,
                    {{"WAYLAND_DISPLAY", "wayland-64999"}},
                    "no idle source for the Wayland session at WAYLAND_DISPLAY \"wayland-64999\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
