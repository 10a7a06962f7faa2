// The settings as the environment gives them: the defaults, each value a
// variable takes, and the message for one it does not.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/environment.h"

namespace platform {
namespace {

using testsupport::ScopedEnv;

// Every setting's variable removed, so that the defaults stand.
ScopedEnv::Changes none_set() {
  // Callers write their own values over these entries before they build the ScopedEnv, so a
  // variable set in the shell that runs the tests does not reach a case. Only the names listed
  // here are removed; one that is not listed keeps what the surrounding environment gives it.
  ScopedEnv::Changes c;
  for (const char* name :
       {"NOCTAVEL_DISPLAY",      "NOCTAVEL_ADAPTER",       "NOCTAVEL_KEYS",
        "NOCTAVEL_SNAPSHOTS",    "NOCTAVEL_TRACE",         "NOCTAVEL_SPEED",
        "NOCTAVEL_FULLSCREEN",   "NOCTAVEL_SCALE",         "NOCTAVEL_ADVANCE",
        "NOCTAVEL_LOOP",         "NOCTAVEL_CALM",          "XSCREENSAVER_WINDOW",
        "NOCTAVEL_WINDOW",       "NOCTAVEL_RECORD",        "NOCTAVEL_RECORD_SCALE",
        "NOCTAVEL_RECORD_AFTER", "NOCTAVEL_RECORD_PASSES", "NOCTAVEL_TERMINAL",
        "NOCTAVEL_SCREENS",      "NOCTAVEL_SHUFFLE",       "NOCTAVEL_SEED"})
    c[name] = std::nullopt;
  return c;
}

TEST(Settings, DefaultsWhenNothingIsSet) {
  // This has to stand before read_settings is called, since the variables are read there and not
  // when `s` is built.
  ScopedEnv env(none_set());
  Settings s;
  std::string message;
  ASSERT_TRUE(read_settings(&s, &message)) << message;
  EXPECT_EQ(s.display, "auto");
  EXPECT_EQ(s.adapter, "vga");
  EXPECT_TRUE(s.keys.events.empty());
  EXPECT_TRUE(s.snapshots.empty());
  EXPECT_TRUE(s.trace.empty());
  EXPECT_TRUE(s.paced);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_FALSE(s.hosted());
  EXPECT_EQ(s.terminal, TerminalDrawing::ask);
}

// The setting in force for `variable`, written as the README's table of
// settings writes its values ("" for none).
std::string in_force(const Settings& s, const std::string& variable) {
  // Tells the value in the table's own words, so that one loop can compare settings of different
  // types as text.
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  if (variable == "NOCTAVEL_DISPLAY") return s.display;
  if (variable == "NOCTAVEL_ADAPTER") return s.adapter;
  if (variable == "NOCTAVEL_FULLSCREEN") return flag(s.fullscreen);
  if (variable == "NOCTAVEL_SCALE")
    return s.scale == Scaling::sharp     ? "sharp"
           : s.scale == Scaling::nearest ? "nearest"
                                         : "integer";
  // Advance, loop and calm are asked through methods and not read from a field, because what is in
  // force without a variable depends on whether there is a host: the advance is 0 by hand and 20
  // under one.
  if (variable == "NOCTAVEL_ADVANCE") return std::to_string(s.advance_seconds());
  if (variable == "NOCTAVEL_LOOP") return flag(s.looping());
  if (variable == "NOCTAVEL_CALM") return flag(s.calming());
  if (variable == "NOCTAVEL_SPEED") return s.paced ? "period" : "max";
  // Tells only whether there is a script, not what is in it, which is enough to check a default of
  // none.
  if (variable == "NOCTAVEL_KEYS") return s.keys.events.empty() ? "" : "a script";
  if (variable == "NOCTAVEL_SNAPSHOTS") return s.snapshots;
  if (variable == "NOCTAVEL_TRACE") return s.trace;
  if (variable == "NOCTAVEL_TERMINAL")
    return s.terminal == TerminalDrawing::ask ? "auto" : "chosen";
  if (variable == "NOCTAVEL_SCREENS") return s.choice.screens == kAllScreens ? "all" : "some";
  if (variable == "NOCTAVEL_SHUFFLE") return flag(s.choice.shuffle);
  // A random seed has no fixed number to compare, so it is told by its word before a number is
  // asked for.
  if (variable == "NOCTAVEL_SEED")
    return s.choice.random_seed ? "random" : std::to_string(generator_start(s.choice));
  // No case expects this text, so a misspelt variable in the table fails instead of passing as an
  // empty value.
  return "(no such setting)";
}

// Every setting's default as the README states it, started by hand and
// under a screen-saver host (which sets XSCREENSAVER_WINDOW).
TEST(Settings, EachDefaultByHandAndUnderAHost) {
  struct Case {
    const char* variable;
    const char* by_hand;
    const char* hosted;
  };
  // The two columns differ in three rows only: advance, loop and calm. Those are the settings that
  // a host changes by being there.
  const Case cases[] = {
      {"NOCTAVEL_DISPLAY", "auto", "auto"},
      {"NOCTAVEL_ADAPTER", "vga", "vga"},
      {"NOCTAVEL_FULLSCREEN", "1", "1"},
      {"NOCTAVEL_SCALE", "sharp", "sharp"},
      {"NOCTAVEL_ADVANCE", "0", "20"},
      {"NOCTAVEL_LOOP", "0", "1"},
      {"NOCTAVEL_CALM", "0", "1"},
      {"NOCTAVEL_SPEED", "period", "period"},
      {"NOCTAVEL_KEYS", "", ""},
      {"NOCTAVEL_SNAPSHOTS", "", ""},
      {"NOCTAVEL_TRACE", "", ""},
      {"NOCTAVEL_TERMINAL", "auto", "auto"},
      {"NOCTAVEL_SCREENS", "all", "all"},
      {"NOCTAVEL_SHUFFLE", "0", "0"},
      {"NOCTAVEL_SEED", "1", "1"},
  };
  for (const bool hosted : {false, true}) {
    // Made anew for each pass, so that the host's window is set in the second pass only.
    ScopedEnv::Changes changes = none_set();
    if (hosted) changes["XSCREENSAVER_WINDOW"] = "0x2a00007";
    ScopedEnv env(changes);
    Settings s;
    std::string message;
    ASSERT_TRUE(read_settings(&s, &message)) << message;
    // Checked first, since the column chosen below means nothing if the host was not recognised.
    EXPECT_EQ(s.hosted(), hosted);
    for (const Case& c : cases)
      EXPECT_EQ(in_force(s, c.variable), hosted ? c.hosted : c.by_hand)
          << c.variable << (hosted ? " under a host" : " by hand");
  }
}

// One variable with one value, and whether read_settings is to return true for it.
struct ValueCase {
  const char* variable;
  const char* value;
  bool accepted;
};

// googletest finds this by the argument's type and uses it to describe the parameter in a failure;
// without it the struct would be printed as raw bytes. It must stay in the same namespace as the
// struct.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.variable << "=" << c.value; }

class SettingValues : public testing::TestWithParam<ValueCase> {};

// A value is taken or refused as a whole; a refusal names the variable, and
// an empty value is the same as none.
TEST_P(SettingValues, AreTakenOrRefusedWithTheVariableNamed) {
  const ValueCase& c = GetParam();
  ScopedEnv::Changes changes = none_set();
  // Just one variable is set in each case, so a refusal can come from nothing else.
  changes[c.variable] = c.value;
  ScopedEnv env(changes);
  Settings s;
  std::string message;
  EXPECT_EQ(read_settings(&s, &message), c.accepted) << message;
  if (!c.accepted) {
    // rfind from position 0 can match only at the very start, which makes this a test of the
    // prefix: a refused speed must begin with "NOCTAVEL_SPEED: ".
    EXPECT_EQ(message.rfind(std::string(c.variable) + ": ", 0), 0u) << message;
  }
}

// Many cases come in pairs about a limit. A window number fits 32 bits and is not zero: 0xFFFFFFFF
// is taken, 0x100000000 and 0 are refused. A seed may be 0 but is decimal only, so 0x10 is
// refused. The recording's factor runs from 1 to 8 and its passes from 0 to 1000. Words keep their
// case, so "Max" and "Root" are refused, though the hex prefix may be "0X".
INSTANTIATE_TEST_SUITE_P(
    Table, SettingValues,
    testing::Values(
        ValueCase{"NOCTAVEL_SPEED", "period", true}, ValueCase{"NOCTAVEL_SPEED", "max", true},
        ValueCase{"NOCTAVEL_SPEED", "", true}, ValueCase{"NOCTAVEL_SPEED", "fast", false},
        ValueCase{"NOCTAVEL_SPEED", "Max", false}, ValueCase{"NOCTAVEL_FULLSCREEN", "0", true},
        ValueCase{"NOCTAVEL_FULLSCREEN", "1", true}, ValueCase{"NOCTAVEL_FULLSCREEN", "yes", false},
        ValueCase{"NOCTAVEL_KEYS", "3 space esc", true},
        ValueCase{"NOCTAVEL_KEYS", "3 spacebar", false},
        ValueCase{"XSCREENSAVER_WINDOW", "0x2a00007", true},
        ValueCase{"XSCREENSAVER_WINDOW", "44040199", true},
        ValueCase{"XSCREENSAVER_WINDOW", "0X2A", true},
        ValueCase{"XSCREENSAVER_WINDOW", "0", false}, ValueCase{"XSCREENSAVER_WINDOW", "0x", false},
        ValueCase{"XSCREENSAVER_WINDOW", "-5", false},
        ValueCase{"XSCREENSAVER_WINDOW", "12ab", false},
        ValueCase{"XSCREENSAVER_WINDOW", "0x100000000", false},
        ValueCase{"NOCTAVEL_WINDOW", "root", true}, ValueCase{"NOCTAVEL_WINDOW", "0x1e", true},
        ValueCase{"NOCTAVEL_WINDOW", "Root", false}, ValueCase{"NOCTAVEL_WINDOW", "0", false},
        ValueCase{"NOCTAVEL_TERMINAL", "auto", true}, ValueCase{"NOCTAVEL_TERMINAL", "cells", true},
        ValueCase{"NOCTAVEL_TERMINAL", "sixel", true},
        ValueCase{"NOCTAVEL_TERMINAL", "kitty", true},
        ValueCase{"NOCTAVEL_TERMINAL", "Sixel", false},
        ValueCase{"NOCTAVEL_TERMINAL", "images", false},
        ValueCase{"NOCTAVEL_RECORD_SCALE", "1", true},
        ValueCase{"NOCTAVEL_RECORD_SCALE", "8,4:3", true},
        ValueCase{"NOCTAVEL_RECORD_SCALE", "0", false},
        ValueCase{"NOCTAVEL_RECORD_SCALE", "9", false},
        ValueCase{"NOCTAVEL_RECORD_SCALE", "2,", false},
        ValueCase{"NOCTAVEL_RECORD_SCALE", "2,16:9", false},
        ValueCase{"NOCTAVEL_RECORD_SCALE", ",4:3", false},
        ValueCase{"NOCTAVEL_RECORD_SCALE", "2x", false},
        ValueCase{"NOCTAVEL_RECORD_PASSES", "0", true},
        ValueCase{"NOCTAVEL_RECORD_PASSES", "1000", true},
        ValueCase{"NOCTAVEL_RECORD_PASSES", "1001", false},
        ValueCase{"NOCTAVEL_RECORD_PASSES", "-1", false},
        ValueCase{"NOCTAVEL_RECORD_PASSES", "all", false},
        ValueCase{"NOCTAVEL_RECORD_AFTER", "3", true},
        ValueCase{"NOCTAVEL_RECORD_AFTER", "3 keys", false},
        ValueCase{"NOCTAVEL_SCREENS", "polygons", true},
        ValueCase{"NOCTAVEL_SCREENS", "Polygons", false}, ValueCase{"NOCTAVEL_SCREENS", "-", false},
        ValueCase{"NOCTAVEL_SCREENS", "+bars", false}, ValueCase{"NOCTAVEL_SHUFFLE", "1", true},
        ValueCase{"NOCTAVEL_SHUFFLE", "yes", false}, ValueCase{"NOCTAVEL_SEED", "0", true},
        ValueCase{"NOCTAVEL_SEED", "4294967295", true}, ValueCase{"NOCTAVEL_SEED", "random", true},
        ValueCase{"NOCTAVEL_SEED", "4294967296", false}, ValueCase{"NOCTAVEL_SEED", "-1", false},
        ValueCase{"NOCTAVEL_SEED", "+5", false}, ValueCase{"NOCTAVEL_SEED", "0x10", false},
        ValueCase{"NOCTAVEL_SEED", "Random", false},
        // The ends of each range are in it.
        ValueCase{"NOCTAVEL_ADVANCE", "86400", true}, ValueCase{"NOCTAVEL_ADVANCE", "0", true},
        ValueCase{"NOCTAVEL_ADVANCE", "-0", false},
        ValueCase{"XSCREENSAVER_WINDOW", "0xFFFFFFFF", true},
        ValueCase{"XSCREENSAVER_WINDOW", "4294967295", true},
        ValueCase{"XSCREENSAVER_WINDOW", "1", true}),
    [](const testing::TestParamInfo<ValueCase>& info) {
      // Test names may hold only letters, digits and underscores, which a value like "8,4:3"
      // breaks, so the index tells the cases apart: the first is NOCTAVEL_SPEED_0. A case put in
      // the middle renumbers those after it.
      std::string name = std::string(info.param.variable) + "_" + std::to_string(info.index);
      return name;
    });

TEST(Settings, TypedValuesFollowTheirText) {
  ScopedEnv::Changes changes = none_set();
  changes["NOCTAVEL_SPEED"] = "max";
  changes["NOCTAVEL_FULLSCREEN"] = "0";
  // Gives two events: the "2" is a wait and "f1" a key.
  changes["NOCTAVEL_KEYS"] = "2 f1";
  changes["XSCREENSAVER_WINDOW"] = "0x2a00007";
  changes["NOCTAVEL_TERMINAL"] = "kitty";
  ScopedEnv env(changes);
  Settings s;
  std::string message;
  ASSERT_TRUE(read_settings(&s, &message)) << message;
  EXPECT_FALSE(s.paced);
  EXPECT_FALSE(s.fullscreen);
  // Has to end the test on failure, because the lines below index both events.
  ASSERT_EQ(s.keys.events.size(), 2u);
  EXPECT_TRUE(s.keys.events[0].wait);
  EXPECT_EQ(s.keys.events[1].key.scan, scan::f1);
  // Guards the dereference of the optional on the next line.
  ASSERT_TRUE(s.hosted());
  EXPECT_EQ(*s.host_window, 0x2a00007u);
  EXPECT_EQ(s.terminal, TerminalDrawing::kitty);
}

TEST(Settings, RecordingDefaultsAndValues) {
  ScopedEnv::Changes changes = none_set();
  {
    // The inner block ends this environment before the second one is set up, so the two never
    // overlap.
    ScopedEnv env(changes);
    Settings s;
    std::string message;
    ASSERT_TRUE(read_settings(&s, &message)) << message;
    EXPECT_TRUE(s.record.empty());
    EXPECT_EQ(s.record_scale.factor, 1);
    EXPECT_FALSE(s.record_scale.four_by_three);
    EXPECT_EQ(s.record_passes, 1);
    EXPECT_EQ(s.record_after, 0);
  }
  // Each of the four values differs from its default checked above, so one that was not read
  // cannot pass unnoticed. Passes of 0 is a value of its own and not the same as unset, which
  // gives 1.
  changes["NOCTAVEL_RECORD"] = "run.gif";
  changes["NOCTAVEL_RECORD_SCALE"] = "3,4:3";
  changes["NOCTAVEL_RECORD_PASSES"] = "0";
  changes["NOCTAVEL_RECORD_AFTER"] = "7";
  ScopedEnv env(changes);
  Settings s;
  std::string message;
  ASSERT_TRUE(read_settings(&s, &message)) << message;
  EXPECT_EQ(s.record, "run.gif");
  EXPECT_EQ(s.record_scale.factor, 3);
  EXPECT_TRUE(s.record_scale.four_by_three);
  EXPECT_EQ(s.record_passes, 0);
  EXPECT_EQ(s.record_after, 7);
}

struct HostCase {
  const char* name;
  std::optional<std::string> host;    // XSCREENSAVER_WINDOW
  std::optional<std::string> window;  // NOCTAVEL_WINDOW
  // The number expected in the settings; nullopt when no window is known by its number.
  std::optional<uint64_t> host_window;
  bool root;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostWindowSettings : public testing::TestWithParam<HostCase> {};

// The command's -window-id wins over the host's window; its -root means the
// host's window when there is one.
TEST_P(HostWindowSettings, ChooseTheWindowToDrawInto) {
  const HostCase& c = GetParam();
  ScopedEnv::Changes changes = none_set();
  // A nullopt here leaves the variable removed, just as none_set has it.
  changes["XSCREENSAVER_WINDOW"] = c.host;
  changes["NOCTAVEL_WINDOW"] = c.window;
  ScopedEnv env(changes);
  Settings s;
  std::string message;
  ASSERT_TRUE(read_settings(&s, &message)) << message;
  // Holds for every case, also for the one that gives only "root" and no window number.
  EXPECT_TRUE(s.hosted());
  // Compares the optionals themselves, so an expected nullopt fails if a number, even 0, is there.
  EXPECT_EQ(s.host_window, c.host_window);
  EXPECT_EQ(s.host_root, c.root);
}

// In the third case the two variables work together: the number is the host's 0x10 and the root
// flag is set as well. In the last, "32" is read as decimal and replaces the host's 0x10, which is
// 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostWindowSettings,
    testing::Values(HostCase{"host_only", "0x10", std::nullopt, 0x10, false},
                    HostCase{"root_only", std::nullopt, "root", std::nullopt, true},
                    HostCase{"root_under_a_host", "0x10", "root", 0x10, true},
                    HostCase{"id_wins_over_the_host", "0x10", "32", 32, false}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// The screens that a list shows: those named, or all when none is named,
// but those after a "-"; names apart by commas or blanks, in any order.
TEST(ScreenLists, ShowTheScreensNamedButThoseLeftOut) {
  struct Case {
    const char* text;
    const char* shown;  // the names shown, in the run's order; nullptr: refused
    const char* wrong;  // a text of the refusal
  };
  // Leaving out wins over naming wherever it stands, so "bars,arcs,-arcs" and "-arcs,arcs,bars"
  // both show bars alone. Just one "-" is taken off, so "--bars" looks for a screen called
  // "-bars". A list that ends with nothing to show is refused, but one with no names shows all.
  const Case cases[] = {
      {"polygons", "polygons", ""},
      {"polygons,bars,farewell", "bars polygons farewell", ""},
      {" arcs  circles\t", "arcs circles", ""},
      {"bars,bars", "bars", ""},
      {"-palette", "scatter saucer bars arcs circles polygons farewell", ""},
      {"-palette,-scatter,-farewell", "saucer bars arcs circles polygons", ""},
      {"bars,arcs,-arcs", "bars", ""},
      {"-arcs,arcs,bars", "bars", ""},
      {"scatter,saucer,bars,palette,arcs,circles,polygons,farewell",
       "scatter saucer bars palette arcs circles polygons farewell", ""},
      {"polygon", nullptr,
       "no screen named \"polygon\"; the names are scatter, saucer, bars, palette, arcs, circles, "
       "polygons, farewell"},
      {"bars,-Farewell", nullptr, "no screen named \"Farewell\""},
      {"--bars", nullptr, "no screen named \"-bars\""},
      {"bars,-bars", nullptr, "leaves no screen to show; the names are scatter"},
      // No name at all is no choice, as an empty variable is.
      {", ", "scatter saucer bars palette arcs circles polygons farewell", ""},
      {"-scatter,-saucer,-bars,-palette,-arcs,-circles,-polygons,-farewell", nullptr,
       "leaves no screen to show"},
  };
  for (const Case& c : cases) {
    ScreenSet set = 0;
    std::string wrong;
    const bool ok = parse_screen_list(c.text, &set, &wrong);
    EXPECT_EQ(ok, c.shown != nullptr) << c.text << ": " << wrong;
    if (c.shown == nullptr) {
      // The case gives only a part of the message, so the rest of its wording is not fixed here.
      EXPECT_NE(wrong.find(c.wrong), std::string::npos) << c.text << ": " << wrong;
      continue;
    }
    // Built by going through the screens in the order of their values, not the text's. A screen
    // named twice is one bit in the set and so appears once.
    std::string names;
    for (int i = 0; i < kScreenCount; ++i)
      if (set & screen_bit(static_cast<Screen>(i)))
        names += (names.empty() ? "" : " ") + std::string(screen_name(static_cast<Screen>(i)));
    EXPECT_EQ(names, c.shown) << c.text;
  }
}

// A shuffle is a fair one: over many seeds each screen comes in each place
// about equally often (the farewell screen always last), and a seed always
// gives its own order.
TEST(ScreenLists, AShuffleIsFairAndFollowsItsSeed) {
  // With scatter left out, seven of the eight screens remain: six that move, and the farewell. It
  // also shows that a shuffle keeps to the set it is given.
  const ScreenSet all_but_scatter = kAllScreens & ~screen_bit(Screen::scatter);
  // A fair shuffle puts a screen in a given place 12000 / 6 = 2000 times, with a standard
  // deviation of about 41, so the 250 allowed below is about six of them. The tolerance has to be
  // thought over again if this number changes.
  constexpr int kSeeds = 12000;
  // Counts by screen, then by place. The check below skips the first and last rows, which relies
  // on scatter having the value 0 and farewell the highest.
  int places[kScreenCount][kScreenCount] = {};
  // The seeds are fixed numbers, not random ones, so the counts are the same on each run.
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    const std::vector<Screen> order = shuffled_screens(all_but_scatter, seed);
    // Ends the test on a wrong size, because back() needs an element and the place is used as an
    // index into the counts.
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order.back(), Screen::farewell);
    for (size_t place = 0; place < order.size(); ++place)
      ++places[static_cast<int>(order[place])][place];
    // A second call with the same seed must not depend on anything the first one left behind.
    EXPECT_EQ(shuffled_screens(all_but_scatter, seed), order);
  }
  // Six screens in six places: 2000 each, give or take far more than chance.
  for (int screen = 1; screen < kScreenCount - 1; ++screen)
    for (int place = 0; place < 6; ++place)
      EXPECT_NEAR(places[screen][place], kSeeds / 6, 250)
          << screen_name(static_cast<Screen>(screen)) << " in place " << place;
  // With one screen besides the farewell there is a single order possible, whatever the seed.
  EXPECT_EQ(shuffled_screens(screen_bit(Screen::bars) | screen_bit(Screen::farewell), 9),
            (std::vector<Screen>{Screen::bars, Screen::farewell}));
  // The farewell comes last only when it is in the set; it is not added to a set without it.
  EXPECT_EQ(shuffled_screens(screen_bit(Screen::arcs), 9), std::vector<Screen>{Screen::arcs});
}

}  // namespace
}  // namespace platform
