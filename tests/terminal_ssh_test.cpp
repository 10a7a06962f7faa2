// The program over a real SSH link throttled as a slow line is: sshd and
// the client on the loopback of a network namespace of the test's own,
// whose traffic tc's token bucket holds to 20 KB/s, the test playing the
// terminal at the client's end, which answers each question 2 s after it
// came, as a terminal behind a saturated link does. ESC on the arcs screen
// brings the prompt back within 4.5 s, and every answer that the terminal
// owed is read by the program, none echoed at the prompt. Needs root (for
// the namespace).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/pty_program.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A network namespace with its loopback throttled, and an sshd in it on
// 127.0.0.1 that lets the key of the test's own log in.
class ThrottledSsh {
 public:
  ThrottledSsh() : ns_("noctavel-test-" + std::to_string(getpid())) {
    if (geteuid() != 0) {
      why_ = "needs root for a network namespace";
      return;
    }
    for (const char* tool : {"ip", "tc", "ssh", "ssh-keygen", "/usr/sbin/sshd"}) {
      if (!run(std::string("command -v ") + tool)) {
        why_ = std::string(tool) + " is missing";
        return;
      }
    }
    const std::string d = dir_.path();
    if (!run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host") ||
        !run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/client") ||
        !run("cp " + d + "/client.pub " + d + "/authorized_keys")) {
      why_ = "ssh-keygen failed";
      return;
    }
    std::ofstream config(d + "/sshd_config");
    config << "Port 2222\nListenAddress 127.0.0.1\nHostKey " << d << "/host\n"
           << "AuthorizedKeysFile " << d << "/authorized_keys\nPermitRootLogin yes\n"
           << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\nPidFile " << d << "/sshd.pid\n";
    config.close();
    if (!run("ip netns add " + ns_)) {
      why_ = "no network namespace could be made";
      return;
    }
    made_ = true;
    // An MTU the bucket holds, 20 KB/s for everything on the link.
    if (!run("ip netns exec " + ns_ + " ip link set lo mtu 1500 up") ||
        !run("ip netns exec " + ns_ +
             " tc qdisc add dev lo root tbf rate 160kbit burst 4kb latency 2s") ||
        !run("mkdir -p /run/sshd") ||
        !run("ip netns exec " + ns_ + " /usr/sbin/sshd -f " + d + "/sshd_config -E " + d +
             "/sshd.log")) {
      why_ = "the throttled link or sshd could not be set up";
      return;
    }
    for (int i = 0; i < 50 && !std::filesystem::exists(d + "/sshd.pid"); ++i)
      std::this_thread::sleep_for(100ms);
  }
  ~ThrottledSsh() {
    std::ifstream pid(dir_.path() + "/sshd.pid");
    int sshd = 0;
    if (pid >> sshd && sshd > 0) kill(sshd, SIGTERM);
    if (made_) run("ip netns del " + ns_);
  }
  const std::string& why_not() const { return why_; }

  // The client's command line that runs `remote` in a terminal at the far
  // end.
  std::vector<std::string> client(const std::string& remote) const {
    return {"ip",
            "netns",
            "exec",
            ns_,
            "ssh",
            "-tt",
            "-i",
            dir_.path() + "/client",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "LogLevel=ERROR",
            "-p",
            "2222",
            "root@127.0.0.1",
            remote};
  }

 private:
  testsupport::TempDir dir_;
  std::string ns_;
  std::string why_;
  bool made_ = false;
};

// The terminal at the client's end: reads what comes, and answers each
// question `delay` after it came.
class LateTerminal {
 public:
  LateTerminal(testsupport::PtyProgram& pty, std::chrono::milliseconds delay)
      : pty_(pty), delay_(delay) {}
  void run_for(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      pty_.read_some(10);
      const std::string& out = pty_.output();
      for (size_t at = out.find("\033[c", scanned_); at != std::string::npos;
           at = out.find("\033[c", scanned_)) {
        due_.push_back(Clock::now() + delay_);
        scanned_ = at + 3;
      }
      scanned_ = std::max(scanned_, out.size() >= 2 ? out.size() - 2 : 0);
      while (!due_.empty() && due_.front() <= Clock::now()) {
        pty_.type("\033[?1;2c");
        due_.pop_front();
      }
    }
  }
  // Runs until `text` comes after `from`; true when it did within `limit`.
  bool until(const std::string& text, size_t from, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (pty_.output().find(text, from) == std::string::npos && Clock::now() < end) run_for(20ms);
    return pty_.output().find(text, from) != std::string::npos;
  }

 private:
  testsupport::PtyProgram& pty_;
  std::chrono::milliseconds delay_;
  size_t scanned_ = 0;
  std::deque<Clock::time_point> due_;
};

TEST(ThrottledSshLink, EscOnTheArcsBringsThePromptWithEveryAnswerRead) {
  ThrottledSsh link;
  if (!link.why_not().empty()) GTEST_SKIP() << link.why_not();
  constexpr char kPrompt[] = "SSH-PROMPT$ ";
  testsupport::PtyOptions options;
  options.cols = 160;
  options.rows = 50;
  options.argv = link.client(std::string("cd '") + NOCTAVEL_BUILD_DIR +
                             "' && LANG=C.UTF-8 NOCTAVEL_DISPLAY=terminal ./noctavel; printf '" +
                             kPrompt + "'; exec sleep 60");
  testsupport::PtyProgram pty(options);
  LateTerminal terminal(pty, 2000ms);
  ASSERT_TRUE(terminal.until("\033[48;2;", 0, 30s)) << "no picture";
  // The scatter, the saucer, the bars and the palette, each left with a
  // key; then some seconds on the arcs.
  for (int screen = 1; screen <= 4; ++screen) {
    terminal.run_for(2500ms);
    pty.type(" ");
  }
  terminal.run_for(4s);
  const size_t at_esc = pty.output().size();
  pty.type("\033");
  const auto esc = Clock::now();
  ASSERT_TRUE(terminal.until(kPrompt, at_esc, 30s)) << "no prompt";
  const double seconds = std::chrono::duration<double>(Clock::now() - esc).count();
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_LE(seconds, 4.5);
  // What the link still carries: an answer that reached the shell would be
  // echoed after the prompt.
  terminal.run_for(4s);
  const std::string after = pty.output().substr(pty.output().find(kPrompt, at_esc));
  EXPECT_EQ(after.find("1;2c"), std::string::npos) << "an answer reached the shell: " << after;
}

}  // namespace
