// The program where its surroundings misbehave: standard output closed, the
// call log or the snapshots on a full disk, hostile setting values, and the
// reasons that go with a failed start.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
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

// A disk that fills up while snapshots are written (here: a file size limit,
// beyond which every write fails) leaves no partial snapshot, and libpng's
// own line never reaches the user: one warning with the program's prefix.
TEST(Surroundings, SnapshotsOnAFullDiskLeaveNoPartialFile) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
  TempDir dir;
  const std::string snaps = dir.file("snap");
  // Of the eight snapshots of a run some are below 2000 bytes and some
  // above; the limit stops the larger ones part way.
  ShellResult r =
      run_wrapped(dir, "trap '' XFSZ; exec prlimit --fsize=2000 \"$0\" 2>\"$1\"",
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

// A recording that the disk cannot hold (the same file size limit) is
// reported once, leaves neither the file nor its temporary name, and the
// run goes on to its end.
TEST(Surroundings, RecordingOnAFullDiskLeavesNoPartialFile) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
  TempDir dir;
  const std::string gif = dir.file("run.gif");
  ShellResult r = run_wrapped(
      dir, "trap '' XFSZ; exec prlimit --fsize=100000 \"$0\" 2>\"$1\"",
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
