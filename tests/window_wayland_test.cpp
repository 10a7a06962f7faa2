// The real program on the window display's Wayland side, on a private
// weston (tests/tools/wayland_harness.h): the picture that arrives, on a
// scaled output too, the window's size given by the compositor, each way
// out, and a compositor without a seat.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/png.h"
#include "tests/support/run.h"
#include "tests/tools/wayland_harness.h"
#include "tests/tools/x_picture.h"

namespace {

using wlharness::Backend;
using wlharness::Compositor;
using xharness::frame_problems;
using xharness::Placement;
using xharness::Screenshot;
using xharness::status_text_pixels;

constexpr int kStartMs = 20000;
constexpr int kExitMs = 15000;

// Where a 640 x 480 picture lies, found by its frame's top line (mode row
// 12, the screenshot's first row that is mostly bright from one run): its
// columns are the picture's width, and 4:3 gives the rest. Nearest
// neighbour sampling puts mode row 12 from screen row ⌈12 · h / 480 − ½⌉ on.
std::optional<Placement> find_picture(const Screenshot& s) {
  for (int y = 0; y < s.height; ++y) {
    int best_x = 0, best_n = 0;
    for (int x = 0; x < s.width;) {
      int n = 0;
      while (x + n < s.width && s.at(x + n, y).bright()) ++n;
      if (n > best_n) best_x = x, best_n = n;
      x += n + 1;
    }
    if (best_n < s.width * 2 / 5) continue;
    const int h = (best_n * 3 + 2) / 4;
    const int top = static_cast<int>(std::ceil(12.0 * h / 480 - 0.5));
    return Placement{best_x, y - top, best_n, h};
  }
  return std::nullopt;
}

// What frame_problems finds in `s` of a picture at `p`, looked at without
// what lies around it (a desktop's background, a window's decorations).
std::string frame_problems_within(const Screenshot& s, const Placement& p) {
  const int x0 = std::max(p.x - 1, 0), y0 = std::max(p.y - 1, 0);
  const int x1 = std::min(p.x + p.w, s.width - 1), y1 = std::min(p.y + p.h, s.height - 1);
  Screenshot part;
  part.width = x1 - x0 + 1;
  part.height = y1 - y0 + 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) part.pixels.push_back(s.at(x, y));
  return frame_problems(part, Placement{p.x - x0, p.y - y0, p.w, p.h});
}

std::string describe(const Placement& p) {
  std::ostringstream s;
  s << p.w << " x " << p.h << " at (" << p.x << ", " << p.y << ")";
  return s.str();
}

class WindowWayland : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = Compositor::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  void start_compositor(int width = 1280, int height = 960, Backend backend = Backend::x11,
                        const char* shell = "desktop-shell.so", int scale = 1) {
    wlharness::Options options;
    options.width = width;
    options.height = height;
    options.scale = scale;
    options.backend = backend;
    options.shell = shell;
    std::string error;
    ASSERT_TRUE(compositor_.start(options, &error)) << error;
  }

  // The program on the Wayland display, as `auto` picks it with only
  // WAYLAND_DISPLAY set; its standard error is kept.
  void start_program(const xharness::EnvChanges& extra = {}) {
    xharness::EnvChanges env = compositor_.client_env();
    env.insert({{"NOCTAVEL_DISPLAY", "window"},
                {"NOCTAVEL_SPEED", "max"},
                {"NOCTAVEL_FULLSCREEN", std::nullopt},
                {"NOCTAVEL_SCALE", "nearest"},
                {"NOCTAVEL_KEYS", std::nullopt},
                {"NOCTAVEL_SNAPSHOTS", std::nullopt}});
    for (const auto& [name, value] : extra) env[name] = value;
    program_.keep_errors();
    ASSERT_TRUE(program_.start({NOCTAVEL_BINARY}, env, NOCTAVEL_BUILD_DIR));
  }

  // Waits for the first screen's pause: a frame with its status line.
  std::optional<Screenshot> wait_for_pause() {
    return compositor_.wait_for_picture(
        [](const Screenshot& s) {
          const auto p = find_picture(s);
          return p && frame_problems_within(s, *p).empty() && status_text_pixels(s, *p) > 50;
        },
        kStartMs);
  }

  void expect_exit(int expected) {
    int status = -1;
    ASSERT_TRUE(program_.wait(kExitMs, &status)) << "the program did not end";
    EXPECT_FALSE(program_.signaled() && expected < 128) << "ended by signal " << status - 128;
    EXPECT_EQ(status, expected);
    EXPECT_EQ(program_.output(), "");
    EXPECT_EQ(program_.errors(), "") << "text on standard error";
  }

  Compositor compositor_;
  xharness::Child program_;
};

struct OutputCase {
  const char* name;
  int width, height, scale;  // the output, in the compositor's units and pixels to a unit
  int factor;                // screen pixels to a mode pixel
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class WindowWaylandOutput : public WindowWayland, public testing::WithParamInterface<OutputCase> {};

// The pause's picture arrives as the headless display's snapshot of the same
// pause shows it, each mode pixel a block of factor x factor at the
// output's own pixels (a whole factor, where sharp and nearest scaling
// agree), on a scaled output too; ESC ends the program with status 1.
TEST_P(WindowWaylandOutput, ShowsThePauseAsTheHeadlessSnapshotAndEndsOnEscape) {
  const OutputCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string shots = dir.file("shots");
  testsupport::RunOptions run;
  run.env = {{"NOCTAVEL_SNAPSHOTS", shots}, {"NOCTAVEL_KEYS", "esc"}};
  const auto headless = testsupport::run_program(run);
  ASSERT_EQ(headless.status, 1) << headless.err;
  testsupport::IndexedImage expected;
  std::string error;
  ASSERT_TRUE(testsupport::read_indexed_png(shots + "/0001.png", &expected, &error)) << error;
  ASSERT_EQ(expected.width, 640);
  ASSERT_EQ(expected.height, 480);

  start_compositor(c.width, c.height, Backend::x11, "desktop-shell.so", c.scale);
  start_program({{"NOCTAVEL_SCALE", std::nullopt}});
  const int w = 640 * c.factor, h = 480 * c.factor;
  int wrong = 0, first_x = -1, first_y = -1;
  const auto same = [&](const Screenshot& s) {
    if (s.width != w || s.height != h) return false;
    wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const testsupport::RgbEntry& e = expected.palette[expected.at(x / c.factor, y / c.factor)];
        const xharness::Rgb p = s.at(x, y);
        if (p.r == e.r && p.g == e.g && p.b == e.b) continue;
        if (wrong++ == 0) first_x = x, first_y = y;
      }
    return wrong == 0;
  };
  const auto shot = compositor_.wait_for_picture(same, kStartMs);
  EXPECT_TRUE(shot) << wrong << " pixels differ from the snapshot, the first at (" << first_x
                    << ", " << first_y << ")";
  ASSERT_TRUE(compositor_.type({"Escape"}));
  expect_exit(1);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WindowWaylandOutput,
                         testing::Values(OutputCase{"output_1280x960", 1280, 960, 1, 2},
                                         OutputCase{"scaled_output_1920x1440", 960, 720, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WayOut {
  const char* name;
  bool compositor;  // the signal goes to the compositor, not the program
  int signal;
  int status;
};

void PrintTo(const WayOut& c, std::ostream* os) { *os << c.name; }

class WindowWaylandWayOut : public WindowWayland, public testing::WithParamInterface<WayOut> {};

// SIGTERM ends the program by the signal; the compositor going away, in
// order or killed, ends it with status 1 and no text of libwayland's, in a
// pause as the window waits for events.
TEST_P(WindowWaylandWayOut, EndsWithItsStatusAndNoLibraryText) {
  const WayOut& c = GetParam();
  start_compositor();
  start_program();
  ASSERT_TRUE(wait_for_pause()) << "the first pause never showed";
  if (c.compositor) {
    compositor_.stop(c.signal);
  } else {
    program_.signal(c.signal);
  }
  expect_exit(c.status);
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowWaylandWayOut,
                         testing::Values(WayOut{"sigterm", false, SIGTERM, 143},
                                         WayOut{"compositor_ends", true, SIGTERM, 1},
                                         WayOut{"compositor_killed", true, SIGKILL, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window of its own at the size the compositor gives it at the first
// configure: weston's kiosk shell fills a 16:9 output with it, and the
// picture is letterboxed there, not left at the size it asked for.
TEST_F(WindowWayland, WindowTakesTheSizeOfTheFirstConfigure) {
  start_compositor(1600, 900, Backend::x11, "kiosk-shell.so");
  start_program({{"NOCTAVEL_FULLSCREEN", "0"}});
  const Placement kiosk{200, 0, 1200, 900};
  const auto shot = compositor_.wait_for_picture(
      [&](const Screenshot& s) { return frame_problems(s, kiosk).empty(); }, kStartMs);
  EXPECT_TRUE(shot) << "no frame at " << describe(kiosk) << ": "
                    << frame_problems(compositor_.screenshot(), kiosk);
  ASSERT_TRUE(compositor_.type({"Escape"}));
  expect_exit(1);
}

// A title bar drawn right above a window's content, which begins at the
// picture's top row: its rows, its columns, and its buttons (clusters of
// bright columns, from the right).
struct TitleBar {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::vector<std::pair<int, int>> buttons;  // each one's first and last column, rightmost first
};

bool same(const xharness::Rgb& a, const xharness::Rgb& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The bar of one colour that lies on the rows right above the picture at
// `p`, at least 16 rows high and as wide as the picture; nullopt when there
// is none (a window without decorations has the desktop around it there).
std::optional<TitleBar> title_bar_above(const Screenshot& s, const Placement& p) {
  const int y = p.y - 1, x = p.x + 2;
  if (y < 0 || x >= s.width) return std::nullopt;
  const xharness::Rgb colour = s.at(x, y);
  TitleBar bar;
  bar.x0 = bar.x1 = x;
  bar.y0 = bar.y1 = y;
  while (bar.x0 > 0 && same(s.at(bar.x0 - 1, y), colour)) --bar.x0;
  while (bar.x1 + 1 < s.width && same(s.at(bar.x1 + 1, y), colour)) ++bar.x1;
  while (bar.y0 > 0 && same(s.at(bar.x0 + 2, bar.y0 - 1), colour)) --bar.y0;
  if (bar.y1 - bar.y0 + 1 < 16 || bar.x1 - bar.x0 + 1 < p.w) return std::nullopt;
  // A glyph's antialiased strokes leave a dim column or two: gaps of up to
  // four columns are within one button.
  constexpr int kGap = 4;
  for (int cx = bar.x1; cx >= bar.x0; --cx) {
    bool lit = false;
    for (int cy = bar.y0; cy <= bar.y1 && !lit; ++cy) {
      const xharness::Rgb c = s.at(cx, cy);
      lit = c.r >= 0x80 && c.g >= 0x80 && c.b >= 0x80;
    }
    if (!lit) continue;
    if (bar.buttons.empty() || bar.buttons.back().first - cx > kGap + 1)
      bar.buttons.push_back({cx, cx});
    bar.buttons.back().first = cx;
  }
  return bar;
}

// Where the compositor draws no decorations (weston), the window by hand
// has a title bar drawn round it: the picture at 4:3 fills its content
// right under the bar; maximized by the bar's button, the picture is fitted
// 4:3 in the wider content, centred under the bar; the close button ends
// the program as closing the window does, with status 1.
TEST_F(WindowWayland, WindowByHandHasATitleBarWhoseButtonsMaximizeAndClose) {
  start_compositor(1600, 1200);
  start_program({{"NOCTAVEL_FULLSCREEN", "0"}});
  std::optional<TitleBar> bar;
  std::optional<Placement> at;
  const auto decorated = [&](int min_bar_width) {
    return [&, min_bar_width](const Screenshot& s) {
      at = find_picture(s);
      bar = at ? title_bar_above(s, *at) : std::nullopt;
      return bar && frame_problems_within(s, *at).empty() && status_text_pixels(s, *at) > 50 &&
             bar->x1 - bar->x0 + 1 >= min_bar_width && bar->buttons.size() >= 3;
    };
  };
  auto shot = compositor_.wait_for_picture(decorated(0), kStartMs);
  ASSERT_TRUE(shot) << "no title bar over the picture"
                    << (at ? " at " + describe(*at) : std::string(", and no picture"));
  // Twice the mode's width at 4:3: the whole content, the bar as wide.
  EXPECT_EQ(at->w, 1280) << describe(*at);
  EXPECT_EQ(at->h, 960) << describe(*at);
  EXPECT_EQ(bar->x0, at->x);
  EXPECT_EQ(bar->x1, at->x + at->w - 1);

  const auto middle = [](const std::pair<int, int>& b) { return (b.first + b.second) / 2; };
  const int bar_y = (bar->y0 + bar->y1) / 2;

  ASSERT_TRUE(compositor_.click(middle(bar->buttons[1]), bar_y)) << "xdotool cannot click";
  shot = compositor_.wait_for_picture(decorated(1600), kStartMs);
  ASSERT_TRUE(shot) << "the maximized window shows no picture under a bar as wide as the output";
  EXPECT_GT(at->w, 1280) << describe(*at);
  EXPECT_LE(std::abs((at->x - bar->x0) - (bar->x1 - (at->x + at->w - 1))), 1)
      << "not centred under the bar from column " << bar->x0 << " to " << bar->x1 << ": "
      << describe(*at);

  ASSERT_TRUE(compositor_.click(middle(bar->buttons[0]), (bar->y0 + bar->y1) / 2))
      << "xdotool cannot click";
  expect_exit(1);
}

struct SeatlessCase {
  const char* name;
  const char* display;  // NOCTAVEL_DISPLAY
  bool handed_over;     // the connection given in WAYLAND_SOCKET, which no probe may take
  const char* output;
  const char* reason;    // how the line on standard error begins
  const char* mentions;  // and what it says further on
};

// A connection to the compositor at `path` that a child inherits, or -1.
int inheritable_connection(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

void PrintTo(const SeatlessCase& c, std::ostream* os) { *os << c.name; }

class WindowWaylandSeatless : public WindowWayland,
                              public testing::WithParamInterface<SeatlessCase> {};

// A compositor without a seat (weston's headless backend), which has no
// keyboard to take keys from: asked for by name, the window says why it
// cannot start; `auto` passes it over for the next display.
TEST_P(WindowWaylandSeatless, IsRefusedWithAReasonInsteadOfACrash) {
  const SeatlessCase& c = GetParam();
  start_compositor(1280, 960, Backend::headless);
  testsupport::RunOptions run;
  for (const auto& [name, value] : compositor_.client_env())
    if (value) run.env[name] = *value;
  run.unset = {"DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_SOCKET"};
  run.env["NOCTAVEL_DISPLAY"] = c.display;
  int handed = -1;
  if (c.handed_over) {
    handed = inheritable_connection(run.env["XDG_RUNTIME_DIR"] + "/" + run.env["WAYLAND_DISPLAY"]);
    ASSERT_GE(handed, 0) << "cannot connect to weston";
    run.env["WAYLAND_SOCKET"] = std::to_string(handed);
    std::erase(run.unset, "WAYLAND_SOCKET");
  }
  const auto r = testsupport::run_program(run);
  if (handed >= 0) close(handed);
  EXPECT_FALSE(r.signaled) << "ended by signal " << r.status - 128;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.output);
  EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WindowWaylandSeatless,
    testing::Values(
        SeatlessCase{"named", "window", false, " Graphics System Error: Graphics error (11)\n",
                     "noctavel: window display: the Wayland compositor at \"",
                     "\" offers no seat (wl_seat), so there is no keyboard to take keys from\n"},
        SeatlessCase{"handed_over", "window", true, " Graphics System Error: Graphics error (11)\n",
                     "noctavel: window display: the Wayland compositor at WAYLAND_SOCKET ",
                     "offers no seat (wl_seat), so there is no keyboard to take keys from\n"},
        SeatlessCase{"auto", "auto", false,
                     " Graphics System Error: Graphics hardware not detected\n",
                     "noctavel: no display to show the picture on", "no display server answers"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
