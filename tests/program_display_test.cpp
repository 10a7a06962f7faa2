// Choosing the display: with nothing to show the picture on, `auto` reports
// the missing hardware and says why on standard error.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

// Runs the program with no display server named; standard input is
// /dev/null and the outputs are pipes, so none of them is a terminal.
RunResult run_without_display_server(std::map<std::string, std::string> env,
                                     std::vector<std::string> unset = {}) {
  RunOptions opt;
  opt.env = std::move(env);
  opt.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  opt.unset.insert(opt.unset.end(), unset.begin(), unset.end());
  return testsupport::run_program(opt);
}

TEST(ProgramDisplay, AutoWithNoDisplayReportsTheMissingHardware) {
  for (RunResult o : {run_without_display_server({}, {"NOCTAVEL_DISPLAY"}),
                      run_without_display_server({{"NOCTAVEL_DISPLAY", "auto"}})}) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, " Graphics System Error: Graphics hardware not detected\n");
    EXPECT_NE(o.err.find("no display to show the picture on"), std::string::npos) << o.err;
  }
}

TEST(ProgramDisplay, TerminalOutsideATerminalGivesItsStartStatus) {
  RunResult o = run_without_display_server({{"NOCTAVEL_DISPLAY", "terminal"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, " Graphics System Error: Graphics error (20)\n");
}

TEST(ProgramDisplay, AnUnknownDisplayIsASettingError) {
  RunResult o = run_without_display_server({{"NOCTAVEL_DISPLAY", "vga"}});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("NOCTAVEL_DISPLAY"), std::string::npos) << o.err;
}

}  // namespace
