// The program where its surroundings misbehave: standard output closed, the
// call log or the snapshots on a full disk, hostile setting values, and the
// reasons that go with a failed start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/png.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::EnvChanges;
using testsupport::TempDir;

struct ShellResult {
  bool ended = false;
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program in `dir` (which gets the kernel's files) through a shell
// line `wrapper` that starts "$0" (the program) and sends its standard error
// to "$1"; the settings are `env` alone.
ShellResult run_wrapped(const TempDir& dir, const std::string& wrapper, EnvChanges env) {
  ShellResult r;
  if (!dir.provide_kernel_files()) return r;
  if (!env.count("NOCTAVEL_DISPLAY")) env["NOCTAVEL_DISPLAY"] = "headless";
  for (const char* name : {"NOCTAVEL_DISPLAY", "NOCTAVEL_ADAPTER", "NOCTAVEL_KEYS",
                           "NOCTAVEL_SNAPSHOTS", "NOCTAVEL_TRACE", "NOCTAVEL_SPEED",
                           "NOCTAVEL_FULLSCREEN", "NOCTAVEL_RECORD", "XSCREENSAVER_WINDOW"})
    if (!env.count(name)) env[name] = std::nullopt;
  const std::string err = dir.file("stderr");
  Child c;
  if (!c.start({"/bin/sh", "-c", wrapper, NOCTAVEL_BINARY, err}, env, dir.path())) return r;
  r.ended = c.wait(60000, &r.status);
  r.out = c.output();
  r.err = testsupport::read_file(err);
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// With standard output closed, the error line has nowhere to go; it must
// not land in the call log, which would otherwise take descriptor 1.
TEST(Surroundings, StandardOutputClosedKeepsTheCallLogClean) {
  TempDir dir;
  const std::string log = dir.file("trace.log");
  ShellResult r = run_wrapped(dir, "exec \"$0\" >&- 2>\"$1\"",
                              {{"NOCTAVEL_ADAPTER", "none"}, {"NOCTAVEL_TRACE", log}});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1);
  const std::string text = testsupport::read_file(log);
  ASSERT_FALSE(text.empty());
  const std::regex call(R"([a-z_]+\(.*\)( = .*)?)");
  for (const std::string& line : lines(text)) EXPECT_TRUE(std::regex_match(line, call)) << line;
  EXPECT_EQ(lines(text).back(), "exit(1)");
}

// A call log that cannot be written is said once; the run goes on and ends
// as it would without the log.
TEST(Surroundings, CallLogOnAFullDiskIsReportedOnce) {
  TempDir dir;
  ShellResult r =
      run_wrapped(dir, "exec \"$0\" 2>\"$1\"",
                  {{"NOCTAVEL_KEYS", "a b c d e f g h"}, {"NOCTAVEL_TRACE", "/dev/full"}});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0) << "the whole run, to the farewell screen";
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("noctavel: NOCTAVEL_TRACE: cannot write \"/dev/full\": ", 0), 0u)
      << err[0];
}

// A call log that outgrows the file size limit ends as on a full disk: one
// line, and the run goes on to its end instead of ending by SIGXFSZ.
TEST(Surroundings, CallLogBeyondTheFileSizeLimitIsReportedOnce) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
  TempDir dir;
  const std::string log = dir.file("calls.log");
  ShellResult r = run_wrapped(dir, "exec prlimit --fsize=20000 \"$0\" 2>\"$1\"",
                              {{"NOCTAVEL_KEYS", "a b c d e f g h"}, {"NOCTAVEL_TRACE", log}});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0) << "the whole run, to the farewell screen";
  EXPECT_EQ(r.err, "noctavel: NOCTAVEL_TRACE: cannot write \"" + log +
                       "\": File too large; the log ends here\n");
  EXPECT_LE(fs::file_size(log), 20000u);
}

// A disk that fills up while snapshots are written (here: a file size limit,
// beyond which every write fails, and which does not end the run by
// SIGXFSZ) leaves no partial snapshot, and libpng's
// own line never reaches the user: one warning with the program's prefix.
TEST(Surroundings, SnapshotsOnAFullDiskLeaveNoPartialFile) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
  TempDir dir;
  const std::string snaps = dir.file("snap");
  // Of the eight snapshots of a run some are below 2000 bytes and some
  // above; the limit stops the larger ones part way.
  ShellResult r =
      run_wrapped(dir, "exec prlimit --fsize=2000 \"$0\" 2>\"$1\"",
                  {{"NOCTAVEL_KEYS", "a b c d e f g h"}, {"NOCTAVEL_SNAPSHOTS", snaps}});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("noctavel: NOCTAVEL_SNAPSHOTS: cannot write \"", 0), 0u) << err[0];
  EXPECT_EQ(r.err.find("libpng"), std::string::npos) << r.err;
  int whole = 0, names = 0;
  for (const auto& e : fs::directory_iterator(snaps)) {
    ++names;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}\.png)"))) << "left behind: " << name;
    testsupport::IndexedImage img;
    EXPECT_TRUE(testsupport::read_indexed_png(e.path().string(), &img)) << name << " is broken";
    whole += img.width == 640 ? 1 : 0;
  }
  EXPECT_GT(whole, 0) << "the small snapshots were written";
  EXPECT_LT(names, 8) << "the large snapshots failed";
}

// A recording that the disk cannot hold (the same file size limit, with
// SIGXFSZ left to its default action) is reported once, leaves neither the file nor its temporary
// name, and the run goes on to its end.
TEST(Surroundings, RecordingOnAFullDiskLeavesNoPartialFile) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
  TempDir dir;
  const std::string gif = dir.file("run.gif");
  ShellResult r = run_wrapped(
      dir, "exec prlimit --fsize=100000 \"$0\" 2>\"$1\"",
      {{"NOCTAVEL_KEYS", "300 a 300 b 300 c 300 d 300 e 300 f 300 g h"}, {"NOCTAVEL_RECORD", gif}});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0], "noctavel: NOCTAVEL_RECORD: cannot write \"" + gif + "\": File too large");
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "noctavel.drv" || name == "triplex.jhf" || name == "stderr")
        << "left behind: " << name;
  }
}

// What stands at an output's path, when it is not a regular file, is
// written to or refused, never replaced: the recording and the call log
// into a null device of the test's own and through a link, the call log
// into a FIFO with a reader, a snapshot through a link in its folder.
struct ForeignTarget {
  const char* name;
  const char* variable;  // the setting, whose value is dir/out (dir/snap for snapshots)
  // Makes what stands there; false: skipped.
  std::function<bool(const TempDir&)> make;
  std::function<void(const TempDir&, const ShellResult&)> check;
};

void PrintTo(const ForeignTarget& c, std::ostream* os) { *os << c.name; }

bool write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

mode_t kind_at(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool null_device(const std::string& path) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

const ForeignTarget kForeignTargets[] = {
    {"recording_into_a_device", "NOCTAVEL_RECORD",
     [](const TempDir& d) { return null_device(d.file("out")); },
     [](const TempDir& d, const ShellResult& r) {
       EXPECT_EQ(r.err, "");
       EXPECT_EQ(kind_at(d.file("out")), S_IFCHR) << "the device is still a device";
     }},
    {"call_log_into_a_device", "NOCTAVEL_TRACE",
     [](const TempDir& d) { return null_device(d.file("out")); },
     [](const TempDir& d, const ShellResult& r) {
       EXPECT_EQ(r.err, "");
       EXPECT_EQ(kind_at(d.file("out")), S_IFCHR);
     }},
    {"recording_through_a_link", "NOCTAVEL_RECORD",
     [](const TempDir& d) {
       return mkdir(d.file("kept").c_str(), 0700) == 0 &&
              symlink("kept/run.gif", d.file("out").c_str()) == 0 &&
              write_text(d.file("kept/run.gif"), "old");
     },
     [](const TempDir& d, const ShellResult& r) {
       EXPECT_EQ(r.err, "");
       EXPECT_EQ(kind_at(d.file("out")), S_IFLNK);
       EXPECT_EQ(testsupport::read_file(d.file("kept/run.gif")).substr(0, 6), "GIF89a");
     }},
    {"recording_through_a_link_to_nothing", "NOCTAVEL_RECORD",
     [](const TempDir& d) { return symlink("kept/run.gif", d.file("out").c_str()) == 0; },
     [](const TempDir& d, const ShellResult& r) {
       EXPECT_EQ(r.err, "noctavel: NOCTAVEL_RECORD: cannot write \"" + d.file("out") +
                            "\": a link to nothing\n");
       EXPECT_EQ(kind_at(d.file("out")), S_IFLNK);
       EXPECT_FALSE(fs::exists(d.file("kept")));
     }},
    {"call_log_into_a_fifo", "NOCTAVEL_TRACE",
     [](const TempDir& d) {
       return mkfifo(d.file("out").c_str(), 0600) == 0 &&
              std::system(("cat " + d.file("out") + " >" + d.file("read") + " &").c_str()) == 0;
     },
     [](const TempDir& d, const ShellResult& r) {
       EXPECT_EQ(r.err, "");
       EXPECT_EQ(kind_at(d.file("out")), S_IFIFO);
       std::string log;
       for (int i = 0; i < 500 && !log.ends_with("\nclosegraph()\n"); ++i) {
         testsupport::pause_ms(10);
         log = testsupport::read_file(d.file("read"));
       }
       EXPECT_EQ(log.substr(0, 10), "initgraph(") << log.substr(0, 200);
       EXPECT_TRUE(log.ends_with("\nclosegraph()\n")) << "the reader had it all";
     }},
    {"call_log_into_a_fifo_nothing_reads", "NOCTAVEL_TRACE",
     [](const TempDir& d) { return mkfifo(d.file("out").c_str(), 0600) == 0; },
     [](const TempDir& d, const ShellResult& r) {
       EXPECT_EQ(r.status, 2);
       EXPECT_EQ(r.err, "noctavel: NOCTAVEL_TRACE: cannot write \"" + d.file("out") +
                            "\": a FIFO that nothing reads\n");
     }},
    {"snapshot_through_a_link", "NOCTAVEL_SNAPSHOTS",
     [](const TempDir& d) {
       return mkdir(d.file("snap").c_str(), 0700) == 0 &&
              write_text(d.file("elsewhere.png"), "old") &&
              symlink("../elsewhere.png", d.file("snap/0001.png").c_str()) == 0;
     },
     [](const TempDir& d, const ShellResult& r) {
       EXPECT_EQ(r.err, "");
       EXPECT_EQ(kind_at(d.file("snap/0001.png")), S_IFLNK);
       testsupport::IndexedImage img;
       EXPECT_TRUE(testsupport::read_indexed_png(d.file("elsewhere.png"), &img));
       EXPECT_EQ(img.width, 640);
     }},
};

class ForeignOutput : public testing::TestWithParam<ForeignTarget> {};

TEST_P(ForeignOutput, IsWrittenOrRefusedNeverReplaced) {
  const ForeignTarget& c = GetParam();
  TempDir dir;
  if (!c.make(dir)) GTEST_SKIP() << "cannot make this target here: " << std::strerror(errno);
  const bool snapshots = std::string(c.variable) == "NOCTAVEL_SNAPSHOTS";
  ShellResult r = run_wrapped(dir, "exec \"$0\" 2>\"$1\"",
                              {{"NOCTAVEL_KEYS", "a b c d e f g h"},
                               {c.variable, snapshots ? dir.file("snap") : dir.file("out")}});
  ASSERT_TRUE(r.ended);
  if (std::string(c.name).find("nothing_reads") == std::string::npos) {
    EXPECT_EQ(r.status, 0);
  }
  c.check(dir, r);
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".part") << "left behind: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignOutput, testing::ValuesIn(kForeignTargets),
                         [](const auto& info) { return std::string(info.param.name); });

struct HostileValue {
  const char* name;
  const char* variable;
  std::string value;
};

void PrintTo(const HostileValue& v, std::ostream* os) { *os << v.name; }

class HostileSetting : public testing::TestWithParam<HostileValue> {};

// A malformed value is shown quoted, with nothing that a terminal would act
// on, and cut short when long.
TEST_P(HostileSetting, IsShownSafelyInOneShortLine) {
  TempDir dir;
  ShellResult r =
      run_wrapped(dir, "exec \"$0\" 2>\"$1\"", {{GetParam().variable, GetParam().value}});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_LT(err[0].size(), 600u);
  EXPECT_EQ(err[0].rfind(std::string("noctavel: ") + GetParam().variable + ": ", 0), 0u) << err[0];
  for (unsigned char c : err[0]) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostileSetting,
    testing::Values(HostileValue{"escape_sequence", "NOCTAVEL_SPEED", "\x1b[31mred\x1b[0m"},
                    HostileValue{"invalid_utf8", "NOCTAVEL_FULLSCREEN", "\xff\xfe\xc3"},
                    HostileValue{"display_with_newline", "NOCTAVEL_DISPLAY", "x\ny\rz"},
                    HostileValue{"huge_key_script", "NOCTAVEL_KEYS", std::string(120000, 'q')},
                    HostileValue{"huge_host_window", "XSCREENSAVER_WINDOW",
                                 std::string(120000, '\x1b')}),
    [](const auto& info) { return std::string(info.param.name); });

// A display that cannot start says why on standard error, in one line,
// before the kernel's error line.
TEST(Surroundings, TerminalThatIsNotATerminalSaysWhy) {
  TempDir dir;
  ShellResult r =
      run_wrapped(dir, "exec \"$0\" </dev/null 2>\"$1\"", {{"NOCTAVEL_DISPLAY", "terminal"}});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " Graphics System Error: Graphics error (20)\n");
  EXPECT_EQ(r.err,
            "noctavel: terminal display: standard input and output are not both terminals\n");
}

}  // namespace
