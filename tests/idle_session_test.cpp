// The idle timer's source as the launcher picks it for the session it runs
// in, against a real headless sway with an Xvfb beside it (as Xwayland is
// beside a Wayland compositor): the compositor's source is the one taken,
// and what it answers reaches the timer as its waits (idle, woken, lost).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "launcher/idle.h"
#include "tests/tools/wayland_harness.h"
#include "tests/tools/x_harness.h"

namespace {

using launcher::IdleWait;

TEST(IdleSession, WaylandsSourceIsTakenOverXAndItsWaitsReachTheTimer) {
  for (const std::string& missing :
       {wlharness::Sway::missing_tools(), xharness::XServer::missing_tools()})
    if (!missing.empty()) GTEST_SKIP() << missing;
  wlharness::Sway sway;
  std::string error;
  ASSERT_TRUE(sway.start(1, &error)) << error;
  xharness::XServer x;
  ASSERT_TRUE(x.start(640, 480, &error)) << error;
  const xharness::EnvChanges env = sway.client_env();
  platform::DisplayServers servers;
  servers.runtime_dir = *env.at("XDG_RUNTIME_DIR");
  servers.wayland = *env.at("WAYLAND_DISPLAY");
  servers.x11 = x.name();

  std::string why;
  const std::unique_ptr<launcher::IdleSource> source = launcher::open_idle_source(servers, &why);
  ASSERT_TRUE(source) << why;
  ASSERT_NE(source->name().find("org_kde_kwin_idle"), std::string::npos) << source->name();
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  EXPECT_EQ(source->wait_idle(1, wake[0]), IdleWait::idle);
  ASSERT_EQ(write(wake[1], "w", 1), 1);
  EXPECT_EQ(source->wait_idle(60, wake[0]), IdleWait::woken);
  char c;
  ASSERT_EQ(read(wake[0], &c, 1), 1);
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sway.stop(SIGKILL);
  });
  EXPECT_EQ(source->wait_idle(60, wake[0]), IdleWait::lost);
  stop.join();
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace
