// What the benchmarks that run whole programs read of a process from /proc,
// and the program they run: this build's, or another build's named in
// NOCTAVEL_BENCH_PROGRAM (its driver and font files beside it), to compare
// before and after.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/tools/x_harness.h"

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// Processor seconds that process `pid` has used, or 0 when it is gone: the
// nanoseconds that the scheduler counts for each of its threads, where it
// counts them, else the clock ticks of /proc/PID/stat (hundredths of a
// second, too coarse for a few per cent of a core over a second or two).
inline double cpu_seconds(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = opendir(folder.c_str())) {
    long double ns = 0;
    bool any = false;
    while (const dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream stat(folder + "/" + e->d_name + "/schedstat");
      long double on_cpu = 0;
      if (stat >> on_cpu) {
        ns += on_cpu;
        any = true;
      }
    }
    closedir(tasks);
    if (any) return static_cast<double>(ns / 1e9L);
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident memory of `pid`, in MB.
inline double peak_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

inline void sleep_until(Clock::time_point t) {
  while (Clock::now() < t) xharness::pause_ms(10);
}

inline std::string program_path() {
  const char* other = std::getenv("NOCTAVEL_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? other : NOCTAVEL_BINARY;
}

}  // namespace benchsupport
