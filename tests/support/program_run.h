// One whole run of the program in a scratch directory that holds the
// kernel's files, with the call log and the snapshots collected, and a
// split of the call log into the screens of the run. Header-only; include as
// "tests/support/program_run.h".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/png.h"
#include "tests/support/run.h"
#include "tests/support/trace.h"

namespace testsupport {

struct ProgramRun {
  TempDir dir;
  RunResult result;
  std::vector<Call> calls;             // the call log, when asked for
  std::vector<std::string> snapshots;  // snapshot files in order

  std::string trace_path() const { return dir.file("trace.log"); }
  std::string snapshot_dir() const { return dir.file("snap"); }

  // Snapshot number `n`, counting from 1 as the file names do.
  IndexedImage snapshot(size_t n) const {
    IndexedImage img;
    if (n >= 1 && n <= snapshots.size()) read_indexed_png(snapshots[n - 1], &img);
    return img;
  }
};

struct RunSetup {
  std::string adapter = "vga";
  std::string keys;
  bool trace = true;
  bool snapshots = true;
  bool driver_file = true;  // copy noctavel.drv into the directory
  bool font_file = true;    // copy triplex.jhf into the directory
  std::map<std::string, std::string> extra_env;
};

// Runs the program; the directory stays until the ProgramRun goes.
inline void run_noctavel(const RunSetup& setup, ProgramRun* run) {
  if (setup.driver_file) run->dir.copy_from_build("noctavel.drv");
  if (setup.font_file) run->dir.copy_from_build("triplex.jhf");
  RunOptions opt;
  opt.cwd = run->dir.path();
  opt.env["NOCTAVEL_ADAPTER"] = setup.adapter;
  opt.env["NOCTAVEL_KEYS"] = setup.keys;
  if (setup.trace) opt.env["NOCTAVEL_TRACE"] = run->trace_path();
  if (setup.snapshots) opt.env["NOCTAVEL_SNAPSHOTS"] = run->snapshot_dir();
  for (const auto& [k, v] : setup.extra_env) opt.env[k] = v;
  run->result = run_program(opt);
  if (setup.trace) run->calls = read_trace(run->trace_path());
  if (setup.snapshots) run->snapshots = snapshot_files(run->snapshot_dir());
}

// The calls of one screen: from its title (the outtextxy at row 2 that
// MainWindow writes) up to the next screen's title or the end of the log.
struct ScreenCalls {
  std::string title;
  size_t begin = 0, end = 0;  // indices into the call log
};

inline std::vector<ScreenCalls> split_screens(const std::vector<Call>& calls) {
  std::vector<ScreenCalls> screens;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.is("outtextxy") && c.args.size() == 3 && c.arg(1) == 2) {
      if (!screens.empty()) screens.back().end = i;
      ScreenCalls s;
      s.title = c.args[2];
      s.begin = i;
      screens.push_back(s);
    }
  }
  if (!screens.empty()) screens.back().end = calls.size();
  return screens;
}

// What a screen is, from the calls that only it makes.
inline std::string screen_kind(const std::vector<Call>& calls, const ScreenCalls& s) {
  bool srand = false, image = false, bar3d = false, allpal = false, arc = false, circle = false,
       poly = false, stroked = false;
  for (size_t i = s.begin; i < s.end; ++i) {
    const Call& c = calls[i];
    srand |= c.is("srand");
    image |= c.is("imagesize");
    bar3d |= c.is("bar3d");
    allpal |= c.is("setallpalette");
    arc |= c.is("arc");
    circle |= c.is("circle");
    poly |= c.is("fillpoly");
    stroked |= c.is("settextstyle") && c.arg(0) == 1;
  }
  if (srand) return "scatter";
  if (image) return "saucer";
  if (allpal) return "palette";
  if (stroked) return "farewell";
  if (bar3d) return "bars";
  if (arc) return "arcs";
  if (circle) return "circles";
  if (poly) return "polygons";
  return "frame only";
}

// Counts the calls named `name` in [begin, end).
inline size_t count_calls(const std::vector<Call>& calls, const char* name, size_t begin = 0,
                          size_t end = static_cast<size_t>(-1)) {
  size_t n = 0;
  for (size_t i = begin; i < calls.size() && i < end; ++i) n += calls[i].is(name);
  return n;
}

}  // namespace testsupport
