// ~/.xscreensaver as `noctavel --xscreensaver-setup` leaves it, for the
// shapes a user's file comes in, and the command run on a home folder of
// its own.
#include "launcher/xscreensaver_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
    // The daemon reads the unstarred key only: with `*programs:` alone the
    // list in force is the system's.
    {"starred_programs_is_not_the_list", std::string("*programs: maze -root \\n\n"), false,
     "*programs: maze -root \\n\n" + kSystemPrograms, 3, true},
    // A backslash with a blank after it continues nothing: the list ends
    // on its line, and the entry goes there, the stray backslash gone.
    {"continuation_broken_by_a_blank",
     std::string("programs: \\\n  maze --root \\n\\ \n  qix --root \\n\n"), false,
     "programs: \\\n  maze --root \\n\\\n" + std::string(kAdded) + "\n  qix --root \\n\n", 1, true},
    // A backslash that another one escapes, blanks after it, is the value's
    // own: nothing of it is taken away.
    {"escaped_backslash_before_a_blank", std::string("programs: xlock -a\\\\ \n"), false,
     "programs: xlock -a\\\\  \\n\\\n" + std::string(kAdded) + "\n", 1, true},
    // A key given twice counts where it is last, as it does for the daemon.
    {"key_given_twice",
     std::string("mode: random\nselected: 0\nprograms: \"N\" noctavel --root \\n\n"
                 "programs: maze --root \\n\nmode: blank\n"),
     true,
     "mode: one\nselected: 1\nprograms: \"N\" noctavel --root \\n\n"
     "programs: maze --root \\n\\\n" +
         std::string(kAdded) + "\nmode: one\n",
     1, true},
    // A program whose name only ends in noctavel is another one.
    {"other_program", std::string("programs: \"X\" /usr/bin/notnoctavel --root \\n\n"), false,
     "programs: \"X\" /usr/bin/notnoctavel --root \\n\\\n" + std::string(kAdded) + "\n", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, Preferences, testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// An entry of NOCTAVEL's whose program is gone (an install since removed)
// runs this one instead, in its place, unless another entry's program is
// there.
struct StaleCase {
  const char* name;
  std::string old;
  std::string expected;
  int index;
  bool replaced;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleEntry : public testing::TestWithParam<StaleCase> {};

TEST_P(StaleEntry, RunsThisInstallation) {
  const StaleCase& c = GetParam();
  const auto runnable = [](const std::string& program) { return program.rfind("/gone/", 0) != 0; };
  const launcher::PreferencesEdit edit =
      launcher::edit_preferences(c.old, kDefaults, kEntry, true, runnable);
  EXPECT_EQ(edit.text, c.expected);
  EXPECT_EQ(edit.index, c.index);
  EXPECT_EQ(edit.replaced, c.replaced);
  EXPECT_FALSE(edit.added);
  EXPECT_FALSE(launcher::edit_preferences(edit.text, kDefaults, kEntry, true, runnable).changed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleEntry,
    testing::Values(
        StaleCase{"replaced_in_place",
                  "mode: one\nselected: 1\nprograms: \\\n  maze --root \\n\\\n"
                  "  \"NOCTAVEL\" /gone/bin/noctavel --root \\n\\\n  qix --root \\n\n",
                  "mode: one\nselected: 1\nprograms: \\\n  maze --root \\n\\\n"
                  "  \"NOCTAVEL\"  noctavel --root \\n\\\n  qix --root \\n\n",
                  1, true},
        StaleCase{"disabled_and_replaced",
                  "programs: \\\n  - \"NOCTAVEL\" '/gone/bin/noctavel' --root \\n\n",
                  "programs: \\\n  \"NOCTAVEL\"  noctavel --root \\n\nmode:\t\tone\nselected:\t0\n",
                  0, true},
        StaleCase{"the_first_of_two_gone",
                  "programs: \\\n  /gone/a/noctavel --root \\n\\\n  /gone/b/noctavel --root \\n\n",
                  "programs: \\\n  \"NOCTAVEL\"  noctavel --root \\n\\\n  /gone/b/noctavel --root "
                  "\\n\nmode:\t\tone\nselected:\t0\n",
                  0, true},
        StaleCase{
            "a_live_one_is_kept",
            "programs: \\\n  /gone/bin/noctavel --root \\n\\\n  /opt/bin/noctavel --root \\n\n",
            "programs: \\\n  /gone/bin/noctavel --root \\n\\\n  /opt/bin/noctavel --root "
            "\\n\nmode:\t\tone\nselected:\t1\n",
            1, false}),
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
  EXPECT_NE(r.out.find("as entry 2 of the 2 in its list"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(mode: one, selected: 1, which counts from 0)"), std::string::npos)
      << r.out;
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
  EXPECT_EQ(r.err, "noctavel: --xscreensaver-setup: \"" + home_.file(".xscreensaver") +
                       "\" is a folder, not a preferences file: nothing was changed\n");
  EXPECT_FALSE(std::filesystem::exists(home_.file(".xscreensaver.bak")));
}

// What is not a preferences file of the user's own is refused with one line
// that says why, and left exactly as it was: nothing written, no backup, no
// temporary file.
struct RefusedCase {
  const char* name;
  // Makes what stands at ~/.xscreensaver in `home`; false: skipped here.
  std::function<bool(const testsupport::TempDir& home)> make;
  const char* why;  // in the message
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The user that the tests hand files to, when they run as root.
const passwd* other_user() { return geteuid() == 0 ? getpwnam("noctavel-test") : nullptr; }

bool device_link(const testsupport::TempDir& home, int minor) {
  // A device of the test's own, never the machine's /dev/null or /dev/zero.
  return mknod(home.file("device").c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0 &&
         symlink("device", home.file(".xscreensaver").c_str()) == 0;
}

const RefusedCase kRefused[] = {
    {"link_to_a_null_device", [](const auto& h) { return device_link(h, 3); },
     "is a character device, not a preferences file: nothing was changed"},
    {"link_to_a_zero_device", [](const auto& h) { return device_link(h, 5); },
     "is a character device, not a preferences file: nothing was changed"},
    {"fifo", [](const auto& h) { return mkfifo(h.file(".xscreensaver").c_str(), 0600) == 0; },
     "is a FIFO, not a preferences file: nothing was changed"},
    {"read_only",
     [](const auto& h) {
       return h.write(".xscreensaver", "programs: maze -root \\n\n") &&
              chmod(h.file(".xscreensaver").c_str(), 0444) == 0;
     },
     "is read-only (mode 0444): nothing was changed"},
    {"dangling_link",
     [](const auto& h) { return symlink("dotfiles/xs", h.file(".xscreensaver").c_str()) == 0; },
     "is a link to nothing, or to what cannot be reached (No such file or directory): nothing "
     "was changed"},
    {"larger_than_a_preferences_file",
     [](const auto& h) {
       const int fd = open(h.file(".xscreensaver").c_str(), O_WRONLY | O_CREAT, 0600);
       const bool ok = fd >= 0 && ftruncate(fd, 400LL << 20) == 0;  // sparse: no disk taken
       if (fd >= 0) close(fd);
       return ok;
     },
     "is 419430400 bytes, more than an xscreensaver file holds: nothing was changed"},
    // Root with a user's HOME (sudo -E, su without -).
    {"a_users_file_with_root",
     [](const auto& h) {
       const passwd* u = other_user();
       return u != nullptr && h.write(".xscreensaver", "programs: maze -root \\n\n") &&
              chmod(h.file(".xscreensaver").c_str(), 0600) == 0 &&
              chown(h.file(".xscreensaver").c_str(), u->pw_uid, u->pw_gid) == 0;
     },
     "belongs to noctavel-test, not to root, who runs the set-up: run it as noctavel-test"},
    {"a_users_home_with_root",
     [](const auto& h) {
       const passwd* u = other_user();
       return u != nullptr && chown(h.path().c_str(), u->pw_uid, u->pw_gid) == 0;
     },
     "belongs to noctavel-test, not to root, who runs the set-up: run it as noctavel-test"},
};

// What the home folder holds, each name with its kind, size, mode and owner.
std::string listing(const testsupport::TempDir& home) {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(home.path())) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    out += e.path().filename().string() + " " + std::to_string(st.st_mode) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_uid) + " " +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return out;
}

class SetupRefuses : public SetupCommand, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SetupRefuses, WithOneLineAndChangesNothing) {
  const RefusedCase& c = GetParam();
  if (!c.make(home_)) GTEST_SKIP() << "cannot make this here (needs root and noctavel-test)";
  const std::string before = listing(home_);
  const testsupport::RunResult r = setup({"--select"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("noctavel: --xscreensaver-setup: \"", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(listing(home_), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupRefuses, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that someone saves while the set-up runs (an editor writing it in
// place) keeps what they saved: the set-up writes nothing over it.
TEST(SetupReplace, AFileChangedMeanwhileIsNotOverwritten) {
  testsupport::TempDir home;
  const std::string path = home.file(".xscreensaver");
  ASSERT_TRUE(home.write(".xscreensaver", "programs: maze -root \\n\n"));
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  for (const Change& change :
       {Change{"written in place, the same size",
               [&] {
                 const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
                 ASSERT_EQ(write(fd, "programs: qix --root \\n\n", 24), 24);
                 close(fd);
               }},
        Change{"emptied by an editor that has not written yet",
               [&] { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
        Change{"replaced by another file", [&] {
                 ASSERT_TRUE(home.write("saved", "programs: maze -root \\n\n"));
                 ASSERT_EQ(rename(home.file("saved").c_str(), path.c_str()), 0);
               }}}) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(home.write(".xscreensaver", "programs: maze -root \\n\n"));
    launcher::PreferencesFile file;
    std::string error;
    ASSERT_TRUE(launcher::read_preferences(path, &file, &error)) << error;
    change.make();
    const std::string saved = testsupport::read_file(path);
    EXPECT_FALSE(launcher::replace_preferences(file, "programs: mine\n", path + ".bak", &error));
    EXPECT_EQ(error, "\"" + path +
                         "\" changed while the set-up ran: nothing was written; run it "
                         "again");
    EXPECT_EQ(testsupport::read_file(path), saved);
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
  }
  // Unchanged, the same file is replaced, its mode kept, and its group
  // where the user may give it one (root may give any).
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const gid_t group = 4242;
  const bool grouped = chown(path.c_str(), static_cast<uid_t>(-1), group) == 0;
  launcher::PreferencesFile file;
  std::string error;
  ASSERT_TRUE(launcher::read_preferences(path, &file, &error)) << error;
  EXPECT_TRUE(launcher::replace_preferences(file, "programs: mine\n", path + ".bak", &error))
      << error;
  EXPECT_EQ(testsupport::read_file(path), "programs: mine\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (grouped) {
    EXPECT_EQ(st.st_gid, group);
  }
}

// A file that appears while the set-up writes a new one is not replaced.
TEST(SetupReplace, AFileMadeMeanwhileIsNotOverwritten) {
  testsupport::TempDir home;
  const std::string path = home.file(".xscreensaver");
  launcher::PreferencesFile file;
  std::string error;
  ASSERT_TRUE(launcher::read_preferences(path, &file, &error)) << error;
  ASSERT_FALSE(file.text);
  ASSERT_TRUE(home.write(".xscreensaver", "programs: theirs\n"));
  EXPECT_FALSE(launcher::replace_preferences(file, "programs: mine\n", path + ".bak", &error));
  EXPECT_EQ(testsupport::read_file(path), "programs: theirs\n");
}

}  // namespace
