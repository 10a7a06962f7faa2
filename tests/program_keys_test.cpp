// The keys that end the screens: ESC at a pause ends the run at once with
// status 1; an extended key is one key, its second code consumed where it
// was read; keys typed ahead end the following screens at once; any key,
// ESC included, ends the farewell screen and the run with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/frame.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::Call;
using testsupport::count_calls;
using testsupport::ProgramRun;
using testsupport::RunSetup;
using testsupport::ScreenCalls;

const std::vector<std::string> kVgaOrder = {"scatter", "saucer",  "bars",     "palette",
                                            "arcs",    "circles", "polygons", "farewell"};

std::vector<int> getch_codes(const std::vector<Call>& calls, const ScreenCalls& s) {
  std::vector<int> codes;
  for (size_t i = s.begin; i < s.end; ++i)
    if (calls[i].is("getch")) codes.push_back(static_cast<int>(calls[i].value()));
  return codes;
}

// The first kbhit of a screen's loop: whether a key was already waiting.
long first_kbhit(const std::vector<Call>& calls, const ScreenCalls& s) {
  for (size_t i = s.begin; i < s.end; ++i)
    if (calls[i].is("kbhit")) return static_cast<long>(calls[i].value());
  return -1;
}

// ---------------------------------------------------------------------------
// ESC at each pause of the VGA sequence.

class EscAtPauseTest : public testing::TestWithParam<int> {};

TEST_P(EscAtPauseTest, EndsTheRunThereWithStatus1AndNoOutput) {
  const int screen = GetParam();  // 0 is the scatter, 6 the polygons
  std::string keys = screen > 0 ? "space " : "";
  for (int i = 1; i < screen; ++i) keys += "3 space ";
  keys += screen > 0 ? "3 esc" : "esc";
  ProgramRun run;
  RunSetup setup;
  setup.keys = keys;
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err, "");

  auto screens = testsupport::split_screens(run.calls);
  ASSERT_EQ(screens.size(), static_cast<size_t>(screen + 1)) << "a screen began after the ESC";
  EXPECT_EQ(testsupport::screen_kind(run.calls, screens.back()), kVgaOrder[screen]);
  EXPECT_EQ(run.snapshots.size(), static_cast<size_t>(screen + 1));
  // The ESC is the key that ended the animation, read at once: no further
  // pass, no second key read; the kernel is closed and nothing drawn.
  const size_t n = run.calls.size();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(run.calls[n - 3].line, "getch() = 27");
  EXPECT_EQ(run.calls[n - 2].line, "closegraph()");
  EXPECT_EQ(run.calls[n - 1].line, "exit(1)");
  if (screen > 0) {
    EXPECT_EQ(count_calls(run.calls, "kbhit", screens.back().begin), 4u)
        << "three passes, then the key";
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, EscAtPauseTest, testing::Range(0, 7),
                         [](const auto& info) { return kVgaOrder[info.param]; });

// ---------------------------------------------------------------------------
// Extended keys at a pause.

struct ExtendedKey {
  const char* token;
  int scan;
};

void PrintTo(const ExtendedKey& k, std::ostream* os) { *os << k.token; }

const ExtendedKey kExtendedKeys[] = {{"f1", 59}, {"f10", 68},  {"f12", 134},
                                     {"up", 72}, {"pgdn", 81}, {"del", 83}};

class ExtendedKeyTest : public testing::TestWithParam<ExtendedKey> {};

// At the scatter's pause, which no animation precedes, and at the saucer's,
// which the key itself ends: both codes are read there, and the next
// screen's loop runs its full course until its own key.
TEST_P(ExtendedKeyTest, IsReadWholeAtThePauseAndTheNextScreenRuns) {
  const ExtendedKey& k = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.keys = std::string(k.token) + " 4 " + k.token + " 5 space esc";
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 1);
  auto screens = testsupport::split_screens(run.calls);
  ASSERT_EQ(screens.size(), 4u);
  const std::vector<int> both = {0, k.scan};
  EXPECT_EQ(getch_codes(run.calls, screens[0]), both);
  EXPECT_EQ(getch_codes(run.calls, screens[1]), both);
  // Saucer: four frames of two putimage each, besides the erase after the
  // capture; bars: five passes.
  EXPECT_EQ(count_calls(run.calls, "putimage", screens[1].begin, screens[1].end), 9u);
  EXPECT_EQ(count_calls(run.calls, "bar3d", screens[2].begin, screens[2].end), 5u);
  EXPECT_EQ(getch_codes(run.calls, screens[2]), std::vector<int>{32});
}

INSTANTIATE_TEST_SUITE_P(Keys, ExtendedKeyTest, testing::ValuesIn(kExtendedKeys),
                         [](const auto& info) { return std::string(info.param.token); });

// ---------------------------------------------------------------------------
// Keys typed ahead.

// Eight keys typed together at the scatter's pause: each later screen finds
// its key waiting before its first pass and ends at once.
TEST(TypeAheadTest, AKeyWaitingBeforeAScreenStartsEndsItWithTheFrameAlone) {
  ProgramRun run;
  RunSetup setup;
  setup.keys = "space space space space space space space space";
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 0);
  auto screens = testsupport::split_screens(run.calls);
  ASSERT_EQ(screens.size(), 8u);
  for (size_t s = 1; s < 7; ++s) {
    EXPECT_EQ(first_kbhit(run.calls, screens[s]), 1) << "screen " << s;
    EXPECT_EQ(count_calls(run.calls, "kbhit", screens[s].begin, screens[s].end), 1u);
  }
  const auto& c = run.calls;
  // Saucer: the erase after the capture is the only image drawn.
  EXPECT_EQ(count_calls(c, "putimage", screens[1].begin, screens[1].end), 1u);
  EXPECT_EQ(count_calls(c, "delay", screens[1].begin, screens[1].end), 0u);
  EXPECT_EQ(count_calls(c, "free", screens[1].begin, screens[1].end), 1u);
  // Palette: the grid is drawn, no entry changed, the palette still put back.
  EXPECT_EQ(count_calls(c, "setpalette", screens[3].begin, screens[3].end), 0u);
  EXPECT_EQ(count_calls(c, "setallpalette", screens[3].begin, screens[3].end), 1u);
  // 150 cells, and the status bar of StatusLine and of the pause.
  EXPECT_EQ(count_calls(c, "bar", screens[3].begin, screens[3].end), 152u);
  for (size_t s : {2u, 4u, 5u, 6u})
    for (const char* figure : {"bar3d", "arc", "circle", "fillpoly", "line"})
      EXPECT_EQ(count_calls(c, figure, screens[s].begin, screens[s].end), 0u)
          << figure << " on screen " << s;

  // The random shape screens show the frame and the status bar alone.
  ASSERT_EQ(run.snapshots.size(), 8u);
  for (size_t n : {3u, 5u, 6u, 7u}) {
    testsupport::IndexedImage img = run.snapshot(n);
    testsupport::FrameLayout f = testsupport::layout_of(img);
    EXPECT_TRUE(
        testsupport::ink_extent(img, f.area_left(), f.area_top(), f.area_right(), f.area_bottom())
            .empty())
        << "snapshot " << n;
    EXPECT_EQ(testsupport::joined(testsupport::frame_faults(
                  img, "Quarrendell", "PRESS A KEY OR ESC ABORTS SAVER PROGRAM")),
              "")
        << "snapshot " << n;
  }
}

// ---------------------------------------------------------------------------
// The farewell screen's key.

struct FarewellKey {
  const char* token;
  std::vector<int> codes;
};

void PrintTo(const FarewellKey& k, std::ostream* os) { *os << k.token; }

class FarewellKeyTest : public testing::TestWithParam<FarewellKey> {};

TEST_P(FarewellKeyTest, OnePressEndsTheRunWithStatus0) {
  const FarewellKey& k = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.keys = "space 1 space 1 space 1 space 1 space 1 space 1 space " + std::string(k.token);
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, "");
  auto screens = testsupport::split_screens(run.calls);
  ASSERT_EQ(screens.size(), 8u);
  EXPECT_EQ(testsupport::screen_kind(run.calls, screens[7]), "farewell");
  EXPECT_EQ(getch_codes(run.calls, screens[7]), k.codes);
  const size_t n = run.calls.size();
  ASSERT_GE(n, 2u);
  EXPECT_EQ(run.calls[n - 2].line, "cleardevice()");
  EXPECT_EQ(run.calls[n - 1].line, "closegraph()");
}

INSTANTIATE_TEST_SUITE_P(Keys, FarewellKeyTest,
                         testing::Values(FarewellKey{"esc", {27}}, FarewellKey{"space", {32}},
                                         FarewellKey{"f1", {0, 59}}, FarewellKey{"down", {0, 80}},
                                         FarewellKey{"enter", {13}}),
                         [](const auto& info) { return std::string(info.param.token); });

}  // namespace
