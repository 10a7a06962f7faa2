// The unattended show: NOCTAVEL_ADVANCE types a space once a screen has gone
// without a key for its seconds (virtual time on the headless display), and
// NOCTAVEL_LOOP starts the run again after the farewell screen as a fresh
// start would; both off by hand and on under a host.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/session.h"
#include "platform/settings.h"
#include "tests/support/environment.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::Call;
using testsupport::ProgramRun;
using testsupport::RunSetup;

// ---------------------------------------------------------------------------
// The settings and their defaults.

struct DefaultCase {
  const char* name;
  std::optional<std::string> host_window, advance, loop, calm;
  int advance_seconds;
  bool looping, calming;
  // NOCTAVEL_SAVER or NOCTAVEL_BACKGROUND set to 1, or nullptr.
  const char* role = nullptr;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class UnattendedDefaults : public testing::TestWithParam<DefaultCase> {};

TEST_P(UnattendedDefaults, AreOffByHandAndOnUnderAHost) {
  const DefaultCase& c = GetParam();
  testsupport::ScopedEnv env({{"XSCREENSAVER_WINDOW", c.host_window},
                              {"NOCTAVEL_DISPLAY", std::nullopt},
                              {"NOCTAVEL_ADVANCE", c.advance},
                              {"NOCTAVEL_LOOP", c.loop},
                              {"NOCTAVEL_CALM", c.calm},
                              {"NOCTAVEL_SAVER", std::nullopt},
                              {"NOCTAVEL_BACKGROUND", std::nullopt}});
  std::optional<testsupport::ScopedEnv> role;
  if (c.role != nullptr) role.emplace(c.role, "1");
  platform::Settings s;
  std::string message;
  ASSERT_TRUE(platform::read_settings(&s, &message)) << message;
  EXPECT_EQ(s.advance_seconds(), c.advance_seconds);
  EXPECT_EQ(s.looping(), c.looping);
  EXPECT_EQ(s.calming(), c.calming);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnattendedDefaults,
    testing::Values(DefaultCase{"by_hand", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                0, false, false},
                    DefaultCase{"under_a_host", "0x1200007", std::nullopt, std::nullopt,
                                std::nullopt, 20, true, true},
                    DefaultCase{"by_hand_asked_for", std::nullopt, "7", "1", "1", 7, true, true},
                    DefaultCase{"host_turned_off", "4711", "0", "0", "0", 0, false, false},
                    DefaultCase{"a_days_advance", std::nullopt, "86400", std::nullopt, std::nullopt,
                                86400, false, false},
                    DefaultCase{"the_saver", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                20, true, true, "NOCTAVEL_SAVER"},
                    DefaultCase{"the_background", std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, 20, true, true, "NOCTAVEL_BACKGROUND"},
                    DefaultCase{"saver_turned_off", std::nullopt, "0", "0", "0", 0, false, false,
                                "NOCTAVEL_SAVER"}),
    [](const testing::TestParamInfo<DefaultCase>& info) { return info.param.name; });

// The headless display draws into no host's window: a host's window named
// there changes none of the defaults, so a headless run still ends.
TEST(UnattendedDefaults, HeadlessIsNeverHosted) {
  testsupport::ScopedEnv env({{"XSCREENSAVER_WINDOW", "0x1200007"},
                              {"NOCTAVEL_DISPLAY", "headless"},
                              {"NOCTAVEL_ADVANCE", std::nullopt},
                              {"NOCTAVEL_LOOP", std::nullopt},
                              {"NOCTAVEL_CALM", std::nullopt}});
  platform::Settings s;
  std::string message;
  ASSERT_TRUE(platform::read_settings(&s, &message)) << message;
  EXPECT_FALSE(s.hosted());
  EXPECT_EQ(s.advance_seconds(), 0);
  EXPECT_FALSE(s.looping());
  EXPECT_FALSE(s.calming());
}

struct MalformedCase {
  const char* variable;
  const char* value;
};

class UnattendedMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(UnattendedMalformed, IsRefusedNamingTheVariable) {
  testsupport::ScopedEnv env(GetParam().variable, GetParam().value);
  platform::Settings s;
  std::string message;
  EXPECT_FALSE(platform::read_settings(&s, &message));
  EXPECT_NE(message.find(GetParam().variable), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Table, UnattendedMalformed,
                         testing::Values(MalformedCase{"NOCTAVEL_ADVANCE", "-1"},
                                         MalformedCase{"NOCTAVEL_ADVANCE", "1.5"},
                                         MalformedCase{"NOCTAVEL_ADVANCE", "86401"},
                                         MalformedCase{"NOCTAVEL_ADVANCE", "20s"},
                                         MalformedCase{"NOCTAVEL_LOOP", "yes"},
                                         MalformedCase{"NOCTAVEL_CALM", "2"},
                                         MalformedCase{"NOCTAVEL_SCALE", "linear"}));

// ---------------------------------------------------------------------------
// The advance, in process: exact in virtual time.

struct AdvanceCase {
  const char* name;
  int seconds;
  int delay_ms;  // what each pass of the waiting loop spends
};

void PrintTo(const AdvanceCase& c, std::ostream* os) { *os << c.name; }

class AdvanceInVirtualTime : public testing::TestWithParam<AdvanceCase> {};

// The space comes at the first kbhit at which the advance's seconds of
// virtual time have passed since the display opened, and again that long
// after the key was read; each time getch reads it as 32.
TEST_P(AdvanceInVirtualTime, TypesASpaceAtTheFirstPollAfterItsSeconds) {
  const AdvanceCase& c = GetParam();
  testsupport::ScopedSettings settings(
      {{"NOCTAVEL_ADVANCE", std::to_string(c.seconds)}, {"NOCTAVEL_ADAPTER", "vga"}});
  const int64_t due_us = int64_t{c.seconds} * 1000000;
  int64_t start = platform::virtual_time_us();
  int16_t driver = 0, mode = 0;
  graphics::initgraph(&driver, &mode, "");
  ASSERT_EQ(graphics::graphresult(), 0);
  for (int screen = 0; screen < 2; ++screen) {
    int64_t before = -1;
    for (;;) {
      const int64_t at = platform::virtual_time_us() - start;
      if (console::kbhit()) {
        EXPECT_GE(at, due_us) << "screen " << screen;
        EXPECT_LT(before, due_us) << "screen " << screen << ": a poll before was already late";
        break;
      }
      before = at;
      ASSERT_LT(at, 2 * due_us) << "no space came";
      console::delay(static_cast<uint16_t>(c.delay_ms));
    }
    EXPECT_EQ(console::getch(), 32);
    start = platform::virtual_time_us();
  }
  // A getch that waits lets exactly the advance's time pass.
  EXPECT_EQ(console::getch(), 32);
  EXPECT_EQ(platform::virtual_time_us() - start, due_us);
  graphics::closegraph();
}

INSTANTIATE_TEST_SUITE_P(Table, AdvanceInVirtualTime,
                         testing::Values(AdvanceCase{"one_second_of_saucer_frames", 1, 70},
                                         AdvanceCase{"two_seconds_of_tenths", 2, 100},
                                         AdvanceCase{"three_seconds_of_odd_waits", 3, 37}),
                         [](const testing::TestParamInfo<AdvanceCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// The advance and the loop in whole runs.

// The kbhit()=0 calls of each screen, in order.
std::vector<int> misses_by_screen(const std::vector<Call>& calls) {
  std::vector<int> misses;
  for (const auto& s : testsupport::split_screens(calls)) {
    int n = 0;
    for (size_t i = s.begin; i < s.end; ++i) n += calls[i].is("kbhit") && calls[i].value() == 0;
    misses.push_back(n);
  }
  return misses;
}

// Unattended, every screen ends on the advance's space and the run ends at
// the farewell screen with status 0, with the very calls that spaces typed
// at those moments give.
TEST(AdvanceRun, EndsEveryScreenAsATypedSpaceWould) {
  ProgramRun advanced;
  RunSetup setup;
  setup.extra_env["NOCTAVEL_ADVANCE"] = "3";
  testsupport::run_noctavel(setup, &advanced);
  ASSERT_EQ(advanced.result.status, 0) << advanced.result.err;
  const auto screens = testsupport::split_screens(advanced.calls);
  ASSERT_EQ(screens.size(), 8u);
  for (const auto& s : screens) {
    // The screen's last kbhit saw the key, and the key read was a space.
    long last_kbhit = -1;
    std::vector<long> codes;
    for (size_t i = s.begin; i < s.end; ++i) {
      if (advanced.calls[i].is("kbhit")) last_kbhit = advanced.calls[i].value();
      if (advanced.calls[i].is("getch")) codes.push_back(advanced.calls[i].value());
    }
    EXPECT_EQ(codes, std::vector<long>{32}) << testsupport::screen_kind(advanced.calls, s);
    const std::string kind = testsupport::screen_kind(advanced.calls, s);
    if (kind != "scatter" && kind != "farewell") {
      EXPECT_EQ(last_kbhit, 1) << kind;
    }
  }
  // The saucer flies for what is left of the 3 s of virtual time after its
  // stars are drawn, a little over 70 ms a frame.
  const size_t delays =
      testsupport::count_calls(advanced.calls, "delay", screens[1].begin, screens[1].end);
  EXPECT_LT(delays * 70, 3000u);
  EXPECT_GT(delays * 70, 2500u);

  // The same run with the spaces typed by the key script.
  const std::vector<int> misses = misses_by_screen(advanced.calls);
  std::string keys = "space";
  for (size_t i = 1; i + 1 < misses.size(); ++i) keys += " " + std::to_string(misses[i]) + " space";
  keys += " 1 space";
  ProgramRun typed;
  RunSetup typed_setup;
  typed_setup.keys = keys;
  testsupport::run_noctavel(typed_setup, &typed);
  EXPECT_EQ(typed.result.status, 0);
  ASSERT_EQ(typed.calls.size(), advanced.calls.size()) << keys;
  for (size_t i = 0; i < typed.calls.size(); ++i)
    ASSERT_EQ(typed.calls[i].line, advanced.calls[i].line) << "call " << i;
}

// The same setting gives the same run every time.
TEST(AdvanceRun, IsTheSameEveryTime) {
  ProgramRun a, b;
  RunSetup setup;
  setup.adapter = "ega64";
  setup.snapshots = false;
  setup.extra_env["NOCTAVEL_ADVANCE"] = "2";
  testsupport::run_noctavel(setup, &a);
  testsupport::run_noctavel(setup, &b);
  EXPECT_EQ(a.result.status, 0);
  ASSERT_EQ(a.calls.size(), b.calls.size());
  for (size_t i = 0; i < a.calls.size(); ++i) ASSERT_EQ(a.calls[i].line, b.calls[i].line) << i;
}

// The indices of the initgraph calls: where each pass begins.
std::vector<size_t> pass_starts(const std::vector<Call>& calls) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].is("initgraph")) starts.push_back(i);
  return starts;
}

// A looped run's second pass is its first again: the same calls, the same
// random pictures and the same palette, from a fresh start.
TEST(LoopRun, SecondPassRepeatsTheFirst) {
  // One pass: the scatter's key, a few passes of each animated screen, the
  // farewell's key; the waits of 1 keep the farewell's key apart from the
  // next pass's first.
  std::string pass = "space";
  for (int i = 0; i < 6; ++i) pass += " 3 space";
  pass += " 1 space 1";
  ProgramRun run;
  RunSetup setup;
  setup.keys = pass + " " + pass;  // then the used-up script types ESC
  setup.extra_env["NOCTAVEL_LOOP"] = "1";
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 1) << "the third pass ends on ESC";
  const std::vector<size_t> starts = pass_starts(run.calls);
  ASSERT_EQ(starts.size(), 3u);
  const size_t length = starts[1] - starts[0];
  ASSERT_EQ(starts[2] - starts[1], length);
  EXPECT_TRUE(run.calls[starts[1] - 1].is("closegraph"));
  for (size_t i = 0; i < length; ++i)
    ASSERT_EQ(run.calls[starts[1] + i].line, run.calls[starts[0] + i].line) << "call " << i;
  // Eight keys read a pass, and the same pictures at each.
  ASSERT_EQ(run.snapshots.size(), 17u);
  for (size_t n = 1; n <= 8; ++n) {
    const auto first = run.snapshot(n), second = run.snapshot(n + 8);
    EXPECT_FALSE(first.indices.empty());
    EXPECT_TRUE(first == second) << "snapshot " << n;
  }
}

// By hand the same keys end the run after one pass, with status 0.
TEST(LoopRun, IsOffByHand) {
  std::string pass = "space";
  for (int i = 0; i < 6; ++i) pass += " 3 space";
  ProgramRun run;
  RunSetup setup;
  setup.keys = pass + " 1 space 1 " + pass;
  setup.snapshots = false;
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(pass_starts(run.calls).size(), 1u);
}

}  // namespace
