// The saver and the background of the program's own: the settings that ask
// for them and the combinations refused, the surface that the display is
// told to be, the unattended show's still pause on the virtual clock, and
// the rule by which input ends the saver.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/display/display.h"
#include "platform/display/saver_dismissal.h"
#include "platform/graphics.h"
#include "platform/session.h"
#include "platform/settings.h"
#include "tests/support/environment.h"
#include "tests/support/run.h"

namespace {

using testsupport::ScopedEnv;

// Every setting that bears on the roles removed, then `changes` applied.
ScopedEnv::Changes roles(ScopedEnv::Changes changes) {
  for (const char* name : {"NOCTAVEL_SAVER", "NOCTAVEL_BACKGROUND", "NOCTAVEL_DISPLAY",
                           "NOCTAVEL_WINDOW", "XSCREENSAVER_WINDOW", "NOCTAVEL_FULLSCREEN"})
    changes.try_emplace(name, std::nullopt);
  return changes;
}

struct CombinationCase {
  const char* name;
  ScopedEnv::Changes env;
  const char* refusal;  // nullptr: taken; else what the message holds
};

void PrintTo(const CombinationCase& c, std::ostream* os) { *os << c.name; }

class SaverCombinations : public testing::TestWithParam<CombinationCase> {};

TEST_P(SaverCombinations, AreTakenOrRefusedAsSettingsErrors) {
  const CombinationCase& c = GetParam();
  ScopedEnv env(roles(c.env));
  platform::Settings s;
  std::string message;
  const bool taken = platform::read_settings(&s, &message);
  if (c.refusal == nullptr) {
    EXPECT_TRUE(taken) << message;
  } else {
    EXPECT_FALSE(taken);
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaverCombinations,
    testing::Values(
        CombinationCase{"saver", {{"NOCTAVEL_SAVER", "1"}}, nullptr},
        CombinationCase{
            "saver_off", {{"NOCTAVEL_SAVER", "0"}, {"NOCTAVEL_WINDOW", "root"}}, nullptr},
        CombinationCase{"background", {{"NOCTAVEL_BACKGROUND", "1"}}, nullptr},
        CombinationCase{"saver_in_the_window",
                        {{"NOCTAVEL_SAVER", "1"}, {"NOCTAVEL_DISPLAY", "window"}},
                        nullptr},
        CombinationCase{"saver_malformed",
                        {{"NOCTAVEL_SAVER", "yes"}},
                        "NOCTAVEL_SAVER: must be 1 or 0, not \"yes\""},
        CombinationCase{"background_malformed",
                        {{"NOCTAVEL_BACKGROUND", "2"}},
                        "NOCTAVEL_BACKGROUND: must be 1 or 0"},
        CombinationCase{"both",
                        {{"NOCTAVEL_SAVER", "1"}, {"NOCTAVEL_BACKGROUND", "1"}},
                        "NOCTAVEL_SAVER and NOCTAVEL_BACKGROUND"},
        CombinationCase{"saver_in_a_hosts_window",
                        {{"NOCTAVEL_SAVER", "1"}, {"XSCREENSAVER_WINDOW", "0x2a00007"}},
                        "NOCTAVEL_SAVER: the saver is a surface of the program's own"},
        CombinationCase{"background_in_the_root_window",
                        {{"NOCTAVEL_BACKGROUND", "1"}, {"NOCTAVEL_WINDOW", "root"}},
                        "NOCTAVEL_BACKGROUND: the background is a surface"},
        CombinationCase{"saver_in_the_terminal",
                        {{"NOCTAVEL_SAVER", "1"}, {"NOCTAVEL_DISPLAY", "terminal"}},
                        "not by NOCTAVEL_DISPLAY=terminal"},
        CombinationCase{"background_headless",
                        {{"NOCTAVEL_BACKGROUND", "1"}, {"NOCTAVEL_DISPLAY", "headless"}},
                        "not by NOCTAVEL_DISPLAY=headless"},
        CombinationCase{"saver_not_full_screen",
                        {{"NOCTAVEL_SAVER", "1"}, {"NOCTAVEL_FULLSCREEN", "0"}},
                        "NOCTAVEL_FULLSCREEN=0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused combination ends the program with status 2 before anything is
// drawn, as every malformed setting does.
TEST(SaverCombinations, EndTheProgramWithStatusTwo) {
  testsupport::RunOptions opt;
  opt.env["NOCTAVEL_SAVER"] = "1";
  opt.env["NOCTAVEL_BACKGROUND"] = "1";
  const testsupport::RunResult r = testsupport::run_program(opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("noctavel: NOCTAVEL_SAVER and NOCTAVEL_BACKGROUND"), std::string::npos)
      << r.err;
}

// The saver and the background are the window's: `auto` means the window
// for them, so that with no display server they are the window's start
// error (no display server named), never a terminal's or none.
TEST(SaverCombinations, AutoMeansTheWindow) {
  for (const char* role : {"NOCTAVEL_SAVER", "NOCTAVEL_BACKGROUND"}) {
    testsupport::RunOptions opt;
    opt.env[role] = "1";
    opt.unset = {"NOCTAVEL_DISPLAY", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    const testsupport::RunResult r = testsupport::run_program(opt);
    EXPECT_EQ(r.status, 1) << role;
    EXPECT_EQ(r.out, " Graphics System Error: Graphics error (10)\n") << role;
  }
}

// ---------------------------------------------------------------------------
// What the display is told to be.

platform::DisplayOptions& seen_options() {
  static platform::DisplayOptions options;
  return options;
}

// A display that keeps the options it was made with and runs on the
// virtual clock, where no key ever comes.
class VirtualDisplay final : public platform::Display {
 public:
  int open(const platform::ModeInfo&) override { return 0; }
  void present(const platform::Frame&) override {}
  void poll(platform::TypeAhead&, bool) override {}
  void sleep(int, platform::TypeAhead&) override {}
  void close() override {}
  bool real_time() const override { return false; }
};

class SaverSession : public testing::Test {
 protected:
  void open(const ScopedEnv::Changes& values) {
    settings_.emplace(values);
    int16_t driver = 0, mode = 0;
    graphics::initgraph(&driver, &mode, "");
    ASSERT_EQ(graphics::graphresult(), 0);
  }
  // An unattended run loops, and closegraph keeps its display for the next
  // pass: it is closed here, so that the next case opens its own.
  void TearDown() override {
    graphics::closegraph();
    platform::close_display();
  }

  testsupport::ScopedDisplayEntry entry_{
      {"virtual", [](const platform::DisplayOptions& o) -> std::unique_ptr<platform::Display> {
         seen_options() = o;
         return std::make_unique<VirtualDisplay>();
       }}};
  std::optional<testsupport::ScopedSettings> settings_;
};

struct RoleCase {
  const char* name;
  const char* variable;  // set to `value`, or nullptr
  const char* value;
  platform::Role role;
  uint64_t host_window;
};

void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class SaverRole : public SaverSession, public testing::WithParamInterface<RoleCase> {};

TEST_P(SaverRole, IsTheSurfaceTheSettingsAskFor) {
  const RoleCase& c = GetParam();
  seen_options() = {};
  seen_options().role = platform::Role::background;  // what no case but one expects
  ScopedEnv::Changes named = {{"NOCTAVEL_DISPLAY", "virtual"}};
  if (c.variable != nullptr) named[c.variable] = c.value;
  open(named);
  EXPECT_EQ(seen_options().role, c.role);
  EXPECT_EQ(seen_options().host_window, c.host_window);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaverRole,
    testing::Values(RoleCase{"by_hand", nullptr, nullptr, platform::Role::window, 0},
                    RoleCase{"hosted", "NOCTAVEL_WINDOW", "0x2a", platform::Role::hosted, 0x2a},
                    RoleCase{"root", "NOCTAVEL_WINDOW", "root", platform::Role::hosted, 0},
                    RoleCase{"saver", "NOCTAVEL_SAVER", "1", platform::Role::saver, 0},
                    RoleCase{"background", "NOCTAVEL_BACKGROUND", "1", platform::Role::background,
                             0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The still pause, on the virtual clock: a getch with nobody at the
// keyboard. Unattended (under a host, as the saver, as the background) it
// ends after 2.5 s unless the advance comes sooner; by hand it waits the
// advance's whole time.

struct PauseCase {
  const char* name;
  const char* variable;  // what makes the run unattended, or nullptr
  const char* value;
  const char* advance;  // NOCTAVEL_ADVANCE, or nullptr for the default
  int64_t waited_us;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class SaverStillPause : public SaverSession, public testing::WithParamInterface<PauseCase> {};

TEST_P(SaverStillPause, EndsAfterItsTime) {
  const PauseCase& c = GetParam();
  ScopedEnv::Changes named = {{"NOCTAVEL_DISPLAY", "virtual"}};
  if (c.variable != nullptr) named[c.variable] = c.value;
  if (c.advance != nullptr) named["NOCTAVEL_ADVANCE"] = c.advance;
  open(named);
  // The first getch waits from the display's opening; the second from the
  // first's key, so that the pause and the screen begin together.
  EXPECT_EQ(console::getch(), ' ');
  const int64_t start = platform::virtual_time_us();
  EXPECT_EQ(console::getch(), ' ');
  EXPECT_EQ(platform::virtual_time_us() - start, c.waited_us);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaverStillPause,
    testing::Values(PauseCase{"hosted", "NOCTAVEL_WINDOW", "0x2a", nullptr, 2500000},
                    PauseCase{"saver", "NOCTAVEL_SAVER", "1", nullptr, 2500000},
                    PauseCase{"background", "NOCTAVEL_BACKGROUND", "1", nullptr, 2500000},
                    PauseCase{"saver_with_a_long_advance", "NOCTAVEL_SAVER", "1", "600", 2500000},
                    PauseCase{"hosted_advance_sooner", "NOCTAVEL_WINDOW", "root", "1", 1000000},
                    PauseCase{"by_hand", nullptr, nullptr, "4", 4000000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Which input ends the saver.

TEST(SaverDismissal, MotionCountsOnlyAfterTheGraceAndBeyondTheStillPixels) {
  using platform::SaverDismissal;
  struct Step {
    int64_t at_us;
    int x, y;
    bool ends;
  };
  // As documented: no motion within half a second, nor one of 10 pixels or
  // fewer.
  const int64_t grace = 500000;
  const int still = 10;
  const Step steps[] = {
      {0, 500, 500, false},                      // the motion that comes with the surface
      {grace - 1, 900, 100, false},              // still in the grace: only where it is now
      {grace, 900 + still, 100 - still, false},  // after it, but within the still pixels
      {grace + 10, 900 - still, 100 + still, false},
      {grace + 20, 900 + still + 1, 100, true},  // beyond them across
      {grace + 30, 900, 100 - still - 1, true},  // and down
  };
  SaverDismissal d;
  d.shown(0);
  for (const Step& s : steps)
    EXPECT_EQ(d.motion(s.at_us, s.x, s.y), s.ends)
        << "at " << s.at_us << " us to " << s.x << ", " << s.y;
}

// Where the pointer is when the surface appears, once known, is where its
// motion is measured from; unknown, the first motion after the grace only
// tells it.
TEST(SaverDismissal, MeasuresFromWhereThePointerWas) {
  using platform::SaverDismissal;
  const int64_t after = SaverDismissal::kGraceUs + 1;
  SaverDismissal known;
  known.shown(0);
  known.pointer_at(10, 10);
  EXPECT_TRUE(known.motion(after, 40, 10));
  SaverDismissal unknown;
  unknown.shown(0);
  EXPECT_FALSE(unknown.motion(after, 40, 10));
  EXPECT_TRUE(unknown.motion(after + 1, 80, 10));
  // A new showing starts a new grace, and where the pointer was before it
  // is known no more.
  unknown.shown(after + 2);
  EXPECT_FALSE(unknown.motion(after + 3, 400, 400));
  known.shown(after);
  EXPECT_FALSE(known.motion(2 * after, 40, 10));
  EXPECT_TRUE(known.motion(2 * after + 1, 80, 10));
}

}  // namespace
