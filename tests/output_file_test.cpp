// The program's output files against what may already stand at their path:
// only a regular file (or nothing) is replaced, a device or a FIFO is
// written straight, a link is followed, and the rest is refused; the
// temporary name fits every legal name, and the ones left by processes now
// gone are cleared away.
#include "platform/output_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using platform::OutputFile;
using platform::OutputWay;
using testsupport::TempDir;

constexpr char kText[] = "written by the test\n";

mode_t kind(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

mode_t permissions(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Only the names a case made are left: no temporary file beside them.
bool only_names(const TempDir& dir, std::initializer_list<std::string> names) {
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++count;
    if (std::find(names.begin(), names.end(), e.path().filename().string()) == names.end())
      return false;
  }
  return count == names.size();
}

struct TargetCase {
  const char* name;
  // Makes what stands at dir/out (and anything beside it); false: skipped.
  std::function<bool(const TempDir&)> make;
  bool written;         // the open succeeds
  const char* refusal;  // otherwise, the reason in the error
  // What is true afterwards; `got` holds what a FIFO's reader read.
  std::function<void(const TempDir&, const std::string& got)> check;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

bool make_file(const std::string& path, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, "old", 3) == 3;
  close(fd);
  return ok && chmod(path.c_str(), mode) == 0;
}

const TargetCase kTargets[] = {
    {"nothing", [](const TempDir&) { return true; }, true, nullptr,
     [](const TempDir& d, const std::string&) {
       EXPECT_EQ(kind(d.file("out")), S_IFREG);
       EXPECT_EQ(testsupport::read_file(d.file("out")), kText);
       EXPECT_TRUE(only_names(d, {"out"}));
     }},
    {"regular_file_keeps_its_mode", [](const TempDir& d) { return make_file(d.file("out"), 0640); },
     true, nullptr,
     [](const TempDir& d, const std::string&) {
       EXPECT_EQ(testsupport::read_file(d.file("out")), kText);
       EXPECT_EQ(permissions(d.file("out")), 0640u);
       EXPECT_TRUE(only_names(d, {"out"}));
     }},
    {"link_to_a_file_is_followed",
     [](const TempDir& d) {
       return mkdir(d.file("elsewhere").c_str(), 0700) == 0 &&
              make_file(d.file("elsewhere/real"), 0600) &&
              symlink("elsewhere/real", d.file("out").c_str()) == 0;
     },
     true, nullptr,
     [](const TempDir& d, const std::string&) {
       EXPECT_EQ(kind(d.file("out")), S_IFLNK) << "the link stays a link";
       EXPECT_EQ(testsupport::read_file(d.file("elsewhere/real")), kText);
       EXPECT_EQ(permissions(d.file("elsewhere/real")), 0600u);
       EXPECT_TRUE(only_names(d, {"out", "elsewhere"}));
       EXPECT_EQ(std::distance(fs::directory_iterator(d.file("elsewhere")), {}), 1);
     }},
    {"link_to_nothing_is_refused",
     [](const TempDir& d) { return symlink("missing", d.file("out").c_str()) == 0; }, false,
     "a link to nothing",
     [](const TempDir& d, const std::string&) {
       EXPECT_EQ(kind(d.file("out")), S_IFLNK);
       EXPECT_TRUE(only_names(d, {"out"})) << "nothing made where the link points";
     }},
    {"fifo_with_a_reader_is_written_straight",
     [](const TempDir& d) { return mkfifo(d.file("out").c_str(), 0600) == 0; }, true, nullptr,
     [](const TempDir& d, const std::string& got) {
       EXPECT_EQ(kind(d.file("out")), S_IFIFO);
       EXPECT_EQ(got, kText);
       EXPECT_TRUE(only_names(d, {"out"}));
     }},
    {"link_to_a_fifo_is_followed",
     [](const TempDir& d) {
       return mkfifo(d.file("pipe").c_str(), 0600) == 0 &&
              symlink("pipe", d.file("out").c_str()) == 0;
     },
     true, nullptr,
     [](const TempDir& d, const std::string& got) {
       EXPECT_EQ(kind(d.file("out")), S_IFLNK);
       EXPECT_EQ(kind(d.file("pipe")), S_IFIFO);
       EXPECT_EQ(got, kText);
     }},
    {"character_device_is_written_straight",
     [](const TempDir& d) {
       // A null device of the test's own, so that a fault replaces it and
       // not the machine's /dev/null (mknod needs root).
       return mknod(d.file("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     },
     true, nullptr,
     [](const TempDir& d, const std::string&) {
       EXPECT_EQ(kind(d.file("out")), S_IFCHR);
       EXPECT_TRUE(only_names(d, {"out"}));
     }},
    {"folder_is_refused", [](const TempDir& d) { return mkdir(d.file("out").c_str(), 0700) == 0; },
     false, "a folder",
     [](const TempDir& d, const std::string&) {
       EXPECT_EQ(kind(d.file("out")), S_IFDIR);
       EXPECT_TRUE(only_names(d, {"out"}));
     }},
    {"socket_is_refused",
     [](const TempDir& d) {
       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un addr{};
       addr.sun_family = AF_UNIX;
       std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", d.file("out").c_str());
       const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
       close(fd);
       return ok;
     },
     false, "a socket",
     [](const TempDir& d, const std::string&) {
       EXPECT_EQ(kind(d.file("out")), S_IFSOCK);
       EXPECT_TRUE(only_names(d, {"out"}));
     }},
};

class OutputTarget : public testing::TestWithParam<std::tuple<TargetCase, OutputWay>> {};

TEST_P(OutputTarget, IsWrittenOrRefusedNeverReplaced) {
  const auto& [c, way] = GetParam();
  TempDir dir;
  if (!c.make(dir)) GTEST_SKIP() << "cannot make this target here: " << std::strerror(errno);
  const std::string path = dir.file("out");
  // A FIFO's reader, as a pipeline's: a writer that finds none is refused,
  // so the open is tried again until the reader's thread has come to it.
  const bool fifo = kind(path) == S_IFIFO || kind(dir.file("pipe")) == S_IFIFO;
  std::string got;
  std::thread reader;
  if (fifo) reader = std::thread([&] { got = testsupport::read_file(path); });
  OutputFile out;
  std::string error;
  bool opened = out.open(path, way, &error);
  for (int i = 0; fifo && !opened && i < 1000; ++i) {
    usleep(2000);
    opened = out.open(path, way, &error);
  }
  EXPECT_EQ(opened, c.written) << error;
  if (opened) {
    EXPECT_GE(std::fputs(kText, out.stream()), 0);
    EXPECT_TRUE(out.commit()) << std::strerror(errno);
  } else {
    EXPECT_EQ(error, "cannot write \"" + path + "\": " + (c.refusal ? c.refusal : "(written)"));
  }
  if (reader.joinable()) reader.join();
  c.check(dir, got);
}

TEST(OutputTargetFifo, WithNoReaderIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0600), 0);
  OutputFile out;
  std::string error;
  EXPECT_FALSE(out.open(dir.file("out"), OutputWay::whole, &error));
  EXPECT_EQ(error, "cannot write \"" + dir.file("out") + "\": a FIFO that nothing reads");
  EXPECT_EQ(kind(dir.file("out")), S_IFIFO);
}

// A reader slower than the writer (a pipeline's) gets every byte: the
// writes wait for it, however much more than the pipe holds is written.
TEST(OutputTargetFifo, ASlowReaderGetsEveryByte) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0600), 0);
  const std::string text(1 << 20, 'x');
  size_t got = 0;
  std::thread reader([&] {
    const int fd = open(dir.file("out").c_str(), O_RDONLY);
    usleep(200000);  // the pipe fills meanwhile
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got += static_cast<size_t>(n);
    close(fd);
  });
  OutputFile out;
  std::string error;
  bool opened = false;
  for (int i = 0; !opened && i < 1000; ++i) {
    opened = out.open(dir.file("out"), OutputWay::whole, &error);
    if (!opened) usleep(2000);
  }
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), out.stream()), text.size());
  EXPECT_TRUE(out.commit()) << std::strerror(errno);
  reader.join();
  EXPECT_EQ(got, text.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputTarget,
                         testing::Combine(testing::ValuesIn(kTargets),
                                          testing::Values(OutputWay::whole, OutputWay::in_place)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == OutputWay::whole ? "_whole"
                                                                               : "_in_place");
                         });

// Written whole, the file is under its temporary name until the commit,
// and its own name holds the old file meanwhile; written in place, the
// bytes are there at once.
TEST(OutputWays, WholeIsRenamedAtTheCommitInPlaceIsThereAtOnce) {
  TempDir dir;
  ASSERT_TRUE(make_file(dir.file("out"), 0644));
  OutputFile whole;
  std::string error;
  ASSERT_TRUE(whole.open(dir.file("out"), OutputWay::whole, &error)) << error;
  EXPECT_EQ(whole.temporary(), dir.file(platform::part_file_name("out", getpid())));
  std::fputs(kText, whole.stream());
  std::fflush(whole.stream());
  EXPECT_EQ(testsupport::read_file(dir.file("out")), "old");
  EXPECT_TRUE(whole.commit());
  EXPECT_EQ(testsupport::read_file(dir.file("out")), kText);
  EXPECT_TRUE(only_names(dir, {"out"}));

  OutputFile in_place;
  ASSERT_TRUE(in_place.open(dir.file("out"), OutputWay::in_place, &error)) << error;
  EXPECT_EQ(in_place.temporary(), "");
  std::fputs("n", in_place.stream());
  std::fflush(in_place.stream());
  EXPECT_EQ(testsupport::read_file(dir.file("out")), "n") << "the old file is cut first";
  in_place.discard();
  EXPECT_EQ(testsupport::read_file(dir.file("out")), "n") << "in place, what came stays";
}

TEST(OutputWays, ADiscardedWholeFileLeavesTheOldOneAndNoTemporary) {
  TempDir dir;
  ASSERT_TRUE(make_file(dir.file("out"), 0644));
  {
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(dir.file("out"), OutputWay::whole, &error)) << error;
    std::fputs(kText, out.stream());
  }  // destroyed without a commit
  EXPECT_EQ(testsupport::read_file(dir.file("out")), "old");
  EXPECT_TRUE(only_names(dir, {"out"}));
}

// Runs `body` in a child process as an ordinary user, to whom `dir` is
// handed: the tests' own user, or noctavel-test when they run as root. The
// child's exit status: 0 when `body` held, 1 when not (it says why on
// standard error); -1 when there is no such user here.
int as_ordinary_user(const TempDir& dir, const std::function<bool()>& body) {
  const passwd* user = geteuid() == 0 ? getpwnam("noctavel-test") : nullptr;
  if (geteuid() == 0 && (user == nullptr || chown(dir.path().c_str(), user->pw_uid, user->pw_gid)))
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (user != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0))
      _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that its owner made read-only is refused, not replaced (root may
// write anything, as the shell's redirection may).
TEST(OutputWays, AReadOnlyFileIsNotReplaced) {
  TempDir dir;
  const int status = as_ordinary_user(dir, [&] {
    if (!make_file(dir.file("out"), 0444)) return false;
    for (const OutputWay way : {OutputWay::whole, OutputWay::in_place}) {
      OutputFile out;
      std::string error;
      const bool opened = out.open(dir.file("out"), way, &error);
      if (opened || error != "cannot write \"" + dir.file("out") + "\": Permission denied") {
        std::fprintf(stderr, "opened %d: %s\n", opened, error.c_str());
        return false;
      }
    }
    return testsupport::read_file(dir.file("out")) == "old";
  });
  if (status < 0) GTEST_SKIP() << "no ordinary user (noctavel-test) to run as";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(only_names(dir, {"out"}));
}

struct NameCase {
  const char* name;
  std::string file;
  long pid;
  std::string part;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PartFileName : public testing::TestWithParam<NameCase> {};

TEST_P(PartFileName, FitsEveryLegalName) {
  const NameCase& c = GetParam();
  const std::string part = platform::part_file_name(c.file, c.pid);
  EXPECT_EQ(part, c.part);
  EXPECT_LE(part.size(), 255u);
}

const std::string k255(255, 'n');
// A two-byte character across where the name is cut.
const std::string kCutInCharacter = std::string(243, 'n') + "\xc3\xa9" + std::string(8, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, PartFileName,
    testing::Values(NameCase{"short", "run.gif", 4242, ".run.gif.4242.part"},
                    NameCase{"just_fits", std::string(244, 'n'), 4242,
                             "." + std::string(244, 'n') + ".4242.part"},
                    // Whole, although it ends in a character.
                    NameCase{"just_fits_with_a_character", std::string(242, 'n') + "\xc3\xa9", 4242,
                             "." + std::string(242, 'n') + "\xc3\xa9.4242.part"},
                    NameCase{"one_too_long", std::string(245, 'n'), 4242,
                             "." + std::string(244, 'n') + ".4242.part"},
                    NameCase{"longest_name", k255, 4194304,
                             "." + std::string(241, 'n') + ".4194304.part"},
                    NameCase{"not_in_a_character", kCutInCharacter, 4242,
                             "." + std::string(243, 'n') + ".4242.part"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PartFileName, ALongestNameCanBeWrittenWhole) {
  TempDir dir;
  const std::string path = dir.file(k255);
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open(path, OutputWay::whole, &error)) << error;
  std::fputs(kText, out.stream());
  ASSERT_TRUE(out.commit()) << std::strerror(errno);
  EXPECT_EQ(testsupport::read_file(path), kText);
}

// A process id that no process has now: a child's, once it is reaped.
pid_t gone_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The part files of processes now gone are removed when the next file of
// the same name is written; those of live processes, of other names, and
// anything that is not a regular file are left.
TEST(StalePartFiles, OfProcessesGoneAreRemovedByTheNextWrite) {
  TempDir dir;
  const pid_t gone = gone_pid();
  const std::string dead = platform::part_file_name("run.gif", gone);
  const std::string dead_long = platform::part_file_name(k255, gone);
  const std::string alive = platform::part_file_name("run.gif", getppid());
  const std::string other = platform::part_file_name("other.gif", gone);
  const std::string leading_zero = ".run.gif.0" + std::to_string(gone) + ".part";
  for (const std::string& name : {dead, dead_long, alive, other, leading_zero})
    ASSERT_TRUE(make_file(dir.file(name), 0644)) << name;
  ASSERT_TRUE(make_file(dir.file("kept"), 0644));
  const std::string linked = platform::part_file_name("run.gif", gone_pid());
  ASSERT_EQ(symlink("kept", dir.file(linked).c_str()), 0);

  for (const std::string& file : {std::string("run.gif"), k255}) {
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(dir.file(file), OutputWay::whole, &error)) << error;
    std::fputs(kText, out.stream());
    ASSERT_TRUE(out.commit());
  }
  EXPECT_FALSE(fs::exists(dir.file(dead)));
  EXPECT_FALSE(fs::exists(dir.file(dead_long)));
  EXPECT_TRUE(only_names(dir, {"run.gif", k255, alive, other, leading_zero, "kept", linked}));
  EXPECT_EQ(testsupport::read_file(dir.file("kept")), "old");
}

// A file in the root folder clears the part files left there too: run in a
// child whose root folder is a folder of the test's (which needs root).
TEST(StalePartFiles, OfAFileInTheRootFolderAreRemovedToo) {
  TempDir dir;
  const std::string dead = platform::part_file_name("run.gif", gone_pid());
  ASSERT_TRUE(make_file(dir.file(dead), 0644));
  const pid_t pid = fork();
  if (pid == 0) {
    if (chroot(dir.path().c_str()) != 0 || chdir("/") != 0) _exit(77);
    OutputFile out;
    std::string error;
    _exit(out.open("/run.gif", OutputWay::whole, &error) && out.commit() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no chroot here (it needs root)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(only_names(dir, {"run.gif"}));
}

// Part files that are not this user's to clear are left: one of another
// user's (as root, or in a folder of one's own that another wrote in), and
// one named for a live process of another user, which a signal cannot
// reach.
TEST(StalePartFiles, OfOtherUsersAreLeft) {
  TempDir dir;
  const std::string roots = platform::part_file_name("run.gif", gone_pid());
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_TRUE(make_file(dir.file(roots), 0644));
  }
  // Process 1 is root's, and alive.
  const std::string init = platform::part_file_name("run.gif", 1);
  const int status = as_ordinary_user(dir, [&] {
    OutputFile out;
    std::string error;
    if (!make_file(dir.file(init), 0644) ||
        !out.open(dir.file("run.gif"), OutputWay::whole, &error) || !out.commit()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    return true;
  });
  if (status < 0) GTEST_SKIP() << "no ordinary user (noctavel-test) to run as";
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(dir.file(init))) << "a live process's part file was removed";
  if (as_root) {
    EXPECT_TRUE(only_names(dir, {"run.gif", init, roots}));
  } else {
    EXPECT_TRUE(only_names(dir, {"run.gif", init}));
  }
}

// A signal handler's clean-up removes the temporary file of a file being
// written, and nothing of a file already committed.
TEST(StalePartFiles, RemovedAtOnceFromASignalHandler) {
  TempDir dir;
  OutputFile done, open;
  std::string error;
  ASSERT_TRUE(done.open(dir.file("done"), OutputWay::whole, &error));
  ASSERT_TRUE(done.commit());
  ASSERT_TRUE(open.open(dir.file("open"), OutputWay::whole, &error));
  ASSERT_TRUE(fs::exists(open.temporary()));
  platform::remove_part_files_now();
  EXPECT_FALSE(fs::exists(open.temporary()));
  EXPECT_TRUE(only_names(dir, {"done"}));
}

// In a child: under a file size limit, a write beyond it fails with EFBIG
// while the hold lives, and the process goes on after it. Returns the
// child's wait status.
int run_child_over_the_limit(const std::string& path, bool outside_signal, int* efbig) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    int got_efbig = 0;
    {
      const platform::FileSizeSignalHold hold;
      char block[300] = {};
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
      if (write(fd, block, sizeof block) == 100 && write(fd, block, sizeof block) < 0 &&
          errno == EFBIG)
        got_efbig = 1;
      close(fd);
      if (write(pipe_fds[1], &got_efbig, 1) != 1) _exit(3);
      if (outside_signal) usleep(300000);  // the parent's signal comes meanwhile
    }
    _exit(got_efbig ? 0 : 4);
  }
  close(pipe_fds[1]);
  char c = 0;
  *efbig = read(pipe_fds[0], &c, 1) == 1 ? c : -1;
  if (outside_signal) kill(pid, SIGXFSZ);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(FileSizeSignalHold, AWriteBeyondTheLimitFailsAndTheProcessGoesOn) {
  TempDir dir;
  int efbig = 0;
  const int status = run_child_over_the_limit(dir.file("big"), false, &efbig);
  EXPECT_EQ(efbig, 1) << "the write beyond the limit failed with EFBIG";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file whose writes failed (beyond the file size limit, as on a full
// disk) is not committed: the commit says so, the old file stays whole and
// no part file is left. Run as a child, under the limit.
TEST(FileSizeSignalHold, AFileWhoseWritesFailedIsNotCommitted) {
  TempDir dir;
  ASSERT_TRUE(make_file(dir.file("out"), 0644));
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const platform::FileSizeSignalHold hold;
    OutputFile out;
    std::string error;
    if (!out.open(dir.file("out"), OutputWay::whole, &error)) _exit(3);
    const std::string text(10000, 'x');
    std::fwrite(text.data(), 1, text.size(), out.stream());
    _exit(out.commit() ? 4 : errno != 0 ? 0 : 5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: committed; 5: no errno";
  EXPECT_EQ(testsupport::read_file(dir.file("out")), "old");
  EXPECT_TRUE(only_names(dir, {"out"}));
}

// A hold on a thread where the signal was already held back leaves it held
// back when it ends.
TEST(FileSizeSignalHold, LeavesASignalHeldBackBeforeItHeldBack) {
  sigset_t xfsz, before, after;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &xfsz, &before), 0);
  { const platform::FileSizeSignalHold hold; }
  pthread_sigmask(SIG_SETMASK, &before, &after);
  EXPECT_EQ(sigismember(&after, SIGXFSZ), 1);
  { const platform::FileSizeSignalHold hold; }
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGXFSZ), sigismember(&before, SIGXFSZ));
}

TEST(FileSizeSignalHold, ASignalFromOutsideIsDeliveredWhenItEnds) {
  TempDir dir;
  int efbig = 0;
  const int status = run_child_over_the_limit(dir.file("big"), true, &efbig);
  EXPECT_EQ(efbig, 1);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

}  // namespace
