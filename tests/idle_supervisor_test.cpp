// The idle timer's supervisor, in process, over a scripted idle source: it
// starts the saver at each idle time and again after the saver ends,
// carries a signal out by ending the saver (SIGTERM, then SIGKILL) and
// collecting it, and ends with what the session or the saver tell it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "launcher/idle.h"
#include "launcher/supervisor.h"
#include "platform/clock.h"
#include "tests/support/run.h"

namespace {

using launcher::IdleWait;

// An idle source that answers from a script; an empty script waits for the
// wake-up descriptor, as a session that never idles would.
class ScriptedIdle final : public launcher::IdleSource {
 public:
  explicit ScriptedIdle(std::deque<IdleWait> answers) : answers_(std::move(answers)) {}

  IdleWait wait_idle(int seconds, int wake_fd) override {
    asked_seconds.push_back(seconds);
    if (!answers_.empty()) {
      const IdleWait a = answers_.front();
      answers_.pop_front();
      return a;
    }
    pollfd p{wake_fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
    }
    return IdleWait::woken;
  }
  std::string name() const override { return "the script"; }

  std::vector<int> asked_seconds;

 private:
  std::deque<IdleWait> answers_;
};

// Whether process `pid` is gone and collected (no zombie left).
bool collected(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

class Supervisor : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(signals_.open(&why)) << why;
  }

  // A starter that runs `script` in sh for each saver, keeping the ids.
  launcher::SaverStarter shell(const std::string& script) {
    return [this, script](std::string*) {
      const pid_t pid = signals_.fork_child(
          [&] { execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr)); });
      savers_.push_back(pid);
      return pid;
    };
  }

  launcher::SignalPipe signals_;
  std::vector<pid_t> savers_;
};

// The saver ends on input with 0 (the script's `exit 0`) and the timer
// waits again, with the same time each wait, until SIGTERM, which a saver
// of the third idle time sends it here.
TEST_F(Supervisor, StartsTheSaverAtEachIdleTimeUntilASignal) {
  ScriptedIdle idle({IdleWait::idle, IdleWait::idle, IdleWait::idle});
  int shown = 0;
  const launcher::SaverStarter start = [&](std::string* why) {
    ++shown;
    return shell(shown < 3 ? "exit 0" : "kill -TERM $PPID; exec sleep 30")(why);
  };
  EXPECT_EQ(launcher::supervise(idle, 7, start, signals_), 128 + SIGTERM);
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(idle.asked_seconds, (std::vector<int>{7, 7, 7}));
  for (pid_t pid : savers_) EXPECT_TRUE(collected(pid)) << pid;
}

struct EndingCase {
  const char* name;
  int sig;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class SupervisorEnding : public Supervisor, public testing::WithParamInterface<EndingCase> {};

// SIGTERM, SIGINT or SIGHUP while the saver shows: the saver is given
// SIGTERM and collected, and the timer ends with 128 + N.
TEST_P(SupervisorEnding, EndsTheSaverAndItself) {
  const int sig = GetParam().sig;
  ScriptedIdle idle({IdleWait::idle});
  // The saver sends the supervisor the signal, then waits to be ended and
  // notes the SIGTERM that ends it.
  testsupport::TempDir dir;
  const std::string told = dir.file("told");
  const std::string script = "trap 'echo TERM > " + told + "; exit 99' TERM; kill -" +
                             std::to_string(sig) + " $PPID; while :; do sleep 0.05; done";
  EXPECT_EQ(launcher::supervise(idle, 1, shell(script), signals_), 128 + sig);
  ASSERT_EQ(savers_.size(), 1u);
  EXPECT_TRUE(collected(savers_[0]));
  EXPECT_EQ(testsupport::read_file(told), "TERM\n") << "the saver was not given SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Signals, SupervisorEnding,
                         testing::Values(EndingCase{"sigterm", SIGTERM},
                                         EndingCase{"sigint", SIGINT},
                                         EndingCase{"sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal while the timer waits for the session to idle ends it at once,
// no saver started.
TEST_F(Supervisor, ASignalWhileWaitingEndsItWithoutASaver) {
  ScriptedIdle idle({});
  const pid_t self = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    usleep(100000);
    kill(self, SIGINT);
    _exit(0);
  }
  EXPECT_EQ(launcher::supervise(idle, 300, shell("exit 0"), signals_), 128 + SIGINT);
  EXPECT_TRUE(savers_.empty());
  int status = 0;
  waitpid(sender, &status, 0);
}

// A saver that does not end on SIGTERM is killed once its time is up, and
// still collected.
TEST_F(Supervisor, ASaverThatIgnoresSigtermIsKilled) {
  ScriptedIdle idle({IdleWait::idle});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(
      launcher::supervise(
          idle, 1, shell("trap '' TERM; kill -TERM $PPID; while :; do sleep 0.05; done"), signals_),
      128 + SIGTERM);
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(savers_.size(), 1u);
  EXPECT_TRUE(collected(savers_[0]));
  // 5 s, as documented.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(15));
}

// The session lost, a saver that cannot be started, a saver that fails at
// once every time: the timer ends, with the status each calls for. A saver
// ended by a signal only ends that showing.
TEST_F(Supervisor, EndsWhenTheSessionIsLostOrTheSaverCannotStart) {
  {
    ScriptedIdle idle({IdleWait::lost});
    EXPECT_EQ(launcher::supervise(idle, 1, shell("exit 0"), signals_), 1);
    EXPECT_TRUE(savers_.empty());
  }
  {
    ScriptedIdle idle({IdleWait::idle});
    const launcher::SaverStarter cannot = [](std::string* why) {
      *why = "no processes left";
      return pid_t{-1};
    };
    EXPECT_EQ(launcher::supervise(idle, 1, cannot, signals_), 1);
  }
  {
    // Tried again at the next idle times, then given up.
    ScriptedIdle idle({IdleWait::idle, IdleWait::idle, IdleWait::idle, IdleWait::idle});
    EXPECT_EQ(launcher::supervise(idle, 1, shell("exit 16"), signals_), 16);
    EXPECT_EQ(savers_.size(), 3u) << "not three starts in a row, as documented";
  }
  {
    // A saver that showed in between starts the count again.
    savers_.clear();
    int n = 0;
    const auto start = [&](std::string* why) {
      return shell(++n == 3 ? "exit 0" : "exit 16")(why);
    };
    ScriptedIdle idle(std::deque<IdleWait>(6, IdleWait::idle));
    EXPECT_EQ(launcher::supervise(idle, 1, start, signals_), 16);
    EXPECT_EQ(n, 3 + 3);
  }
  {
    savers_.clear();
    ScriptedIdle idle(
        {IdleWait::idle, IdleWait::idle, IdleWait::idle, IdleWait::idle, IdleWait::lost});
    EXPECT_EQ(launcher::supervise(idle, 1, shell("kill -USR1 $$"), signals_), 1);
    EXPECT_EQ(savers_.size(), 4u) << "a saver ended by a signal ended the timer";
  }
  for (pid_t pid : savers_) EXPECT_TRUE(collected(pid)) << pid;
}

struct StartsCase {
  const char* name;
  std::vector<std::string> savers;  // each showing's script, in turn; then the session is lost
  int status;                       // the timer's
  size_t starts;
};

void PrintTo(const StartsCase& c, std::ostream* os) { *os << c.name; }

class SupervisorFailedStarts : public Supervisor, public testing::WithParamInterface<StartsCase> {};

// Only savers that fail as they start, three in a row, end the timer: one
// ended by a signal, or one that failed after it had shown for a while,
// starts the count again.
TEST_P(SupervisorFailedStarts, EndTheTimerOnlyThreeInARow) {
  const StartsCase& c = GetParam();
  size_t n = 0;
  const launcher::SaverStarter start = [&](std::string* why) {
    return shell(c.savers[std::min(n++, c.savers.size() - 1)])(why);
  };
  std::deque<IdleWait> answers(c.savers.size(), IdleWait::idle);
  answers.push_back(IdleWait::lost);
  ScriptedIdle idle(answers);
  EXPECT_EQ(launcher::supervise(idle, 1, start, signals_), c.status);
  EXPECT_EQ(n, c.starts);
  for (pid_t pid : savers_) EXPECT_TRUE(collected(pid)) << pid;
}

// A saver that fails once its start is over.
const std::string kLateFailure =
    "sleep " + std::to_string(launcher::kSaverStartMs / 1000.0 + 0.3) + "; exit 16";

INSTANTIATE_TEST_SUITE_P(
    Table, SupervisorFailedStarts,
    testing::Values(StartsCase{"a_signal_in_between",
                               {"exit 16", "exit 16", "kill -USR1 $$", "exit 16", "exit 16"},
                               1,
                               5},
                    StartsCase{"a_late_failure_first", {kLateFailure, "exit 16", "exit 16"}, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// How long an idle source sleeps before it asks again: until the time can
// have come, counted from the last input or from the wait's start,
// whichever came later.
TEST(IdleLeft, CountsFromTheLaterOfTheLastInputAndTheWaitsStart) {
  struct Case {
    int64_t idle_ms, waited_ms, need_ms, left_ms;
  };
  const Case cases[] = {
      {0, 0, 2000, 2000},        // input just now
      {5000, 0, 2000, 2000},     // long idle, but the wait just began
      {5000, 1500, 2000, 500},   // the wait's start is the later
      {1000, 5000, 2000, 1000},  // the last input is the later
      {2000, 2000, 2000, 0},     // just come
      {1999, 3000, 2000, 1},    {3000, 2001, 2000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::idle_left_ms(c.idle_ms, c.waited_ms, c.need_ms), c.left_ms)
        << c.idle_ms << " ms idle, " << c.waited_ms << " ms waited, " << c.need_ms << " needed";
}

// The timer ends by the first ending signal, whatever comes after it
// (SIGTERM while it ends the saver for a SIGINT); a child's end is told
// once.
TEST(SignalPipe, KeepsTheFirstEndingSignalAndTellsAChildsEndOnce) {
  launcher::SignalPipe pipe;
  std::string why;
  ASSERT_TRUE(pipe.open(&why)) << why;
  EXPECT_FALSE(pipe.take());
  raise(SIGCHLD);
  EXPECT_TRUE(pipe.take());
  EXPECT_FALSE(pipe.take());
  EXPECT_EQ(pipe.ending_signal(), 0);
  raise(SIGINT);
  raise(SIGTERM);
  EXPECT_FALSE(pipe.take());
  EXPECT_EQ(pipe.ending_signal(), SIGINT);
  raise(SIGHUP);
  pipe.take();
  EXPECT_EQ(pipe.ending_signal(), SIGINT);
}

// The handlers in force before the timer are back when it is done.
TEST(SignalPipe, PutsTheHandlersBack) {
  struct sigaction before {};
  sigaction(SIGHUP, nullptr, &before);
  {
    launcher::SignalPipe pipe;
    std::string why;
    ASSERT_TRUE(pipe.open(&why));
    struct sigaction during {};
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
