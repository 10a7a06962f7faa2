// Ending signals against an exit already asked for: a hang-up that the
// terminal's end of input told first and its SIGHUP tells again is one
// exit with the hang-up's status; any other signal on top of a pending exit
// gives the display back and ends the process by that signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/exits.h"

namespace platform {
namespace {

[[noreturn]] void shut_down_with_status(int status) {
  std::fprintf(stderr, "shut down with %d\n", status);
  std::fflush(stderr);
  std::_Exit(status & 0xFF);
}

void restore_for_test() {
  std::fputs("given back\n", stderr);
  std::fflush(stderr);
}

struct SecondCase {
  const char* name;
  int first;   // the status asked for first (128 + SIGHUP: the end of input)
  int second;  // the signal that comes while it is carried out
  int status;  // the exit status, or 0 when the second signal ends the process
  const char* says;
};

void PrintTo(const SecondCase& c, std::ostream* os) { *os << c.name; }

class SecondSignal : public testing::TestWithParam<SecondCase> {};

TEST_P(SecondSignal, IsTheSameHangUpOrEndsTheProcessByItself) {
  const SecondCase& c = GetParam();
  const auto run = [&c] {
    catch_ending_signals();
    set_exit_actions(ExitActions{shut_down_with_status, nullptr});
    set_signal_restore(restore_for_test);
    request_exit(c.first);
    std::raise(c.second);
    check_exit();
    std::_Exit(99);
  };
  if (c.status != 0) {
    EXPECT_EXIT(run(), testing::ExitedWithCode(c.status), c.says);
  } else {
    EXPECT_EXIT(run(), testing::KilledBySignal(c.second), c.says);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondSignal,
    testing::Values(SecondCase{"sighup_after_the_end_of_input", 128 + SIGHUP, SIGHUP, 128 + SIGHUP,
                               "^shut down with 129\n$"},
                    SecondCase{"sigterm_after_the_end_of_input", 128 + SIGHUP, SIGTERM, 0,
                               "^given back\n$"},
                    SecondCase{"sighup_after_ctrl_c", 128 + SIGINT, SIGHUP, 0, "^given back\n$"}),
    [](const testing::TestParamInfo<SecondCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
