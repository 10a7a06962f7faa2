// ~/.xscreensaver as `noctavel --xscreensaver-setup` leaves it, for the
// shapes a user's file comes in, and the command run on a home folder of
// its own.
#include "launcher/xscreensaver_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/run.h"
#include "tests/tools/install.h"

namespace {

constexpr const char* kEntry = "\"NOCTAVEL\"  noctavel --root";
constexpr const char* kAdded = "\t\t\t\t\"NOCTAVEL\"  noctavel --root\t\t\t    \\n";

// A system's defaults as xscreensaver's app-defaults file has them.
constexpr const char* kDefaults =
    "! comment\n"
    "#error Do not run app-defaults files through xrdb!\n"
    "*mode:\t\t\trandom\n"
    "*timeout:\t\t0:10:00\n"
    "*themeNames: Default, Dark \\\n"
    "   Gray\n"
    "*Dialog.foreground: #000000\n"
    "*programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
    "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n"
    "\t\t\t\tqix --root\t\t\t    \\n\n"
    "*hacks.qix.name: Qix\n";

struct FileCase {
  const char* name;
  std::optional<std::string> old;  // nullopt: no file
  bool select;
  std::string expected;
  int index;
  bool added;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class Preferences : public testing::TestWithParam<FileCase> {};

TEST_P(Preferences, GainNoctavelAndKeepTheRest) {
  const FileCase& c = GetParam();
  const launcher::PreferencesEdit edit =
      launcher::edit_preferences(c.old, kDefaults, kEntry, c.select);
  EXPECT_EQ(edit.text, c.expected);
  EXPECT_EQ(edit.index, c.index);
  EXPECT_EQ(edit.added, c.added);
  EXPECT_EQ(edit.changed, !c.old || *c.old != c.expected);
  // Done again on its own result, nothing more changes.
  const launcher::PreferencesEdit again =
      launcher::edit_preferences(edit.text, kDefaults, kEntry, c.select);
  EXPECT_FALSE(again.changed) << again.text;
  EXPECT_EQ(again.index, c.index);
}

const std::string kSystemPrograms =
    "programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
    "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n"
    "\t\t\t\tqix --root\t\t\t    \\n\\\n" +
    std::string(kAdded) + "\n";

const FileCase kFiles[] = {
    // As xscreensaver-settings would write it: the defaults' preferences
    // and list, NOCTAVEL after the system's screen savers.
    {"missing_file", std::nullopt, false,
     "# XScreenSaver Preferences File\n"
     "# Made by noctavel --xscreensaver-setup from the system's defaults.\n"
     "\n"
     "mode:\t\t\trandom\n"
     "timeout:\t\t0:10:00\n" +
         kSystemPrograms,
     3, true},
    {"missing_file_selected", std::nullopt, true,
     "# XScreenSaver Preferences File\n"
     "# Made by noctavel --xscreensaver-setup from the system's defaults.\n"
     "\n"
     "mode:\t\t\tone\n"
     "timeout:\t\t0:10:00\n" +
         kSystemPrograms + "selected:\t3\n",
     3, true},
    // No programs: of the user's own: the list in force was the system's.
    {"no_programs", std::string("timeout:\t0:05:00\n# mine\n"), false,
     "timeout:\t0:05:00\n# mine\n" + kSystemPrograms, 3, true},
    {"entry_present",
     std::string("mode: one\nselected: 1\nprograms: \\\n  maze --root \\n\\\n"
                 "  /opt/x/bin/noctavel --root \\n\n"),
     true,
     "mode: one\nselected: 1\nprograms: \\\n  maze --root \\n\\\n"
     "  /opt/x/bin/noctavel --root \\n\n",
     1, false},
    // A disabled entry is enabled, in place; the mode and index follow it.
    {"entry_disabled",
     std::string("mode:\t\trandom\nselected:\t0\nprograms: \\\n  maze --root \\n\\\n"
                 "- default: \"NOCTAVEL\" noctavel --root \\n\\\n  qix --root \\n\n"),
     true,
     "mode:\t\tone\nselected:\t1\nprograms: \\\n  maze --root \\n\\\n"
     " default: \"NOCTAVEL\" noctavel --root \\n\\\n  qix --root \\n\n",
     1, false},
    // Comments and blank entries are no entries; a continued comment line
    // stays one comment, and the last line without its \n gets one.
    {"continuation_and_comments",
     std::string(
         "! settings \\\nprograms: not this\n# programs: nor this\n"
         "programs:\t\\\n\t\\n\\\n   \t  \\n\\\n  GL: \"Sproingies\" sproingies -root \\n\\\n"
         "  -\t\"Qix\"   qix --root\n"
         "lock: False\n"),
     true,
     "! settings \\\nprograms: not this\n# programs: nor this\n"
     "programs:\t\\\n\t\\n\\\n   \t  \\n\\\n  GL: \"Sproingies\" sproingies -root \\n\\\n"
     "  -\t\"Qix\"   qix --root \\n\\\n" +
         std::string(kAdded) +
         "\n"
         "lock: False\n"
         "mode:\t\tone\n"
         "selected:\t2\n",
     2, true},
    // The value on the key's line, an empty list, a file without a final
    // newline.
    {"empty_programs", std::string("programs:"), false, "programs:\\\n" + std::string(kAdded), 0,
     true},
    {"one_line_programs", std::string("programs: xmatrix -root \\n"), false,
     "programs: xmatrix -root \\n\\\n" + std::string(kAdded), 1, true},
    // A program whose name only ends in noctavel is another one.
    {"other_program", std::string("programs: \"X\" /usr/bin/notnoctavel --root \\n\n"), false,
     "programs: \"X\" /usr/bin/notnoctavel --root \\n\\\n" + std::string(kAdded) + "\n", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, Preferences, testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreferencesWithoutDefaults, StartAListOfTheirOwn) {
  const launcher::PreferencesEdit edit = launcher::edit_preferences(std::nullopt, "", kEntry, true);
  EXPECT_EQ(edit.index, 0);
  EXPECT_NE(edit.text.find("programs:\\\n" + std::string(kAdded) + "\n"), std::string::npos)
      << edit.text;
  EXPECT_NE(edit.text.find("mode:\t\tone\nselected:\t0\n"), std::string::npos) << edit.text;
}

// The installed command on a home folder of its own: the file written, the
// old one kept, a second run that changes nothing, a link followed.
class SetupCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    installation_ = new testsupport::Installation;
    std::string log;
    installed_ = installation_->install(&log);
  }
  static void TearDownTestSuite() { delete installation_; }
  void SetUp() override { ASSERT_TRUE(installed_); }

  testsupport::RunResult setup(std::vector<std::string> args) {
    testsupport::RunOptions opt;
    opt.binary = installation_->command();
    opt.args = std::move(args);
    opt.args.insert(opt.args.begin(), "--xscreensaver-setup");
    opt.env["HOME"] = home_.path();
    return testsupport::run_program(opt);
  }

  static testsupport::Installation* installation_;
  static bool installed_;
  testsupport::TempDir home_;
};

testsupport::Installation* SetupCommand::installation_ = nullptr;
bool SetupCommand::installed_ = false;

TEST_F(SetupCommand, WritesTheEntryWithItsPathKeepsTheOldFileAndRunsAgainUnchanged) {
  const std::string old = "lock: True\nprograms: maze -root \\n\n";
  ASSERT_TRUE(home_.write(".xscreensaver", old));
  chmod(home_.file(".xscreensaver").c_str(), 0600);
  const testsupport::RunResult r = setup({"--select"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("as number 1 of its list"), std::string::npos) << r.out;
  const std::string now = testsupport::read_file(home_.file(".xscreensaver"));
  // Installed outside the stock screen savers' folder, the entry names the
  // command by its path.
  EXPECT_NE(now.find("\"NOCTAVEL\"  " + installation_->command() + " --root"), std::string::npos)
      << now;
  EXPECT_NE(now.find("mode:\t\tone\nselected:\t1\n"), std::string::npos) << now;
  EXPECT_EQ(testsupport::read_file(home_.file(".xscreensaver.bak")), old);
  struct stat st {};
  ASSERT_EQ(stat(home_.file(".xscreensaver").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file's permissions were not kept";

  const testsupport::RunResult again = setup({"--select"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(testsupport::read_file(home_.file(".xscreensaver")), now);
  EXPECT_EQ(testsupport::read_file(home_.file(".xscreensaver.bak")), old)
      << "a run that changed nothing replaced the backup";
}

TEST_F(SetupCommand, EditsTheFileThatALinkPointsTo) {
  ASSERT_TRUE(home_.write("dotfiles", "programs: maze -root \\n\n"));
  ASSERT_EQ(symlink(home_.file("dotfiles").c_str(), home_.file(".xscreensaver").c_str()), 0);
  const testsupport::RunResult r = setup({});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(lstat(home_.file(".xscreensaver").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_NE(testsupport::read_file(home_.file("dotfiles")).find("NOCTAVEL"), std::string::npos);
}

TEST_F(SetupCommand, AFileThatCannotBeReadIsAnErrorAndNothingIsWritten) {
  ASSERT_EQ(mkdir(home_.file(".xscreensaver").c_str(), 0755), 0);
  const testsupport::RunResult r = setup({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("noctavel: --xscreensaver-setup: cannot read \"" + home_.path()),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(home_.file(".xscreensaver.bak")));
}

}  // namespace
