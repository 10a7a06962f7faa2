// The program on a pseudo-terminal that the test plays the terminal for:
// what the terminal answers at start-up decides between sixel images, kitty
// images and cells, and answers that come too late are not taken for keys.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The program with a pseudo-terminal of 100 x 40 cells of 8 x 16 pixels as
// its standard input and output.
class PtyProgram {
 public:
  PtyProgram() {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 40;
    ws.ws_xpixel = 800;
    ws.ws_ypixel = 640;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      for (char** e = environ; *e != nullptr;) {
        if (std::strncmp(*e, "NOCTAVEL_", 9) == 0) {
          const std::string name(*e, std::strchr(*e, '=') - *e);
          unsetenv(name.c_str());
        } else {
          ++e;
        }
      }
      setenv("NOCTAVEL_DISPLAY", "terminal", 1);
      setenv("TERM", "xterm-256color", 1);
      setenv("COLORTERM", "truecolor", 1);
      setenv("LANG", "C.UTF-8", 1);
      // Flat out, so that the first screen soon waits for its key.
      setenv("NOCTAVEL_SPEED", "max", 1);
      if (chdir(NOCTAVEL_BUILD_DIR) != 0) _exit(126);
      execl(NOCTAVEL_BINARY, NOCTAVEL_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads what the program writes until `done` holds for all of it or
  // `limit` passes; true when it held.
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(output_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return done(output_);
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  bool contains(const std::string& s) {
    return read_until([&](const std::string& out) { return out.find(s) != std::string::npos; });
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  const std::string& output() const { return output_; }

  // The exit status, or -1 while it runs after `limit`.
  int status(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      // Keep the pipe drained so that the program never blocks on writing.
      read_until([](const std::string&) { return false; }, 50ms);
    }
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string output_;
};

constexpr char kDeviceQuery[] = "\033[c";

struct AnswerCase {
  const char* name;
  const char* answer;
  const char* shows;      // what the picture's bytes contain
  const char* not_shown;  // and what they do not
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PtyAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PtyAnswers, DecideHowThePictureIsShown) {
  PtyProgram program;
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.contains(kDeviceQuery)) << "the terminal is asked";
  program.type(GetParam().answer);
  ASSERT_TRUE(program.contains(GetParam().shows));
  EXPECT_FALSE(program.output().find(GetParam().not_shown) != std::string::npos);
  EXPECT_EQ(program.status(300ms), -1) << "the answer is no key";
  program.type("\033");
  EXPECT_EQ(program.status(20s), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PtyAnswers,
    ::testing::Values(AnswerCase{"sixel", "\033[?63;1;2;4;6;9;15;22c", "\033P9;1;0q", "\033_Ga=T"},
                      AnswerCase{"kitty", "\033_Gi=31;OK\033\\\033[?62;c", "\033_Ga=T", "\033P9"},
                      AnswerCase{"cells", "\033[?1;2c", "\033[38;2;", "\033P9"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(PtyLateAnswer, IsNoKey) {
  PtyProgram program;
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.contains(kDeviceQuery));
  // A slow link: the answers come after the program stopped waiting, kitty's
  // with an ESC that would otherwise end the program.
  ASSERT_TRUE(program.contains("\033[38;2;")) << "cells, for want of an answer";
  // By now the first screen waits for its key.
  EXPECT_EQ(program.status(1500ms), -1);
  program.type("\033_Gi=31;OK\033\\\033[6;16;8t\033[?62;c");
  EXPECT_EQ(program.status(1500ms), -1) << "the late answer ended the program";
  program.type("\033");
  EXPECT_EQ(program.status(20s), 1);
}

}  // namespace
