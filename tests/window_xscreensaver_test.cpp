// The installed program under a real xscreensaver daemon on a private Xvfb:
// the daemon run as an ordinary user (it starts no screen saver as root),
// with a home folder whose ~/.xscreensaver lists only NOCTAVEL.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/tools/install.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_picture.h"

namespace {

using xharness::Screenshot;

// The ordinary user that tools/setup --test creates for running the daemon
// when the tests run as root.
constexpr const char* kUser = "noctavel-test";
constexpr int kWaitMs = 20000;
const xharness::Placement kFullScreen{0, 0, 1024, 768};

// Whether process `pid` has ended (gone, or a zombie that nobody reaps).
bool ended(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || line.compare(paren + 1, 3, " Z ") == 0;
}

class WindowUnderXscreensaver : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing = xharness::XServer::missing_tools();
    if (missing.empty() && !xharness::have_program("xscreensaver"))
      missing = "xscreensaver is not installed (Debian package xscreensaver)";
    if (missing.empty() && geteuid() == 0 && getpwnam(kUser) == nullptr)
      missing = std::string("no user ") + kUser + " to run xscreensaver as (tools/setup --test)";
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::string log;
    ASSERT_TRUE(installation_.install(&log)) << log;
    std::string error;
    ASSERT_TRUE(server_.start(1024, 768, &error, /*open_to_all=*/true)) << error;
  }

  // The daemon's command line, run as the ordinary user when this is root.
  std::vector<std::string> as_user(std::vector<std::string> argv) const {
    if (geteuid() != 0) return argv;
    std::vector<std::string> wrapped{"setpriv", std::string("--reuid=") + kUser,
                                     std::string("--regid=") + kUser, "--init-groups"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  xharness::EnvChanges environment(const xharness::EnvChanges& extra) const {
    xharness::EnvChanges env{{"DISPLAY", server_.name()},
                             {"HOME", home_.path()},
                             {"XAUTHORITY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"SDL_VIDEODRIVER", std::nullopt},
                             {"XSCREENSAVER_WINDOW", std::nullopt},
                             // Nearest neighbour keeps the one-pixel frame lines fully bright.
                             {"NOCTAVEL_SCALE", "nearest"}};
    for (const char* name :
         {"NOCTAVEL_DISPLAY", "NOCTAVEL_ADAPTER", "NOCTAVEL_KEYS", "NOCTAVEL_TRACE",
          "NOCTAVEL_SNAPSHOTS", "NOCTAVEL_WINDOW", "NOCTAVEL_SPEED", "NOCTAVEL_FULLSCREEN"})
      env[name] = std::nullopt;
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }

  // Starts the daemon with a ~/.xscreensaver that runs only NOCTAVEL, and
  // the program's settings in `extra` (the hacks inherit its environment).
  void start_daemon(const xharness::EnvChanges& extra = {}) {
    start_daemon_with(std::string("mode: one\n"
                                  "selected: 0\n"
                                  "timeout: 1:00:00\n"
                                  "lock: False\n"
                                  "fade: False\n"
                                  "unfade: False\n"
                                  "splash: False\n"
                                  "dpmsEnabled: False\n"
                                  "grabDesktopImages: False\n"
                                  "programs: \"NOCTAVEL\" ") +
                          installation_.command() + " --root \\n\n",
                      extra);
  }

  // Starts the daemon with `prefs` as ~/.xscreensaver, or with none.
  void start_daemon_with(const std::optional<std::string>& prefs,
                         const xharness::EnvChanges& extra = {}) {
    if (prefs) {
      ASSERT_TRUE(home_.write(".xscreensaver", *prefs));
    }
    if (geteuid() == 0) {
      const passwd* user = getpwnam(kUser);
      ASSERT_EQ(chown(home_.path().c_str(), user->pw_uid, user->pw_gid), 0);
      if (prefs) {
        ASSERT_EQ(chown(home_.file(".xscreensaver").c_str(), user->pw_uid, user->pw_gid), 0);
      }
    }
    env_ = environment(extra);
    daemon_.keep_errors();
    ASSERT_TRUE(daemon_.start(as_user({"xscreensaver", "-no-splash", "-verbose"}), env_));
  }

  // Runs xscreensaver-command with `what`; true when the daemon answered.
  bool command(const std::string& what) {
    xharness::Child c;
    c.keep_errors();
    if (!c.start(as_user({"xscreensaver-command", what}), env_)) return false;
    int status = -1;
    return c.wait(kWaitMs, &status) && status == 0;
  }

  // Waits until the running daemon answers, then runs `--xscreensaver-setup
  // --select` as its user, which must succeed; `setup` keeps what it said.
  void select_once_the_daemon_answers(xharness::Child& setup) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      answered = command("-time");
      if (!answered) xharness::pause_ms(200);
    }
    ASSERT_TRUE(answered) << "the daemon did not start:\n" << daemon_.errors();
    setup.keep_errors();
    ASSERT_TRUE(
        setup.start(as_user({installation_.command(), "--xscreensaver-setup", "--select"}), env_));
    int status = -1;
    ASSERT_TRUE(setup.wait(kWaitMs, &status));
    ASSERT_EQ(status, 0) << setup.output() << setup.errors();
  }

  // Activates the saver (retrying while the daemon starts up) and returns
  // the pid of the program it forked, from the daemon's log.
  std::optional<pid_t> activate() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool active = false;
    while (!active && std::chrono::steady_clock::now() < deadline) {
      active = command("-activate");
      if (!active) xharness::pause_ms(200);
    }
    if (!active) return std::nullopt;
    const std::regex forked("forked \"[^\"]*bin/noctavel --root\" in pid ([0-9]+)");
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      const std::string log = daemon_.errors();
      if (std::regex_search(log, m, forked)) return static_cast<pid_t>(std::stoi(m[1]));
      xharness::pause_ms(100);
    }
    return std::nullopt;
  }

  void expect_frame() {
    auto shot = server_.wait_for_picture(
        [](const Screenshot& s) { return xharness::frame_problems(s, kFullScreen).empty(); },
        kWaitMs);
    if (!shot)
      ADD_FAILURE() << "frame not shown: "
                    << xharness::frame_problems(server_.screenshot(), kFullScreen)
                    << "\ndaemon's log:\n"
                    << daemon_.errors();
  }

  void TearDown() override {
    if (daemon_.running()) {
      command("-exit");
      int status = -1;
      if (!daemon_.wait(5000, &status)) daemon_.signal(SIGTERM);
      daemon_.wait(5000, &status);
    }
    // Stopping the server ends every client of it that might be left.
    server_.stop();
    daemon_.kill_now();
  }

  testsupport::Installation installation_;
  testsupport::TempDir home_;
  xharness::XServer server_;
  xharness::Child daemon_;
  xharness::EnvChanges env_;
};

// -activate shows NOCTAVEL's frame full screen; -deactivate ends it.
TEST_F(WindowUnderXscreensaver, ActivateShowsTheFrameAndDeactivateEndsTheProgram) {
  start_daemon();
  const std::optional<pid_t> pid = activate();
  ASSERT_TRUE(pid) << "the daemon ran no NOCTAVEL:\n" << daemon_.errors();
  expect_frame();
  EXPECT_FALSE(ended(*pid)) << daemon_.errors();

  ASSERT_TRUE(command("-deactivate"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!ended(*pid) && std::chrono::steady_clock::now() < deadline) xharness::pause_ms(50);
  EXPECT_TRUE(ended(*pid)) << "NOCTAVEL outlived -deactivate";
  EXPECT_EQ(daemon_.errors().find("X Error"), std::string::npos) << daemon_.errors();
}

// Under the host no key is read, and still the show moves on: after the
// first screen's pause a later screen follows by itself.
TEST_F(WindowUnderXscreensaver, ALaterScreenFollowsWithoutAKey) {
  start_daemon({{"NOCTAVEL_SPEED", "max"}, {"NOCTAVEL_ADVANCE", "2"}});
  ASSERT_TRUE(activate()) << "the daemon ran no NOCTAVEL:\n" << daemon_.errors();
  expect_frame();
  auto paused = server_.wait_for_picture(
      [](const Screenshot& s) { return xharness::status_text_pixels(s, kFullScreen) > 50; },
      kWaitMs);
  ASSERT_TRUE(paused) << "the first screen's pause never showed its status line";
  auto next = server_.wait_for_picture(
      [](const Screenshot& s) {
        return xharness::status_text_pixels(s, kFullScreen) == 0 &&
               xharness::frame_problems(s, kFullScreen).empty();
      },
      kWaitMs);
  EXPECT_TRUE(next) << "no later screen followed without a key";
}

// A user whose xscreensaver runs with the system's defaults, and no
// ~/.xscreensaver yet: one command, run as that user while the daemon runs,
// makes NOCTAVEL the screen saver, at its index among the system's own.
TEST_F(WindowUnderXscreensaver, TheSetUpCommandMakesItTheScreenSaverOfARunningDaemon) {
  start_daemon_with(std::nullopt, {{"NOCTAVEL_SPEED", "max"}});
  xharness::Child setup;
  ASSERT_NO_FATAL_FAILURE(select_once_the_daemon_answers(setup));
  EXPECT_NE(setup.output().find("It is the only screen saver shown"), std::string::npos)
      << setup.output();
  ASSERT_TRUE(activate()) << "the daemon ran no NOCTAVEL after the set-up:\n"
                          << setup.output() << daemon_.errors();
  expect_frame();
}

// Files on which the set-up once counted otherwise than the daemon: with
// --select, the daemon itself (run as an ordinary user) runs NOCTAVEL.
struct DaemonFile {
  const char* name;
  std::string prefs;
};

void PrintTo(const DaemonFile& c, std::ostream* os) { *os << c.name; }

const std::string kQuiet =
    "timeout: 1:00:00\nlock: False\nfade: False\nunfade: False\nsplash: False\n"
    "dpmsEnabled: False\ngrabDesktopImages: False\n";

const DaemonFile kDaemonFiles[] = {
    // The daemon ignores a starred key in this file and runs the system's
    // list.
    {"starred_programs", kQuiet + "mode: one\nselected: 0\n*programs: \\\n  \"A\" /bin/true \\n\n"},
    // The blank after the backslash ends the list on its line.
    {"continuation_broken_by_a_blank",
     kQuiet + "mode: one\nselected: 0\nprograms: \\\n  \"A\" /bin/true \\n\\ \n"
              "  \"B\" /bin/true \\n\\\n  \"C\" /bin/true \\n\n"},
    // An entry of an install since removed.
    {"entry_of_a_removed_install",
     kQuiet + "mode: one\nselected: 1\nprograms: \\\n  \"A\" /bin/true \\n\\\n"
              "  \"NOCTAVEL\" /usr/local/nowhere/bin/noctavel --root \\n\n"},
};

class SetUpUnderTheDaemon : public WindowUnderXscreensaver,
                            public testing::WithParamInterface<DaemonFile> {};

TEST_P(SetUpUnderTheDaemon, SelectMakesTheDaemonRunNoctavel) {
  start_daemon_with(GetParam().prefs, {{"NOCTAVEL_SPEED", "max"}});
  xharness::Child setup;
  ASSERT_NO_FATAL_FAILURE(select_once_the_daemon_answers(setup));
  // The daemon reads the changed file by its time of change; -activate
  // comes once it has.
  xharness::pause_ms(1500);
  EXPECT_TRUE(activate()) << "the daemon ran another hack after the set-up:\n"
                          << setup.output() << daemon_.errors();
  EXPECT_NE(daemon_.errors().find("forked \"" + installation_.command() + " --root\""),
            std::string::npos)
      << "the daemon ran another NOCTAVEL than this one:\n"
      << daemon_.errors();
}

INSTANTIATE_TEST_SUITE_P(Files, SetUpUnderTheDaemon, testing::ValuesIn(kDaemonFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
