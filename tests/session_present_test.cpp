// When the session shows the picture on a real-time display: never half
// drawn (the saucer is in every picture of its flight), and under
// NOCTAVEL_CALM a changed palette at most 3 times a second. A display that
// records what it is shown stands in for the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display/display.h"
#include "platform/graphics.h"
#include "platform/kernel/kernel.h"
#include "tests/support/environment.h"
#include "tests/support/screen_passes.h"

namespace {

struct Shown {
  int64_t at_us;
  std::vector<graphics::Rgb> palette;
  int64_t lit_pixels;  // pixels other than colour 0
};

std::vector<Shown>& shown() {
  static std::vector<Shown> pictures;
  return pictures;
}

bool same_palette(const Shown& a, const Shown& b) {
  return std::memcmp(a.palette.data(), b.palette.data(),
                     a.palette.size() * sizeof(graphics::Rgb)) == 0;
}

// Whether someone types at the recording display: a getch then finds a
// space at once; else, as under a host, no key comes.
bool& typist() {
  static bool at_the_keyboard = true;
  return at_the_keyboard;
}

// Runs at real time like the window.
class RecordingDisplay final : public platform::Display {
 public:
  int open(const platform::ModeInfo&) override { return 0; }
  void present(const platform::Frame& f) override {
    Shown s{platform::monotonic_us(), {f.palette, f.palette + platform::kPaletteEntries}, 0};
    for (int i = 0; i < f.width * f.height; ++i) s.lit_pixels += f.pixels[i] != 0;
    shown().push_back(std::move(s));
  }
  void poll(platform::TypeAhead& keys, bool block) override {
    if (block && typist()) keys.push(platform::ascii_key(' '));
  }
  void sleep(int ms, platform::TypeAhead&) override {
    slept_ms() += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  // What the pace has slept since the test last set it to 0.
  static int64_t& slept_ms() {
    static int64_t ms = 0;
    return ms;
  }
  void close() override {}
  bool real_time() const override { return true; }
};

class SessionPresent : public testing::Test {
 protected:
  void open(testsupport::ScopedSettings::Values values) {
    settings_.emplace(values);
    shown().clear();
    int16_t driver = 0, mode = 0;
    graphics::initgraph(&driver, &mode, "");
    ASSERT_EQ(graphics::graphresult(), 0);
    testsupport::set_drawing_area();
  }
  void TearDown() override {
    graphics::closegraph();
    typist() = true;
  }

  testsupport::ScopedDisplayEntry entry_{
      {"recording", [](const platform::DisplayOptions&) -> std::unique_ptr<platform::Display> {
         return std::make_unique<RecordingDisplay>();
       }}};
  std::optional<testsupport::ScopedSettings> settings_;
};

// The saucer is drawn, shown for its delay and taken away: a picture shown
// between the taking away and the next drawing would lack it.
TEST_F(SessionPresent, EveryPictureOfTheFlightShowsTheSaucer) {
  open({{"NOCTAVEL_DISPLAY", "recording"}, {"NOCTAVEL_ADAPTER", "vga"}});
  testsupport::Saucer saucer;
  saucer.capture();
  shown().clear();
  for (int i = 0; i < 30; ++i) saucer.frame();
  ASSERT_GE(shown().size(), 25u);
  const int64_t saucer_pixels = shown().front().lit_pixels;
  EXPECT_GT(saucer_pixels, 100);
  for (size_t i = 0; i < shown().size(); ++i)
    EXPECT_EQ(shown()[i].lit_pixels, saucer_pixels) << "picture " << i;
}

// A stall of the host (the process stopped, a slow machine) earns the pace
// no credit: the modelled clock is pulled up to real time, so the drawing
// after it is held to the period's speed at once instead of running flat out
// until the modelled clock has caught up.
TEST_F(SessionPresent, AStallEarnsThePaceNoCredit) {
  open({{"NOCTAVEL_DISPLAY", "recording"}, {"NOCTAVEL_SPEED", "period"}});
  graphics::setfillstyle(1, 2);
  graphics::bar(0, 0, 9, 9);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RecordingDisplay::slept_ms() = 0;
  // About 250 ms of modelled time: each bar fills 480 runs of 640 pixels.
  for (int i = 0; i < 6; ++i) graphics::bar(0, 0, 639, 479);
  EXPECT_GT(RecordingDisplay::slept_ms(), 100)
      << "the work after the stall ran on the stall's credit";
}

// The palette screen's changes, for `seconds` of real time; then the
// start-up palette put back and the pause's key read.
double cycle_palette(double seconds) {
  graphics::palettetype start;
  graphics::getpalette(&start);
  for (int i = 1; i < 15; ++i) {
    graphics::setfillstyle(1, static_cast<int16_t>(i));
    graphics::bar(static_cast<int16_t>(i * 40), 0, static_cast<int16_t>(i * 40 + 39), 400);
  }
  const int64_t begin = platform::monotonic_us();
  while (platform::monotonic_us() - begin < static_cast<int64_t>(seconds * 1e6))
    testsupport::palette_pass();
  const double elapsed = static_cast<double>(platform::monotonic_us() - begin) / 1e6;
  graphics::setallpalette(&start);
  console::getch();
  return elapsed;
}

// The shortest time between two changes of the palette shown, in µs.
int64_t closest_palette_changes_us() {
  int64_t closest = INT64_MAX, last_change_us = -1;
  for (size_t i = 1; i < shown().size(); ++i) {
    if (same_palette(shown()[i], shown()[i - 1])) continue;
    if (last_change_us >= 0) closest = std::min(closest, shown()[i].at_us - last_change_us);
    last_change_us = shown()[i].at_us;
  }
  return closest;
}

size_t palette_changes() {
  size_t changes = 0;
  for (size_t i = 1; i < shown().size(); ++i) changes += !same_palette(shown()[i], shown()[i - 1]);
  return changes;
}

TEST_F(SessionPresent, CalmShowsAChangedPaletteAtMostThreeTimesASecond) {
  open({{"NOCTAVEL_DISPLAY", "recording"}, {"NOCTAVEL_CALM", "1"}, {"NOCTAVEL_SPEED", "max"}});
  const double elapsed = cycle_palette(1.2);
  ASSERT_GE(shown().size(), 2u);
  // The changes shown, the last one the start-up palette put back, spaced a
  // third of a second apart at least.
  EXPECT_GE(palette_changes(), 2u);
  EXPECT_LE(static_cast<double>(palette_changes()), elapsed * 3 + 2);
  EXPECT_GE(closest_palette_changes_us(), 333000);
  graphics::Rgb rgb[platform::kPaletteEntries];
  graphics::detail::kernel().palette_rgb(rgb);
  EXPECT_EQ(std::memcmp(shown().back().palette.data(), rgb, sizeof rgb), 0)
      << "the palette put back before the pause is shown";
}

// A host's unattended show runs for hours: calm there is once a second.
TEST_F(SessionPresent, UnderAHostCalmShowsAChangedPaletteAtMostOnceASecond) {
  open(
      {{"NOCTAVEL_DISPLAY", "recording"}, {"NOCTAVEL_WINDOW", "0x123"}, {"NOCTAVEL_SPEED", "max"}});
  cycle_palette(2.5);
  EXPECT_GE(palette_changes(), 2u);
  EXPECT_GE(closest_palette_changes_us(), 999000);
}

struct PauseCase {
  const char* name;
  std::optional<std::string> window;  // NOCTAVEL_WINDOW: set under a host
  const char* advance;                // NOCTAVEL_ADVANCE
  double at_least_s, below_s;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class SessionPause : public SessionPresent, public testing::WithParamInterface<PauseCase> {};

// A pause with nobody at the keyboard: under a host the show moves on after
// a few seconds of an unchanging picture, whatever the advance; by hand it
// waits the advance's whole time.
TEST_P(SessionPause, EndsByTheAdvance) {
  const PauseCase& c = GetParam();
  open({{"NOCTAVEL_DISPLAY", "recording"},
        {"NOCTAVEL_WINDOW", c.window},
        {"NOCTAVEL_ADVANCE", c.advance}});
  typist() = false;
  graphics::bar(10, 10, 100, 100);
  const int64_t begin = platform::monotonic_us();
  EXPECT_EQ(console::getch(), ' ');
  const double waited = static_cast<double>(platform::monotonic_us() - begin) / 1e6;
  EXPECT_GE(waited, c.at_least_s);
  EXPECT_LT(waited, c.below_s);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionPause,
                         testing::Values(PauseCase{"hosted", "0x123", "30", 2.0, 20.0},
                                         PauseCase{"by_hand", std::nullopt, "4", 3.95, 30.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionPresent, WithoutCalmEveryFrameShowsTheChanges) {
  open({{"NOCTAVEL_DISPLAY", "recording"}, {"NOCTAVEL_SPEED", "max"}});
  const double elapsed = cycle_palette(0.6);
  EXPECT_GT(static_cast<double>(palette_changes()), elapsed * 3 + 2);
}

}  // namespace
