// Ending the program by a signal: status 128 + the signal's number, with the
// call log complete up to the last call.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/child.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

// Starts the program on the saucer's endless flight (the first screen on
// this adapter; the key script keeps every kbhit empty), then signals it.
int status_after_signal(int sig, const fs::path& trace) {
  testsupport::Child program;
  if (!program.start({NOCTAVEL_BINARY},
                     {{"NOCTAVEL_DISPLAY", "headless"},
                      {"NOCTAVEL_ADAPTER", "ega64"},
                      {"NOCTAVEL_KEYS", "1000000000"},
                      {"NOCTAVEL_TRACE", trace.string()}},
                     NOCTAVEL_BUILD_DIR))
    return -1;
  // Wait until the flight is under way.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (testsupport::read_file(trace).find("delay(70)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    testsupport::pause_ms(10);
  program.signal(sig);
  int status = -1;
  if (!program.wait(20000, &status)) return -2;
  return status;
}

TEST(ProgramSignals, EndWithTheirNumberPlus128AndAFlushedLog) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fs::path trace = dir.file("trace.log");
    EXPECT_EQ(status_after_signal(sig, trace), 128 + sig) << "signal " << sig;
    std::string log = testsupport::read_file(trace);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "the last line is complete";
    EXPECT_EQ(log.find("exit("), std::string::npos) << "the program itself did not exit";
  }
}

}  // namespace
