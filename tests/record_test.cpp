// Recording a run as an animated GIF: the writer on pictures made here, then
// whole runs of the program, decoded again and set against the pictures the
// display was shown, the snapshots and the virtual clock.
#include "platform/record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/noctavel.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/pace.h"
#include "platform/session.h"
#include "tests/support/child.h"
#include "tests/support/environment.h"
#include "tests/support/gif.h"
#include "tests/support/png.h"
#include "tests/support/program_run.h"
#include "tests/support/run.h"
#include "tests/support/screen_passes.h"

namespace {

namespace fs = std::filesystem;
using platform::GifRecording;
using platform::RecordScale;
using testsupport::GifPlayer;
using testsupport::RgbEntry;
using testsupport::TempDir;

// A picture made by hand, and the frame that shows it.
struct Picture {
  int width = 8, height = 4;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(32, 0);
  platform::Rgb palette[platform::kPaletteEntries] = {};

  Picture() {
    for (int i = 0; i < platform::kPaletteEntries; ++i)
      palette[i] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16), 7};
  }
  Picture(int w, int h) : Picture() {
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * h, 0);
  }
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  platform::Frame frame() const {
    platform::Frame f;
    f.pixels = pixels.data();
    f.width = width;
    f.height = height;
    f.palette = palette;
    return f;
  }
};

RgbEntry rgb(const platform::Rgb& c) { return {c.r, c.g, c.b}; }

// The screen a player shows equals `p` enlarged as the scale says: each
// pixel `factor` times across, each row over the file's rows that it covers.
void expect_shows(const GifPlayer& player, const Picture& p, int factor = 1) {
  const int out_h = player.height();
  for (int y = 0; y < out_h; ++y)
    for (int x = 0; x < player.width(); ++x) {
      const int sx = x / factor, sy = static_cast<int>(int64_t{y} * p.height / out_h);
      const size_t at = static_cast<size_t>(y) * player.width() + x;
      const uint8_t want = p.pixels[static_cast<size_t>(sy) * p.width + sx];
      ASSERT_EQ(player.indices()[at], want) << "at " << x << ", " << y;
      ASSERT_EQ(player.colours()[at], rgb(p.palette[want])) << "at " << x << ", " << y;
    }
}

std::vector<std::string> leftovers(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
  return names;
}

// ---------------------------------------------------------------------------
// The writer.

struct DelayCase {
  const char* name;
  // When each picture is shown (microseconds), and which: the same number
  // is the same picture.
  std::vector<std::pair<int64_t, int>> shown;
  int64_t end_us;
  std::vector<int> delays_cs;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class RecordingDelays : public testing::TestWithParam<DelayCase> {};

// Delays are whole hundredths; the fractions are carried so that the file's
// time stays the run's, pictures closer than two hundredths share one frame
// (the later picture, from the earlier one's start), a picture that shows
// nothing new is no frame, and a wait longer than a frame can hold goes on
// in empty frames.
TEST_P(RecordingDelays, AddUpToTheTimeShown) {
  const DelayCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("run.gif");
  Picture p;
  GifRecording gif;
  ASSERT_TRUE(gif.start(path, {}, 16, p.frame(), 1000000)) << gif.error();
  for (const auto& [at_us, number] : c.shown) {
    p.at(0, 0) = static_cast<uint8_t>(number % 16);
    ASSERT_TRUE(gif.add(p.frame(), 1000000 + at_us)) << gif.error();
  }
  ASSERT_TRUE(gif.finish(1000000 + c.end_us)) << gif.error();
  EXPECT_FALSE(gif.active());

  GifPlayer player;
  ASSERT_TRUE(testsupport::play_to_end(path, &player)) << player.error();
  std::vector<int> delays;
  for (const auto& f : player.frames()) delays.push_back(f.delay_cs);
  EXPECT_EQ(delays, c.delays_cs);
  EXPECT_EQ(player.indices()[0], c.shown.empty() ? 0 : c.shown.back().second % 16)
      << "the last picture is shown at the end";
  EXPECT_TRUE(player.loops());
  EXPECT_TRUE(leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingDelays,
    testing::Values(
        // 0, 1.67, 3.33, 5, 6.67 and 8.33 hundredths: the second and fifth
        // pictures come within two hundredths of the one before.
        DelayCase{
            "sixty_a_second", {{16667, 1}, {33333, 2}, {50000, 3}, {66667, 4}}, 83333, {3, 2, 3}},
        DelayCase{"fractions_carried", {{15000, 1}, {30000, 2}, {45000, 3}}, 60000, {3, 3}},
        DelayCase{"nothing_new_is_no_frame", {{50000, 0}, {80000, 1}, {90000, 1}}, 120000, {8, 4}},
        DelayCase{"the_last_picture_at_the_end", {{40000, 1}}, 40000, {4, 2}},
        DelayCase{
            "a_wait_longer_than_a_frame_holds", {{700000000, 1}}, 700050000, {65535, 4465, 5}}),
    [](const testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

// A palette change is a new colour table over the same indices: the frame
// holds only the pixels of the entry that changed, and once the palette is
// back the frames use the file's own table again.
TEST(RecordingFrames, APaletteChangeIsANewColourTableOverTheSameIndices) {
  TempDir dir;
  const std::string path = dir.file("run.gif");
  Picture p;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) p.at(x, y) = x < 5 ? 1 : 2;
  const platform::Rgb start = p.palette[2];
  GifRecording gif;
  ASSERT_TRUE(gif.start(path, {}, 16, p.frame(), 0));
  p.palette[2] = {1, 2, 3};
  ASSERT_TRUE(gif.add(p.frame(), 50000));
  p.palette[2] = start;
  ASSERT_TRUE(gif.add(p.frame(), 100000));
  ASSERT_TRUE(gif.finish(150000));

  GifPlayer player;
  ASSERT_TRUE(player.open(path));
  ASSERT_TRUE(player.next());
  EXPECT_FALSE(player.frame().own_table);
  const std::vector<uint8_t> indices = player.indices();
  ASSERT_TRUE(player.next());
  EXPECT_TRUE(player.frame().own_table);
  EXPECT_EQ(player.frame().left, 5);
  EXPECT_EQ(player.frame().width, 3);
  EXPECT_EQ(player.frame().height, 4);
  EXPECT_EQ(player.indices(), indices);
  EXPECT_EQ(player.colours()[5], (RgbEntry{1, 2, 3}));
  EXPECT_EQ(player.colours()[4], rgb(p.palette[1]));
  ASSERT_TRUE(player.next());
  EXPECT_FALSE(player.frame().own_table);
  EXPECT_EQ(player.indices(), indices);
  expect_shows(player, p);
  EXPECT_FALSE(player.next());
  EXPECT_TRUE(player.ended());
}

// A frame holds only the rectangle that changed; the pixels in it that stay
// may go in as transparent (over a busy picture, where that makes fewer
// runs), and when every colour of the table is written the transparent
// index lies past the palette in a table twice as large.
TEST(RecordingFrames, HoldOnlyTheChangedRectangle) {
  TempDir dir;
  const std::string path = dir.file("run.gif");
  Picture p(40, 6);
  const auto busy = [](int x, int y) { return static_cast<uint8_t>((x + 5 * y) % 16); };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) p.at(x, y) = busy(x, y);
  GifRecording gif;
  ASSERT_TRUE(gif.start(path, {}, 16, p.frame(), 0));
  p.at(2, 1) = 3;
  p.at(37, 4) = 5;
  ASSERT_TRUE(gif.add(p.frame(), 30000));
  p.at(2, 1) = busy(2, 1);
  for (int x = 19; x < 35; ++x) p.at(x, 2) = static_cast<uint8_t>((busy(x, 2) + 1) % 16);
  ASSERT_TRUE(gif.add(p.frame(), 60000));
  ASSERT_TRUE(gif.finish(90000));

  GifPlayer player;
  ASSERT_TRUE(player.open(path));
  ASSERT_TRUE(player.next());
  ASSERT_TRUE(player.next());
  const testsupport::GifFrameInfo& f = player.frame();
  EXPECT_EQ(f.left, 2);
  EXPECT_EQ(f.top, 1);
  EXPECT_EQ(f.width, 36);
  EXPECT_EQ(f.height, 4);
  EXPECT_NE(f.transparent, NO_TRANSPARENT_COLOR) << "the pixels that stay are left out";
  EXPECT_EQ(f.table.size(), 16u);
  ASSERT_TRUE(player.next());
  EXPECT_EQ(player.frame().table.size(), 32u);
  EXPECT_EQ(player.frame().transparent, 16);
  EXPECT_EQ(player.frame().left, 2);
  EXPECT_EQ(player.frame().width, 33);
  EXPECT_EQ(player.frame().height, 2);
  expect_shows(player, p);
}

struct ScaleCase {
  const char* name;
  int width, height;
  RecordScale scale;
  int file_width, file_height;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class RecordingScale : public testing::TestWithParam<ScaleCase> {};

// Each pixel is repeated `factor` times both ways, and with the 4:3 shape
// each row over a whole number of the file's rows.
TEST_P(RecordingScale, RepeatsPixelsAndRows) {
  const ScaleCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("run.gif");
  Picture p(c.width, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) p.at(x, y) = static_cast<uint8_t>((x + 3 * y) % 16);
  GifRecording gif;
  ASSERT_TRUE(gif.start(path, c.scale, 16, p.frame(), 0));
  p.at(c.width / 2, c.height - 1) = 15;
  ASSERT_TRUE(gif.add(p.frame(), 40000));
  ASSERT_TRUE(gif.finish(80000));

  GifPlayer player;
  ASSERT_TRUE(testsupport::play_to_end(path, &player)) << player.error();
  EXPECT_EQ(player.width(), c.file_width);
  EXPECT_EQ(player.height(), c.file_height);
  ASSERT_EQ(player.frames().size(), 2u);
  EXPECT_EQ(player.frames()[1].width, c.scale.factor);
  EXPECT_EQ(player.frames()[1].top + player.frames()[1].height, c.file_height);
  expect_shows(player, p, c.scale.factor);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingScale,
    testing::Values(ScaleCase{"mode_size", 64, 48, {1, false}, 64, 48},
                    ScaleCase{"twice", 64, 35, {2, false}, 128, 70},
                    ScaleCase{"twice_at_4_3", 64, 35, {2, true}, 128, 96},
                    ScaleCase{"hercules_at_4_3", 720, 348, {1, true}, 720, 540},
                    ScaleCase{"already_4_3", 64, 48, {3, true}, 192, 144}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

TEST(RecordingFrames, AFolderThatCannotBeWrittenFailsAtTheStart) {
  Picture p;
  GifRecording gif;
  EXPECT_FALSE(gif.start("/nonexistent-folder/run.gif", {}, 16, p.frame(), 0));
  EXPECT_FALSE(gif.active());
  EXPECT_EQ(gif.error().rfind("cannot create \"/nonexistent-folder/.run.gif.", 0), 0u)
      << gif.error();
  EXPECT_FALSE(gif.add(p.frame(), 10000));
}

// ---------------------------------------------------------------------------
// Whole runs on the headless display, in this process.

// A fingerprint of what a screen shows: each pixel's index and colour.
uint64_t fingerprint(const uint8_t* indices, size_t n, const RgbEntry* colours) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (size_t i = 0; i < n; ++i) {
    mix(indices[i]);
    mix(colours[i].r);
    mix(colours[i].g);
    mix(colours[i].b);
  }
  return h;
}

// What the probe saw, on the virtual clock.
struct Shown {
  int64_t at_us;
  uint64_t shows;      // its fingerprint
  int64_t lit_pixels;  // pixels other than colour 0
};
struct Seen {
  int64_t opened_us = -1;
  std::vector<Shown> pictures;  // each present
};

Seen& seen() {
  static Seen s;
  return s;
}

// The headless display, noting when it opened and what it was shown when.
class ProbeDisplay final : public platform::Display {
 public:
  explicit ProbeDisplay(const platform::DisplayOptions& options)
      : inner_(platform::make_headless_display(options)) {}
  int open(const platform::ModeInfo& mode) override {
    seen().opened_us = platform::virtual_time_us();
    return inner_->open(mode);
  }
  void present(const platform::Frame& f) override {
    const size_t n = static_cast<size_t>(f.width) * f.height;
    std::vector<RgbEntry> colours(n);
    int64_t lit = 0;
    for (size_t i = 0; i < n; ++i) {
      colours[i] = rgb(f.palette[f.pixels[i]]);
      lit += f.pixels[i] != 0;
    }
    seen().pictures.push_back(
        {platform::virtual_time_us(), fingerprint(f.pixels, n, colours.data()), lit});
  }
  void poll(platform::TypeAhead& keys, bool block) override { inner_->poll(keys, block); }
  void sleep(int ms, platform::TypeAhead& keys) override { inner_->sleep(ms, keys); }
  void close() override { inner_->close(); }
  bool real_time() const override { return false; }

 private:
  std::unique_ptr<platform::Display> inner_;
};

// The program's whole run on the probe, recorded and with snapshots.
class RecordedRun : public testing::Test {
 protected:
  void run(const std::string& keys, const std::string& calm, const std::string& after = "0") {
    seen() = Seen{};
    testsupport::ScopedSettings settings({{"NOCTAVEL_DISPLAY", "probe"},
                                          {"NOCTAVEL_ADAPTER", "vga"},
                                          {"NOCTAVEL_KEYS", keys},
                                          {"NOCTAVEL_CALM", calm},
                                          {"NOCTAVEL_RECORD", path()},
                                          {"NOCTAVEL_RECORD_AFTER", after},
                                          {"NOCTAVEL_SNAPSHOTS", dir_.file("snap")}});
    console::detail::restart_generator();
    ASSERT_EQ(noctavel::main(), 0) << "the run ends at the farewell screen";
    ended_us_ = platform::virtual_time_us();
  }
  std::string path() const { return dir_.file("run.gif"); }

  TempDir dir_;
  int64_t ended_us_ = 0;
  testsupport::ScopedDisplayEntry entry_{
      {"probe", [](const platform::DisplayOptions& o) -> std::unique_ptr<platform::Display> {
         return std::make_unique<ProbeDisplay>(o);
       }}};
};

// The kernel opened on the probe, with or without a recording, for a
// screen's calls made here.
class HeadlessPictures : public testing::Test {
 protected:
  void open(bool recorded) {
    seen() = Seen{};
    settings_.emplace(testsupport::ScopedSettings::Values{
        {"NOCTAVEL_DISPLAY", "probe"},
        {"NOCTAVEL_ADAPTER", "vga"},
        {"NOCTAVEL_RECORD",
         recorded ? std::optional<std::string>(dir_.file("run.gif")) : std::nullopt}});
    int16_t driver = 0, mode = 0;
    graphics::initgraph(&driver, &mode, "");
    ASSERT_EQ(graphics::graphresult(), 0);
    testsupport::set_drawing_area();
  }
  void TearDown() override { graphics::closegraph(); }

  TempDir dir_;
  std::optional<testsupport::ScopedSettings> settings_;
  testsupport::ScopedDisplayEntry entry_{
      {"probe", [](const platform::DisplayOptions& o) -> std::unique_ptr<platform::Display> {
         return std::make_unique<ProbeDisplay>(o);
       }}};
};

// Recorded, the headless display is shown the picture at each delay, as a
// real display is: the saucer, drawn, shown for its delay and taken away,
// is in every picture of its flight. Unrecorded it is shown nothing there.
TEST_F(HeadlessPictures, EveryPictureOfTheSaucersFlightShowsIt) {
  for (bool recorded : {true, false}) {
    open(recorded);
    testsupport::Saucer saucer;
    saucer.capture();
    seen().pictures.clear();
    for (int i = 0; i < 30; ++i) saucer.frame();
    if (!recorded) {
      EXPECT_TRUE(seen().pictures.empty());
      break;
    }
    ASSERT_GE(seen().pictures.size(), 29u);
    const int64_t saucer_pixels = seen().pictures.front().lit_pixels;
    EXPECT_GT(saucer_pixels, 100);
    for (size_t i = 0; i < seen().pictures.size(); ++i)
      EXPECT_EQ(seen().pictures[i].lit_pixels, saucer_pixels) << "picture " << i;
    graphics::closegraph();
  }
}

// Without waits a picture comes once a frame of modelled time (the pace's
// 16.7 ms) has passed since the last, at the first call after it.
TEST_F(HeadlessPictures, APictureComesOnceAFrameOfModelledTimeHasPassed) {
  open(true);
  seen().pictures.clear();
  const int64_t start = platform::virtual_time_us();
  for (int i = 0; i < 300; ++i) testsupport::random_bar_pass();
  const int64_t elapsed = platform::virtual_time_us() - start;
  const auto& pictures = seen().pictures;
  ASSERT_GE(pictures.size(), 2u);
  const int64_t frame_us = platform::PaceCosts{}.frame_us;
  for (size_t i = 1; i < pictures.size(); ++i)
    EXPECT_GE(pictures[i].at_us - pictures[i - 1].at_us, frame_us) << "picture " << i;
  // A bar costs up to a whole frame itself, so frames come somewhat late.
  EXPECT_GE(static_cast<int64_t>(pictures.size()), elapsed / (2 * frame_us));
  EXPECT_LE(static_cast<int64_t>(pictures.size()), elapsed / frame_us + 1);
}

// Hundredths of a second since the display opened.
int64_t cs_since_opening(int64_t us) { return (us - seen().opened_us) / 10000; }

// Every picture that the display was shown, and not replaced within two
// hundredths, is on the file's screen at its time, and so is the picture of
// each snapshot (taken at a key wait, just before the picture is shown
// there); the delays add up to the run's virtual time.
TEST_F(RecordedRun, FramesAreThePicturesShownAtTheirTimes) {
  run("space 60 space 150 space 2000 space 150 space 150 space 30 space space", "0");
  ASSERT_GE(seen().opened_us, 0);
  const std::vector<std::string> names = testsupport::snapshot_files(dir_.file("snap"));
  ASSERT_EQ(names.size(), 8u);
  EXPECT_TRUE(leftovers(dir_).empty());
  const auto& pictures = seen().pictures;

  // The moments to look at: each picture that stayed, and each snapshot's,
  // found among the pictures in order.
  struct Moment {
    int64_t cs;
    uint64_t shows;
    int snapshot;  // 0 for none
  };
  std::vector<Moment> moments;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const int64_t cs = cs_since_opening(pictures[i].at_us);
    if (i + 1 == pictures.size() || cs_since_opening(pictures[i + 1].at_us) >= cs + 2)
      moments.push_back({cs, pictures[i].shows, 0});
  }
  std::vector<testsupport::IndexedImage> snaps(names.size());
  size_t from = 0;
  for (size_t k = 0; k < names.size(); ++k) {
    ASSERT_TRUE(testsupport::read_indexed_png(names[k], &snaps[k]));
    std::vector<RgbEntry> colours;
    for (uint8_t i : snaps[k].indices) colours.push_back(snaps[k].palette[i]);
    const uint64_t shows = fingerprint(snaps[k].indices.data(), colours.size(), colours.data());
    while (from < pictures.size() && pictures[from].shows != shows) ++from;
    ASSERT_LT(from, pictures.size()) << "snapshot " << k + 1 << " was never shown";
    moments.push_back({cs_since_opening(pictures[from].at_us), shows, static_cast<int>(k + 1)});
  }
  std::stable_sort(moments.begin(), moments.end(),
                   [](const Moment& a, const Moment& b) { return a.cs < b.cs; });
  ASSERT_GT(moments.size(), 100u);

  GifPlayer player;
  ASSERT_TRUE(player.open(path())) << player.error();
  ASSERT_EQ(player.width(), 640);
  ASSERT_EQ(player.height(), 480);
  ASSERT_TRUE(player.next());
  bool more = true;
  for (const Moment& m : moments) {
    // The frame in force at the moment: the last that starts at or before it.
    while (more && player.frame().start_cs + player.frame().delay_cs <= m.cs) more = player.next();
    ASSERT_TRUE(more) << "the file ends before " << m.cs << " hundredths";
    ASSERT_EQ(
        fingerprint(player.indices().data(), player.indices().size(), player.colours().data()),
        m.shows)
        << "the picture shown at " << m.cs << " hundredths";
    if (m.snapshot > 0) {
      const testsupport::IndexedImage& snap = snaps[static_cast<size_t>(m.snapshot - 1)];
      ASSERT_EQ(player.indices(), snap.indices) << "snapshot " << m.snapshot;
      for (size_t i = 0; i < snap.indices.size(); ++i)
        ASSERT_EQ(player.colours()[i], snap.palette[snap.indices[i]])
            << "snapshot " << m.snapshot << ", pixel " << i;
    }
  }
  while (player.next()) {
  }
  ASSERT_TRUE(player.ended()) << player.error();
  for (const auto& f : player.frames()) {
    ASSERT_EQ(f.disposal, DISPOSE_DO_NOT);
    ASSERT_GE(f.delay_cs, GifRecording::kShortestDelayCs);
  }
  const int64_t run_cs = cs_since_opening(ended_us_);
  EXPECT_GE(player.total_cs(), run_cs);
  EXPECT_LE(player.total_cs(), run_cs + GifRecording::kShortestDelayCs);
}

// NOCTAVEL_RECORD_AFTER=3: the file starts with the first picture after the
// third key read (the palette screen's first) and runs to the end. The bars
// before are drawn, so that the third snapshot's picture is shown only there.
TEST_F(RecordedRun, StartsWithThePictureAfterTheKeysAskedFor) {
  run("space space 30 space 2000 space 100 space space space space", "0", "3");
  const std::vector<std::string> names = testsupport::snapshot_files(dir_.file("snap"));
  ASSERT_EQ(names.size(), 8u);
  testsupport::IndexedImage third;
  ASSERT_TRUE(testsupport::read_indexed_png(names[2], &third));
  std::vector<RgbEntry> colours;
  for (uint8_t i : third.indices) colours.push_back(third.palette[i]);
  const uint64_t at_third = fingerprint(third.indices.data(), colours.size(), colours.data());
  const auto& pictures = seen().pictures;
  size_t i = 0;
  while (i < pictures.size() && pictures[i].shows != at_third) ++i;
  while (i < pictures.size() && pictures[i].shows == at_third) ++i;
  ASSERT_LT(i, pictures.size());
  const Shown& first = pictures[i];

  GifPlayer player;
  ASSERT_TRUE(player.open(path())) << player.error();
  ASSERT_TRUE(player.next());
  EXPECT_EQ(fingerprint(player.indices().data(), player.indices().size(), player.colours().data()),
            first.shows);
  while (player.next()) {
  }
  ASSERT_TRUE(player.ended()) << player.error();
  const int64_t run_cs = (ended_us_ - first.at_us) / 10000;
  EXPECT_GE(player.total_cs(), run_cs - 1);
  EXPECT_LE(player.total_cs(), run_cs + GifRecording::kShortestDelayCs);
}

// Under NOCTAVEL_CALM the palette screen's frames change the colour table
// and, after the first (which may still hold the grid's last bars), not one
// index; at most 3 times a second of virtual time.
TEST_F(RecordedRun, ThePaletteScreenChangesColourTablesNotPixels) {
  run("space space space 30000 space space space space space", "1");
  GifPlayer player;
  ASSERT_TRUE(player.open(path())) << player.error();
  ASSERT_TRUE(player.next());
  const std::vector<RgbEntry> start(player.frame().table.begin(),
                                    player.frame().table.begin() + 16);
  std::vector<uint8_t> before = player.indices();
  int changes = 0;
  bool over = false;
  int64_t last_change = 0;
  while (player.next()) {
    const testsupport::GifFrameInfo& f = player.frame();
    const bool recoloured = !std::equal(start.begin(), start.end(), f.table.begin());
    if (recoloured) {
      EXPECT_FALSE(over) << "the palette changes come in one stretch";
      if (changes > 0) {
        EXPECT_EQ(player.indices(), before) << "the frame at " << f.start_cs;
        EXPECT_GE(f.start_cs - last_change, 33) << "the frame at " << f.start_cs;
      }
      ++changes;
      last_change = f.start_cs;
    } else {
      over = changes > 0;
    }
    before = player.indices();
  }
  EXPECT_TRUE(player.ended()) << player.error();
  // 30000 palette changes take about 2.9 s of virtual time.
  EXPECT_GE(changes, 6);
  EXPECT_LE(changes, 10);
}

// ---------------------------------------------------------------------------
// Whole runs in a child process.

// The unattended show on the headless display, endless, recorded to
// `dir`/run.gif with NOCTAVEL_RECORD_PASSES=`passes`.
bool start_endless_show(testsupport::Child* program, const TempDir& dir,
                        const std::string& passes) {
  return program->start({NOCTAVEL_BINARY},
                        {{"NOCTAVEL_DISPLAY", "headless"},
                         {"NOCTAVEL_LOOP", "1"},
                         {"NOCTAVEL_ADVANCE", "1"},
                         {"NOCTAVEL_RECORD", dir.file("run.gif")},
                         {"NOCTAVEL_RECORD_PASSES", passes}},
                        NOCTAVEL_BUILD_DIR);
}

// Waits up to a minute for `ready`.
template <typename Ready>
bool wait_for(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    testsupport::pause_ms(10);
  }
  return true;
}

// The size of the temporary file of a recording under way, or 0.
uintmax_t part_size(const TempDir& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir.path(), ec))
    if (e.path().extension() == ".part") return e.file_size(ec);
  return 0;
}

// A looped run's file is complete after the passes asked for, while the run
// goes on; the second pass makes the first's calls, so two passes take
// twice the time.
TEST(RecordedProcess, ALoopedRunRecordsOnePassUnlessAskedForMore) {
  int64_t total_cs[2] = {};
  for (int passes = 1; passes <= 2; ++passes) {
    TempDir dir;
    testsupport::Child program;
    ASSERT_TRUE(start_endless_show(&program, dir, std::to_string(passes)));
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir.file("run.gif")); }));
    EXPECT_TRUE(program.running()) << "the run goes on after its recording";
    program.signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(program.wait(20000, &status));
    EXPECT_EQ(status, 143);
    GifPlayer player;
    ASSERT_TRUE(testsupport::play_to_end(dir.file("run.gif"), &player)) << player.error();
    total_cs[passes - 1] = player.total_cs();
  }
  EXPECT_GT(total_cs[0], 500) << "a pass of eight screens at a second each, and the scatter";
  EXPECT_NEAR(total_cs[1], 2 * total_cs[0], 2 * GifRecording::kShortestDelayCs);
}

// SIGTERM in the middle of a recording finishes the file: complete,
// readable to its end, under its own name, with nothing else left.
TEST(RecordedProcess, SigtermLeavesACompleteFile) {
  TempDir dir;
  testsupport::Child program;
  ASSERT_TRUE(start_endless_show(&program, dir, "0"));
  ASSERT_TRUE(wait_for([&] { return part_size(dir) > 1000000; })) << "more than a pass";
  program.signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(program.wait(20000, &status));
  EXPECT_EQ(status, 143);
  EXPECT_TRUE(leftovers(dir).empty());
  GifPlayer player;
  ASSERT_TRUE(testsupport::play_to_end(dir.file("run.gif"), &player)) << player.error();
  EXPECT_EQ(player.width(), 640);
  EXPECT_GT(player.frames().size(), 300u);
}

// Two SIGTERMs close together: the second comes while the first's clean-up
// (the file being finished) is under way, and ends the process at once; it
// leaves the finished file or nothing, never the temporary one.
TEST(RecordedProcess, TwoQuickSigtermsLeaveNoPartFile) {
  for (int run = 0; run < 5; ++run) {
    TempDir dir;
    testsupport::Child program;
    ASSERT_TRUE(start_endless_show(&program, dir, "0"));
    ASSERT_TRUE(wait_for([&] { return part_size(dir) > 200000; }));
    kill(program.pid(), SIGTERM);
    kill(program.pid(), SIGTERM);
    int status = 0;
    ASSERT_TRUE(program.wait(20000, &status));
    EXPECT_EQ(status, 143);
    EXPECT_EQ(part_size(dir), 0u) << "run " << run;
    for (const std::string& name : leftovers(dir)) ADD_FAILURE() << "left behind: " << name;
  }
}

// A recording ended by SIGKILL leaves its part file; the next recording to
// the same name removes it, and the part file of a process still running
// is left alone.
TEST(RecordedProcess, ThePartFileOfAKilledRunIsRemovedByTheNextRecording) {
  TempDir dir;
  testsupport::Child killed;
  ASSERT_TRUE(start_endless_show(&killed, dir, "0"));
  ASSERT_TRUE(wait_for([&] { return part_size(dir) > 100000; }));
  const pid_t killed_pid = killed.pid();
  killed.signal(SIGKILL);
  int status = 0;
  ASSERT_TRUE(killed.wait(20000, &status));
  const std::string stale = dir.file(".run.gif." + std::to_string(killed_pid) + ".part");
  ASSERT_TRUE(fs::exists(stale));

  testsupport::Child running;
  ASSERT_TRUE(start_endless_show(&running, dir, "0"));
  const std::string live = dir.file(".run.gif." + std::to_string(running.pid()) + ".part");
  ASSERT_TRUE(wait_for([&] { return fs::exists(live) && !fs::exists(stale); }));
  testsupport::ProgramRun next;
  testsupport::RunSetup setup;
  setup.keys = "a b c d e f g h";
  setup.extra_env = {{"NOCTAVEL_RECORD", dir.file("run.gif")}};
  testsupport::run_noctavel(setup, &next);
  EXPECT_EQ(next.result.status, 0);
  EXPECT_TRUE(fs::exists(live)) << "a running process's part file is its own";
  running.signal(SIGTERM);
  ASSERT_TRUE(running.wait(20000, &status));
  EXPECT_EQ(status, 143);
  EXPECT_TRUE(leftovers(dir).empty());
}

// A run that reads fewer keys than NOCTAVEL_RECORD_AFTER asks for records
// nothing and says so once.
TEST(RecordedProcess, ARunWithFewerKeysRecordsNothing) {
  testsupport::ProgramRun run;
  testsupport::RunSetup setup;
  setup.keys = "a b c d e f g h";
  setup.extra_env = {{"NOCTAVEL_RECORD", run.dir.file("run.gif")}, {"NOCTAVEL_RECORD_AFTER", "9"}};
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err,
            "noctavel: NOCTAVEL_RECORD: the run ended before 9 keys were read: nothing was "
            "recorded\n");
  EXPECT_FALSE(fs::exists(run.dir.file("run.gif")));
  EXPECT_TRUE(leftovers(run.dir).empty());
}

// Every frame of a file as a viewer draws it: its delay and then every
// pixel's index and colour, folded into one digest; 0 when the file does
// not play to its end.
uint64_t frames_digest(const std::string& path, size_t* frames) {
  GifPlayer player;
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  if (!player.open(path)) return 0;
  while (player.next()) {
    const int delay = player.frame().delay_cs;
    mix(static_cast<uint8_t>(delay));
    mix(static_cast<uint8_t>(delay >> 8));
    for (uint8_t i : player.indices()) mix(i);
    for (const RgbEntry& c : player.colours()) {
      mix(c.r);
      mix(c.g);
      mix(c.b);
    }
  }
  *frames = player.frames().size();
  return player.ended() ? h : 0;
}

struct KnownRun {
  const char* name;
  const char* adapter;
  const char* scale;
  size_t frames;
  uint64_t digest;
};

void PrintTo(const KnownRun& c, std::ostream* os) { *os << c.name; }

class RecordedFrames : public testing::TestWithParam<KnownRun> {};

// A run through every screen plays back frame for frame as it did when
// each frame was packed several ways by giflib and the smallest kept: the
// same pictures in the same colours for the same delays. (A change to what
// the frames show, meant, changes these digests.)
TEST_P(RecordedFrames, PlayBackAsTheyAlwaysHave) {
  const KnownRun& c = GetParam();
  testsupport::ProgramRun run;
  testsupport::RunSetup setup;
  setup.adapter = c.adapter;
  setup.keys = "100 space 40 space 100 space 2000 space 100 space 100 space 30 space space";
  setup.trace = false;
  setup.snapshots = false;
  setup.extra_env = {{"NOCTAVEL_RECORD", run.dir.file("run.gif")},
                     {"NOCTAVEL_RECORD_SCALE", c.scale}};
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  size_t frames = 0;
  EXPECT_EQ(frames_digest(run.dir.file("run.gif"), &frames), c.digest);
  EXPECT_EQ(frames, c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordedFrames,
    testing::Values(KnownRun{"vga", "vga", "1", 195, 0xde24cb204f17c7fdull},
                    KnownRun{"ega_twice_at_4_3", "ega", "2,4:3", 176, 0x03c184cd11722979ull}),
    [](const testing::TestParamInfo<KnownRun>& info) { return info.param.name; });

// Recording changes nothing of the run: the same calls, snapshots and
// output, with the advance counting the virtual clock.
TEST(RecordedProcess, ChangesNothingOfTheRun) {
  testsupport::ProgramRun plain, recorded;
  testsupport::RunSetup setup;
  setup.keys = "200 space 40 space 200 space 3000 space 100 space";
  setup.extra_env = {{"NOCTAVEL_ADVANCE", "2"}};
  testsupport::run_noctavel(setup, &plain);
  setup.extra_env["NOCTAVEL_RECORD"] = recorded.dir.file("run.gif");
  testsupport::run_noctavel(setup, &recorded);
  ASSERT_EQ(recorded.result.err, "");
  ASSERT_TRUE(fs::exists(recorded.dir.file("run.gif")));
  EXPECT_EQ(recorded.result.status, plain.result.status);
  EXPECT_EQ(recorded.result.out, plain.result.out);
  EXPECT_EQ(testsupport::read_file(recorded.trace_path()),
            testsupport::read_file(plain.trace_path()));
  ASSERT_EQ(recorded.snapshots.size(), plain.snapshots.size());
  ASSERT_GE(plain.snapshots.size(), 8u);
  for (size_t i = 0; i < plain.snapshots.size(); ++i)
    EXPECT_EQ(testsupport::read_file(recorded.snapshots[i]),
              testsupport::read_file(plain.snapshots[i]))
        << "snapshot " << i + 1;
}

}  // namespace
