// The program as `cmake --install` lays it out, run the way a user runs it:
// the command from any folder, its options, and the files it brings along.
#include "tests/tools/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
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

class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    installation_ = new Installation;
    log_ = new std::string;
    installed_ = installation_->install(log_);
  }
  static void TearDownTestSuite() {
    delete installation_;
    delete log_;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed:\n" << *log_; }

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

  static Installation* installation_;
  static std::string* log_;
  static bool installed_;
  testsupport::TempDir elsewhere_;
};

Installation* Installed::installation_ = nullptr;
std::string* Installed::log_ = nullptr;
bool Installed::installed_ = false;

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
                            {"share/man/man1/noctavel.1", false},
                            {"share/xscreensaver/config/noctavel.xml", false}}) {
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
    {"window_id_malformed", {"--window-id=zz"}, 2, "", "NOCTAVEL_WINDOW: must be root or"},
    // xscreensaver-settings' preview: the window named after -root wins, and
    // so it does before it.
    {"window_id_after_root", {"--root", "--window-id", "zz"}, 2, "", "NOCTAVEL_WINDOW: must be"},
    {"window_id_before_root", {"-window-id", "zz", "-root"}, 2, "", "NOCTAVEL_WINDOW: must be"},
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
