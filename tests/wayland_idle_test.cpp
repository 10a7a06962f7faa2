// The Wayland idle source against real compositors: sway's
// org_kde_kwin_idle, KWin's ext-idle-notify-v1 (preferred where both are
// offered), and weston, which offers neither.
#include "platform/display/wayland_idle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/tools/wayland_harness.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

DisplayServers servers_of(const xharness::EnvChanges& env) {
  DisplayServers s;
  s.runtime_dir = *env.at("XDG_RUNTIME_DIR");
  s.wayland = *env.at("WAYLAND_DISPLAY");
  return s;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A pipe whose read end wakes the source.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

// What each compositor's source does: idle after the time asked and not
// before, counted again from each call; woken at once by the descriptor;
// lost when the compositor goes.
void check_source(wlharness::UserCompositor& compositor, const std::string& protocol) {
  WaylandIdle idle;
  std::string why;
  ASSERT_TRUE(idle.open(servers_of(compositor.client_env()), &why)) << why;
  EXPECT_NE(idle.name().find(protocol), std::string::npos) << idle.name();
  Pipe wake;
  for (int round = 0; round < 2; ++round) {
    const auto start = Clock::now();
    ASSERT_EQ(idle.wait_idle(1, wake.fds[0]), WaylandIdle::Wait::idle);
    EXPECT_GE(seconds_since(start), 0.9) << "idle before the time asked, round " << round;
    EXPECT_LE(seconds_since(start), 5.0);
  }
  ASSERT_EQ(write(wake.fds[1], "w", 1), 1);
  const auto woken = Clock::now();
  EXPECT_EQ(idle.wait_idle(60, wake.fds[0]), WaylandIdle::Wait::woken);
  EXPECT_LE(seconds_since(woken), 1.0);
  char c;
  ASSERT_EQ(read(wake.fds[0], &c, 1), 1);
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    compositor.stop(SIGKILL);
  });
  EXPECT_EQ(idle.wait_idle(60, wake.fds[0]), WaylandIdle::Wait::lost);
  stop.join();
}

TEST(WaylandIdleSource, SwaysKdeIdleTellsIdleTimeWakesAndLoss) {
  const std::string missing = wlharness::Sway::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  wlharness::Sway sway;
  std::string error;
  ASSERT_TRUE(sway.start(1, &error)) << error;
  check_source(sway, "org_kde_kwin_idle");
}

TEST(WaylandIdleSource, KWinsExtIdleNotifyIsPreferred) {
  const std::string missing = wlharness::KWin::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  wlharness::KWin kwin;
  std::string error;
  if (!kwin.start(2, &error)) GTEST_SKIP() << "KWin's virtual backend cannot start here: " << error;
  check_source(kwin, "ext-idle-notify-v1");
}

// A compositor that offers neither protocol (weston): a start error that
// names both.
TEST(WaylandIdleSource, ACompositorWithoutEitherProtocolIsNamed) {
  const std::string missing = wlharness::Compositor::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  wlharness::Compositor weston;
  wlharness::Options options;
  options.backend = wlharness::Backend::headless;
  std::string error;
  ASSERT_TRUE(weston.start(options, &error)) << error;
  WaylandIdle idle;
  std::string why;
  EXPECT_FALSE(idle.open(servers_of(weston.client_env()), &why));
  EXPECT_NE(why.find("ext-idle-notify-v1"), std::string::npos) << why;
  EXPECT_NE(why.find("org_kde_kwin_idle"), std::string::npos) << why;
}

}  // namespace
}  // namespace platform
