// Ending the program by a signal: status 128 + the signal's number, with the
// call log complete up to the last call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Starts the program on the saucer's endless flight (the first screen on
// this adapter; the key script keeps every kbhit empty), then signals it.
int status_after_signal(int sig, const fs::path& trace) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(NOCTAVEL_BUILD_DIR) != 0) _exit(126);
    setenv("NOCTAVEL_DISPLAY", "headless", 1);
    setenv("NOCTAVEL_ADAPTER", "ega64", 1);
    setenv("NOCTAVEL_KEYS", "1000000000", 1);
    setenv("NOCTAVEL_TRACE", trace.c_str(), 1);
    execl(NOCTAVEL_BINARY, NOCTAVEL_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the flight is under way.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_file(trace).find("delay(70)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, sig);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFSIGNALED(wstatus)) return 1000 + WTERMSIG(wstatus);
  return WEXITSTATUS(wstatus);
}

TEST(ProgramSignals, EndWithTheirNumberPlus128AndAFlushedLog) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    fs::path trace = fs::temp_directory_path() /
                     ("noctavel-signal-" + std::to_string(getpid()) + "-" + std::to_string(sig));
    EXPECT_EQ(status_after_signal(sig, trace), 128 + sig) << "signal " << sig;
    std::string log = read_file(trace);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "the last line is complete";
    EXPECT_EQ(log.find("exit("), std::string::npos) << "the program itself did not exit";
    fs::remove(trace);
  }
}

}  // namespace
