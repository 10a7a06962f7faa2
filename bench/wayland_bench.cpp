// What the window costs on Wayland against X11, for the same screen in the
// same run: NOCTAVEL full screen in a window of its own on a private Xvfb,
// then on the Wayland display through a private weston (its X11 backend,
// drawn with pixman, into an Xvfb of the same size), then on X again, so
// that a change of the machine's load shows as a difference between the two
// X runs. For each of the show's screens (NOCTAVEL_ADVANCE=4): the processor
// time a second of the program and its display server together (on X the X
// server; on Wayland weston and the Xvfb it draws into), the program's and
// weston's own shares, and the ratio of Wayland to X.
//
// BM_WaylandSaver: the saver on a headless sway's two 1920 x 1080 outputs
// against one hosted 1920 x 1080 window of SDL's on a private Xvfb (the
// root window, as under xscreensaver), the hosted run before and after:
// processor time a second of the program and its server over the show (and
// the program's own share), and peak memory, the program's and the
// program's with its server's, as ratios of the saver to the hosted window.
//
//   build/noctavel_bench --benchmark_filter=Wayland
//
// NOCTAVEL_BENCH_PROGRAM names another build's program to measure instead
// (its driver and font files beside it), to compare before and after.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process_stats.h"
#include "tests/tools/wayland_harness.h"
#include "tests/tools/x_harness.h"

namespace {

using benchsupport::Clock;
using benchsupport::cpu_seconds;
using benchsupport::peak_mb;
using benchsupport::program_path;
using benchsupport::sleep_until;

constexpr int kScreenSeconds = 4;
const char* const kScreens[] = {"scatter", "saucer",  "bars",    "palette",
                                "arcs",    "circles", "polygons"};
constexpr size_t kScreenCount = std::size(kScreens);

double cpu_of(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += cpu_seconds(p);
  return sum;
}

struct Shares {
  double total[kScreenCount] = {};    // program and display server, a second
  double program[kScreenCount] = {};  // the program alone
  double first[kScreenCount] = {};    // the display server's first process alone
};

// Runs the show with `env` and measures each screen from 1 s after it
// begins to 0.6 s before its end.
Shares measure(const xharness::EnvChanges& env, const std::vector<pid_t>& server) {
  Shares s;
  xharness::Child program;
  const auto exec = Clock::now();
  const std::string path = program_path();
  if (!program.start({path}, env, path.substr(0, path.rfind('/')))) return s;
  for (size_t i = 0; i < kScreenCount; ++i) {
    const auto at = [&](double sec) {
      return exec + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sec));
    };
    sleep_until(at(i * kScreenSeconds + 1.0));
    const double p0 = cpu_seconds(program.pid()), s0 = cpu_of(server);
    const double f0 = cpu_seconds(server[0]);
    const auto t0 = Clock::now();
    sleep_until(at((i + 1) * kScreenSeconds - 0.6));
    const double p1 = cpu_seconds(program.pid()), s1 = cpu_of(server);
    const double f1 = cpu_seconds(server[0]);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    s.program[i] = (p1 - p0) / secs;
    s.first[i] = (f1 - f0) / secs;
    s.total[i] = (p1 - p0 + s1 - s0) / secs;
  }
  program.signal(SIGTERM);
  int status = 0;
  program.wait(5000, &status);
  return s;
}

xharness::EnvChanges show_env() {
  return {{"NOCTAVEL_DISPLAY", "window"},
          {"NOCTAVEL_ADVANCE", std::to_string(kScreenSeconds)},
          {"NOCTAVEL_SPEED", "period"}};
}

Shares on_x(int width, int height, std::string* error) {
  xharness::XServer server;
  if (!server.start(width, height, error)) return {};
  xharness::EnvChanges env = show_env();
  env.insert({{"DISPLAY", server.name()},
              {"WAYLAND_DISPLAY", std::nullopt},
              {"SDL_VIDEODRIVER", std::nullopt}});
  return measure(env, {server.pid()});
}

Shares on_wayland(int width, int height, std::string* error) {
  wlharness::Compositor compositor;
  wlharness::Options options;
  options.width = width;
  options.height = height;
  if (!compositor.start(options, error)) return {};
  xharness::EnvChanges env = show_env();
  for (const auto& [name, value] : compositor.client_env()) env[name] = value;
  return measure(env, {compositor.pid(), compositor.x_pid()});
}

void BM_Wayland(benchmark::State& state, int width, int height) {
  const std::string missing = wlharness::Compositor::missing_tools();
  if (!missing.empty()) return state.SkipWithError(missing.c_str());
  for (auto _ : state) {
    std::string error;
    const Shares x1 = on_x(width, height, &error);
    const Shares wl = on_wayland(width, height, &error);
    const Shares x2 = on_x(width, height, &error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    double x_sum1 = 0, x_sum2 = 0;
    for (size_t i = 0; i < kScreenCount; ++i) {
      const double x = (x1.total[i] + x2.total[i]) / 2;
      x_sum1 += x1.total[i];
      x_sum2 += x2.total[i];
      const std::string name = kScreens[i];
      state.counters["x_pct_" + name] = 100 * x;
      state.counters["wayland_pct_" + name] = 100 * wl.total[i];
      state.counters["wayland_program_pct_" + name] = 100 * wl.program[i];
      state.counters["wayland_weston_pct_" + name] = 100 * wl.first[i];
      state.counters["ratio_" + name] = x > 0 ? wl.total[i] / x : 0;
    }
    state.counters["x_drift"] = x_sum1 > 0 ? x_sum2 / x_sum1 : 0;
  }
}

BENCHMARK_CAPTURE(BM_Wayland, window_1920x1080_period, 1920, 1080)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

struct Cost {
  double cpu = 0;          // program and server, a second
  double program_cpu = 0;  // the program's share
  double program_mb = 0;   // the program's peak
  double total_mb = 0;     // the program's and the server's peaks
};

// Runs the show with `env` for its first four screens and measures it from
// 1 s after the start to its end.
Cost run_show(const xharness::EnvChanges& env, const std::vector<pid_t>& server) {
  Cost c;
  xharness::Child program;
  const std::string path = program_path();
  const auto exec = Clock::now();
  if (!program.start({path}, env, path.substr(0, path.rfind('/')))) return c;
  const auto at = [&](double sec) {
    return exec + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sec));
  };
  sleep_until(at(1.0));
  const double pa = cpu_seconds(program.pid()), a = pa + cpu_of(server);
  const auto t0 = Clock::now();
  sleep_until(at(4.0 * kScreenSeconds));
  const double pb = cpu_seconds(program.pid()), b = pb + cpu_of(server);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  c.cpu = (b - a) / secs;
  c.program_cpu = (pb - pa) / secs;
  c.program_mb = peak_mb(program.pid());
  c.total_mb = c.program_mb;
  for (pid_t p : server) c.total_mb += peak_mb(p);
  program.signal(SIGTERM);
  int status = 0;
  program.wait(5000, &status);
  return c;
}

Cost hosted_x(std::string* error) {
  xharness::XServer server;
  if (!server.start(1920, 1080, error)) return {};
  xharness::EnvChanges env = show_env();
  env.insert({{"DISPLAY", server.name()},
              {"WAYLAND_DISPLAY", std::nullopt},
              {"SDL_VIDEODRIVER", std::nullopt},
              {"NOCTAVEL_WINDOW", "root"}});
  env.erase("NOCTAVEL_DISPLAY");
  return run_show(env, {server.pid()});
}

Cost saver_on_sway(std::string* error) {
  wlharness::Sway sway;
  if (!sway.start(2, error)) return {};
  for (const char* output : {"HEADLESS-1", "HEADLESS-2"})
    if (!sway.msg({"output", output, "mode", "1920x1080"})) {
      *error = "sway cannot give its outputs 1920 x 1080";
      return {};
    }
  xharness::EnvChanges env = show_env();
  for (const auto& [name, value] : sway.client_env()) env[name] = value;
  env["NOCTAVEL_SAVER"] = "1";
  return run_show(env, {sway.pid()});
}

void BM_WaylandSaver(benchmark::State& state) {
  std::string missing = wlharness::Sway::missing_tools();
  if (missing.empty()) missing = xharness::XServer::missing_tools();
  if (!missing.empty()) return state.SkipWithError(missing.c_str());
  for (auto _ : state) {
    std::string error;
    const Cost x1 = hosted_x(&error);
    const Cost wl = saver_on_sway(&error);
    const Cost x2 = hosted_x(&error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    const double x_cpu = (x1.cpu + x2.cpu) / 2;
    const double x_mb = std::max(x1.program_mb, x2.program_mb);
    const double x_total = std::max(x1.total_mb, x2.total_mb);
    state.counters["hosted_cpu_pct"] = 100 * x_cpu;
    state.counters["saver_cpu_pct"] = 100 * wl.cpu;
    state.counters["saver_program_cpu_pct"] = 100 * wl.program_cpu;
    state.counters["hosted_program_cpu_pct"] = 100 * (x1.program_cpu + x2.program_cpu) / 2;
    state.counters["cpu_ratio"] = x_cpu > 0 ? wl.cpu / x_cpu : 0;
    state.counters["hosted_drift"] = x1.cpu > 0 ? x2.cpu / x1.cpu : 0;
    state.counters["hosted_mb"] = x_mb;
    state.counters["saver_mb"] = wl.program_mb;
    state.counters["mb_ratio"] = x_mb > 0 ? wl.program_mb / x_mb : 0;
    state.counters["with_server_mb_ratio"] = x_total > 0 ? wl.total_mb / x_total : 0;
  }
}

BENCHMARK(BM_WaylandSaver)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
