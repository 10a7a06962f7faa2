// What a recording costs the show, side by side in one run on a private
// Xvfb: NOCTAVEL hosted full screen at 1920 x 1080 on the period pace, once
// without a recording and once for each NOCTAVEL_RECORD_SCALE, and for each
// the arcs that the arcs screen drew in its time (the pace's rate of calls)
// and the processor time a second of the program and the X server on that
// screen, as ratios to the run without a recording.
//
//   build/noctavel_bench --benchmark_filter=RecordingCost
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
using benchsupport::program_path;
using benchsupport::sleep_until;

constexpr int kScreenSeconds = 4;  // NOCTAVEL_ADVANCE
constexpr int kArcsScreen = 4;     // the screen's place in the show, from 0

// Arcs drawn on the arcs screen (between the fourth and fifth key read).
int arcs_in_log(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  int keys = 0, arcs = 0;
  while (std::getline(in, line) && keys <= kArcsScreen) {
    if (line.rfind("getch()", 0) == 0) ++keys;
    if (keys == kArcsScreen && line.rfind("arc(", 0) == 0) ++arcs;
  }
  return arcs;
}

struct Figures {
  int arcs = 0;
  double cpu = 0;  // of a core, program and X server, on the arcs screen
};

// One run of the show to the end of the arcs screen, recorded at `scale`
// (0: not recorded).
Figures run_show(const xharness::XServer& server, int scale) {
  Figures f;
  char dir[] = "/tmp/noctavel-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return f;
  const std::string log = std::string(dir) + "/calls.log", gif = std::string(dir) + "/run.gif";
  xharness::EnvChanges env{{"DISPLAY", server.name()},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", std::nullopt},
                           {"NOCTAVEL_WINDOW", "root"},
                           {"NOCTAVEL_ADVANCE", std::to_string(kScreenSeconds)},
                           {"NOCTAVEL_SPEED", "period"},
                           {"NOCTAVEL_TRACE", log}};
  if (scale > 0) {
    env["NOCTAVEL_RECORD"] = gif;
    env["NOCTAVEL_RECORD_SCALE"] = std::to_string(scale);
  }
  const std::string program = program_path();
  xharness::Child child;
  const auto start = Clock::now();
  if (!child.start({program}, env, program.substr(0, program.rfind('/')))) return f;
  const auto at = [&](double s) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  sleep_until(at(kArcsScreen * kScreenSeconds + 1.0));
  const double a = cpu_seconds(child.pid()) + cpu_seconds(server.pid());
  const auto t0 = Clock::now();
  sleep_until(at((kArcsScreen + 1) * kScreenSeconds - 0.6));
  const double b = cpu_seconds(child.pid()) + cpu_seconds(server.pid());
  f.cpu = (b - a) / std::chrono::duration<double>(Clock::now() - t0).count();
  sleep_until(at((kArcsScreen + 1) * kScreenSeconds + 1.0));
  child.signal(SIGTERM);
  int status = 0;
  child.wait(60000, &status);
  f.arcs = arcs_in_log(log);
  unlink(log.c_str());
  unlink(gif.c_str());
  rmdir(dir);
  return f;
}

void BM_RecordingCost(benchmark::State& state) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) return state.SkipWithError(missing.c_str());
  for (auto _ : state) {
    xharness::XServer server;
    std::string error;
    if (!server.start(1920, 1080, &error)) return state.SkipWithError(error.c_str());
    const Figures none = run_show(server, 0);
    if (none.arcs == 0) return state.SkipWithError("the show drew no arcs");
    state.counters["arcs_none"] = none.arcs;
    state.counters["cpu_pct_none"] = 100 * none.cpu;
    for (int scale : {1, 4, 8}) {
      const Figures rec = run_show(server, scale);
      const std::string s = std::to_string(scale);
      state.counters["arcs_x_none_scale" + s] = static_cast<double>(rec.arcs) / none.arcs;
      state.counters["cpu_x_none_scale" + s] = rec.cpu / none.cpu;
    }
  }
}

BENCHMARK(BM_RecordingCost)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
