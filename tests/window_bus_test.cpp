// The window in a session without a D-Bus session bus (no
// DBUS_SESSION_BUS_ADDRESS, none in XDG_RUNTIME_DIR), where libdbus would
// start one of its own through dbus-x11's dbus-launch: the program starts
// nothing on the bus, so no dbus-launch or dbus-daemon outlives it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_picture.h"

namespace {

// The dbus-launch and dbus-daemon processes whose environment holds
// `entry`: those that the program started, which handed theirs on (a
// display's number may be another run's before, and its bus too).
std::vector<std::string> bus_processes(const std::string& entry) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "dbus-launch" && name != "dbus-daemon") continue;
    std::ifstream environ_file("/proc/" + pid + "/environ");
    std::stringstream text;
    text << environ_file.rdbuf();
    const std::string env = text.str();
    for (size_t at = 0; at < env.size();) {
      const size_t end = env.find('\0', at);
      if (env.compare(at, end - at, entry) == 0) found.push_back(name + " " + pid);
      at = end == std::string::npos ? env.size() : end + 1;
    }
  }
  closedir(proc);
  return found;
}

struct BusCase {
  const char* name;
  xharness::EnvChanges env;
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

class WindowBus : public testing::TestWithParam<BusCase> {};

TEST_P(WindowBus, NoBusOutlivesTheProgram) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!xharness::have_program("dbus-launch"))
    GTEST_SKIP() << "dbus-launch is not installed (Debian package dbus-x11): nothing would start";
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(1024, 768, &error)) << error;
  // A runtime folder without a bus in it, whose name tells the processes
  // that the program started.
  testsupport::TempDir runtime;
  xharness::EnvChanges env{
      {"DISPLAY", server.name()},          {"WAYLAND_DISPLAY", std::nullopt},
      {"SDL_VIDEODRIVER", std::nullopt},   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"XDG_RUNTIME_DIR", runtime.path()}, {"NOCTAVEL_SCALE", "nearest"}};
  for (const auto& [name, value] : GetParam().env) env[name] = value;
  xharness::Child program;
  program.keep_errors();
  ASSERT_TRUE(program.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  const xharness::Placement whole{0, 0, 1024, 768};
  EXPECT_TRUE(server.wait_for_picture(
      [&](const xharness::Screenshot& s) { return xharness::frame_problems(s, whole).empty(); },
      15000))
      << program.errors();
  program.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program.wait(10000, &status));
  EXPECT_EQ(program.errors(), "");
  const std::vector<std::string> left = bus_processes("XDG_RUNTIME_DIR=" + runtime.path());
  std::string names;
  for (const std::string& p : left) names += p + "; ";
  EXPECT_TRUE(left.empty()) << "left running: " << names;
  for (const std::string& p : left) kill(std::stoi(p.substr(p.find(' ') + 1)), SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Roles, WindowBus,
                         testing::Values(BusCase{"by_hand", {}},
                                         BusCase{"hosted", {{"NOCTAVEL_WINDOW", "root"}}},
                                         BusCase{"saver", {{"NOCTAVEL_SAVER", "1"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
