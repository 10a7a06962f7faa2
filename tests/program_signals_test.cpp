// Ending the program by a signal: every signal whose default action ends the
// process ends it as that action would (status 128 + the signal's number,
// by the signal itself for those that dump core), with the call log
// complete up to the last call.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/child.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

struct Ending {
  int status = -1;
  bool signaled = false;
};

// Starts the program on the saucer's endless flight (the first screen on
// this adapter; the key script keeps every kbhit empty), then signals it.
Ending status_after_signal(int sig, const fs::path& trace) {
  // SIGQUIT's default action dumps core: none of this test's making.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  testsupport::Child program;
  if (!program.start({NOCTAVEL_BINARY},
                     {{"NOCTAVEL_DISPLAY", "headless"},
                      {"NOCTAVEL_ADAPTER", "ega64"},
                      {"NOCTAVEL_KEYS", "1000000000"},
                      {"NOCTAVEL_TRACE", trace.string()}},
                     NOCTAVEL_BUILD_DIR))
    return {-1};
  // Wait until the flight is under way.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (testsupport::read_file(trace).find("delay(70)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    testsupport::pause_ms(10);
  program.signal(sig);
  Ending e;
  if (!program.wait(20000, &e.status)) return {-2};
  e.signaled = program.signaled();
  return e;
}

TEST(ProgramSignals, EndWithTheirNumberPlus128AndAFlushedLog) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fs::path trace = dir.file("trace.log");
    const Ending e = status_after_signal(sig, trace);
    EXPECT_EQ(e.status, 128 + sig) << "signal " << sig;
    EXPECT_EQ(e.signaled, sig == SIGQUIT) << "signal " << sig << ": ended by the signal itself";
    std::string log = testsupport::read_file(trace);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "the last line is complete";
    EXPECT_EQ(log.find("exit("), std::string::npos) << "the program itself did not exit";
  }
}

// A signal ignored when the program starts (as under nohup) stays ignored;
// the others still end it.
TEST(ProgramSignals, IgnoredAtStartStaysIgnored) {
  testsupport::TempDir dir;
  const std::string trace = dir.file("trace.log");
  testsupport::Child program;
  ASSERT_TRUE(program.start({"/bin/sh", "-c", "trap '' HUP USR1; exec \"$0\"", NOCTAVEL_BINARY},
                            {{"NOCTAVEL_DISPLAY", "headless"},
                             {"NOCTAVEL_ADAPTER", "ega64"},
                             {"NOCTAVEL_KEYS", "1000000000"},
                             {"NOCTAVEL_TRACE", trace}},
                            NOCTAVEL_BUILD_DIR));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (testsupport::read_file(trace).find("delay(70)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    testsupport::pause_ms(10);
  program.signal(SIGHUP);
  program.signal(SIGUSR1);
  int status = -1;
  EXPECT_FALSE(program.wait(1000, &status)) << "ended with status " << status;
  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait(20000, &status));
  EXPECT_EQ(status, 128 + SIGTERM);
}

}  // namespace
