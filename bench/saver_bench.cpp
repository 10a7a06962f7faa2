// The saver by itself beside a host's window of today, and the idle timer
// while it waits, on private Xvfb servers.
//
// Saver: `--saver` (NOCTAVEL_SAVER=1) over two 1920 x 1080 monitors (one
// 3840 x 1080 screen split by `xrandr --setmonitor`, a picture in each)
// and, at the same time, the program in a host's 1920 x 1080 window on a
// screen of its own, both through the unattended show (each screen 4 s).
// Side by side in one run, so that the shared machine's load weighs on both
// alike: the processor time a second of each program and its X server
// together on each screen, and each program's peak resident memory; x_cpu
// and x_peak_mb are the saver's over the host's window's (the goal: at most
// 2).
//
// Idle: `noctavel --idle 3600`, installed with cmake --install into a
// scratch prefix, waits 60 s on an Xvfb with no input: its processor time
// (to the nanosecond, from /proc/PID/schedstat) as a share of a core, and
// the times it woke.
//
//   build/noctavel_bench --benchmark_filter=Saver
//   build/noctavel_bench --benchmark_filter=Idle
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "bench/process_stats.h"
#include "tests/tools/x_harness.h"

namespace {

using benchsupport::Clock;
using benchsupport::cpu_seconds;
using benchsupport::peak_mb;
using benchsupport::program_path;
using benchsupport::sleep_until;

constexpr int kScreenSeconds = 4;
const char* const kScreens[] = {"scatter", "saucer", "bars", "palette", "arcs", "circles"};

std::string program_dir() {
  const std::string path = program_path();
  return path.substr(0, path.rfind('/'));
}

xharness::EnvChanges show_env(const xharness::XServer& server) {
  return {{"DISPLAY", server.name()},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"SDL_VIDEODRIVER", std::nullopt},
          {"NOCTAVEL_ADVANCE", std::to_string(kScreenSeconds)}};
}

Clock::time_point after(Clock::time_point t, double seconds) {
  return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void BM_SaverTwoMonitorsBesideAHostsWindow(benchmark::State& state) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) return state.SkipWithError(missing.c_str());
  for (auto _ : state) {
    xharness::XServer wide, single;
    std::string error;
    if (!wide.start(3840, 1080, &error) || !single.start(1920, 1080, &error))
      return state.SkipWithError(error.c_str());
    if (!wide.set_monitors({{0, 0, 0, 1920, 1080}, {0, 1920, 0, 1920, 1080}}))
      return state.SkipWithError("xrandr could not set the monitors (x11-xserver-utils)");
    const Window host = single.create_window(0, 0, 1920, 1080);
    xharness::EnvChanges saver_env = show_env(wide);
    saver_env["NOCTAVEL_SAVER"] = "1";
    xharness::EnvChanges hosted_env = show_env(single);
    hosted_env["XSCREENSAVER_WINDOW"] = std::to_string(host);
    xharness::Child saver, hosted;
    const auto start = Clock::now();
    if (!saver.start({program_path()}, saver_env, program_dir()) ||
        !hosted.start({program_path()}, hosted_env, program_dir()))
      return state.SkipWithError("the program did not start");
    double saver_all = 0, hosted_all = 0;
    for (size_t i = 0; i < std::size(kScreens); ++i) {
      sleep_until(after(start, i * kScreenSeconds + 1.0));
      const double s0 = cpu_seconds(saver.pid()) + cpu_seconds(wide.pid());
      const double h0 = cpu_seconds(hosted.pid()) + cpu_seconds(single.pid());
      const auto t0 = Clock::now();
      sleep_until(after(start, (i + 1) * kScreenSeconds - 0.6));
      const double span = std::chrono::duration<double>(Clock::now() - t0).count();
      const double s = (cpu_seconds(saver.pid()) + cpu_seconds(wide.pid()) - s0) / span;
      const double h = (cpu_seconds(hosted.pid()) + cpu_seconds(single.pid()) - h0) / span;
      state.counters[std::string("saver_cpu_pct_") + kScreens[i]] = 100 * s;
      state.counters[std::string("hosted_cpu_pct_") + kScreens[i]] = 100 * h;
      state.counters[std::string("x_cpu_") + kScreens[i]] = h > 0 ? s / h : 0;
      saver_all += s;
      hosted_all += h;
    }
    state.counters["x_cpu"] = hosted_all > 0 ? saver_all / hosted_all : 0;
    state.counters["saver_peak_mb"] = peak_mb(saver.pid());
    state.counters["hosted_peak_mb"] = peak_mb(hosted.pid());
    state.counters["x_peak_mb"] = peak_mb(saver.pid()) / peak_mb(hosted.pid());
    state.counters["saver_xserver_peak_mb"] = peak_mb(wide.pid());
    state.counters["hosted_xserver_peak_mb"] = peak_mb(single.pid());
    saver.signal(SIGTERM);
    hosted.signal(SIGTERM);
    int status = 0;
    saver.wait(5000, &status);
    hosted.wait(5000, &status);
  }
}

BENCHMARK(BM_SaverTwoMonitorsBesideAHostsWindow)->Iterations(1)->Unit(benchmark::kSecond);

// Nanoseconds that process `pid` has run, from the scheduler's own count.
double run_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns;
}

// The times process `pid` gave the processor up to wait.
long waits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return 0;
}

void BM_IdleTimerWaiting(benchmark::State& state) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) return state.SkipWithError(missing.c_str());
  char prefix[] = "/tmp/noctavel-bench-idle-XXXXXX";
  if (mkdtemp(prefix) == nullptr) return state.SkipWithError("no scratch folder");
  xharness::Child install;
  int status = -1;
  if (!install.start({"cmake", "--install", NOCTAVEL_BUILD_DIR, "--prefix", prefix}, {}) ||
      !install.wait(120000, &status) || status != 0)
    return state.SkipWithError("cmake --install failed");
  for (auto _ : state) {
    xharness::XServer server;
    std::string error;
    if (!server.start(1920, 1080, &error)) return state.SkipWithError(error.c_str());
    xharness::Child timer;
    if (!timer.start({std::string(prefix) + "/bin/noctavel", "--idle", "3600"},
                     {{"DISPLAY", server.name()}, {"WAYLAND_DISPLAY", std::nullopt}}))
      return state.SkipWithError("the idle timer did not start");
    xharness::pause_ms(1000);  // its start, which is not the wait
    const double ns0 = run_ns(timer.pid()), x0 = cpu_seconds(server.pid());
    const long w0 = waits(timer.pid());
    const auto t0 = Clock::now();
    xharness::pause_ms(static_cast<int>(state.range(0)) * 1000);
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["idle_cpu_pct"] = 100 * (run_ns(timer.pid()) - ns0) / 1e9 / span;
    state.counters["xserver_cpu_pct"] = 100 * (cpu_seconds(server.pid()) - x0) / span;
    state.counters["wakeups"] = static_cast<double>(waits(timer.pid()) - w0);
    timer.signal(SIGTERM);
    timer.wait(5000, &status);
  }
  xharness::Child remove;
  remove.start({"rm", "-rf", prefix}, {});
  remove.wait(10000, &status);
}

BENCHMARK(BM_IdleTimerWaiting)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
