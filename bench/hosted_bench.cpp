// NOCTAVEL beside xscreensaver's greynetic hack, in one run on a private
// Xvfb: the processor time a second that each takes (its own and the X
// server's) on each screen, its peak memory, the time from exec to the first
// picture and from SIGTERM to exit, and the period pace's drawing rate
// against the model. greynetic runs before and after NOCTAVEL, so that a
// change of the machine's load shows as a difference between its two runs.
// Both draw into the screen's root window, as into a host's full-screen
// window; "window" cases run NOCTAVEL in a full-screen window of its own.
//
//   build/noctavel_bench --benchmark_filter=Hosted
//
// NOCTAVEL_BENCH_PROGRAM names another build's program to measure instead
// (its driver and font files beside it), to compare before and after.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process_stats.h"
#include "tests/tools/x_harness.h"

namespace {

using benchsupport::Clock;
using benchsupport::cpu_seconds;
using benchsupport::peak_mb;
using benchsupport::program_path;
using benchsupport::sleep_until;

constexpr const char* kGreynetic = "/usr/libexec/xscreensaver/greynetic";
constexpr int kScreenSeconds = 4;  // NOCTAVEL_ADVANCE: each screen's time
constexpr int kGreyneticSeconds = 8;
const char* const kScreens[] = {"scatter", "saucer",  "bars",    "palette",
                                "arcs",    "circles", "polygons"};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Processor time a second of `pid` and the X server from `from` to `to`
// after `origin`; `own`, when given, gets `pid`'s alone.
double cpu_per_second(pid_t pid, pid_t server, Clock::time_point origin, double from, double to,
                      double* own = nullptr) {
  using std::chrono::duration_cast;
  const auto at = [&](double s) {
    return origin + duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  sleep_until(at(from));
  const double a = cpu_seconds(pid), ax = cpu_seconds(server);
  const auto t0 = Clock::now();
  sleep_until(at(to));
  const double b = cpu_seconds(pid), bx = cpu_seconds(server);
  const double seconds = seconds_since(t0);
  if (own != nullptr) *own = (b - a) / seconds;
  return (b - a + bx - ax) / seconds;
}

struct Greynetic {
  double cpu = 0, mb = 0;
};

Greynetic run_greynetic(const xharness::XServer& server, pid_t x) {
  xharness::Child hack;
  Greynetic g;
  if (!hack.start({kGreynetic, "-root"}, {{"DISPLAY", server.name()}})) return g;
  g.cpu = cpu_per_second(hack.pid(), x, Clock::now(), 1.0, kGreyneticSeconds);
  g.mb = peak_mb(hack.pid());
  return g;
}

// Arcs drawn on the arcs screen (between the fourth and fifth key read) in
// the call log at `path`.
int arcs_in_log(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  int keys = 0, arcs = 0;
  while (std::getline(in, line) && keys < 5) {
    if (line.rfind("getch()", 0) == 0) ++keys;
    if (keys == 4 && line.rfind("arc(", 0) == 0) ++arcs;
  }
  return arcs;
}

std::string program_dir() {
  const std::string path = program_path();
  return path.substr(0, path.rfind('/'));
}

xharness::EnvChanges program_env(const xharness::XServer& server, bool hosted, bool paced) {
  xharness::EnvChanges env{{"DISPLAY", server.name()},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", std::nullopt},
                           {"NOCTAVEL_ADVANCE", std::to_string(kScreenSeconds)},
                           {"NOCTAVEL_SPEED", paced ? "period" : "max"}};
  if (hosted)
    env["NOCTAVEL_WINDOW"] = "root";
  else
    env["NOCTAVEL_DISPLAY"] = "window";
  return env;
}

// Whether the frame's top line (mode row 12) shows on the screen yet.
bool frame_shown(xharness::XServer& server) {
  const xharness::Screenshot s = server.screenshot();
  if (s.width == 0) return false;
  const int row = 12 * s.height / 480 + s.height / 960;
  return s.bright_share_row(row, s.width / 3, s.width * 2 / 3) > 0.9;
}

void BM_Hosted(benchmark::State& state, int width, int height, bool hosted, bool paced) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) return state.SkipWithError(missing.c_str());
  if (access(kGreynetic, X_OK) != 0)
    return state.SkipWithError("no greynetic (Debian package xscreensaver-data-extra)");
  for (auto _ : state) {
    xharness::XServer server;
    std::string error;
    if (!server.start(width, height, &error)) return state.SkipWithError(error.c_str());
    const pid_t x = server.pid();
    const Greynetic before = run_greynetic(server, x);

    xharness::Child program;
    const auto exec = Clock::now();
    if (!program.start({program_path()}, program_env(server, hosted, paced), program_dir()))
      return state.SkipWithError("the program did not start");
    while (!frame_shown(server) && seconds_since(exec) < 10) xharness::pause_ms(5);
    const double first = seconds_since(exec);
    state.counters["first_picture_ms"] = 1000 * first;
    // The scatter draws both its passes in its first 1.2 s, then waits.
    const double drawing = cpu_per_second(program.pid(), x, exec, first + 0.05, first + 1.05);
    double cpu[std::size(kScreens)], own[std::size(kScreens)];
    for (size_t i = 0; i < std::size(kScreens); ++i)
      cpu[i] = cpu_per_second(program.pid(), x, exec, i * kScreenSeconds + 1.0,
                              (i + 1) * kScreenSeconds - 0.6, &own[i]);
    state.counters["peak_mb"] = peak_mb(program.pid());
    const auto term = Clock::now();
    program.signal(SIGTERM);
    int status = 0;
    program.wait(5000, &status);
    state.counters["sigterm_ms"] = 1000 * seconds_since(term);

    const Greynetic after = run_greynetic(server, x);
    const double grey = (before.cpu + after.cpu) / 2;
    state.counters["greynetic_cpu_pct"] = 100 * grey;
    state.counters["greynetic_drift"] = after.cpu / before.cpu;
    state.counters["greynetic_mb"] = std::max(before.mb, after.mb);
    for (size_t i = 0; i < std::size(kScreens); ++i) {
      state.counters[std::string("cpu_pct_") + kScreens[i]] = 100 * cpu[i];
      state.counters[std::string("x_") + kScreens[i]] = cpu[i] / grey;
      state.counters[std::string("own_pct_") + kScreens[i]] = 100 * own[i];
    }
    state.counters["cpu_pct_scatter_drawing"] = 100 * drawing;
    state.counters["x_scatter_drawing"] = drawing / grey;
    state.counters["x_peak_mb"] = state.counters["peak_mb"] / state.counters["greynetic_mb"];

    if (!paced) continue;
    // The pace's rate: the arcs drawn in a screen's time, against the
    // headless display's virtual clock, which counts the model exactly.
    char log_name[] = "/tmp/noctavel-bench-XXXXXX";
    const int fd = mkstemp(log_name);
    if (fd < 0) continue;
    ::close(fd);
    xharness::EnvChanges env = program_env(server, hosted, paced);
    env["NOCTAVEL_TRACE"] = log_name;
    xharness::Child traced;
    traced.start({program_path()}, env, program_dir());
    xharness::pause_ms(1000 * (5 * kScreenSeconds + 2));
    traced.signal(SIGTERM);
    traced.wait(5000, &status);
    const int real = arcs_in_log(log_name);
    xharness::EnvChanges model{{"NOCTAVEL_DISPLAY", "headless"},
                               {"NOCTAVEL_ADVANCE", std::to_string(kScreenSeconds)},
                               {"NOCTAVEL_TRACE", log_name}};
    xharness::Child headless;
    headless.start({program_path()}, model, program_dir());
    headless.wait(60000, &status);
    const int modelled = arcs_in_log(log_name);
    unlink(log_name);
    state.counters["arcs_of_model"] = modelled > 0 ? static_cast<double>(real) / modelled : 0;
  }
}

BENCHMARK_CAPTURE(BM_Hosted, root_640x480_period, 640, 480, true, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Hosted, root_1920x1080_period, 1920, 1080, true, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Hosted, root_3840x2160_period, 3840, 2160, true, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Hosted, window_1920x1080_period, 1920, 1080, false, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Hosted, root_1920x1080_max, 1920, 1080, true, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
