// What the desktops read, as `cmake --install` lays it out: the entry for
// running NOCTAVEL by hand and the screen-saver entry, AppStream's metadata,
// the icon at every size, the installed README whose links must all lead
// somewhere, and the screen-saver entry run by a real mate-screensaver on a
// private Xvfb.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/png.h"
#include "tests/support/run.h"
#include "tests/tools/install.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_picture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Installation;

// Runs a command; its standard output and error together, and its status.
std::string run_tool(const std::vector<std::string>& argv, int* status) {
  testsupport::Child c;
  c.keep_errors();
  *status = -1;
  if (!c.start(argv, {})) return "cannot start " + argv[0];
  if (!c.wait(60000, status)) return "timed out: " + argv[0];
  return c.output() + c.errors();
}

// A desktop entry's keys and values.
std::map<std::string, std::string> entry_keys(const std::string& path) {
  std::map<std::string, std::string> keys;
  const std::string text = testsupport::read_file(path);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != '#') keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

class DesktopFiles : public testsupport::InstalledTest {
 protected:
  static std::string path(const std::string& relative) { return installation_->path(relative); }
};

// Both entries are valid, and each says what its host needs: the menu runs
// the command, MATE (and Xfce) the link in mate-screensaver's own folder,
// the only one it runs screen savers from, for the host's window.
TEST_F(DesktopFiles, TheEntriesAreValidAndNameWhatTheirHostsRun) {
  struct Expected {
    const char* file;
    std::map<std::string, std::string> keys;
  };
  const Expected entries[] = {
      {"share/applications/noctavel.desktop",
       {{"Type", "Application"},
        {"Name", "NOCTAVEL"},
        {"Exec", "noctavel"},
        {"TryExec", "noctavel"},
        {"Icon", "noctavel"},
        {"Terminal", "false"},
        {"Categories", "Graphics;"}}},
      {"share/applications/screensavers/noctavel.desktop",
       {{"Type", "Application"},
        {"Name", "NOCTAVEL"},
        {"Exec", "/usr/lib/mate-screensaver/mate-screensaver/noctavel --root"},
        {"TryExec", "/usr/lib/mate-screensaver/mate-screensaver/noctavel"},
        {"Icon", "noctavel"},
        {"Categories", "Screensaver;"},
        {"OnlyShowIn", "MATE;XFCE;"}}},
  };
  for (const Expected& e : entries) {
    if (xharness::have_program("desktop-file-validate")) {
      int status = -1;
      const std::string report = run_tool({"desktop-file-validate", path(e.file)}, &status);
      EXPECT_EQ(status, 0) << e.file << ":\n" << report;
      EXPECT_EQ(report.find("error:"), std::string::npos) << report;
    } else {
      ADD_FAILURE() << "desktop-file-validate is not installed (desktop-file-utils)";
    }
    const std::map<std::string, std::string> keys = entry_keys(path(e.file));
    for (const auto& [key, value] : e.keys) {
      const auto found = keys.find(key);
      EXPECT_TRUE(found != keys.end() && found->second == value)
          << e.file << ": " << key << " is \"" << (found == keys.end() ? "(none)" : found->second)
          << "\", not \"" << value << "\"";
    }
  }
  // The link that the screen-saver entry names, in the install: to the command.
  const std::string link = path("lib/mate-screensaver/mate-screensaver/noctavel");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fs::read_symlink(link), "../../../bin/noctavel");
  EXPECT_EQ(fs::canonical(link), fs::canonical(installation_->command()));
}

// AppStream's metadata passes appstreamcli, launches the entry that is
// installed, names the icon that is, and tells the release of the package's
// changelog.
TEST_F(DesktopFiles, TheMetadataIsValidAndMatchesWhatIsInstalled) {
  const std::string file = path("share/metainfo/example.noctavel.Noctavel.metainfo.xml");
  ASSERT_TRUE(fs::exists(file));
  if (xharness::have_program("appstreamcli")) {
    int status = -1;
    const std::string report = run_tool({"appstreamcli", "validate", "--no-net", file}, &status);
    EXPECT_EQ(status, 0) << report;
  } else {
    ADD_FAILURE() << "appstreamcli is not installed (appstream)";
  }
  const std::string xml = testsupport::read_file(file);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      xml, m, std::regex("<launchable type=\"desktop-id\">([^<]+)</launchable>")));
  EXPECT_TRUE(fs::exists(path("share/applications/" + std::string(m[1]))));
  ASSERT_TRUE(std::regex_search(xml, m, std::regex("<icon type=\"stock\">([^<]+)</icon>")));
  EXPECT_TRUE(fs::exists(path("share/icons/hicolor/64x64/apps/" + std::string(m[1]) + ".png")));
  EXPECT_TRUE(std::regex_search(xml, std::regex("<image[^>]*>https://[^<]+\\.png</image>")));
  // The photosensitivity warning, in the first two paragraphs.
  const size_t second = xml.find("<p>", xml.find("<p>") + 1);
  EXPECT_NE(xml.find("Photosensitivity warning"), std::string::npos);
  EXPECT_LT(xml.find("Photosensitivity warning"), xml.find("<p>", second + 1));
  // noctavel (1.0) unstable; ... -- ...  Thu, 24 Dec 2026 12:00:00 +0000
  const std::string changelog = testsupport::read_file(NOCTAVEL_SOURCE_DIR "/packaging/changelog");
  std::smatch c;
  ASSERT_TRUE(std::regex_search(changelog, c, std::regex("^noctavel \\(([^)]+)\\)")));
  const std::string version = c[1];
  ASSERT_TRUE(std::regex_search(
      changelog, c, std::regex(">  [A-Z][a-z]{2}, ([0-9]{2}) ([A-Z][a-z]{2}) ([0-9]{4})")));
  const std::map<std::string, std::string> months{
      {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
      {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
  const std::string date = std::string(c[3]) + "-" + months.at(c[2]) + "-" + std::string(c[1]);
  EXPECT_NE(xml.find("<release version=\"" + version + "\" date=\"" + date + "\"/>"),
            std::string::npos)
      << "no release " << version << " of " << date;
  EXPECT_EQ(version, NOCTAVEL_VERSION);
}

// The icon at each size of the hicolor theme, drawn by the kernel: the
// screen's white frame all round, the saucer's grey body at its place,
// stars of several colours; and the same shapes as an SVG.
TEST_F(DesktopFiles, TheIconIsDrawnAtEverySize) {
  for (const int n : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    testsupport::IndexedImage icon;
    ASSERT_TRUE(testsupport::read_indexed_png(
        path("share/icons/hicolor/" + size + "/apps/noctavel.png"), &icon))
        << size;
    ASSERT_EQ(icon.width, n);
    ASSERT_EQ(icon.height, n);
    int frame = 0;
    for (int i = 0; i < n; ++i)
      frame += (icon.at(i, 0) == 15) + (icon.at(i, n - 1) == 15) + (icon.at(0, i) == 15) +
               (icon.at(n - 1, i) == 15);
    EXPECT_EQ(frame, 4 * n) << size << ": the frame is broken";
    EXPECT_EQ(icon.at(n / 2, static_cast<int>(std::lround(27.0 * n / 48))), 7)
        << size << ": no saucer there";
    if (n == 48) {
      // At the design size the saucer is the screen's own: a body of radii
      // 20 and 8 (r / 3 + 2) around (24, 27), outlined in white.
      for (const auto& [x, y, index] : {std::tuple{3, 27, 0},
                                        {4, 27, 15},
                                        {44, 27, 15},
                                        {45, 27, 0},
                                        {24, 18, 0},
                                        {24, 19, 15},
                                        {24, 35, 15},
                                        {24, 36, 0}})
        EXPECT_EQ(icon.at(x, y), index) << "at (" << x << ", " << y << ")";
    }
    std::set<uint8_t> colours(icon.indices.begin(), icon.indices.end());
    EXPECT_GE(colours.size(), 8u) << size;
    ASSERT_GE(icon.palette.size(), 16u);
    EXPECT_EQ(icon.palette[14].r, 255);  // yellow, as the EGA shows it
    EXPECT_EQ(icon.palette[14].b, 85);
  }
  const std::string svg =
      testsupport::read_file(path("share/icons/hicolor/scalable/apps/noctavel.svg"));
  EXPECT_NE(svg.find("viewBox=\"0 0 48 48\""), std::string::npos) << svg;
  EXPECT_TRUE(std::regex_search(svg, std::regex("<ellipse [^>]*rx=\"20\" ry=\"8\"")));
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), std::count(svg.begin(), svg.end(), '>'));
  if (xharness::have_program("xmllint")) {
    int status = -1;
    const std::string report = run_tool(
        {"xmllint", "--noout", path("share/icons/hicolor/scalable/apps/noctavel.svg")}, &status);
    EXPECT_EQ(status, 0) << report;
  }
}

// The metadata's screenshot is the program's own snapshot, as tools/pictures
// makes it: the random polygons alone, at their pause after 30 of them.
TEST(Screenshot, IsTheProgramsOwnSnapshot) {
  testsupport::TempDir dir;
  testsupport::RunOptions opt;
  opt.env["NOCTAVEL_ADAPTER"] = "vga";
  opt.env["NOCTAVEL_SCREENS"] = "polygons";
  opt.env["NOCTAVEL_SNAPSHOTS"] = dir.file("shots");
  opt.env["NOCTAVEL_KEYS"] = "30 esc";
  const testsupport::RunResult r = testsupport::run_program(opt);
  ASSERT_EQ(r.status, 1) << r.err;
  testsupport::IndexedImage made, shipped;
  ASSERT_TRUE(testsupport::read_indexed_png(dir.file("shots/0001.png"), &made));
  ASSERT_TRUE(
      testsupport::read_indexed_png(NOCTAVEL_SOURCE_DIR "/doc/pictures/screenshot.png", &shipped));
  EXPECT_TRUE(made == shipped) << "doc/pictures/screenshot.png is not what the program draws now: "
                                  "tools/pictures makes it again";
}

// GitHub's anchor for a heading: lower case, blanks as hyphens, and nothing
// but letters, digits, hyphens and underscores.
std::string anchor_of(const std::string& heading) {
  std::string anchor;
  for (const char ch : heading) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
      anchor += static_cast<char>(std::tolower(c));
    else if (c == ' ')
      anchor += '-';
  }
  return anchor;
}

std::set<std::string> anchors_in(const std::string& markdown) {
  std::set<std::string> anchors;
  const std::regex heading("(^|\n)#+ ([^\n]+)");
  for (std::sregex_iterator i(markdown.begin(), markdown.end(), heading), end; i != end; ++i)
    anchors.insert(anchor_of((*i)[2]));
  return anchors;
}

// Every link of the installed README, and of the documents it links to,
// leads to a file that is installed, and to a heading there when it names
// one.
TEST_F(DesktopFiles, EveryLinkOfTheInstalledReadmeWorks) {
  const fs::path docs = path("share/doc/noctavel");
  ASSERT_TRUE(fs::exists(docs / "README.md"));
  size_t links = 0;
  const std::regex link("\\]\\(([^)\\s]+)\\)|<img src=\"([^\"]+)\"");
  for (const auto& e : fs::recursive_directory_iterator(docs)) {
    if (e.path().extension() != ".md") continue;
    const std::string text = testsupport::read_file(e.path().string());
    for (std::sregex_iterator i(text.begin(), text.end(), link), end; i != end; ++i) {
      const std::string target = (*i)[1].matched ? (*i)[1] : (*i)[2];
      if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) continue;
      ++links;
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path linked = file.empty() ? e.path() : e.path().parent_path() / file;
      const std::string where = fs::relative(e.path(), docs).string() + ": " + target;
      if (!fs::exists(linked)) {
        ADD_FAILURE() << where << " leads nowhere";
        continue;
      }
      if (hash != std::string::npos) {
        const std::set<std::string> anchors = anchors_in(testsupport::read_file(linked.string()));
        EXPECT_TRUE(anchors.count(target.substr(hash + 1)) == 1) << where << ": no such heading";
      }
    }
  }
  EXPECT_GT(links, 30u);
}

// The ordinary user that tools/setup --test creates for running the daemon.
constexpr const char* kUser = "noctavel-test";
constexpr int kWaitMs = 20000;
// mate-screensaver's own folder, the only one it runs screen savers from.
constexpr const char* kMateFolder = "/usr/lib/mate-screensaver/mate-screensaver";

// The installed screen-saver entry under a real mate-screensaver, as a MATE
// user's session runs it: its settings name NOCTAVEL's theme, and
// mate-screensaver-command --activate shows NOCTAVEL's frame. The link that
// the package puts in mate-screensaver's own folder is stood in for by a
// folder of the test's own, mounted over that one in a mount namespace of
// the daemon's alone, so nothing of the system changes.
class UnderMateScreensaver : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing = xharness::XServer::missing_tools();
    for (const char* tool :
         {"mate-screensaver", "mate-screensaver-command", "dbus-daemon", "unshare", "setpriv"})
      if (missing.empty() && !xharness::have_program(tool))
        missing = std::string(tool) + " is not installed (tools/setup --test)";
    if (missing.empty() && !fs::is_directory(kMateFolder))
      missing = std::string(kMateFolder) + " is missing (mate-screensaver)";
    if (missing.empty() && geteuid() != 0)
      missing = "mounting a folder over mate-screensaver's own needs root";
    if (missing.empty() && getpwnam(kUser) == nullptr)
      missing =
          std::string("no user ") + kUser + " to run mate-screensaver as (tools/setup --test)";
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::string log;
    ASSERT_TRUE(installation_.install(&log)) << log;
    std::string error;
    // Twice the VGA mode: mate-screensaver hands its screen savers none of
    // NOCTAVEL's settings, and at a whole factor the sharp scaling keeps the
    // frame's lines as bright as nearest neighbour does.
    ASSERT_TRUE(server_.start(1280, 960, &error, /*open_to_all=*/true)) << error;
    // Its settings through GLib's keyfile backend: one theme, no lock.
    ASSERT_TRUE(fs::create_directories(home_.file(".config/glib-2.0/settings")));
    ASSERT_TRUE(home_.write(".config/glib-2.0/settings/keyfile",
                            "[org/mate/screensaver]\n"
                            "mode='single'\n"
                            "themes=['screensavers-noctavel']\n"
                            "lock-enabled=false\n"
                            "idle-activation-enabled=false\n"));
    const passwd* user = getpwnam(kUser);
    for (const auto& e : fs::recursive_directory_iterator(home_.path()))
      ASSERT_EQ(lchown(e.path().c_str(), user->pw_uid, user->pw_gid), 0);
    ASSERT_EQ(chown(home_.path().c_str(), user->pw_uid, user->pw_gid), 0);
    chmod(folder_.path().c_str(), 0755);
    ASSERT_EQ(symlink(installation_.path("lib/mate-screensaver/mate-screensaver/noctavel").c_str(),
                      folder_.file("noctavel").c_str()),
              0);
    env_ = {{"DISPLAY", server_.name()},
            {"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.file(".config")},
            {"XDG_CACHE_HOME", home_.file(".cache")},
            {"XDG_DATA_HOME", home_.file(".local/share")},
            {"XDG_DATA_DIRS", installation_.path("share") + ":/usr/share"},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"GSETTINGS_BACKEND", "keyfile"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.file("bus")},
            // No accessibility bus or virtual file systems started on its bus.
            {"NO_AT_BRIDGE", "1"},
            {"GIO_USE_VFS", "local"},
            {"XAUTHORITY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XSCREENSAVER_WINDOW", std::nullopt}};
    bus_.keep_errors();
    ASSERT_TRUE(bus_.start(as_user({"dbus-daemon", "--session", "--nofork",
                                    "--address=unix:path=" + home_.file("bus")}),
                           env_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!fs::exists(home_.file("bus")) && std::chrono::steady_clock::now() < deadline)
      xharness::pause_ms(50);
    ASSERT_TRUE(fs::exists(home_.file("bus"))) << bus_.errors();
    saver_.keep_errors();
    ASSERT_TRUE(saver_.start(
        {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
         std::string("mount --bind \"$0\" ") + kMateFolder + " && exec setpriv --reuid=" + kUser +
             " --regid=" + kUser + " --init-groups mate-screensaver --no-daemon --debug",
         folder_.path()},
        env_));
  }

  std::vector<std::string> as_user(std::vector<std::string> argv) const {
    std::vector<std::string> wrapped{"setpriv", std::string("--reuid=") + kUser,
                                     std::string("--regid=") + kUser, "--init-groups"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  // Runs mate-screensaver-command with `what`; true when the daemon answered.
  bool command(const std::string& what) {
    xharness::Child c;
    if (!c.start(as_user({"mate-screensaver-command", what}), env_)) return false;
    int status = -1;
    return c.wait(kWaitMs, &status) && status == 0;
  }

  std::string log() const { return saver_.output() + saver_.errors(); }

  // Waits for `text` in the daemon's log.
  bool logged(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      xharness::pause_ms(100);
    }
    return true;
  }

  void TearDown() override {
    if (saver_.running()) {
      saver_.signal(SIGTERM);
      int status = -1;
      if (!saver_.wait(5000, &status)) saver_.kill_now();
    }
    bus_.signal(SIGTERM);
    int status = -1;
    if (!bus_.wait(5000, &status)) bus_.kill_now();
    server_.stop();
  }

  Installation installation_;
  testsupport::TempDir home_;
  testsupport::TempDir folder_;
  xharness::XServer server_;
  xharness::Child bus_;
  xharness::Child saver_;
  xharness::EnvChanges env_;
};

// --activate runs the entry's command, which shows NOCTAVEL's frame full
// screen; --deactivate ends it.
TEST_F(UnderMateScreensaver, ActivateShowsTheFrameAndDeactivateEndsIt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  bool active = false;
  while (!active && std::chrono::steady_clock::now() < deadline) {
    active = command("--activate");
    if (!active) xharness::pause_ms(200);
  }
  ASSERT_TRUE(active) << "mate-screensaver did not answer:\n" << log();
  EXPECT_TRUE(logged("Setting command for job: '" + std::string(kMateFolder) + "/noctavel --root'"))
      << log();
  const xharness::Placement full_screen{0, 0, 1280, 960};
  const auto shot = server_.wait_for_picture(
      [&](const xharness::Screenshot& s) {
        return xharness::frame_problems(s, full_screen).empty();
      },
      kWaitMs);
  EXPECT_TRUE(shot) << "no frame: " << xharness::frame_problems(server_.screenshot(), full_screen)
                    << "\nmate-screensaver's log:\n"
                    << log();
  EXPECT_EQ(log().find("Job died"), std::string::npos) << "NOCTAVEL ended by itself:\n" << log();
  ASSERT_TRUE(command("--deactivate"));
  EXPECT_TRUE(logged("Job died")) << "NOCTAVEL outlived --deactivate:\n" << log();
}

}  // namespace
