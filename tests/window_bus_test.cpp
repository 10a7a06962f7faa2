// The window in a session without a D-Bus session bus (no
// DBUS_SESSION_BUS_ADDRESS, none in XDG_RUNTIME_DIR), where libdbus would
// start one of its own through dbus-x11's dbus-launch: the program starts
// nothing on the bus, so no dbus-launch or dbus-daemon outlives it; and in a
// session that has a bus (named, or in XDG_RUNTIME_DIR), it joins that one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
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

// The process ids of the connections to the bus at `address`, as the bus
// itself tells them.
std::vector<pid_t> bus_peers(const std::string& address) {
  const std::string ask =
      "dbus-send --bus=\"$0\" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.";
  xharness::Child sh;
  std::vector<pid_t> pids;
  if (!sh.start(
          {"sh", "-c",
           "for n in $(" + ask + "ListNames | sed -n 's/.*string \"\\(:[^\"]*\\)\".*/\\1/p'); do " +
               ask + "GetConnectionUnixProcessID string:$n | sed -n 's/.*uint32 //p'; done",
           address},
          {}))
    return pids;
  int status = -1;
  if (!sh.wait(10000, &status) || status != 0) return pids;
  std::istringstream out(sh.output());
  for (pid_t pid = 0; out >> pid;) pids.push_back(pid);
  return pids;
}

struct JoinCase {
  const char* name;
  bool named;  // the bus named by DBUS_SESSION_BUS_ADDRESS, else XDG_RUNTIME_DIR's own
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class WindowBusJoined : public testing::TestWithParam<JoinCase> {};

// A session's bus, named or in XDG_RUNTIME_DIR, is the program's too: SDL
// joins it, for the screen saver's inhibition and the input methods.
TEST_P(WindowBusJoined, TheSessionsBusIsJoined) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!xharness::have_program("dbus-daemon") || !xharness::have_program("dbus-send"))
    GTEST_SKIP() << "dbus-daemon or dbus-send is not installed (Debian packages dbus-daemon, "
                    "dbus-bin)";
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(640, 480, &error)) << error;
  testsupport::TempDir runtime;
  const std::string socket = runtime.file(GetParam().named ? "named-bus" : "bus");
  const std::string address = "unix:path=" + socket;
  xharness::Child daemon;
  ASSERT_TRUE(daemon.start(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, {}));
  struct stat st {};
  for (int i = 0; i < 200 && (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)); ++i)
    xharness::pause_ms(25);
  ASSERT_TRUE(S_ISSOCK(st.st_mode)) << "the bus did not start";
  xharness::EnvChanges env{{"DISPLAY", server.name()},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", std::nullopt},
                           {"XDG_RUNTIME_DIR", runtime.path()},
                           {"NOCTAVEL_SCALE", "nearest"}};
  env["DBUS_SESSION_BUS_ADDRESS"] =
      GetParam().named ? std::optional<std::string>(address) : std::nullopt;
  xharness::Child program;
  program.keep_errors();
  ASSERT_TRUE(program.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  const xharness::Placement whole{0, 0, 640, 480};
  EXPECT_TRUE(server.wait_for_picture(
      [&](const xharness::Screenshot& s) { return xharness::frame_problems(s, whole).empty(); },
      15000))
      << program.errors();
  std::vector<pid_t> peers = bus_peers(address);
  EXPECT_NE(std::find(peers.begin(), peers.end(), program.pid()), peers.end())
      << "the program is not on the session's bus";
  program.signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(program.wait(10000, &status));
  daemon.signal(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Buses, WindowBusJoined,
                         testing::Values(JoinCase{"named", true},
                                         JoinCase{"in_the_runtime_folder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
