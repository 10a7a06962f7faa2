// The ways out report to what the session set and call nothing above them:
// a pending exit is carried out by the session's shut-down, with its status;
// abandon() lets the session save what it must, then ends at once.
#include "platform/exits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/session.h"

namespace platform {
namespace {

[[noreturn]] void shut_down_by_test(int status) {
  std::fprintf(stderr, "shut down with %d\n", status);
  std::fflush(stderr);
  std::_Exit(40);
}

void save_for_test() {
  std::fprintf(stderr, "saved\n");
  std::fflush(stderr);
}

// The session's own actions are set before main, so that an exit carried out
// at a call before initgraph also ends the process the orderly way, through
// the exit handlers (which give the display back).
TEST(Exits, TheSessionsActionsAreSetBeforeMain) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
        request_exit(128 + SIGTERM);
        check_exit();
      },
      testing::ExitedWithCode(128 + SIGTERM), "exit handlers ran");
}

TEST(Exits, APendingExitGoesToTheShutDownSet) {
  EXPECT_EXIT(
      {
        set_exit_actions(ExitActions{shut_down_by_test, nullptr});
        check_exit();  // nothing pending: returns
        request_exit(7);
        request_exit(9);  // the first request wins
        check_exit();
        std::_Exit(41);
      },
      testing::ExitedWithCode(40), "shut down with 7");
}

TEST(Exits, AbandonSavesFirstAndEndsWithItsStatus) {
  EXPECT_EXIT(
      {
        set_exit_actions(ExitActions{shut_down_by_test, save_for_test});
        abandon(3);
      },
      testing::ExitedWithCode(3), "^saved\n$");
}

}  // namespace
}  // namespace platform
