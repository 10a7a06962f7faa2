// The one probe of the display servers, with a start that only records the
// drivers it is handed: which servers are tried, in what order, and why
// none was when none was.
#include "platform/display/server_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/silent_x_server.h"

namespace platform {
namespace {

// An X display with no server behind it: connecting fails at once.
std::string no_x_server() { return ":" + std::to_string(4000 + getpid() % 1000); }

// One row of the table. servers goes into the probe, starts_on scripts how the recorded start
// answers, and result, tried and why are the expected outcome. tried must match in order and
// count, so an empty list means that the probe has to end without calling the start at all.
struct ProbeCase {
  // Also becomes the test's name at the instantiation, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  DisplayServers servers;
  std::vector<std::string> starts_on;  // the drivers on which the start succeeds
  ServerProbe result;
  std::vector<std::string> tried;
  const char* why;  // a part of the reason, for refused; "" for the others
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProbeCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ServerProbeCases : public testing::TestWithParam<ProbeCase> {};

TEST_P(ServerProbeCases, TriesTheNamedServersInOrder) {
  const ProbeCase& c = GetParam();
  std::vector<std::string> tried;
  std::string why;
  const ServerProbe result = probe_servers(
      c.servers,
      [&](const char* driver) {
        // Recorded before the outcome is decided, so failed starts are listed too:
        // x_fails_then_wayland expects x11 and then wayland, though only wayland starts.
        tried.emplace_back(driver);
        for (const std::string& d : c.starts_on)
          if (d == driver) return true;
        return false;
      },
      &why);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(tried, c.tried);
  if (*c.why != '\0') {
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

DisplayServers x_at(const std::string& display) {
  DisplayServers s;
  s.x11 = display;
  return s;
}

// The default folder matters only for a relative socket name. An absolute one such as
// /nonexistent/wayland-9 needs no folder, and passing an empty folder is how a case reaches the
// XDG_RUNTIME_DIR reason.
DisplayServers with_wayland(DisplayServers s, const std::string& socket,
                            const std::string& runtime_dir = "/nonexistent-runtime") {
  s.wayland = socket;
  s.runtime_dir = runtime_dir;
  return s;
}

DisplayServers with_driver(DisplayServers s, const std::string& driver) {
  s.video_driver = driver;
  return s;
}

// WAYLAND_SOCKET carries the number of an already connected descriptor, so the cases expect a
// wayland start even where nothing answers under the socket's name. The 7 is only text here; the
// test opens no such descriptor.
DisplayServers handed_over(DisplayServers s) {
  s.wayland_socket = "7";
  return s;
}

// Computed once so that all cases name the same display. The number lies between 4000 and 4999:
// process 12345 gives :4345.
const std::string kNoX = no_x_server();

// The rows separate two ways of not starting: refused goes with an empty tried list, failed with
// at least one start that returned false. driver_named_over_the_others also lets x11 start, so its
// single entry shows that the named driver alone is used. The last row spells Wayland with a
// capital and would let it start, yet expects the same refusal as an unanswered socket name.
INSTANTIATE_TEST_SUITE_P(
    Servers, ServerProbeCases,
    testing::Values(ProbeCase{"nothing_named", {}, {}, ServerProbe::refused, {}, "none of DISPLAY"},
                    ProbeCase{"x_started", x_at(kNoX), {"x11"}, ServerProbe::started, {"x11"}, ""},
                    ProbeCase{"x_first_and_only_once_it_starts",
                              handed_over(with_wayland(x_at(kNoX), "wayland-9")),
                              {"x11", "wayland"},
                              ServerProbe::started,
                              {"x11"},
                              ""},
                    ProbeCase{"x_fails_then_wayland",
                              handed_over(with_wayland(x_at(kNoX), "wayland-9")),
                              {"wayland"},
                              ServerProbe::started,
                              {"x11", "wayland"},
                              ""},
                    ProbeCase{"x_fails_wayland_silent_on_its_socket",
                              with_wayland(x_at(kNoX), "wayland-9"),
                              {},
                              ServerProbe::failed,
                              {"x11"},
                              ""},
                    ProbeCase{"only_wayland_not_answering",
                              with_wayland({}, "/nonexistent/wayland-9"),
                              {},
                              ServerProbe::refused,
                              {},
                              "no Wayland compositor answers at"},
                    ProbeCase{"wayland_name_without_its_folder",
                              with_wayland({}, "wayland-9", ""),
                              {},
                              ServerProbe::refused,
                              {},
                              "XDG_RUNTIME_DIR is not set"},
                    ProbeCase{"wayland_handed_over_fails",
                              handed_over(with_wayland({}, "wayland-9")),
                              {},
                              ServerProbe::failed,
                              {"wayland"},
                              ""},
                    ProbeCase{"driver_named_over_the_others",
                              with_driver(with_wayland(x_at(kNoX), "wayland-9"), "offscreen"),
                              {"offscreen", "x11"},
                              ServerProbe::started,
                              {"offscreen"},
                              ""},
                    ProbeCase{"driver_named_fails",
                              with_driver(x_at(kNoX), "x11"),
                              {},
                              ServerProbe::failed,
                              {"x11"},
                              ""},
                    ProbeCase{"wayland_named_not_answering",
                              with_driver(with_wayland({}, "/nonexistent/wayland-9"), "Wayland"),
                              {"Wayland"},
                              ServerProbe::refused,
                              {},
                              "no Wayland compositor answers at"}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// A server that takes the connection and never speaks ends the probe before
// anything is started on it, whether X is only named or SDL's driver is too.
TEST(ServerProbe, SilentXServerIsNeverStartedOn) {
  // Must outlive the loop, since all three server sets point at its display.
  testsupport::SilentXServer silent;
  if (!silent.ok()) GTEST_SKIP() << "no free X display number for the silent server";
  // The third set also has a Wayland connection handed over, which a failed X start would fall
  // through to. A silent X server has to end the probe there as well.
  for (const DisplayServers& servers :
       {x_at(silent.display()), with_driver(x_at(silent.display()), "X11"),
        handed_over(with_wayland(x_at(silent.display()), "wayland-9"))}) {
    std::vector<std::string> tried;
    std::string why;
    const ServerProbe result = probe_servers(
        servers,
        [&](const char* driver) {
          tried.emplace_back(driver);
          // Succeeds on purpose: a start made by mistake would then give started instead of
          // silent.
          return true;
        },
        &why);
    EXPECT_EQ(result, ServerProbe::silent);
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(tried.empty()) << tried.front();
    EXPECT_NE(why.find(silent.display()), std::string::npos) << why;
  }
}

// The servers come from the environment with the settings, and an empty
// variable counts as unset.
TEST(ServerProbe, ServersAreReadFromTheEnvironment) {
  // Has to be in place before the servers are read. The empty string and nullopt cover a variable
  // that is set but empty and one that is absent; both must read back as an empty string.
  testsupport::ScopedEnv env({{"DISPLAY", ":7"},
                              {"WAYLAND_DISPLAY", ""},
                              {"WAYLAND_SOCKET", std::nullopt},
                              {"XDG_RUNTIME_DIR", "/run/user/7"},
                              {"SDL_VIDEODRIVER", "x11"}});
  const DisplayServers s = read_display_servers();
  EXPECT_EQ(s.x11, ":7");
  EXPECT_EQ(s.wayland, "");
  EXPECT_EQ(s.wayland_socket, "");
  EXPECT_EQ(s.runtime_dir, "/run/user/7");
  EXPECT_EQ(s.video_driver, "x11");
  EXPECT_TRUE(s.any());
  EXPECT_FALSE(DisplayServers{}.any());
  // Holds without an X display. with_wayland fills in the runtime folder too, so this covers the
  // two together, not the socket name alone.
  EXPECT_TRUE(with_wayland({}, "w").any());
}

}  // namespace
}  // namespace platform
