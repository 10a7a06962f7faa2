// The terminal display over links that are slow or stop: a terminal that
// stops reading never keeps a signal or a key from being carried out, and
// the terminal gets its modes back; a hang-up is one event; pictures wait
// for the terminal's answer after the one before, so that over a slow link
// the screen lags by about one picture, not by what the link can buffer.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "tests/support/pty_program.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtyOptions;
using testsupport::PtyProgram;
using Clock = std::chrono::steady_clock;

constexpr char kDeviceQuery[] = "\033[c";
constexpr char kCellsAnswer[] = "\033[?1;2c";

// A terminal that stops reading once the program runs: sixel pictures by
// choice, asked nothing it waits for, so that the pictures soon fill what
// the pseudo-terminal holds and every further write would block.
class StalledTerminal : public ::testing::Test {
 protected:
  StalledTerminal() : program_(options()) {}
  static PtyOptions options() {
    PtyOptions o;
    o.env["NOCTAVEL_TERMINAL"] = "sixel";
    // The saucer comes first and never stops drawing.
    o.env["NOCTAVEL_ADAPTER"] = "ega64";
    o.env["NOCTAVEL_SPEED"] = std::nullopt;
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(program_.started());
    ASSERT_TRUE(program_.contains("\033P9;1;0q")) << "no picture";
    // From here on nothing is read: wait until the program has written
    // more than the pseudo-terminal takes.
    std::this_thread::sleep_for(2s);
  }
  // Seconds until the program ends, with nothing read meanwhile; -1 after
  // `limit`.
  double seconds_to_end(std::chrono::seconds limit) {
    const auto start = Clock::now();
    if (program_.status(limit, false) < 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  PtyProgram program_;
};

TEST_F(StalledTerminal, ASignalEndsTheProgramAndGivesTheModesBack) {
  ASSERT_EQ(kill(program_.pid(), SIGTERM), 0);
  const double took = seconds_to_end(10s);
  ASSERT_GE(took, 0) << "SIGTERM did not end the program";
  RecordProperty("seconds_to_end", std::to_string(took));
  EXPECT_EQ(program_.status(0ms, false), 143);
  EXPECT_TRUE(program_.cooked()) << "the terminal was left in raw mode";
}

TEST_F(StalledTerminal, EscStillEndsTheProgram) {
  program_.type("\033");
  ASSERT_GE(seconds_to_end(10s), 0) << "ESC was not read";
  EXPECT_EQ(program_.status(0ms, false), 1);
  EXPECT_TRUE(program_.cooked());
}

// The first signal's exit waits up to half a second for the stalled
// terminal to take the bytes that restore its screen; a second signal then
// ends the process, but not before the terminal has its modes back.
TEST_F(StalledTerminal, ASecondSignalDuringTheExitStillGivesTheModesBack) {
  ASSERT_EQ(kill(program_.pid(), SIGTERM), 0);
  std::this_thread::sleep_for(100ms);
  kill(program_.pid(), SIGINT);
  ASSERT_GE(seconds_to_end(10s), 0);
  EXPECT_TRUE(program_.cooked()) << "the second signal skipped the restore";
}

// The terminal's end of input and its SIGHUP (or two SIGHUPs) are one
// hang-up: the program ends with status 129, never by the signal itself.
TEST_F(StalledTerminal, AHangUpIsOneEvent) {
  ASSERT_EQ(kill(program_.pid(), SIGHUP), 0);
  ASSERT_EQ(kill(program_.pid(), SIGHUP), 0);
  ASSERT_GE(seconds_to_end(10s), 0);
  EXPECT_EQ(program_.status(0ms, false), 129);
  EXPECT_FALSE(program_.signaled()) << "ended by SIGHUP itself";
}

TEST(TerminalHangUp, ClosingTheTerminalEndsWithStatus129) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PtyProgram program;
    ASSERT_TRUE(program.contains(kDeviceQuery));
    program.type(kCellsAnswer);
    program.answer_attributes(kCellsAnswer);
    ASSERT_TRUE(program.contains("\033[48;2;"));
    program.hang_up();
    EXPECT_EQ(program.status(10s, false), 129);
    EXPECT_FALSE(program.signaled());
  }
}

// The end of input read first, and the terminal's SIGHUP coming while the
// program gives back a terminal that has stopped reading: still one
// hang-up, status 129, not the signal's default action. Input and output
// are two terminals here, so that the test decides the order.
TEST(TerminalHangUp, ASigHupAfterTheEndOfInputIsTheSameHangUp) {
  int in_master = -1, in_slave = -1, out_master = -1, out_slave = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 40;
  ASSERT_EQ(openpty(&in_master, &in_slave, nullptr, nullptr, &ws), 0);
  ASSERT_EQ(openpty(&out_master, &out_slave, nullptr, nullptr, &ws), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    ioctl(out_slave, TIOCSCTTY, 0);
    dup2(in_slave, 0);
    dup2(out_slave, 1);
    dup2(out_slave, 2);
    for (int fd : {in_master, in_slave, out_master, out_slave}) close(fd);
    for (const char* name : {"NOCTAVEL_SPEED", "NOCTAVEL_ADAPTER", "LC_ALL", "LC_CTYPE"})
      unsetenv(name);
    setenv("NOCTAVEL_DISPLAY", "terminal", 1);
    setenv("NOCTAVEL_TERMINAL", "sixel", 1);
    setenv("NOCTAVEL_ADAPTER", "ega64", 1);  // the saucer, which never stops drawing
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    if (chdir(NOCTAVEL_BUILD_DIR) != 0) _exit(126);
    execl(NOCTAVEL_BINARY, NOCTAVEL_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_slave);
  close(out_slave);
  // Read until the pictures come, then no more, so that the output fills.
  std::string out;
  const auto start = Clock::now();
  while (out.find("\033P9;1;0q") == std::string::npos && Clock::now() - start < 20s) {
    pollfd p{out_master, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(out_master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
  }
  ASSERT_NE(out.find("\033P9;1;0q"), std::string::npos) << "no picture";
  std::this_thread::sleep_for(2s);
  close(in_master);
  // The end of input is read within the saucer's next few calls; the way
  // out then waits half a second for the stalled terminal.
  std::this_thread::sleep_for(150ms);
  kill(pid, SIGHUP);
  int status = 0;
  int waited = 0;
  while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - start < 40s)
    std::this_thread::sleep_for(20ms);
  if (waited == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out_master);
  ASSERT_EQ(waited, pid) << "still running";
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 129);
}

// The saucer's show at the period pace: a new picture every 70 ms.
PtyOptions saucer_at_the_period_pace() {
  PtyOptions options;
  options.env["NOCTAVEL_ADAPTER"] = "ega64";
  options.env["NOCTAVEL_SPEED"] = std::nullopt;
  return options;
}

// Answers the start-up question and waits for the question that follows
// the first picture, the output read up to there.
void answer_the_first_picture(PtyProgram& program) {
  ASSERT_TRUE(program.contains(kDeviceQuery));
  program.type(kCellsAnswer);
  program.forget_output();
  ASSERT_TRUE(program.contains(kDeviceQuery)) << "no question after the picture";
}

// After each picture the program asks the terminal a question, and sends
// the next picture only once the answer is back.
TEST(TerminalPacing, TheNextPictureWaitsForTheAnswer) {
  PtyProgram program(saucer_at_the_period_pace());
  ASSERT_NO_FATAL_FAILURE(answer_the_first_picture(program));
  for (int picture = 0; picture < 3; ++picture) {
    // Unanswered, nothing more comes while the saucer flies on.
    program.forget_output();
    program.read_until([](const std::string&) { return false; }, 1500ms);
    EXPECT_EQ(program.output_since_forget(), "") << "a picture went before the answer";
    program.type(kCellsAnswer);
    EXPECT_TRUE(program.contains(kDeviceQuery, 5s)) << "no picture after the answer";
  }
  program.type("\033");
  EXPECT_EQ(program.status(20s), 1);
}

// An answer that a slow link splits in two, its halves far apart, is still
// the answer: the next picture goes once its second half is in, and none of
// it is taken for keys.
TEST(TerminalPacing, AnAnswerSplitByTheLinkStillSettlesItsPicture) {
  PtyProgram program(saucer_at_the_period_pace());
  ASSERT_NO_FATAL_FAILURE(answer_the_first_picture(program));
  for (int picture = 0; picture < 3; ++picture) {
    program.forget_output();
    program.type("\033[?1;");
    program.read_until([](const std::string&) { return false; }, 400ms);
    EXPECT_EQ(program.output_since_forget(), "") << "a picture went before the answer's end";
    program.type("2c");
    EXPECT_TRUE(program.contains(kDeviceQuery, 1500ms)) << "the split answer was not taken";
  }
  EXPECT_EQ(program.status(0ms), -1) << "the answer's bytes were taken for keys";
  program.type("\033");
  EXPECT_EQ(program.status(20s), 1);
}

// A link between the program and a terminal of the test's own: a relay
// reads what the program writes while the link's buffer has room, and hands
// it to the terminal at the link's rate; the terminal answers each question
// when it reaches it, `answer_delay` later. The program runs under
// `sh -c 'noctavel; printf PROMPT; exec sleep 60'`.
class Link {
 public:
  static constexpr char kPrompt[] = "SHELL-PROMPT$ ";

  Link(double bytes_per_second, size_t buffer, std::chrono::milliseconds answer_delay)
      : rate_(bytes_per_second), buffer_(buffer), delay_(answer_delay), program_(options()) {}

  static PtyOptions options() {
    PtyOptions o;
    o.cols = 160;
    o.rows = 50;
    o.env["NOCTAVEL_SPEED"] = std::nullopt;
    o.argv = {"sh", "-c",
              std::string("'") + NOCTAVEL_BINARY + "'; printf '" + kPrompt + "'; exec sleep 60"};
    return o;
  }
  PtyProgram& program() { return program_; }
  const std::string& shown() const { return shown_; }

  // Moves time on by `duration`: the link carries what its rate allows,
  // and the terminal answers the questions that reached it.
  void run_for(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      if (link_.size() < buffer_) {
        program_.read_some(5);
        link_ += program_.output_since_forget();
        program_.forget_output();
      } else {
        std::this_thread::sleep_for(5ms);
      }
      const auto now = Clock::now();
      credit_ += rate_ * std::chrono::duration<double>(now - last_).count();
      last_ = now;
      const size_t carried = std::min(link_.size(), static_cast<size_t>(credit_));
      credit_ -= static_cast<double>(carried);
      shown_.append(link_, 0, carried);
      link_.erase(0, carried);
      // An idle link saves up no rate for later.
      if (link_.empty()) credit_ = std::min(credit_, rate_ / 100);
      for (size_t at = shown_.find(kDeviceQuery, scanned_); at != std::string::npos;
           at = shown_.find(kDeviceQuery, scanned_)) {
        answers_.push_back(now + delay_);
        scanned_ = at + 3;
      }
      while (!answers_.empty() && answers_.front() <= now) {
        program_.type(kCellsAnswer);
        answers_.pop_front();
      }
    }
  }

  // Types ESC once the picture has been on screen `screen` a few seconds;
  // where the prompt begins in what the terminal showed, or npos.
  size_t esc_on_screen(int screen) {
    run_for(3s);
    if (shown_.find("\033[48;2;") == std::string::npos) return std::string::npos;
    for (int k = 1; k < screen; ++k) {
      program_.type(" ");
      run_for(2s);
    }
    run_for(4s);
    program_.type("\033");
    at_esc_ = shown_.size();
    esc_ = Clock::now();
    while (shown_.find(kPrompt, at_esc_) == std::string::npos && Clock::now() - esc_ < 150s)
      run_for(20ms);
    prompt_seconds_ = std::chrono::duration<double>(Clock::now() - esc_).count();
    return shown_.find(kPrompt, at_esc_);
  }
  size_t at_esc() const { return at_esc_; }
  double prompt_seconds() const { return prompt_seconds_; }

 private:
  double rate_;
  size_t buffer_;
  std::chrono::milliseconds delay_;
  PtyProgram program_;
  std::string link_;                       // written by the program, not yet at the terminal
  std::string shown_;                      // what reached the terminal
  size_t scanned_ = 0;                     // how far the terminal has found questions
  std::deque<Clock::time_point> answers_;  // when each owed answer goes
  double credit_ = 0;                      // bytes the link may carry now
  Clock::time_point last_ = Clock::now();
  size_t at_esc_ = 0;
  Clock::time_point esc_;
  double prompt_seconds_ = 0;
};

constexpr double kLinkRate = 20000;

// A link of 20 KB/s with 2 MB of buffer in between (an SSH channel's
// window), the terminal answering at once: on every screen, ESC then brings
// the shell's prompt within 2 s of the link's time.
class SlowLink : public ::testing::TestWithParam<int> {};

TEST_P(SlowLink, EscReachesThePromptWithinTwoSeconds) {
  Link link(kLinkRate, 2 << 20, 0ms);
  ASSERT_TRUE(link.program().started());
  const size_t prompt = link.esc_on_screen(GetParam());
  ASSERT_NE(prompt, std::string::npos) << "no prompt";
  const double link_seconds = static_cast<double>(prompt - link.at_esc()) / kLinkRate;
  RecordProperty("link_seconds", std::to_string(link_seconds));
  RecordProperty("seconds", std::to_string(link.prompt_seconds()));
  // What the link still had to carry after ESC, at its rate.
  EXPECT_LE(link_seconds, 2.0) << prompt - link.at_esc() << " bytes between ESC and the prompt";
}

// The same link saturated as an SSH link over 20 KB/s is: 55 KB in flight,
// and every answer 2 s late. ESC still brings the prompt within 4.5 s, and
// every answer owed is read before the shell gets the terminal, so that
// none is echoed as typed text.
class SaturatedLink : public ::testing::TestWithParam<int> {};

TEST_P(SaturatedLink, EscReachesThePromptWithNoAnswerLeft) {
  Link link(kLinkRate, 55000, 2000ms);
  ASSERT_TRUE(link.program().started());
  const size_t prompt = link.esc_on_screen(GetParam());
  ASSERT_NE(prompt, std::string::npos) << "no prompt";
  RecordProperty("seconds", std::to_string(link.prompt_seconds()));
  EXPECT_LE(link.prompt_seconds(), 4.5);
  // Answers still on their way would be echoed by the shell's terminal.
  link.run_for(3s);
  const std::string after = link.shown().substr(prompt);
  EXPECT_EQ(after.find("1;2c"), std::string::npos) << "an answer reached the shell: " << after;
}

INSTANTIATE_TEST_SUITE_P(Screens, SaturatedLink, ::testing::Range(1, 8));

// The screens of the VGA adapter, scatter to polygons.
INSTANTIATE_TEST_SUITE_P(Screens, SlowLink, ::testing::Range(1, 8));

}  // namespace
