// The program as `cmake --install` lays it out, run the way a user runs it:
// the command from any folder, its options, and the files it brings along.
#include "tests/tools/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

using testsupport::Installation;
using testsupport::RunOptions;
using testsupport::RunResult;

// Keys that answer the seven screens of the VGA run; the farewell screen
// then takes the ESC typed once the script is used up.
constexpr const char* kWholeRun = "space space space space space space space";

class Installed : public testsupport::InstalledTest {
 protected:
  // Runs the installed command in a folder of its own, which holds none of
  // the kernel's files.
  RunResult run(const std::vector<std::string>& args, const std::string& keys = kWholeRun,
                std::map<std::string, std::string> env = {}) {
    RunOptions opt;
    opt.binary = installation_->command();
    opt.args = args;
    opt.cwd = elsewhere_.path();
    opt.env = std::move(env);
    opt.env["NOCTAVEL_KEYS"] = keys;
    return testsupport::run_program(opt);
  }

  testsupport::TempDir elsewhere_;
};

TEST_F(Installed, LaysOutTheCommandTheProgramItsFilesTheManualAndTheHostsConfig) {
  struct Expected {
    const char* path;
    bool executable;
  };
  for (const Expected& e : {Expected{"bin/noctavel", true},
                            {"libexec/noctavel/noctavel", true},
                            {"share/noctavel/noctavel.drv", false},
                            {"share/noctavel/triplex.jhf", false},
                            {"share/noctavel/triplex.jhf.README", false},
                            {"share/man/man1/noctavel.1.gz", false},
                            {"share/xscreensaver/config/noctavel.xml", false},
                            {"share/doc/noctavel/README.md", false},
                            {"share/doc/noctavel/copyright", false}}) {
    const std::string path = installation_->path(e.path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << e.path << " is not installed";
    EXPECT_TRUE(S_ISREG(st.st_mode)) << e.path;
    EXPECT_EQ((st.st_mode & S_IXOTH) != 0, e.executable) << e.path;
    EXPECT_TRUE(st.st_mode & S_IROTH) << e.path << " cannot be read by every user";
  }
}

// From a folder without the kernel's files the whole run ends at the
// farewell screen; relative paths of the call log and the recording mean
// the user's folder.
TEST_F(Installed, RunsFromAnyFolderToTheEnd) {
  const RunResult r =
      run({}, kWholeRun, {{"NOCTAVEL_TRACE", "calls.log"}, {"NOCTAVEL_RECORD", "run.gif"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string log = testsupport::read_file(elsewhere_.file("calls.log"));
  EXPECT_EQ(log.rfind("initgraph(0, 0, \"\") = {9, 2}\n", 0), 0u)
      << "no call log in the user's folder";
  const std::string last = "\nclosegraph()\n";
  EXPECT_EQ(log.size() >= last.size() ? log.substr(log.size() - last.size()) : log, last);
  EXPECT_EQ(testsupport::read_file(elsewhere_.file("run.gif")).substr(0, 6), "GIF89a")
      << "no recording in the user's folder";
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out;  // a text that standard output holds (empty: none at all)
  const char* err;  // likewise for standard error
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class InstalledOptions : public Installed, public testing::WithParamInterface<OptionCase> {};

TEST_P(InstalledOptions, AnswerAsDocumented) {
  const OptionCase& c = GetParam();
  const RunResult r = run(c.args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (*c.out == '\0') {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  if (*c.err == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

const OptionCase kOptions[] = {
    {"help", {"--help"}, 0, "NOCTAVEL_DISPLAY", ""},
    {"help_exit_statuses", {"-h"}, 0, "128+N", ""},
    {"version", {"--version"}, 0, "noctavel " NOCTAVEL_VERSION "\n", ""},
    {"unknown_option", {"--frobnicate"}, 2, "", "noctavel: unknown option \"--frobnicate\""},
    {"not_an_option", {"extra"}, 2, "", "noctavel: unknown argument \"extra\""},
    {"unknown_option_with_a_value",
     {"--frobnicate=1"},
     2,
     "",
     "noctavel: unknown option \"--frobnicate=1\""},
    // What the user typed is shown quoted, so that it cannot act on the terminal.
    {"argument_with_escapes", {"\x1b[31mred"}, 2, "", "unknown argument \"\\e[31mred\""},
    {"option_with_escapes", {"--\x1b]0;x\x07=1"}, 2, "", "unknown option \"--\\e]0;x\\x07=1\""},
    {"window_id_without_id", {"-window-id"}, 2, "", "-window-id needs a value"},
    // A malformed value names the option typed.
    {"window_id_malformed", {"--window-id=abc"}, 2, "", "noctavel: --window-id: must be an X"},
    {"advance_malformed", {"-advance", "soon"}, 2, "", "noctavel: -advance: must be a whole"},
    {"flag_with_a_value", {"--root=1"}, 2, "", "--root takes no value"},
    // What hosts pass and the headless display has no use for.
    {"host_flags_ignored",
     {"-install", "-visual", "default", "--fps", "-no-fps", "-window"},
     0,
     "",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstalledOptions, testing::ValuesIn(kOptions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The stock screen savers' folder holds a link to the command, which runs
// from there as from its own folder.
TEST_F(Installed, RunsAsAStockScreenSaverFromTheirFolder) {
  struct stat st {};
  const std::string hack = installation_->path("libexec/xscreensaver/noctavel");
  ASSERT_EQ(lstat(hack.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  RunOptions opt;
  opt.binary = hack;
  opt.args = {"--adapter", "cga"};
  opt.cwd = elsewhere_.path();
  opt.env["NOCTAVEL_KEYS"] = "space space space space space space";
  opt.env["NOCTAVEL_TRACE"] = "calls.log";
  const RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The option reached the program as its setting.
  const std::string log = testsupport::read_file(elsewhere_.file("calls.log"));
  EXPECT_EQ(log.rfind("initgraph(0, 0, \"\") = {1, 4}\n", 0), 0u) << log.substr(0, 200);
}

// The show's choices on the command line reach the program: the screens
// left, shuffled, from a seed.
TEST_F(Installed, RunsTheScreensChosenOnItsCommandLine) {
  RunOptions opt;
  opt.binary = installation_->command();
  opt.args = {"--screens", "bars,arcs,polygons", "--skip=arcs", "--shuffle", "--seed", "9"};
  opt.cwd = elsewhere_.path();
  opt.env["NOCTAVEL_KEYS"] = "3 space 3 space";
  opt.env["NOCTAVEL_TRACE"] = "calls.log";
  const RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string log = testsupport::read_file(elsewhere_.file("calls.log"));
  EXPECT_NE(log.find("\nbar3d("), std::string::npos);
  EXPECT_NE(log.find("\nfillpoly("), std::string::npos);
  EXPECT_EQ(log.find("\narc("), std::string::npos);
  EXPECT_EQ(log.find("\nsetpalette("), std::string::npos);
}

// Relative output paths mean the folder the command was started in; where
// that folder is gone, they are refused (status 2), and nothing lands in
// the data folder among the program's own files. A path from / still
// works there.
TEST_F(Installed, RelativeOutputsFromAFolderThatIsGoneAreRefused) {
  const std::string data = installation_->path("share/noctavel");
  struct Case {
    const char* variable;
    const char* value;
  };
  for (const Case& c : {Case{"NOCTAVEL_RECORD", "landed.gif"}, Case{"NOCTAVEL_TRACE", "landed.log"},
                        Case{"NOCTAVEL_SNAPSHOTS", "landed"}}) {
    SCOPED_TRACE(c.variable);
    const std::string gone = elsewhere_.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    RunOptions opt;
    opt.binary = "/bin/sh";
    opt.args = {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\"", installation_->command(), gone};
    opt.env["NOCTAVEL_KEYS"] = kWholeRun;
    opt.env[c.variable] = c.value;
    const RunResult r = testsupport::run_program(opt);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("noctavel: ") + c.variable + ": \"" + c.value +
                         "\" is relative, and the folder it was given in cannot be found (No such "
                         "file or directory): give the whole path\n");
    EXPECT_FALSE(std::filesystem::exists(data + "/" + c.value)) << "landed in the data folder";
    std::filesystem::remove_all(data + "/" + c.value);
  }
  ASSERT_EQ(mkdir(elsewhere_.file("gone").c_str(), 0700), 0);
  RunOptions opt;
  opt.binary = "/bin/sh";
  opt.args = {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\"", installation_->command(),
              elsewhere_.file("gone")};
  opt.env["NOCTAVEL_KEYS"] = kWholeRun;
  opt.env["NOCTAVEL_TRACE"] = elsewhere_.file("whole.log");
  const RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(elsewhere_.file("whole.log")));
}

// Given in the root folder, a relative path is the root's: it lands where
// it names, and a message names it with one slash, as the user would.
TEST_F(Installed, RelativeOutputsFromTheRootFolderAreItsOwn) {
  const std::string relative = elsewhere_.path().substr(1);
  RunOptions opt;
  opt.binary = installation_->command();
  opt.cwd = "/";
  opt.env["NOCTAVEL_KEYS"] = kWholeRun;
  opt.env["NOCTAVEL_TRACE"] = relative + "/calls.log";
  RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(elsewhere_.file("calls.log")));

  opt.env["NOCTAVEL_TRACE"] = relative + "/gone/calls.log";
  r = testsupport::run_program(opt);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("\"" + elsewhere_.file("gone/calls.log") + "\""), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("//"), std::string::npos) << r.err;
}

// What --help and --version write must reach standard output; a full disk
// is an error, as for coreutils.
TEST_F(Installed, HelpOrVersionIntoAFullDeviceIsAnError) {
  for (const char* option : {"--help", "--version"}) {
    RunOptions opt;
    opt.binary = "/bin/sh";
    opt.args = {"-c", "exec \"$0\" \"$1\" >/dev/full", installation_->command(), option};
    const RunResult r = testsupport::run_program(opt);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "noctavel: write error: No space left on device\n") << option;
  }
}

// An installation in a folder whose name holds an escape byte, its data
// folder gone: the 127 message shows the path quoted.
TEST_F(Installed, AMissingDataFolderIsNamedQuoted) {
  const std::string odd = elsewhere_.file("in\x1b[31mred");
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((odd + "/bin").c_str(), 0755), 0);
  std::filesystem::copy_file(installation_->command(), odd + "/bin/noctavel");
  chmod((odd + "/bin/noctavel").c_str(), 0755);
  RunOptions opt;
  opt.binary = odd + "/bin/noctavel";
  const RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "the escape byte reached the terminal";
  EXPECT_NE(r.err.find("cannot enter the data folder \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("in\\e[31mred/bin/../share/noctavel\": No such file or directory"),
            std::string::npos)
      << r.err;
}

// An installation without its program: the idle timer says so at once,
// before it looks for a session to watch or waits for one.
TEST_F(Installed, TheIdleTimerWithoutItsProgramSaysSoAtOnce) {
  ASSERT_EQ(mkdir(elsewhere_.file("bin").c_str(), 0755), 0);
  const std::string command = elsewhere_.file("bin/noctavel");
  std::filesystem::copy_file(installation_->command(), command);
  chmod(command.c_str(), 0755);
  RunOptions opt;
  opt.binary = command;
  opt.args = {"--idle", "5"};
  opt.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  opt.timeout_ms = 4000;
  const RunResult r = testsupport::run_program(opt);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 127) << r.err;
  EXPECT_NE(
      r.err.find("noctavel: cannot start \"" + elsewhere_.file("bin/../libexec/noctavel/noctavel") +
                 "\": No such file or directory"),
      std::string::npos)
      << r.err;
}

// The idle timer of an installation without its program: 127 at once,
// naming the program, not a failure at the first idle time.
TEST_F(Installed, TheIdleTimerWithoutItsProgramIsBrokenAtOnce) {
  const std::string lone = elsewhere_.file("lone");
  ASSERT_EQ(mkdir(lone.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((lone + "/bin").c_str(), 0755), 0);
  std::filesystem::copy_file(installation_->command(), lone + "/bin/noctavel");
  chmod((lone + "/bin/noctavel").c_str(), 0755);
  RunOptions opt;
  opt.binary = lone + "/bin/noctavel";
  opt.args = {"--idle", "600"};
  opt.env["DISPLAY"] = ":64999";
  opt.unset = {"WAYLAND_DISPLAY"};
  const RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err.rfind("noctavel: cannot start \"" + lone + "/bin/", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\": No such file or directory\n"), std::string::npos) << r.err;
}

// The idle timer with a setting that its saver would refuse: the setting
// error (status 2) at once, before the first wait, not three savers that
// fail at idle times.
TEST_F(Installed, TheIdleTimerRefusesTheSaversSettingsAtOnce) {
  const struct {
    const char* variable;
    const char* value;
    const char* message;
  } cases[] = {
      {"NOCTAVEL_ADVANCE", "soon", "noctavel: NOCTAVEL_ADVANCE: must be a whole number of seconds"},
      {"NOCTAVEL_BACKGROUND", "1", "noctavel: NOCTAVEL_SAVER and NOCTAVEL_BACKGROUND:"},
      {"NOCTAVEL_DISPLAY", "terminal", "not by NOCTAVEL_DISPLAY=terminal"},
  };
  for (const auto& c : cases) {
    RunOptions opt;
    opt.binary = installation_->command();
    opt.args = {"--idle", "600"};
    opt.env["DISPLAY"] = ":64999";
    opt.env[c.variable] = c.value;
    opt.unset = {"WAYLAND_DISPLAY"};
    const RunResult r = testsupport::run_program(opt);
    EXPECT_EQ(r.status, 2) << c.variable << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace

namespace {

// The uninstall target's script, given a manifest of an install of its own
// (the build's install_manifest.txt is rewritten by every install that the
// tests make): every file goes, links included, and NOCTAVEL's own folders.
TEST(Uninstall, RemovesEveryInstalledFileAndNoctavelsOwnFolders) {
  testsupport::Installation installation;
  std::string log;
  ASSERT_TRUE(installation.install(&log)) << log;
  testsupport::TempDir build;
  std::string manifest;
  for (const auto& e : std::filesystem::recursive_directory_iterator(installation.prefix()))
    if (!e.is_directory() || e.is_symlink()) manifest += e.path().string() + "\n";
  ASSERT_TRUE(build.write("install_manifest.txt", manifest));
  testsupport::Child cmake;
  ASSERT_TRUE(cmake.start({NOCTAVEL_CMAKE, "-DNOCTAVEL_BUILD=" + build.path(), "-P",
                           NOCTAVEL_SOURCE_DIR "/packaging/uninstall.cmake"},
                          {}));
  int status = -1;
  ASSERT_TRUE(cmake.wait(60000, &status));
  EXPECT_EQ(status, 0) << cmake.output();
  for (const auto& e : std::filesystem::recursive_directory_iterator(installation.prefix())) {
    EXPECT_TRUE(e.is_directory() && !e.is_symlink()) << e.path() << " is left";
    EXPECT_NE(e.path().filename(), "noctavel") << e.path() << " is left";
  }
}

// A stand-in for dpkg-query -S that lists the files named in the file
// $FAKE_DPKG_OWNED (one a line) as the package noctavel's, as dpkg does.
testsupport::EnvChanges fake_dpkg(const testsupport::TempDir& dir,
                                  const std::vector<std::string>& owned) {
  std::string list;
  for (const std::string& f : owned) list += f + "\n";
  dir.write("owned", list);
  dir.write("dpkg-query",
            "#!/bin/sh\n"
            "[ \"$1\" = -S ] || exit 2\n"
            "shift\n"
            "status=1\n"
            "for f; do\n"
            "  if grep -qxF -- \"$f\" \"$FAKE_DPKG_OWNED\"; then echo \"noctavel: $f\"; status=0\n"
            "  else echo \"dpkg-query: no path found matching pattern $f\" >&2; fi\n"
            "done\n"
            "exit $status\n");
  chmod(dir.file("dpkg-query").c_str(), 0755);
  const char* path = std::getenv("PATH");
  return {{"PATH", dir.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
          {"FAKE_DPKG_OWNED", dir.file("owned")}};
}

// The files that dpkg lists as the package's stay; the rest go, with the
// folders of NOCTAVEL's own that are left empty.
TEST(Uninstall, LeavesTheFilesThatDpkgListsAsAPackages) {
  testsupport::Installation installation;
  std::string log;
  ASSERT_TRUE(installation.install(&log)) << log;
  testsupport::TempDir build, dpkg;
  std::string manifest;
  for (const auto& e : std::filesystem::recursive_directory_iterator(installation.prefix()))
    if (!e.is_directory() || e.is_symlink()) manifest += e.path().string() + "\n";
  ASSERT_TRUE(build.write("install_manifest.txt", manifest));
  const std::string command = installation.command();
  const std::string driver = installation.path("share/noctavel/noctavel.drv");
  testsupport::Child cmake;
  ASSERT_TRUE(cmake.start({NOCTAVEL_CMAKE, "-DNOCTAVEL_BUILD=" + build.path(), "-P",
                           NOCTAVEL_SOURCE_DIR "/packaging/uninstall.cmake"},
                          fake_dpkg(dpkg, {command, driver})));
  int status = -1;
  ASSERT_TRUE(cmake.wait(60000, &status));
  EXPECT_EQ(status, 0) << cmake.output();
  EXPECT_TRUE(std::filesystem::exists(command));
  EXPECT_TRUE(std::filesystem::exists(driver));
  EXPECT_NE(cmake.output().find("Keeping " + command + ": a file of the Debian package noctavel"),
            std::string::npos)
      << cmake.output();
  for (const auto& e : std::filesystem::recursive_directory_iterator(installation.prefix()))
    if (!e.is_directory()) {
      EXPECT_TRUE(e.path() == command || e.path() == driver) << e.path() << " is left";
    }
}

// An install over a prefix where the package is installed warns before it
// copies anything.
TEST(Uninstall, AnInstallOverAPackagedPrefixWarnsFirst) {
  testsupport::TempDir prefix, dpkg;
  testsupport::Child cmake;
  cmake.keep_errors();
  ASSERT_TRUE(
      cmake.start({NOCTAVEL_CMAKE, "--install", NOCTAVEL_BUILD_DIR, "--prefix", prefix.path()},
                  fake_dpkg(dpkg, {prefix.path() + "/bin/noctavel"})));
  int status = -1;
  ASSERT_TRUE(cmake.wait(120000, &status));
  EXPECT_EQ(status, 0) << cmake.output();
  const std::string err = cmake.errors();
  EXPECT_NE(err.find("CMake Warning"), std::string::npos) << err;
  // CMake wraps a warning's text: its words are compared.
  std::string words;
  std::istringstream in(err);
  for (std::string w; in >> w;) words += w + " ";
  EXPECT_NE(words.find(prefix.path() + "/bin/noctavel is a file of the Debian package noctavel:"),
            std::string::npos)
      << err;
}

}  // namespace

namespace {

// The quick start's build is an installable one: after tools/run, `cmake
// --install` finds everything it installs. The build folder is kept from
// run to run; what the install takes from it besides the program is
// removed first, so that tools/run has to make it again.
TEST(QuickStart, TheBuildThatToolsRunMakesInstalls) {
  const std::string build = std::string(NOCTAVEL_BUILD_DIR) + "/run-test";
  for (const char* made : {"bin/noctavel", "noctavel.1.gz", "changelog.gz"})
    std::filesystem::remove(build + "/" + made);
  RunOptions opt;
  opt.binary = "/bin/sh";
  opt.args = {NOCTAVEL_SOURCE_DIR "/tools/run", build};
  // The scatter's pause takes the ESC: status 1.
  opt.env["NOCTAVEL_KEYS"] = "esc";
  opt.timeout_ms = 280000;
  const RunResult run = testsupport::run_program(opt);
  ASSERT_EQ(run.status, 1) << run.out << run.err;

  testsupport::TempDir prefix;
  testsupport::Child cmake;
  ASSERT_TRUE(cmake.start({NOCTAVEL_CMAKE, "--install", build, "--prefix", prefix.path()}, {}));
  int status = -1;
  ASSERT_TRUE(cmake.wait(120000, &status));
  EXPECT_EQ(status, 0) << cmake.output();
  RunOptions version;
  version.binary = prefix.file("bin/noctavel");
  version.args = {"--version"};
  EXPECT_EQ(testsupport::run_program(version).out, "noctavel " NOCTAVEL_VERSION "\n");
}

}  // namespace
