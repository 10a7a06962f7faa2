// The program in real terminal emulators that show images, on a private
// Xvfb: xterm as a VT340 (in a window beyond its sixel limit too), mlterm,
// kitty, and foot under weston (itself in a window of the Xvfb). It asks the
// terminal, finds sixel or kitty images, and the terminal's window shows
// the frame at full resolution, the title included; ESC ends it.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display/terminal_renderer.h"
#include "tests/support/kernel_picture.h"
#include "tests/support/reference_random.h"
#include "tests/support/run.h"
#include "tests/tools/x_harness.h"

namespace {

using xharness::Screenshot;

constexpr int kWaitMs = 30000;

// Keeps a screenshot that failed, for a look at what the terminal showed.
void save_png(const Screenshot& shot, const std::string& path) {
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(shot.width),
                 static_cast<png_uint_32>(shot.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(shot.width) * 3);
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        row[x * 3] = shot.at(x, y).r;
        row[x * 3 + 1] = shot.at(x, y).g;
        row[x * 3 + 2] = shot.at(x, y).b;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

// The rows of `shot` inside `w` with a bright run as long as 600 of the
// picture's 640 columns at least: the frame's horizontal lines, when the
// picture is shown at its own pixels or more.
std::vector<int> long_lines(const Screenshot& shot, const xharness::WindowInfo& w) {
  std::vector<int> rows;
  for (int y = w.y; y < w.y + w.height && y < shot.height; ++y) {
    int run = 0, best = 0;
    for (int x = w.x; x < w.x + w.width && x < shot.width; ++x) {
      run = shot.at(x, y).bright() ? run + 1 : 0;
      best = std::max(best, run);
    }
    if (best >= 600) rows.push_back(y);
  }
  return rows;
}

// What keeps `shot` from showing the frame at full resolution, or "".
std::string frame_problems(const Screenshot& shot, const xharness::WindowInfo& w) {
  const std::vector<int> rows = long_lines(shot, w);
  std::ostringstream why;
  if (rows.size() < 2) {
    why << rows.size() << " long bright lines; ";
    return why.str();
  }
  // Each line a picture row or two thick: an image, not half cells.
  std::vector<std::vector<int>> lines;
  for (int y : rows) {
    if (lines.empty() || y != lines.back().back() + 1) lines.emplace_back();
    lines.back().push_back(y);
  }
  // The border's top and bottom, and the status bar's bottom once it shows.
  if (lines.size() > 3) why << lines.size() << " separate long lines; ";
  for (const auto& line : lines) {
    if (line.size() > 2) why << "a line " << line.size() << " pixels thick; ";
  }
  // The title's ink stands above the top line, in the centre, within the
  // picture: it was not cut off.
  const int top = lines.front().front();
  const int title =
      shot.count(w.x + w.width / 3, w.y, w.x + 2 * w.width / 3, top - 2, &xharness::Rgb::bright);
  if (title < 60) why << "title missing above the top line (" << title << " bright pixels); ";
  if (top - w.y < 10) why << "top line at " << top - w.y << ", with no room for the title; ";
  return why.str();
}

struct EmulatorCase {
  const char* name;
  std::vector<std::string> argv;  // the program goes last
  // A Wayland terminal: run inside weston, whose own window on the Xvfb
  // shows it.
  bool wayland = false;
};

void PrintTo(const EmulatorCase& c, std::ostream* os) { *os << c.name; }

class SixelTerminal : public ::testing::TestWithParam<EmulatorCase> {};

// Weston in a window of the X server, for a Wayland terminal.
class Compositor {
 public:
  static constexpr char kSocket[] = "noctavel-wayland";
  static constexpr int kWidth = 1280, kHeight = 960;

  // Weston's window on the X server: the one of its size.
  static std::optional<xharness::WindowInfo> window(xharness::XServer& server, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      for (Window w : server.top_level_windows()) {
        const auto info = server.viewable(w);
        if (info && info->width == kWidth && info->height == kHeight) return info;
      }
      xharness::pause_ms(100);
    }
    return std::nullopt;
  }

  bool start(const std::string& display, std::string* error) {
    chmod(runtime_.path().c_str(), 0700);
    if (!weston_.start({"weston", "--backend=x11-backend.so", std::string("--socket=") + kSocket,
                        "--width=" + std::to_string(kWidth), "--height=" + std::to_string(kHeight),
                        "--idle-time=0"},
                       {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime_.path()}})) {
      *error = "weston could not be started";
      return false;
    }
    const std::string socket = runtime_.file(kSocket);
    for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i) xharness::pause_ms(100);
    if (!std::filesystem::exists(socket)) *error = "weston made no socket";
    return error->empty();
  }
  xharness::EnvChanges env() const {
    return {{"WAYLAND_DISPLAY", kSocket},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"DISPLAY", std::nullopt}};
  }

 private:
  testsupport::TempDir runtime_;
  xharness::Child weston_;
};

// The program in a terminal emulator on a private Xvfb (a Wayland one in
// weston's window there): why it cannot run here, or what it needs to run
// the terminal (titled `title`) with the program as its command.
class ProgramInTerminal {
 public:
  // Why the test is skipped, or "".
  static std::string missing(const std::string& program, bool wayland) {
    std::string why = xharness::XServer::missing_tools();
    if (why.empty() && !xharness::have_program(program)) why = program + " is missing";
    if (why.empty() && wayland && !xharness::have_program("weston")) why = "weston is missing";
    return why;
  }
  // Starts `argv` with the program after it, `env` over the defaults; the
  // terminal's window, or nullopt with `error` saying why.
  std::optional<xharness::WindowInfo> start(std::vector<std::string> argv, bool wayland,
                                            const std::string& title,
                                            const xharness::EnvChanges& env, std::string* error) {
    if (!server.start(1600, 1200, error)) return std::nullopt;
    if (wayland && !compositor_.start(server.name(), error)) return std::nullopt;
    xharness::EnvChanges all = {{"DISPLAY", server.name()},
                                {"NOCTAVEL_DISPLAY", "terminal"},
                                {"LANG", "C.UTF-8"},
                                {"NOCTAVEL_KEYS", std::nullopt},
                                {"NOCTAVEL_ADAPTER", std::nullopt},
                                {"NOCTAVEL_TRACE", std::nullopt},
                                {"NOCTAVEL_SNAPSHOTS", std::nullopt}};
    if (wayland)
      for (const auto& [name, value] : compositor_.env()) all[name] = value;
    for (const auto& [name, value] : env) all[name] = value;
    argv.push_back(NOCTAVEL_BINARY);
    if (!terminal_.start(argv, all, NOCTAVEL_BUILD_DIR)) {
      *error = argv[0] + " could not be started";
      return std::nullopt;
    }
    auto window =
        wayland ? Compositor::window(server, kWaitMs) : server.find_window(title, kWaitMs);
    if (!window) *error = "the terminal's window never appeared";
    return window;
  }
  // Types ESC into the window until the program (and with it the
  // terminal) ends: a key typed before the terminal has taken the keyboard
  // is lost. With no window manager the keyboard follows the pointer.
  bool end_with_esc(const xharness::WindowInfo& window) {
    if (!point_at(window)) return false;
    for (int tries = 0; tries < 10; ++tries) {
      int status = -1;
      if (!server.type({"Escape"})) return false;
      if (terminal_.wait(kWaitMs / 10, &status)) return true;
    }
    return false;
  }
  // Moves the pointer, and so the keyboard, into `window`.
  bool point_at(const xharness::WindowInfo& window) {
    xharness::Child pointer;
    int moved = -1;
    return pointer.start({"xdotool", "mousemove", std::to_string(window.x + window.width / 2),
                          std::to_string(window.y + window.height / 2)},
                         {{"DISPLAY", server.name()}}) &&
           pointer.wait(10000, &moved);
  }
  xharness::XServer server;

 private:
  Compositor compositor_;
  xharness::Child terminal_;
};

TEST_P(SixelTerminal, ShowsTheFrameAtFullResolution) {
  const EmulatorCase& emulator = GetParam();
  const std::string missing = ProgramInTerminal::missing(emulator.argv[0], emulator.wayland);
  if (!missing.empty()) GTEST_SKIP() << missing;
  ProgramInTerminal run;
  xharness::XServer& server = run.server;
  std::string error;
  const auto window = run.start(emulator.argv, emulator.wayland, "noctavel-sixel", {}, &error);
  ASSERT_TRUE(window) << error;
  ASSERT_GE(window->width, 640);
  ASSERT_GE(window->height, 480);
  const auto shot = server.wait_for_picture(
      [&](const Screenshot& s) { return frame_problems(s, *window).empty(); }, kWaitMs);
  if (!shot) {
    const Screenshot last = server.screenshot();
    const std::string kept =
        std::string(NOCTAVEL_BUILD_DIR) + "/terminal_" + emulator.name + "_failure.png";
    save_png(last, kept);
    ADD_FAILURE() << "frame not shown: " << frame_problems(last, *window) << "(see " << kept << ")";
  }
  // ESC ends the program, and with it the terminal.
  EXPECT_TRUE(run.end_with_esc(*window)) << "the terminal did not end with the program";
}

// Wide windows (130 x 42 cells of 6 x 13 pixels in xterm's "fixed"), so that
// the picture's height is what limits it: an image down to the bottom row
// would scroll the title away. The picture is a little more than its own
// 640 x 480 pixels.
// xterm as a VT340 draws no sixel image beyond 1000 x 700 pixels: in a
// window of 1500 x 1105 the picture is scaled down to that, not left blank.
// kitty gets its own images, compressed; foot, under weston, sixel.
INSTANTIATE_TEST_SUITE_P(
    Emulators, SixelTerminal,
    ::testing::Values(
        EmulatorCase{"xterm_vt340",
                     {"xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                      "XTerm*numColorRegisters: 256", "-bg", "black", "-fg", "white", "-fn",
                      "fixed", "-geometry", "130x42+0+0", "-T", "noctavel-sixel", "-e"}},
        EmulatorCase{"xterm_vt340_beyond_its_limit",
                     {"xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                      "XTerm*numColorRegisters: 256", "-bg", "black", "-fg", "white", "-fn",
                      "fixed", "-geometry", "250x85+0+0", "-T", "noctavel-sixel", "-e"}},
        EmulatorCase{"mlterm",
                     {"mlterm", "-s", "false", "-b", "black", "-f", "white", "-g", "130x40+0+0",
                      "-T", "noctavel-sixel", "-e"}},
        EmulatorCase{"kitty",
                     {"kitty", "--config", "NONE", "-o", "remember_window_size=no", "-o",
                      "initial_window_width=1100", "-o", "initial_window_height=850", "-o",
                      "background=black", "-o", "foreground=white", "--title", "noctavel-sixel"}},
        EmulatorCase{"foot",
                     {"foot", "-o", "colors.background=000000", "-o", "colors.foreground=ffffff",
                      "--fullscreen", "-T", "noctavel-sixel"},
                     true}),
    [](const ::testing::TestParamInfo<EmulatorCase>& info) {
      return std::string(info.param.name);
    });

// The columns inside the frame of the picture in `shot` (within `w`) that
// hold a vertical run of one colour other than black at least `run`
// pixels long: streaks, where the picture has only circles. -1 without a
// frame to find the picture by.
int streak_columns(const Screenshot& shot, const xharness::WindowInfo& w, int run) {
  // The frame's top line: its first long bright run gives the picture's
  // left and right edges.
  const std::vector<int> rows = long_lines(shot, w);
  if (rows.size() < 2) return -1;
  const int top = rows.front(), bottom = rows.back();
  int left = -1, right = -1;
  for (int x = w.x; x < w.x + w.width; ++x) {
    if (!shot.at(x, top).bright()) continue;
    if (left < 0) left = x;
    right = x;
  }
  int streaks = 0;
  for (int x = left + 4; x <= right - 4; ++x) {
    int length = 0;
    for (int y = top + 4; y < bottom - 4; ++y) {
      const xharness::Rgb c = shot.at(x, y), above = shot.at(x, y - 1);
      const bool same = !c.black() && c.r == above.r && c.g == above.g && c.b == above.b;
      length = same ? length + 1 : 0;
      if (length == run) {
        ++streaks;
        break;
      }
    }
  }
  return streaks;
}

// Kitty 0.26 (Debian 12's) draws an edit of its image wrongly when the edit
// comes in pieces: the circles screen turned into vertical colour streaks
// from about a second on, and stayed that way. After several seconds on it
// the frame is whole and no column holds a streak longer than a circle's.
TEST(KittyBusyScreen, CirclesStayCirclesAfterSeconds) {
  const std::string missing = ProgramInTerminal::missing("kitty", false);
  if (!missing.empty()) GTEST_SKIP() << missing;
  ProgramInTerminal run;
  xharness::XServer& server = run.server;
  std::string error;
  const auto window =
      run.start({"kitty", "--config", "NONE", "-o", "remember_window_size=no", "-o",
                 "initial_window_width=1100", "-o", "initial_window_height=850", "-o",
                 "background=black", "-o", "foreground=white", "--title", "noctavel-kitty"},
                false, "noctavel-kitty", {{"NOCTAVEL_SPEED", std::nullopt}}, &error);
  ASSERT_TRUE(window) << error;
  ASSERT_TRUE(server.wait_for_picture(
      [&](const Screenshot& s) { return frame_problems(s, *window).empty(); }, kWaitMs))
      << "no first picture";
  ASSERT_TRUE(run.point_at(*window));
  // The scatter, the saucer, the bars, the palette and the arcs, each left
  // with a key once it shows.
  for (int screen = 1; screen <= 5; ++screen) {
    xharness::pause_ms(2500);
    ASSERT_TRUE(server.type({"space"}));
  }
  xharness::pause_ms(5000);
  const Screenshot shot = server.screenshot();
  const std::string problems = frame_problems(shot, *window);
  // A circle's radius is 47 of the picture's 480 rows: no run along a
  // column is a third of that on the screen.
  const int streaks = streak_columns(shot, *window, window->height / 20);
  if (!problems.empty() || streaks != 0) {
    const std::string kept =
        std::string(NOCTAVEL_BUILD_DIR) + "/terminal_kitty_circles_failure.png";
    save_png(shot, kept);
    ADD_FAILURE() << "frame: " << (problems.empty() ? "whole" : problems) << "; " << streaks
                  << " columns with streaks (see " << kept << ")";
  }
  EXPECT_TRUE(run.end_with_esc(*window));
}

// How wide the picture in `shot` within `w` is: from its leftmost lit
// pixel to its rightmost (the frame's sides, or in a picture scaled down,
// where a 1-pixel line may be lost, the title and the status text).
int picture_width(const Screenshot& shot, const xharness::WindowInfo& w) {
  int left = -1, right = -1;
  for (int y = w.y; y < w.y + w.height && y < shot.height; ++y) {
    for (int x = w.x; x < w.x + w.width && x < shot.width; ++x) {
      if (shot.at(x, y).black()) continue;
      if (left < 0 || x < left) left = x;
      right = std::max(right, x);
    }
  }
  return left < 0 ? 0 : right - left + 1;
}

struct SizeCase {
  const char* name;
  std::vector<std::string> argv;  // the program goes last
  bool wayland;
  int resize_w, resize_h;  // the window enlarged to this once it shows, or 0
  int least_width;         // the picture at least this wide at the end
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SixelTerminalSize : public ::testing::TestWithParam<SizeCase> {};

// The sixel picture fills a large window: in a terminal that reports no
// largest image the window's own size bounds it, not the VT340's 800 x
// 480; in xterm, whose largest image follows its window, it grows with
// the window.
TEST_P(SixelTerminalSize, FillsALargeWindow) {
  const SizeCase& c = GetParam();
  const std::string missing = ProgramInTerminal::missing(c.argv[0], c.wayland);
  if (!missing.empty()) GTEST_SKIP() << missing;
  ProgramInTerminal run;
  xharness::XServer& server = run.server;
  std::string error;
  const auto window = run.start(c.argv, c.wayland, "noctavel-sixel", {}, &error);
  ASSERT_TRUE(window) << error;
  if (!server.wait_for_picture(
          [&](const Screenshot& s) { return picture_width(s, *window) >= 200; }, kWaitMs)) {
    const std::string kept =
        std::string(NOCTAVEL_BUILD_DIR) + "/terminal_size_" + c.name + "_first.png";
    save_png(server.screenshot(), kept);
    FAIL() << "no picture (see " << kept << ")";
  }
  xharness::WindowInfo shown = *window;
  if (c.resize_w > 0) {
    xharness::pause_ms(500);
    server.resize_window(window->id, c.resize_w, c.resize_h);
    shown.width = c.resize_w;
    shown.height = c.resize_h;
  }
  int width = 0;
  const auto shot = server.wait_for_picture(
      [&](const Screenshot& s) {
        width = picture_width(s, shown);
        return width >= c.least_width;
      },
      kWaitMs / 2);
  RecordProperty("picture_width", std::to_string(width));
  if (!shot) {
    const Screenshot last = server.screenshot();
    const std::string kept =
        std::string(NOCTAVEL_BUILD_DIR) + "/terminal_size_" + c.name + "_failure.png";
    save_png(last, kept);
    ADD_FAILURE() << "the picture is " << picture_width(last, shown) << " pixels wide, less than "
                  << c.least_width << " (see " << kept << ")";
  }
  EXPECT_TRUE(run.end_with_esc(shown));
}

INSTANTIATE_TEST_SUITE_P(
    Emulators, SixelTerminalSize,
    ::testing::Values(
        // xterm -ti vt340 at 60 x 20 cells, enlarged to 1400 x 1000 pixels:
        // its largest image, asked again, is then 1000 x 700.
        SizeCase{"xterm_enlarged",
                 {"xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                  "XTerm*numColorRegisters: 256", "-bg", "black", "-fg", "white", "-fn", "fixed",
                  "-geometry", "60x20+0+0", "-T", "noctavel-sixel", "-e"},
                 false,
                 1400,
                 1000,
                 900},
        // mlterm reports no largest image: a window of 1500 x 1150.
        SizeCase{"mlterm_large",
                 {"mlterm", "-s", "false", "-b", "black", "-f", "white", "-g", "250x80+0+0", "-T",
                  "noctavel-sixel", "-e"},
                 false,
                 0,
                 0,
                 1000},
        // foot, full screen in weston's 1280 x 960, reports its largest
        // image itself.
        SizeCase{"foot_full_screen",
                 {"foot", "-o", "colors.background=000000", "-o", "colors.foreground=ffffff",
                  "--fullscreen", "-T", "noctavel-sixel"},
                 true,
                 0,
                 0,
                 1000}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The renderer's pieces as xterm draws them: arcs drawn for three seconds
// at the period pace, each picture's changes sent as narrow pieces with
// only their changed pixels set, played into an xterm -ti vt340 of 166 x
// 57 cells of 6 x 13; xterm then shows the last picture, to the pixel.
TEST(XtermSixelPieces, ShowTheLastPictureExactly) {
  const std::string missing = xharness::XServer::missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!xharness::have_program("xterm")) GTEST_SKIP() << "xterm is missing";
  const platform::TerminalSize size{166, 57, 996, 741};
  std::string term = "TERM=xterm-256color";
  std::vector<char*> env_list = {term.data(), nullptr};
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), env_list.data());
  platform::TerminalCaps caps = platform::terminal_caps(info, true);
  caps.images = platform::ImageProtocol::sixel;
  caps.sixel_width = 1000;
  caps.sixel_height = 700;
  caps.sixel_narrow = true;
  caps.sixel_see_through = true;
  platform::TerminalRenderer renderer(info, caps);
  chafa_term_info_unref(info);
  testsupport::KernelPicture screen;
  testsupport::ReferenceGenerator rng;
  std::string bytes = "\033[?1049h\033[?25l\033[2J";
  std::string out;
  renderer.render(screen.frame(), size, out);
  int row = 0, col = 0, image_w = 0, image_h = 0;
  // The cursor's move just before the first image.
  const size_t image = out.find("\033P");
  ASSERT_NE(image, std::string::npos);
  ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("\033[", image), "\033[%d;%dH", &row, &col), 2);
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("\"1;1;"), "\"1;1;%d;%d", &image_w, &image_h), 2);
  bytes += out;
  size_t pieces = 0;
  for (int picture = 0; picture < 90; ++picture) {
    for (int i = 0; i < 22; ++i) {
      screen.k.set_color(rng.random(15) + 1);
      const int eangle = rng.random(358) + 1;
      const int start = rng.random(eangle);
      const int y = rng.random(479), x = rng.random(639);
      screen.k.arc(x, y, start, eangle, 47);
      const auto a = screen.k.arc_coords();
      screen.k.line(a.x, a.y, a.xstart, a.ystart);
      screen.k.line(a.x, a.y, a.xend, a.yend);
    }
    out.clear();
    renderer.render(screen.frame(), size, out);
    for (size_t at = out.find("\033P"); at != std::string::npos; at = out.find("\033P", at + 1))
      ++pieces;
    bytes += out;
  }
  ASSERT_GT(pieces, 90u * 10) << "not sent as pieces";
  testsupport::TempDir dir;
  const std::string file = dir.file("pictures");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(1600, 1200, &error)) << error;
  xharness::Child terminal;
  ASSERT_TRUE(terminal.start({"xterm",
                              "-ti",
                              "vt340",
                              "-xrm",
                              "XTerm*decTerminalID: vt340",
                              "-xrm",
                              "XTerm*numColorRegisters: 256",
                              "-bg",
                              "black",
                              "-fg",
                              "white",
                              "-fn",
                              "fixed",
                              "-geometry",
                              "166x57+0+0",
                              "-T",
                              "noctavel-pieces",
                              "-e",
                              "sh",
                              "-c",
                              "sleep 1; cat '" + file + "'; sleep 60"},
                             {{"DISPLAY", server.name()}}, NOCTAVEL_BUILD_DIR));
  // The pictures go once the window is up at its size, as they would to a
  // terminal that is already open.
  const auto window = server.find_window("noctavel-pieces", kWaitMs);
  ASSERT_TRUE(window) << "the terminal's window never appeared";
  const platform::Frame last = screen.frame();
  // The pixels where xterm has put the image, its inner border of 2 pixels
  // taken as unknown: the best match within a few pixels of it.
  auto mismatches = [&](const Screenshot& shot, int dx, int dy) {
    const int x0 = window->x + (col - 1) * 6 + dx, y0 = window->y + (row - 1) * 13 + dy;
    int wrong = 0;
    for (int y = 0; y < image_h; ++y) {
      for (int x = 0; x < image_w; ++x) {
        const platform::Rgb& c =
            last.palette[last.pixels[(y * 480 / image_h) * 640 + x * 640 / image_w]];
        const xharness::Rgb got = shot.at(x0 + x, y0 + y);
        // Sixel colours are in per cent.
        auto near = [](int a, int b) { return std::abs(a - b) <= 4; };
        if (!near(got.r, c.r) || !near(got.g, c.g) || !near(got.b, c.b)) ++wrong;
      }
    }
    return wrong;
  };
  int best = image_w * image_h;
  const auto shot = server.wait_for_picture(
      [&](const Screenshot& s) {
        for (int dy = 0; dy <= 4; ++dy)
          for (int dx = 0; dx <= 4; ++dx) best = std::min(best, mismatches(s, dx, dy));
        return best == 0;
      },
      kWaitMs);
  if (!shot) {
    const std::string kept = std::string(NOCTAVEL_BUILD_DIR) + "/terminal_pieces_failure.png";
    save_png(server.screenshot(), kept);
    ADD_FAILURE() << best << " of the image's " << image_w * image_h
                  << " pixels differ from the last picture (see " << kept << ")";
  }
}

}  // namespace
