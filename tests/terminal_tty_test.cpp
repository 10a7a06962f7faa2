// The terminal device's stops, on a pseudo-terminal that stands in for
// standard input and output: a SIGCONT undoes a SIGTSTP before it that was
// not carried out yet, as the system would have, but never a Ctrl+Z typed.
#include "platform/display/terminal_tty.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

namespace platform {
namespace {

// A pseudo-terminal on descriptors 0 and 1 while it lives; the test's own
// standard input and output come back after it.
class PtyOnStandardFds {
 public:
  PtyOnStandardFds() {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    saved_in_ = dup(0);
    saved_out_ = dup(1);
    ok_ = dup2(slave_, 0) == 0 && dup2(slave_, 1) == 1;
  }
  ~PtyOnStandardFds() {
    if (saved_in_ >= 0) dup2(saved_in_, 0);
    if (saved_out_ >= 0) dup2(saved_out_, 1);
    for (int fd : {saved_in_, saved_out_, slave_, master_})
      if (fd >= 0) close(fd);
  }
  bool ok() const { return ok_; }

 private:
  int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
  bool ok_ = false;
};

struct StopCase {
  const char* name;
  bool by_key;       // Ctrl+Z typed, else SIGTSTP
  bool stays_asked;  // after a SIGCONT
};

class TtyStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(TtyStop, ASigcontUndoesOnlyTheSignalsStop) {
  bool ok = false, asked = false, after_cont = false, after_close = true;
  {
    PtyOnStandardFds pty;
    TerminalTty tty;
    ok = pty.ok() && tty.enter_raw() && tty.start("");
    if (ok) {
      if (GetParam().by_key) {
        tty.request_stop();
      } else {
        raise(SIGTSTP);
      }
      asked = tty.stop_requested();
      raise(SIGCONT);
      after_cont = tty.stop_requested();
      tty.close();
      after_close = tty.stop_requested();
    }
  }
  ASSERT_TRUE(ok) << "no terminal";
  EXPECT_TRUE(asked);
  EXPECT_EQ(after_cont, GetParam().stays_asked);
  EXPECT_FALSE(after_close);
}

INSTANTIATE_TEST_SUITE_P(Ways, TtyStop,
                         ::testing::Values(StopCase{"ctrl_z", true, true},
                                           StopCase{"sigtstp", false, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace platform
