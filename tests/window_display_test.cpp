// The window display in this process, on a private Xvfb: what it shows and
// how it waits. The program's own runs on the window are in
// window_program_test.cpp.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "tests/support/environment.h"
#include "tests/tools/x_harness.h"
// After gtest's headers, whose names Xlib's macros would clash with.
#include <SDL.h>
#include <SDL_syswm.h>

namespace platform {
namespace {

using testsupport::ScopedEnv;

int64_t cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (int64_t{u.ru_utime.tv_sec} + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
         u.ru_stime.tv_usec;
}

// A picture of one mode: palette index `fill` everywhere, its outermost
// rows and columns in index 15, under a palette of its own.
// The window's options at `scale`, with the display servers that the
// environment names now.
DisplayOptions window_options(Scaling scale) {
  DisplayOptions options;
  options.scale = scale;
  options.servers = read_display_servers();
  return options;
}

struct Picture {
  ModeInfo mode;
  std::vector<uint8_t> pixels;
  Rgb palette[kPaletteEntries];
  uint64_t serial = 1;

  Picture(int w, int h, uint8_t fill) : mode{w, h}, pixels(static_cast<size_t>(w) * h, fill) {
    for (int x = 0; x < w; ++x) pixels[x] = pixels[static_cast<size_t>(h - 1) * w + x] = 15;
    for (int y = 0; y < h; ++y) pixels[static_cast<size_t>(y) * w] = pixels[y * w + w - 1] = 15;
    palette[15] = {255, 255, 255};
  }
  Frame frame() const { return Frame{pixels.data(), mode.width, mode.height, palette, serial}; }
};

class WindowDisplayTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { start_server({}); }
  // The suite's Xvfb, with `extra` arguments of its own.
  static void start_server(const std::vector<std::string>& extra) {
    skip_reason_ = new std::string(xharness::XServer::missing_tools());
    if (!skip_reason_->empty()) return;
    server_ = new xharness::XServer;
    if (!server_->start(1024, 768, skip_reason_, false, 24, extra)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete skip_reason_;
    skip_reason_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << *skip_reason_;
    display_env_.emplace("DISPLAY", server_->name());
    wayland_env_.emplace("WAYLAND_DISPLAY", std::nullopt);
    driver_env_.emplace("SDL_VIDEODRIVER", std::nullopt);
    // Nearest neighbour, so that every screen pixel is one of the picture's;
    // the other scalings have tests of their own.
    display_ = make_window_display(window_options(Scaling::nearest));
    ASSERT_NE(display_, nullptr);
  }

  void TearDown() override {
    if (display_) {
      display_->close();
      display_->close();
    }
    display_.reset();
    driver_env_.reset();
    wayland_env_.reset();
    display_env_.reset();
  }

  void expose_repaints_the_whole_window();

  // Shows `p` and waits until the screen's centre shows `centre`.
  std::optional<xharness::Screenshot> show(const Picture& p, Rgb centre) {
    display_->present(p.frame());
    return server_->wait_for_picture(
        [&](const xharness::Screenshot& s) {
          display_->sleep(10, keys_);
          xharness::Rgb c = s.at(s.width / 2, s.height / 2);
          return c.r == centre.r && c.g == centre.g && c.b == centre.b;
        },
        5000);
  }

  // Shows `p` and waits until screen pixels (x0, y0) and (x1, y1) show the
  // picture's white edge: the picture is up, as far as those corners.
  std::optional<xharness::Screenshot> show_to_corners(const Picture& p, int x0, int y0, int x1,
                                                      int y1) {
    display_->present(p.frame());
    return server_->wait_for_picture(
        [&](const xharness::Screenshot& s) {
          display_->sleep(10, keys_);
          return s.at(x0, y0).bright() && s.at(x1, y1).bright();
        },
        5000);
  }

  static xharness::XServer* server_;
  static std::string* skip_reason_;
  std::optional<ScopedEnv> display_env_, wayland_env_, driver_env_;
  std::unique_ptr<Display> display_;
  TypeAhead keys_;
};

xharness::XServer* WindowDisplayTest::server_ = nullptr;
std::string* WindowDisplayTest::skip_reason_ = nullptr;

struct ModeCase {
  const char* name;
  int width, height;
};

// Names the case in test listings.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class WindowModeShape : public WindowDisplayTest, public testing::WithParamInterface<ModeCase> {};

// Every mode fills a 4:3 screen edge to edge: a mode with tall or wide
// pixels is stretched to the monitor's shape, not letterboxed by its pixel
// count.
TEST_P(WindowModeShape, FillsTheWholeFourByThreeScreen) {
  const ModeCase& c = GetParam();
  ASSERT_EQ(display_->open(ModeInfo{c.width, c.height}), 0);
  Picture p(c.width, c.height, 1);
  p.palette[1] = {0, 0, 170};
  auto shot = show(p, {0, 0, 170});
  ASSERT_TRUE(shot) << "the picture never appeared";
  EXPECT_GE(shot->bright_share_row(0, 0, 1023), 0.99) << "top edge";
  EXPECT_GE(shot->bright_share_row(767, 0, 1023), 0.99) << "bottom edge";
  EXPECT_GE(shot->bright_share_column(0, 0, 767), 0.99) << "left edge";
  EXPECT_GE(shot->bright_share_column(1023, 0, 767), 0.99) << "right edge";
  // Nearest neighbour: every screen pixel is one of the picture's two colours.
  int other = 0;
  for (const auto& px : shot->pixels) {
    bool blue = px.r == 0 && px.g == 0 && px.b == 170;
    other += !blue && !px.bright();
  }
  EXPECT_EQ(other, 0) << "blended pixels: the scaling is not nearest-neighbour";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WindowModeShape,
    testing::Values(ModeCase{"vga_640x480", 640, 480}, ModeCase{"ega_640x350", 640, 350},
                    ModeCase{"hercules_720x348", 720, 348}, ModeCase{"cga_640x200", 640, 200}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// A picture of 400 x 300 at 1024 x 768: whole factors of 2 make 800 x 600,
// which sharp scaling smooths to the whole screen and integer scaling
// leaves inside a black border.
constexpr ModeInfo kSmallMode{400, 300};

bool near(const xharness::Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// One-pixel stripes: even columns red, odd columns blue, inside the white edge.
Picture stripes(ModeInfo mode = kSmallMode) {
  Picture p(mode.width, mode.height, 1);
  for (int y = 1; y + 1 < p.mode.height; ++y)
    for (int x = 1; x + 1 < p.mode.width; ++x)
      p.pixels[static_cast<size_t>(y) * p.mode.width + x] = x % 2 == 0 ? 1 : 2;
  p.palette[1] = {170, 0, 0};
  p.palette[2] = {0, 0, 170};
  return p;
}

TEST_F(WindowDisplayTest, SharpScalingSmoothsOnlyTheLastStep) {
  display_ = make_window_display(window_options(Scaling::sharp));
  ASSERT_EQ(display_->open(kSmallMode), 0);
  const Picture p = stripes();
  auto shot = show_to_corners(p, 0, 0, 1023, 767);
  ASSERT_TRUE(shot) << "the picture never filled the screen";
  // Each stripe, 2.56 screen pixels wide, keeps its own colour unmixed in
  // at least one screen column (smoothing a picture enlarged by 2, not the
  // picture itself), and the columns between stripes are blended.
  const int row = 384;
  int blended = 0;
  for (int x = 0; x < 1024; ++x)
    blended += !near(shot->at(x, row), p.palette[1]) && !near(shot->at(x, row), p.palette[2]) &&
               !shot->at(x, row).bright();
  EXPECT_GT(blended, 100) << "no smoothing";
  for (int m = 2; m < 398; ++m) {
    const Rgb& colour = p.palette[m % 2 == 0 ? 1 : 2];
    bool pure = false;
    for (int x = m * 1024 / 400; x <= (m + 1) * 1024 / 400; ++x)
      pure |= near(shot->at(x, row), colour);
    EXPECT_TRUE(pure) << "stripe " << m << " is mixed all across";
  }
}

// 640 x 480 at 1024 x 768: the whole factor is 1, so sharp scaling smooths
// the picture itself (with no intermediate in between).
TEST_F(WindowDisplayTest, SharpScalingByOneSmoothsThePicture) {
  display_ = make_window_display(window_options(Scaling::sharp));
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  const Picture p = stripes(ModeInfo{640, 480});
  auto shot = show_to_corners(p, 0, 0, 1023, 767);
  ASSERT_TRUE(shot) << "the picture never filled the screen";
  int blended = 0;
  for (int x = 8; x < 1016; ++x)
    blended += !near(shot->at(x, 384), p.palette[1]) && !near(shot->at(x, 384), p.palette[2]);
  EXPECT_GT(blended, 500) << "not smoothed";
  // Smoothing keeps the colours' balance: no column is whiter or darker than
  // the stripes' mix can make it.
  for (int x = 8; x < 1016; ++x) {
    const xharness::Rgb c = shot->at(x, 384);
    ASSERT_EQ(c.g, 0) << "column " << x;
    ASSERT_NEAR(c.r + c.b, 170, 3) << "column " << x;
  }
}

TEST_F(WindowDisplayTest, IntegerScalingLeavesABlackBorder) {
  display_ = make_window_display(window_options(Scaling::integer));
  ASSERT_EQ(display_->open(kSmallMode), 0);
  const Picture p = stripes();
  auto shot = show_to_corners(p, 112, 84, 911, 683);
  ASSERT_TRUE(shot) << "the picture never appeared at 800 x 600 in the middle";
  EXPECT_EQ(shot->count(0, 0, 1023, 83, &xharness::Rgb::black), 1024 * 84) << "top border";
  EXPECT_EQ(shot->count(0, 684, 1023, 767, &xharness::Rgb::black), 1024 * 84) << "bottom";
  EXPECT_EQ(shot->count(0, 0, 111, 767, &xharness::Rgb::black), 112 * 768) << "left border";
  EXPECT_EQ(shot->count(912, 0, 1023, 767, &xharness::Rgb::black), 112 * 768) << "right";
  // Every stripe exactly two screen columns wide.
  for (int x = 114; x < 910; ++x) {
    const Rgb& colour = p.palette[(x - 112) / 2 % 2 == 0 ? 1 : 2];
    ASSERT_TRUE(near(shot->at(x, 384), colour)) << "column " << x;
  }
}

// A palette change alone, with no pixel touched, changes the picture.
TEST_F(WindowDisplayTest, PaletteChangeShowsOnPixelsAlreadyDrawn) {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  Picture p(640, 480, 3);
  p.palette[3] = {170, 0, 0};
  ASSERT_TRUE(show(p, {170, 0, 0}));
  p.palette[3] = {0, 170, 0};
  ++p.serial;
  EXPECT_TRUE(show(p, {0, 170, 0})) << "the new palette entry never showed";
}

// A frame of `p` that tells the display only rows `top` to `bottom` changed.
Frame frame_of_rows(const Picture& p, int top, int bottom) {
  Frame f = p.frame();
  f.changed_top = top;
  f.changed_bottom = bottom;
  return f;
}

// The screen row in the middle of picture row `y` of a 640 x 480 picture
// shown at 1024 x 768.
int screen_row(int y) { return y * 768 / 480 + 1; }

// Presents that come faster than the window draws them: the newest picture
// shows, with the rows that each of those before it changed.
TEST_F(WindowDisplayTest, QuickPresentsShowTheNewestPictureWithAllTheirRows) {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  Picture p(640, 480, 0);
  for (int i = 1; i <= 8; ++i) p.palette[i] = {static_cast<uint8_t>(30 * i), 0, 0};
  ASSERT_TRUE(show(p, {0, 0, 0}));
  for (int band = 0; band < 8; ++band) {
    const int top = band * 60 + 1, bottom = band * 60 + 58;
    std::fill(p.pixels.begin() + top * 640, p.pixels.begin() + (bottom + 1) * 640,
              static_cast<uint8_t>(band + 1));
    ++p.serial;
    display_->present(frame_of_rows(p, top, bottom));
  }
  auto shot = server_->wait_for_picture(
      [&](const xharness::Screenshot& s) {
        display_->sleep(10, keys_);
        return s.at(512, screen_row(7 * 60 + 30)).r == 240;
      },
      5000);
  ASSERT_TRUE(shot) << "the last picture never showed";
  for (int band = 0; band < 8; ++band)
    EXPECT_EQ(shot->at(512, screen_row(band * 60 + 30)).r, 30 * (band + 1)) << "band " << band;
}

// A palette change recolours the rows that use a changed entry, including
// rows drawn in that entry since the picture was first shown, and leaves the
// others as they were.
TEST_F(WindowDisplayTest, PaletteChangeRecoloursTheRowsUsingTheEntry) {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  Picture p(640, 480, 1);
  std::fill(p.pixels.begin() + 240 * 640, p.pixels.end(), 2);
  p.palette[1] = {170, 0, 0};
  p.palette[2] = {0, 170, 0};
  p.palette[3] = {0, 0, 170};
  const int top_row = screen_row(100), bottom_row = screen_row(380);
  auto shows = [&](Rgb top, Rgb bottom) {
    return server_->wait_for_picture(
        [&](const xharness::Screenshot& s) {
          display_->sleep(10, keys_);
          return near(s.at(512, top_row), top) && near(s.at(512, bottom_row), bottom);
        },
        5000);
  };
  display_->present(p.frame());
  ASSERT_TRUE(shows(p.palette[1], p.palette[2]));
  std::fill(p.pixels.begin() + 50 * 640, p.pixels.begin() + 150 * 640, 3);
  ++p.serial;
  display_->present(frame_of_rows(p, 50, 149));
  ASSERT_TRUE(shows(p.palette[3], p.palette[2])) << "the drawn rows never showed";
  p.palette[3] = {170, 170, 0};
  ++p.serial;
  display_->present(frame_of_rows(p, 1, 0));
  ASSERT_TRUE(shows(p.palette[3], p.palette[2])) << "the rows drawn in entry 3 kept its old colour";
  p.palette[2] = {0, 170, 170};
  ++p.serial;
  display_->present(frame_of_rows(p, 1, 0));
  auto shot = shows(p.palette[3], p.palette[2]);
  ASSERT_TRUE(shot) << "the rows in entry 2 kept its old colour";
  EXPECT_TRUE(near(shot->at(512, screen_row(30)), p.palette[1])) << "entry 1's rows changed";
}

// A palette change of an entry that only the picture's last row uses shows
// on the window's last rows: the recolouring reaches the bottom row too.
TEST_F(WindowDisplayTest, PaletteChangeOfAnEntryOnlyTheBottomRowUsesShows) {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  Picture p(640, 480, 1);
  std::fill(p.pixels.end() - 640, p.pixels.end(), 4);
  p.palette[1] = {0, 0, 170};
  p.palette[4] = {170, 0, 0};
  const auto bottom_shows = [&](Rgb colour) {
    return server_->wait_for_picture(
        [&](const xharness::Screenshot& s) {
          display_->sleep(10, keys_);
          return near(s.at(512, 767), colour) && near(s.at(512, 384), p.palette[1]);
        },
        5000);
  };
  display_->present(p.frame());
  ASSERT_TRUE(bottom_shows({170, 0, 0})) << "the picture never showed";
  p.palette[4] = {0, 170, 0};
  ++p.serial;
  display_->present(frame_of_rows(p, 1, 0));
  EXPECT_TRUE(bottom_shows({0, 170, 0})) << "the bottom row kept entry 4's old colour";
}

// A window of another client covers part of ours and goes away, so that the
// server asks ours to repaint what it covered (Expose); the next present,
// whether or not it brings changes of its own, repaints all of it, not only
// its changed rectangles.
void WindowDisplayTest::expose_repaints_the_whole_window() {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  Picture p(640, 480, 1);
  p.palette[1] = {0, 0, 170};
  p.palette[2] = {170, 0, 0};
  ASSERT_TRUE(show(p, {0, 0, 170}));
  for (bool with_change : {true, false}) {
    const Window cover = server_->create_window(300, 250, 400, 300);
    ASSERT_TRUE(server_->wait_for_picture(
        [](const xharness::Screenshot& s) { return s.at(500, 400).black(); }, 5000))
        << "the covering window never showed";
    server_->destroy_window(cover);
    xharness::pause_ms(200);  // the Expose is at the window's connection, not taken yet
    if (with_change) p.pixels[5 * 640 + 5] = 2;
    ++p.serial;
    display_->present(frame_of_rows(p, 5, with_change ? 5 : 4));
    // The present's own drawing, before anything else has the display pump.
    const xharness::Screenshot s = server_->screenshot();
    EXPECT_EQ(s.count(310, 260, 690, 540, &xharness::Rgb::black), 0)
        << (with_change ? "with" : "without") << " a change, the covered part stayed unpainted";
    EXPECT_TRUE(near(s.at(500, 400), p.palette[1]));
  }
}

TEST_F(WindowDisplayTest, AnExposeRepaintsTheWholeWindowWithOrWithoutChanges) {
  expose_repaints_the_whole_window();
}

// A server that shares no memory with the program: the window is drawn
// through SDL's surface, whose update must then be the whole window too.
class WindowDisplayWithoutSharedMemory : public WindowDisplayTest {
 protected:
  static void SetUpTestSuite() { start_server({"-extension", "MIT-SHM"}); }
};

TEST_F(WindowDisplayWithoutSharedMemory, AnExposeRepaintsTheWholeWindowWithOrWithoutChanges) {
  expose_repaints_the_whole_window();
}

// The X connection and window that SDL made for the display open in this
// process.
struct SdlX {
  ::Display* display = nullptr;
  Window window = 0;
};
SdlX sdl_x() {
  for (Uint32 id = 1; id < 1000; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (w != nullptr && SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11)
      return {info.info.x11.display, info.info.x11.window};
  }
  return {};
}

// An X error about a window that is not the program's (SDL telling a window
// that has vanished, as under xsecurelock) is no reason to end, and prints
// nothing; an error about the program's own requests ends it with one line
// that names the error, never Xlib's own text.
TEST_F(WindowDisplayTest, XErrorsAreToldApartByCodeAndResource) {
  xharness::Xlib& xl = xharness::Xlib::get();
  EXPECT_EXIT(
      {
        if (display_->open(ModeInfo{640, 480}) != 0) std::_Exit(2);
        const SdlX x = sdl_x();
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.format = 32;
        xl.SendEvent(x.display, 0x7fffff0, False, NoEventMask, &e);
        xl.Sync(x.display, False);
        Picture p(640, 480, 0);
        display_->present(p.frame());
        display_->sleep(50, keys_);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(
      {
        if (display_->open(ModeInfo{640, 480}) != 0) std::_Exit(2);
        const SdlX x = sdl_x();
        xl.ResizeWindow(x.display, x.window, 0, 0);
        xl.Sync(x.display, False);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1),
      "^noctavel: window display: the X server refused request 12\\.0: \"BadValue[^\n]*\"\n$");
}

std::vector<int> drain(TypeAhead& keys) {
  std::vector<int> codes;
  while (keys.has_code()) codes.push_back(keys.take());
  return codes;
}

// Keys come through the X server as a user types them: shifted characters
// follow the layout, extended keys give 0 and their scan code, a modifier
// alone gives nothing.
TEST_F(WindowDisplayTest, TypedKeysReachTheTypeAheadBuffer) {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  Picture p(640, 480, 0);
  ASSERT_TRUE(show(p, {0, 0, 0}));
  ASSERT_TRUE(server_->type(
      {"shift+a", "shift+1", "Shift_L", "F1", "Return", "Up", "KP_Enter", "Escape", "b"}));
  std::vector<int> codes;
  for (int i = 0; i < 50 && codes.size() < 10; ++i) {
    display_->sleep(100, keys_);
    for (int c : drain(keys_)) codes.push_back(c);
  }
  EXPECT_EQ(codes, (std::vector<int>{'A', '!', 0, 59, 13, 0, 72, 13, 27, 'b'}));
}

// Waiting in getch and in delay must sleep in the event wait, not spin.
TEST_F(WindowDisplayTest, WaitingUsesNoProcessorTime) {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  Picture p(640, 480, 0);
  ASSERT_TRUE(show(p, {0, 0, 0}));

  int64_t before = cpu_us();
  auto start = std::chrono::steady_clock::now();
  display_->sleep(1000, keys_);
  auto slept = std::chrono::steady_clock::now() - start;
  EXPECT_GE(slept, std::chrono::milliseconds(1000)) << "sleep returned early";
  EXPECT_LT(cpu_us() - before, 100000) << "sleeping one second used the processor";

  xharness::Child typist;
  ASSERT_TRUE(typist.start({"sh", "-c", "sleep 1; xdotool key x"}, {{"DISPLAY", server_->name()}}));
  before = cpu_us();
  display_->poll(keys_, true);
  for (int i = 0; i < 100 && !keys_.has_code(); ++i) display_->poll(keys_, true);
  EXPECT_LT(cpu_us() - before, 100000) << "waiting for a key used the processor";
  EXPECT_EQ(drain(keys_), std::vector<int>{'x'});
  int status = -1;
  EXPECT_TRUE(typist.wait(5000, &status));
}

TEST_F(WindowDisplayTest, ClosedDisplayOpensAgain) {
  ASSERT_EQ(display_->open(ModeInfo{640, 480}), 0);
  display_->close();
  display_->close();
  ASSERT_EQ(display_->open(ModeInfo{640, 350}), 0);
  Picture p(640, 350, 2);
  p.palette[2] = {0, 170, 170};
  EXPECT_TRUE(show(p, {0, 170, 170}));
}

// With a server at hand `auto` may pick the window; with none named it must
// not, and opening reports why.
TEST_F(WindowDisplayTest, AvailableOnlyWhereADisplayServerAnswers) {
  EXPECT_TRUE(window_display_available(window_options(Scaling::sharp)));
  {
    ScopedEnv no_x("DISPLAY", std::nullopt);
    EXPECT_FALSE(window_display_available(window_options(Scaling::sharp)));
  }
  {
    ScopedEnv dead_x("DISPLAY", ":" + std::to_string(4000 + getpid() % 1000));
    EXPECT_FALSE(window_display_available(window_options(Scaling::sharp)));
  }
  EXPECT_TRUE(window_display_available(window_options(Scaling::sharp)))
      << "probing must leave SDL able to start again";
}

struct StartFailureCase {
  const char* name;
  std::optional<std::string> display;
  std::optional<std::string> driver;
  int status;
};

// Names the case in test listings.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class WindowStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(WindowStartFailure, ReportsItsOwnStatus) {
  const StartFailureCase& c = GetParam();
  ScopedEnv display("DISPLAY", c.display);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv driver("SDL_VIDEODRIVER", c.driver);
  auto window = make_window_display(window_options(Scaling::sharp));
  EXPECT_EQ(window->open(ModeInfo{640, 480}), c.status);
  window->close();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WindowStartFailure,
    testing::Values(StartFailureCase{"no_display_server", std::nullopt, std::nullopt, 10},
                    StartFailureCase{"video_driver_fails", std::nullopt, "no-such-driver", 11},
                    StartFailureCase{"server_not_answering", ":4999", std::nullopt, 11}),
    [](const testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
