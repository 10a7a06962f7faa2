// The program on the terminal display, run in a tmux pane of a known size:
// what the pane shows while it runs, how keys move it on, and that every way
// out leaves the shell's screen as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gif.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool tmux_installed() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Code points of the block and box-drawing ranges, which the picture is
// made of and a shell prompt is not.
int picture_cells(const std::string& line) {
  int count = 0;
  for (size_t i = 0; i + 2 < line.size(); ++i) {
    const unsigned char a = line[i], b = line[i + 1];
    if (a == 0xE2 && (b == 0x94 || b == 0x95 || b == 0x96 || b == 0x97)) ++count;
  }
  return count;
}

// Picture cells of `line` left of column `left` or from column `right` on.
int picture_cells_outside(const std::string& line, int left, int right) {
  int count = 0;
  int col = 0;
  for (size_t i = 0; i < line.size(); ++col) {
    const unsigned char a = line[i];
    const size_t len = a < 0x80 ? 1 : a >= 0xF0 ? 4 : a >= 0xE0 ? 3 : 2;
    if ((col < left || col >= right) && picture_cells(line.substr(i, len)) > 0) ++count;
    i += len;
  }
  return count;
}

// One tmux server of our own with one pane that runs the program once and
// then records its exit status.
class Pane {
 public:
  // `after` runs in the pane's shell once the program has ended, `before`
  // ahead of it.
  Pane(int cols, int rows, const std::string& workdir, const std::string& extra_env = "",
       const std::string& after = "exec sleep 600\n", const std::string& before = "") {
    socket_ = "noctavel-term-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
    status_file_ = dir_.file("status");
    const std::string script = dir_.file("run.sh");
    std::ofstream(script)
        << "ulimit -c 0\n"
        << "unset XSCREENSAVER_WINDOW $(env | sed -n 's/^\\(NOCTAVEL_[A-Z_]*\\)=.*/\\1/p')\n"
        << "cd '" << workdir << "' || exit 99\n"
        << "printf 'SHELL-MARKER before the program\\n'\n"
        << before << "TERM=xterm-256color COLORTERM=truecolor LANG=C.UTF-8 "
        << "NOCTAVEL_DISPLAY=terminal " << extra_env << " '" << NOCTAVEL_BINARY << "'\n"
        << "echo status=$? > '" << status_file_ << "'\n"
        << after;
    tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
         " 'sh " + script + "'");
  }
  ~Pane() { tmux("kill-server"); }

  std::string tmux(const std::string& args) const {
    return run_capture("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  std::string capture(bool escapes = false) const {
    return tmux(std::string("capture-pane -p -J") + (escapes ? " -e" : ""));
  }
  void keys(const std::string& k) const { tmux("send-keys " + k); }
  std::string format(const std::string& f) const {
    std::string v = tmux("display-message -p '" + f + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }

  // The status line the pane's shell wrote, or "" until the program ended.
  std::string status() const {
    std::ifstream in(status_file_);
    std::string s;
    std::getline(in, s);
    return s;
  }

  // Rows of the pane that show picture cells.
  std::vector<int> picture_rows() const {
    std::vector<int> rows;
    const std::vector<std::string> lines = lines_of(capture());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (picture_cells(lines[i]) > 0) rows.push_back(static_cast<int>(i));
    }
    return rows;
  }

  const testsupport::TempDir& dir() const { return dir_; }

 private:
  static inline int serial_ = 0;
  testsupport::TempDir dir_;
  std::string socket_;
  std::string status_file_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// Waits until the pane's picture stops changing for a second.
std::string settled(const Pane& pane) {
  std::string last = pane.capture();
  int still = 0;
  wait_for([&] {
    const std::string now = pane.capture();
    still = now == last ? still + 1 : 0;
    last = now;
    return still >= 10;
  });
  return last;
}

class TerminalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  }

  // The shell's screen is back: the line printed before the program, no
  // picture, the cursor shown, the alternate screen left.
  static void expect_shell_screen(const Pane& pane) {
    const std::string screen = pane.capture();
    EXPECT_NE(screen.find("SHELL-MARKER before the program"), std::string::npos) << screen;
    EXPECT_TRUE(pane.picture_rows().empty()) << screen;
    EXPECT_EQ(pane.format("#{alternate_on}"), "0");
    EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
  }
};

TEST_F(TerminalRun, ShowsThePictureMovesOnWithAKeyAndEndsOnEsc) {
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR);
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; }))
      << pane.capture() << pane.status();
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "0");
  // At 100 x 40 the 4:3 picture is 100 x 37 cells, one row from the top.
  const std::vector<int> rows = pane.picture_rows();
  EXPECT_EQ(rows.front(), 1);
  EXPECT_EQ(rows.back(), 37);
  EXPECT_NE(pane.capture(true).find("38;2;"), std::string::npos) << "truecolour cells";

  const std::string first_screen = settled(pane);
  pane.keys("x");
  EXPECT_TRUE(wait_for([&] { return pane.capture() != first_screen; }))
      << "the key leads to the next screen";
  EXPECT_EQ(pane.status(), "");
  EXPECT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; })) << pane.capture();

  pane.keys("Escape");
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); })) << pane.capture();
  EXPECT_EQ(pane.status(), "status=1");
  expect_shell_screen(pane);
}

TEST_F(TerminalRun, RunToTheEndEndsWithZero) {
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR);
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; }));
  // One key for each screen, farewell included; the type-ahead keeps them.
  pane.keys("a b c d e f g h");
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); }, 60s)) << pane.capture();
  EXPECT_EQ(pane.status(), "status=0");
  expect_shell_screen(pane);
}

// Unattended, the advance's spaces (a second on each screen, in real time)
// carry the run to its end with no key typed, and a key still ends a screen
// at once.
TEST_F(TerminalRun, AdvanceRunsTheShowWithoutKeys) {
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR, "NOCTAVEL_ADVANCE=1 NOCTAVEL_SPEED=max");
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); }, 90s)) << pane.capture();
  EXPECT_EQ(pane.status(), "status=0");
  expect_shell_screen(pane);
}

// The terminal's run recorded: every picture the terminal was shown up to
// the first screen's pause, at EGA's 640 x 350 stretched to 4:3 by rows,
// finished by ESC.
TEST_F(TerminalRun, RecordsWhatTheTerminalShows) {
  testsupport::TempDir dir;
  const std::string gif = dir.file("run.gif");
  const auto started = std::chrono::steady_clock::now();
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR,
            "NOCTAVEL_ADAPTER=ega NOCTAVEL_RECORD_SCALE=1,4:3 NOCTAVEL_RECORD='" + gif + "'");
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; })) << pane.capture();
  settled(pane);  // the scatter's pause
  pane.keys("Escape");
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); })) << pane.capture();
  EXPECT_EQ(pane.status(), "status=1");
  const int64_t elapsed_cs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count() /
                             10;
  testsupport::GifPlayer player;
  testsupport::expect_scatter_recording(gif, 640, 480, elapsed_cs, &player);
}

// As the terminal's own interrupt would, Ctrl+C reaches the shell that
// waits for the program too (here it keeps a note and goes on).
TEST_F(TerminalRun, CtrlCEndsAsAnInterrupt) {
  testsupport::TempDir scratch;
  const std::string note = scratch.file("interrupted");
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR, "", "exec sleep 600\n",
            "trap 'echo yes > \"" + note + "\"' INT\n");
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; }));
  pane.keys("C-c");
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); })) << pane.capture();
  EXPECT_EQ(pane.status(), "status=130");
  expect_shell_screen(pane);
  EXPECT_TRUE(std::filesystem::exists(note)) << "the shell got no interrupt";
}

struct SignalCase {
  const char* name;
  int sig;
  const char* status;
};

class TerminalSignal : public TerminalRun, public ::testing::WithParamInterface<SignalCase> {};

// The program is the only child of the pane's shell.
pid_t program_pid(const Pane& pane) {
  const std::string shell = pane.format("#{pane_pid}");
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  pid_t pid = 0;
  children >> pid;
  return pid;
}

TEST_P(TerminalSignal, RestoresTheTerminal) {
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR);
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; }));
  const pid_t pid = program_pid(pane);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam().sig), 0);
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); })) << pane.capture();
  EXPECT_EQ(pane.status(), GetParam().status);
  expect_shell_screen(pane);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalSignal,
                         ::testing::Values(SignalCase{"interrupt", SIGINT, "status=130"},
                                           SignalCase{"terminate", SIGTERM, "status=143"},
                                           SignalCase{"hangup", SIGHUP, "status=129"},
                                           SignalCase{"quit", SIGQUIT, "status=131"},
                                           SignalCase{"user1", SIGUSR1, "status=138"},
                                           SignalCase{"user2", SIGUSR2, "status=140"},
                                           SignalCase{"alarm", SIGALRM, "status=142"},
                                           SignalCase{"broken_pipe", SIGPIPE, "status=141"},
                                           // A crash: restored by the display's own handler, then
                                           // the default action (core dump) goes ahead.
                                           SignalCase{"segfault", SIGSEGV, "status=139"},
                                           SignalCase{"abort", SIGABRT, "status=134"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TerminalRun, ResizeRedrawsAtTheNewSize) {
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR);
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; }));
  pane.tmux("resize-window -x 160 -y 50");
  // At 160 x 50 the picture is 133 x 50 cells: every row, none at the sides.
  EXPECT_TRUE(wait_for([&] { return pane.picture_rows().size() == 50; })) << pane.capture();
  const std::vector<std::string> lines = lines_of(pane.capture());
  int left_edge = 0, right_edge = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(picture_cells_outside(line, 13, 146), 0) << line;
    left_edge += picture_cells_outside(line, 14, 1000) < picture_cells(line) ? 1 : 0;
    right_edge += picture_cells_outside(line, 0, 145) > 0 ? 1 : 0;
  }
  // The frame's border runs down columns 13 and 145 (a corner cell may
  // come out blank).
  EXPECT_GE(left_edge, 45);
  EXPECT_GE(right_edge, 45);
  pane.keys("Escape");
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); }));
  EXPECT_EQ(pane.status(), "status=1");
}

TEST_F(TerminalRun, TooSmallTerminalIsAStartStatus) {
  Pane pane(39, 12, NOCTAVEL_BUILD_DIR);
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); })) << pane.capture();
  EXPECT_EQ(pane.status(), "status=1");
  EXPECT_NE(pane.capture().find("Graphics error (22)"), std::string::npos) << pane.capture();
  EXPECT_NE(pane.capture().find("noctavel: terminal display: the terminal has 39 x 12 cells, "
                                "fewer than 40 x 12"),
            std::string::npos)
      << pane.capture();
  EXPECT_EQ(pane.format("#{alternate_on}"), "0");
}

TEST_F(TerminalRun, FontErrorLineStandsOnTheRestoredScreen) {
  testsupport::TempDir work;
  ASSERT_TRUE(work.copy_from_build("noctavel.drv"));  // no font file
  Pane pane(100, 40, work.path());
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; }));
  pane.keys("a b c d e f g");
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); }, 60s)) << pane.capture();
  EXPECT_EQ(pane.status(), "status=1");
  const std::string screen = pane.capture();
  const size_t marker = screen.find("SHELL-MARKER");
  const size_t error = screen.find(" Graphics System Error: ");
  ASSERT_NE(error, std::string::npos) << screen;
  EXPECT_LT(marker, error) << "the error line follows the shell's own lines";
  expect_shell_screen(pane);
}

struct LeftKeysCase {
  const char* name;
  const char* keys;  // sent in one burst
  const char* status;
};

void PrintTo(const LeftKeysCase& c, std::ostream* os) { *os << c.name; }

class TerminalLeftKeys : public TerminalRun, public ::testing::WithParamInterface<LeftKeysCase> {};

// Keys typed behind the one that ends the program are the shell's: the
// pane's shell reads a line once the program has ended.
TEST_P(TerminalLeftKeys, AreLeftForTheShell) {
  testsupport::TempDir scratch;
  const std::string rest_file = scratch.file("rest");
  Pane pane(100, 40, NOCTAVEL_BUILD_DIR, "",
            "IFS= read -r rest; echo \"rest=$rest\" > '" + rest_file + "'\nexec sleep 600\n");
  ASSERT_TRUE(wait_for([&] { return pane.picture_rows().size() >= 30; }));
  pane.keys(GetParam().keys);
  ASSERT_TRUE(wait_for([&] { return !pane.status().empty(); }, 60s)) << pane.capture();
  EXPECT_EQ(pane.status(), GetParam().status);
  pane.keys("Enter");
  std::string rest;
  ASSERT_TRUE(wait_for([&] {
    std::ifstream in(rest_file);
    return static_cast<bool>(std::getline(in, rest));
  })) << pane.capture();
  EXPECT_EQ(rest, "rest=ij");
}

INSTANTIATE_TEST_SUITE_P(Bursts, TerminalLeftKeys,
                         ::testing::Values(
                             // One key a screen to the end, two more in the same burst.
                             LeftKeysCase{"behind_the_last_key", "a b c d e f g h i j", "status=0"},
                             // ESC on the first screen, which reads no key before its pause.
                             LeftKeysCase{"behind_esc_on_the_first_screen", "Escape i j",
                                          "status=1"}),
                         [](const ::testing::TestParamInfo<LeftKeysCase>& info) {
                           return std::string(info.param.name);
                         });

// An interactive shell with job control in a pane of its own, which starts
// the program as a job.
class JobShell {
 public:
  // `shell` is sh or bash, started interactive.
  JobShell(int cols, int rows, const std::string& shell = "sh") {
    socket_ = "noctavel-job-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
    status_file_ = dir_.file("status");
    const std::string command = shell == "bash" ? "bash --norc --noprofile -i" : shell + " -i";
    run("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
        " 'env -i PATH=/usr/bin:/bin HOME=/tmp PS1=JOB-PROMPT\\$ " + command + "'");
  }
  ~JobShell() { run("kill-server"); }

  std::string run(const std::string& args) const {
    return run_capture("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  void type(const std::string& line) const {
    run("send-keys -l '" + line + "'");
    run("send-keys Enter");
  }
  // A job of its own: a list would go on to its next command when the
  // program stops. `command` starts it, perhaps inside a wrapper.
  void start_program(const std::string& command = "./noctavel") const {
    type("cd '" NOCTAVEL_BUILD_DIR
         "' && export TERM=xterm-256color COLORTERM=truecolor "
         "LANG=C.UTF-8 NOCTAVEL_DISPLAY=terminal");
    type(command);
  }
  // Whether a wrapper printed WRAPPER-DONE after the program.
  bool wrapper_done() const {
    for (const std::string& line : lines_of(capture()))
      if (line == "WRAPPER-DONE") return true;
    return false;
  }
  // Whether the shell shows its prompt as the last thing on the screen.
  bool at_prompt() const {
    std::vector<std::string> lines = lines_of(capture());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return !lines.empty() && lines.back().rfind("JOB-PROMPT$", 0) == 0 &&
           lines.back().size() <= std::string("JOB-PROMPT$ ").size();
  }
  // Writes the status of the last job to the status file.
  void record_status() const { type("echo status=$? > '" + status_file_ + "'"); }
  std::string format(const std::string& f) const {
    std::string v = run("display-message -p '" + f + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  std::string capture() const { return run("capture-pane -p -J"); }
  int picture_rows() const {
    int n = 0;
    for (const std::string& line : lines_of(capture())) n += picture_cells(line) > 0 ? 1 : 0;
    return n;
  }
  std::string status() const {
    std::ifstream in(status_file_);
    std::string s;
    std::getline(in, s);
    return s;
  }
  // The program's process: the shell's only child, or that child's child
  // behind a wrapper.
  pid_t program() const {
    pid_t pid = 0;
    for (pid_t parent = std::stoi(format("#{pane_pid}")), child = 0; parent > 0; parent = child) {
      std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                             "/children");
      child = 0;
      children >> child;
      if (child > 0) pid = child;
    }
    return pid;
  }
  // The state letter of `pid` (T when stopped).
  static char state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  }

 private:
  static inline int serial_ = 0;
  testsupport::TempDir dir_;
  std::string socket_;
  std::string status_file_;
};

struct StopCase {
  const char* name;
  bool by_key;  // Ctrl+Z typed, or SIGTSTP sent
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class TerminalSuspend : public TerminalRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TerminalSuspend, GivesTheShellItsTerminalAndComesBackWhole) {
  JobShell shell(100, 40);
  ASSERT_TRUE(wait_for([&] { return shell.capture().find("JOB-PROMPT$") != std::string::npos; }))
      << shell.capture();
  shell.start_program();
  ASSERT_TRUE(wait_for([&] { return shell.picture_rows() >= 30; })) << shell.capture();
  const pid_t pid = shell.program();
  ASSERT_GT(pid, 0);
  if (GetParam().by_key) {
    shell.run("send-keys C-z");
  } else {
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
  }
  ASSERT_TRUE(wait_for([&] { return JobShell::state(pid) == 'T'; })) << shell.capture();
  EXPECT_TRUE(wait_for([&] { return shell.format("#{alternate_on}") == "0"; }));
  EXPECT_EQ(shell.format("#{cursor_flag}"), "1");
  EXPECT_EQ(shell.picture_rows(), 0) << shell.capture();
  // The shell reads a line in cooked mode: Enter ends it, the line echoes.
  shell.type("echo COOKED-$((6*7))");
  EXPECT_TRUE(wait_for([&] { return shell.capture().find("COOKED-42") != std::string::npos; }))
      << shell.capture();

  shell.type("fg");
  ASSERT_TRUE(wait_for([&] { return shell.picture_rows() >= 37; })) << shell.capture();
  EXPECT_EQ(shell.format("#{alternate_on}"), "1");
  EXPECT_EQ(shell.format("#{cursor_flag}"), "0");
  EXPECT_EQ(shell.capture().find("COOKED-42"), std::string::npos) << "the picture is whole again";
  shell.run("send-keys Escape");
  ASSERT_TRUE(wait_for([&] { return shell.format("#{alternate_on}") == "0"; }));
  shell.record_status();
  ASSERT_TRUE(wait_for([&] { return !shell.status().empty(); })) << shell.capture();
  EXPECT_EQ(shell.status(), "status=1");
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalSuspend,
                         ::testing::Values(StopCase{"ctrl_z", true}, StopCase{"sigtstp", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

struct WrapperCase {
  const char* name;
  const char* command;
  bool goes_on;  // the wrapper runs its next command after the program
};

void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.name; }

class TerminalWrapper : public TerminalRun, public ::testing::WithParamInterface<WrapperCase> {
 protected:
  void start(JobShell& shell) {
    ASSERT_TRUE(wait_for([&] { return shell.at_prompt(); })) << shell.capture();
    shell.start_program(GetParam().command);
    ASSERT_TRUE(wait_for([&] { return shell.picture_rows() >= 30; })) << shell.capture();
  }
};

// Ctrl+Z stops the whole job, wrapper and all, as the terminal's own Ctrl+Z
// would: the shell gets its prompt back, and `fg` brings the picture back.
TEST_P(TerminalWrapper, CtrlZStopsTheWholeJob) {
  JobShell shell(100, 40, "bash");
  start(shell);
  shell.run("send-keys C-z");
  ASSERT_TRUE(wait_for([&] { return shell.capture().find("Stopped") != std::string::npos; }))
      << "the shell never saw its job stop:\n"
      << shell.capture();
  EXPECT_TRUE(wait_for([&] { return shell.at_prompt(); })) << shell.capture();
  shell.type("fg");
  ASSERT_TRUE(wait_for([&] { return shell.picture_rows() >= 37; })) << shell.capture();
  shell.run("send-keys Escape");
  ASSERT_TRUE(wait_for([&] { return shell.at_prompt(); })) << shell.capture();
  EXPECT_EQ(shell.wrapper_done(), GetParam().goes_on) << shell.capture();
}

// Ctrl+C ends the whole job: the wrapper goes on to nothing more.
TEST_P(TerminalWrapper, CtrlCEndsTheWholeJob) {
  JobShell shell(100, 40, "bash");
  start(shell);
  shell.run("send-keys C-c");
  ASSERT_TRUE(wait_for([&] { return shell.at_prompt(); })) << shell.capture();
  shell.record_status();
  ASSERT_TRUE(wait_for([&] { return !shell.status().empty(); })) << shell.capture();
  EXPECT_EQ(shell.status(), "status=130");
  EXPECT_FALSE(shell.wrapper_done()) << shell.capture();
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, TerminalWrapper,
    ::testing::Values(WrapperCase{"sh_c", "sh -c \"./noctavel; echo WRAPPER-DONE\"", true},
                      WrapperCase{"subshell", "( ./noctavel; echo WRAPPER-DONE )", true},
                      WrapperCase{"timeout", "timeout 600 ./noctavel", false}),
    [](const ::testing::TestParamInfo<WrapperCase>& info) { return std::string(info.param.name); });

// A storm of SIGTSTP and SIGCONT from outside under bash's job control: once
// it is over the job is stopped, and `fg` brings it back to stay, every time.
TEST_F(TerminalRun, StopAndContinueStormEndsStoppedAndFgResumesIt) {
  JobShell shell(100, 40, "bash");
  ASSERT_TRUE(wait_for([&] { return shell.at_prompt(); })) << shell.capture();
  shell.start_program();
  ASSERT_TRUE(wait_for([&] { return shell.picture_rows() >= 30; })) << shell.capture();
  const pid_t pid = shell.program();
  ASSERT_GT(pid, 0);
  unsigned seed = 1958;
  for (int storm = 0; storm < 5; ++storm) {
    SCOPED_TRACE("storm " + std::to_string(storm));
    // Each SIGCONT with a SIGTSTP straight behind it, so that the program,
    // continued behind the shell's back, also catches a stop.
    for (int i = 0; i < 40; ++i) {
      kill(pid, SIGCONT);
      kill(pid, SIGTSTP);
      std::this_thread::sleep_for(std::chrono::microseconds(rand_r(&seed) % 3000));
    }
    kill(pid, SIGTSTP);
    ASSERT_TRUE(wait_for([&] { return JobShell::state(pid) == 'T' && shell.at_prompt(); }))
        << shell.capture();
    shell.type("fg");
    ASSERT_TRUE(wait_for([&] { return shell.picture_rows() >= 37; })) << shell.capture();
    // Still running a while later: not stopped again right after `fg`.
    std::this_thread::sleep_for(1500ms);
    EXPECT_NE(JobShell::state(pid), 'T') << "stopped again after fg";
    EXPECT_GE(shell.picture_rows(), 37) << shell.capture();
    if (JobShell::state(pid) == 'T') return;
  }
  shell.run("send-keys Escape");
  ASSERT_TRUE(wait_for([&] { return shell.at_prompt(); })) << shell.capture();
  shell.record_status();
  ASSERT_TRUE(wait_for([&] { return !shell.status().empty(); })) << shell.capture();
  EXPECT_EQ(shell.status(), "status=1");
}

}  // namespace
