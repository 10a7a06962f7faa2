// The Debian package as tools/package makes it: its control data, the stock
// screen savers' layout, stripped programs and nothing of the tests, no
// error from lintian, and the screen saver run headless from a root that
// the package was unpacked into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/run.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

// Runs a command and returns its standard output (and its standard error
// into `errors`); `status` gets its exit status.
std::string command_output(const std::vector<std::string>& argv, int* status,
                           int timeout_ms = 60000, std::string* errors = nullptr) {
  testsupport::Child c;
  c.keep_errors();
  *status = -1;
  if (!c.start(argv, {})) return "cannot start " + argv[0];
  if (!c.wait(timeout_ms, status)) {
    c.kill_now();
    return "timed out: " + argv[0];
  }
  if (errors != nullptr) *errors = c.errors();
  return c.output();
}

bool have(const char* tool) {
  int status = -1;
  command_output({"sh", "-c", std::string("command -v ") + tool}, &status);
  return status == 0;
}

class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_ = new std::string;
    deb_ = new std::string;
    root_ = new testsupport::TempDir;
    copy_ = new testsupport::TempDir;
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"})
      if (!have(tool)) {
        *log_ = std::string(tool) + " is missing (tools/setup --test)";
        return;
      }
    // A build folder of its own inside this build, kept from run to run.
    // CTest runs each test in a process of its own, at the same time: one
    // builds while the others wait, and each takes a copy of the package.
    const std::string build = std::string(NOCTAVEL_BUILD_DIR) + "/package-test";
    const int lock = open((build + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      *log_ = "cannot lock " + build + ".lock";
      return;
    }
    int status = -1;
    std::string errors;
    const std::string made = command_output({"sh", NOCTAVEL_SOURCE_DIR "/tools/package", build},
                                            &status, 280000, &errors);
    *log_ = made + errors;
    std::smatch m;
    if (status == 0 &&
        std::regex_search(made, m, std::regex("(/[^\n]*/(noctavel_[^\n/]*\\.deb))\n*$"))) {
      *deb_ = copy_->file(m[2]);
      std::error_code ec;
      std::filesystem::copy_file(std::string(m[1]), *deb_, ec);
      if (ec) deb_->clear();
    }
    close(lock);
    if (deb_->empty()) return;
    command_output({"dpkg-deb", "-x", *deb_, root_->path()}, &status);
    if (status != 0) deb_->clear();
  }
  static void TearDownTestSuite() {
    delete log_;
    delete deb_;
    delete root_;
    delete copy_;
  }
  void SetUp() override {
    if (log_->find("is missing") != std::string::npos) GTEST_SKIP() << *log_;
    ASSERT_FALSE(deb_->empty()) << "tools/package made no package:\n" << *log_;
  }

  static std::string field(const char* name) {
    int status = -1;
    std::string value = command_output({"dpkg-deb", "-f", *deb_, name}, &status);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  static std::string in_root(const std::string& path) { return root_->path() + path; }

  static std::string* log_;
  static std::string* deb_;
  static testsupport::TempDir* root_;
  static testsupport::TempDir* copy_;
};

std::string* Package::log_ = nullptr;
std::string* Package::deb_ = nullptr;
testsupport::TempDir* Package::root_ = nullptr;
testsupport::TempDir* Package::copy_ = nullptr;

TEST_F(Package, ControlDataNameTheScreenSaverAndItsLibraries) {
  int status = -1;
  std::string arch = command_output({"dpkg", "--print-architecture"}, &status);
  arch.erase(arch.find_last_not_of('\n') + 1);
  EXPECT_EQ(field("Package"), "noctavel");
  EXPECT_EQ(field("Version"), NOCTAVEL_VERSION);
  EXPECT_EQ(field("Architecture"), arch);
  EXPECT_EQ(std::filesystem::path(*deb_).filename().string(),
            "noctavel_" NOCTAVEL_VERSION "_" + arch + ".deb");
  EXPECT_EQ(field("Section"), "x11");
  EXPECT_EQ(field("Suggests"), "xscreensaver | mate-screensaver | xsecurelock");
  EXPECT_FALSE(field("Maintainer").empty());
  EXPECT_NE(field("Description").find("\n"), std::string::npos) << "no long description";
  // The libraries, worked out from the programs themselves.
  const std::string depends = field("Depends");
  for (const char* library : {"libc6 (", "libsdl2-2.0-0 (", "libchafa0 (", "libtermkey1 (",
                              "libpng16-16 (", "libgif7 (", "libx11-6"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " is not in " << depends;
}

TEST_F(Package, LaysOutTheFilesAsTheStockScreenSaversAre) {
  for (const char* path :
       {"/usr/bin/noctavel", "/usr/libexec/noctavel/noctavel", "/usr/share/noctavel/noctavel.drv",
        "/usr/share/noctavel/triplex.jhf", "/usr/share/xscreensaver/config/noctavel.xml",
        "/usr/share/man/man1/noctavel.1.gz", "/usr/share/doc/noctavel/README.md",
        "/usr/share/doc/noctavel/copyright", "/usr/share/doc/noctavel/changelog.gz",
        "/usr/share/doc/noctavel/doc/usage.md", "/usr/share/doc/noctavel/doc/pictures/scatter.gif",
        "/usr/share/applications/noctavel.desktop",
        "/usr/share/applications/screensavers/noctavel.desktop",
        "/usr/share/metainfo/example.noctavel.Noctavel.metainfo.xml",
        "/usr/share/icons/hicolor/48x48/apps/noctavel.png",
        "/usr/share/icons/hicolor/scalable/apps/noctavel.svg"}) {
    struct stat st {};
    EXPECT_EQ(stat(in_root(path).c_str(), &st), 0) << path << " is not in the package";
  }
  struct stat st {};
  ASSERT_EQ(lstat(in_root("/usr/libexec/xscreensaver/noctavel").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(in_root("/usr/libexec/xscreensaver/noctavel")),
            "../../bin/noctavel");
  // mate-screensaver runs screen savers from its own folder only.
  const std::string mate = in_root("/usr/lib/mate-screensaver/mate-screensaver/noctavel");
  ASSERT_EQ(lstat(mate.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(mate), "../../../bin/noctavel");
  // Nothing of the tests or benchmarks (but the documents that tell of them),
  // and the programs stripped.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_->path())) {
    if (e.path().string().find("/usr/share/doc/") != std::string::npos) continue;
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find("test"), std::string::npos) << e.path();
    EXPECT_EQ(name.find("bench"), std::string::npos) << e.path();
  }
  for (const char* program : {"/usr/bin/noctavel", "/usr/libexec/noctavel/noctavel"}) {
    int status = -1;
    const std::string kind = command_output({"file", "-b", in_root(program)}, &status);
    EXPECT_NE(kind.find("ELF"), std::string::npos) << kind;
    EXPECT_NE(kind.find(", stripped"), std::string::npos) << program << ": " << kind;
  }
}

// Debian's whole hardening, as hardening-check finds it in the packaged
// programs: every check passes (one that finds nothing to protect says
// "unknown" and passes) but control-flow integrity, whose marker no program
// linked on Debian 12 can carry: its C library's start files lack it, and the
// linker then drops it from the whole program. The marker is in each of the
// program's own objects instead, below.
TEST_F(Package, TheProgramsCarryDebiansWholeHardening) {
  if (!have("hardening-check")) GTEST_SKIP() << "hardening-check is not installed (devscripts)";
  for (const char* program : {"/usr/bin/noctavel", "/usr/libexec/noctavel/noctavel"}) {
    int status = -1;
    const std::string report =
        command_output({"hardening-check", "--nocfprotection", in_root(program)}, &status);
    EXPECT_EQ(status, 0) << report;
    for (const char* check :
         {"Position Independent Executable: yes", "Stack protected: yes",
          "Fortify Source functions: yes", "Read-only relocations: yes", "Immediate binding: yes"})
      EXPECT_NE(report.find(check), std::string::npos) << program << " lacks " << check << ":\n"
                                                       << report;
  }
}

// The objects that the build in `build` makes from the sources as they are
// now, as ninja lists them. A folder kept from run to run still holds the
// objects of sources renamed or removed since, which nothing is linked
// from any more; they are not the package's.
std::vector<std::string> built_objects(const std::string& build) {
  int status = -1;
  const std::string targets =
      command_output({"ninja", "-C", build, "-t", "targets", "all"}, &status);
  std::vector<std::string> objects;
  if (status != 0) return objects;
  std::istringstream lines(targets);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || line.find("_COMPILER__", colon) == std::string::npos)
      continue;
    const std::string path = line.substr(0, colon);
    if (path.size() > 2 && path.compare(path.size() - 2, 2, ".o") == 0)
      objects.push_back(build + "/" + path);
  }
  return objects;
}

// The two kinds that Debian 12's flags lack, where the compiler has them (on
// x86-64): each object of the package's build carries the marker of
// indirect-branch tracking and shadow stacks, and the command, whose frame
// holds paths of PATH_MAX bytes, probes its stack a page at a time.
TEST_F(Package, TheProgramsAreBuiltWithStackClashAndControlFlowProtection) {
  int status = -1;
  std::string arch = command_output({"dpkg", "--print-architecture"}, &status);
  if (arch != "amd64\n") GTEST_SKIP() << "the markers checked are x86-64's";
  const std::vector<std::string> objects =
      built_objects(std::string(NOCTAVEL_BUILD_DIR) + "/package-test");
  for (const std::string& object : objects) {
    const std::string notes = command_output({"readelf", "-n", object}, &status);
    EXPECT_NE(notes.find("x86 feature: IBT, SHSTK"), std::string::npos) << object;
  }
  EXPECT_GT(objects.size(), 20u) << "ninja lists too few of the package build's objects";
  const std::string code =
      command_output({"objdump", "-d", in_root("/usr/bin/noctavel")}, &status, 60000);
  EXPECT_TRUE(std::regex_search(code, std::regex("or[q]?\\s+\\$0x0,\\(%rsp\\)")))
      << "no stack probe in /usr/bin/noctavel";
}

TEST_F(Package, LintianFindsNoError) {
  if (!have("lintian")) GTEST_SKIP() << "lintian is not installed (tools/setup --test)";
  int status = -1;
  std::string errors;
  const std::string report = command_output({"lintian", *deb_}, &status, 240000, &errors);
  EXPECT_EQ(status, 0) << report;
  EXPECT_FALSE(std::regex_search(report, std::regex("(^|\n)E: "))) << report;
  std::printf("lintian:\n%s", report.c_str());
}

// The screen saver from the stock screen savers' folder of the unpacked
// root, headless, through its whole run to the farewell screen.
TEST_F(Package, TheUnpackedScreenSaverRunsToTheEnd) {
  testsupport::TempDir elsewhere;
  RunOptions opt;
  opt.binary = in_root("/usr/libexec/xscreensaver/noctavel");
  opt.cwd = elsewhere.path();
  opt.env["NOCTAVEL_KEYS"] = "space space space space space space space";
  opt.env["NOCTAVEL_TRACE"] = "calls.log";
  const RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string log = testsupport::read_file(elsewhere.file("calls.log"));
  EXPECT_EQ(log.rfind("initgraph(0, 0, \"\") = {9, 2}\n", 0), 0u) << log.substr(0, 200);
  const std::string last = "\nclosegraph()\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

}  // namespace
