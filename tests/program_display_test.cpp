// Choosing the display: with nothing to show the picture on, `auto` reports
// the missing hardware and says why on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs the program with exactly `env`, standard input from /dev/null and
// standard output and error into files, so that neither is a terminal.
Outcome run_with(std::initializer_list<const char*> env) {
  char out_name[] = "/tmp/noctavel-out-XXXXXX";
  char err_name[] = "/tmp/noctavel-err-XXXXXX";
  int out = mkstemp(out_name), err = mkstemp(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(NOCTAVEL_BUILD_DIR) != 0) _exit(126);
    std::vector<char*> envp;
    for (const char* e : env) envp.push_back(const_cast<char*>(e));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(NOCTAVEL_BINARY), nullptr};
    execve(NOCTAVEL_BINARY, argv, envp.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome o;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  lseek(out, 0, SEEK_SET);
  lseek(err, 0, SEEK_SET);
  o.out = drain(out);
  o.err = drain(err);
  unlink(out_name);
  unlink(err_name);
  return o;
}

TEST(ProgramDisplay, AutoWithNoDisplayReportsTheMissingHardware) {
  for (auto env :
       {std::initializer_list<const char*>{"PATH=/usr/bin:/bin"},
        std::initializer_list<const char*>{"PATH=/usr/bin:/bin", "NOCTAVEL_DISPLAY=auto"}}) {
    Outcome o = run_with(env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, " Graphics System Error: Graphics hardware not detected\n");
    EXPECT_NE(o.err.find("no display to show the picture on"), std::string::npos) << o.err;
  }
}

TEST(ProgramDisplay, TerminalOutsideATerminalGivesItsStartStatus) {
  Outcome o = run_with({"PATH=/usr/bin:/bin", "NOCTAVEL_DISPLAY=terminal"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, " Graphics System Error: Graphics error (20)\n");
}

TEST(ProgramDisplay, AnUnknownDisplayIsASettingError) {
  Outcome o = run_with({"PATH=/usr/bin:/bin", "NOCTAVEL_DISPLAY=vga"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("NOCTAVEL_DISPLAY"), std::string::npos) << o.err;
}

}  // namespace
