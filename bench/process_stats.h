// What the benchmarks that run whole programs read of a process from /proc,
// and the program they run: this build's, or another build's named in
// NOCTAVEL_BENCH_PROGRAM (its driver and font files beside it), to compare
// before and after.
#pragma once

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

// Processor seconds that process `pid` has used, or 0 when it is gone.
inline double cpu_seconds(pid_t pid) {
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
