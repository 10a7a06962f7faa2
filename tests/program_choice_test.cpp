// The choice of the show through the call log: the screens named run, alone
// and in the run's order, or shuffled with the farewell screen last; a seed
// moves the random pictures while the program's calls stay its own; and with
// nothing chosen the run is the PC's.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using testsupport::Call;
using testsupport::ProgramRun;
using testsupport::RunSetup;

// A space for each screen's pause, after five passes of its loop: a whole
// run on any adapter.
constexpr const char* kSpaces = "5 space 5 space 5 space 5 space 5 space 5 space 5 space 5 space";

// The screens of a run, by the calls that only each makes, in the order they
// ran.
std::string screens_run(const ProgramRun& run) {
  std::string kinds;
  for (const testsupport::ScreenCalls& s : testsupport::split_screens(run.calls))
    kinds += (kinds.empty() ? "" : " ") + testsupport::screen_kind(run.calls, s);
  return kinds;
}

ProgramRun* run_with(const std::map<std::string, std::string>& env, const std::string& keys,
                     const std::string& adapter = "vga", bool snapshots = false) {
  auto* run = new ProgramRun;
  RunSetup setup;
  setup.adapter = adapter;
  setup.keys = keys;
  setup.snapshots = snapshots;
  setup.extra_env = env;
  testsupport::run_noctavel(setup, run);
  return run;
}

// The log as text, one call a line.
std::string log_text(const ProgramRun& run) {
  std::string text;
  for (const Call& c : run.calls) text += c.line + "\n";
  return text;
}

struct ChoiceCase {
  const char* name;
  const char* adapter;
  std::map<std::string, std::string> env;
  const char* screens;  // the screens that run, in order
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ScreenChoice : public testing::TestWithParam<ChoiceCase> {};

// The screens not named make no call at all, and the run ends after the last
// one named, with status 0.
TEST_P(ScreenChoice, RunsTheScreensNamedAloneInTheRunsOrder) {
  const ChoiceCase& c = GetParam();
  std::unique_ptr<ProgramRun> run(run_with(c.env, kSpaces, c.adapter));
  EXPECT_EQ(run->result.status, 0) << run->result.err;
  EXPECT_EQ(run->result.err, "");
  EXPECT_EQ(screens_run(*run), c.screens);
  ASSERT_FALSE(run->calls.empty());
  EXPECT_EQ(run->calls.back().line, "closegraph()");
}

const ChoiceCase kChoices[] = {
    {"nothing_chosen", "vga", {}, "scatter saucer bars palette arcs circles polygons farewell"},
    {"polygons_alone", "vga", {{"NOCTAVEL_SCREENS", "polygons"}}, "polygons"},
    {"named_out_of_order",
     "vga",
     {{"NOCTAVEL_SCREENS", "farewell,polygons,bars"}},
     "bars polygons farewell"},
    {"left_out",
     "vga",
     {{"NOCTAVEL_SCREENS", "-palette,-scatter"}},
     "saucer bars arcs circles polygons farewell"},
    {"scatter_on_ega", "ega", {{"NOCTAVEL_SCREENS", "scatter,circles"}}, "scatter circles"},
    // The pixel scatter runs only on EGA and VGA, chosen or not.
    {"scatter_on_cga", "cga", {{"NOCTAVEL_SCREENS", "scatter,circles"}}, "circles"},
    {"scatter_on_ega64",
     "ega64",
     {{"NOCTAVEL_SCREENS", "-bars"}},
     "saucer palette arcs circles polygons farewell"},
    {"shuffled_pair_keeps_the_farewell_last",
     "vga",
     {{"NOCTAVEL_SCREENS", "farewell,arcs"}, {"NOCTAVEL_SHUFFLE", "1"}},
     "arcs farewell"},
    {"shuffled_alone", "vga", {{"NOCTAVEL_SCREENS", "bars"}, {"NOCTAVEL_SHUFFLE", "1"}}, "bars"},
    {"shuffled_on_cga_without_the_scatter",
     "cga",
     {{"NOCTAVEL_SCREENS", "scatter,palette"}, {"NOCTAVEL_SHUFFLE", "1"}},
     "palette"},
};

INSTANTIATE_TEST_SUITE_P(Table, ScreenChoice, testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// A malformed choice is a settings error before anything is drawn: status 2
// and one line that names the variable (and for a screen, every name).
TEST(ScreenChoiceErrors, AreSettingsErrorsThatSayWhatIsRight) {
  struct Case {
    const char* variable;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"NOCTAVEL_SCREENS", "polygons,squares",
       "noctavel: NOCTAVEL_SCREENS: no screen named \"squares\"; the names are scatter, saucer, "
       "bars, palette, arcs, circles, polygons, farewell\n"},
      {"NOCTAVEL_SCREENS", "-farewell,farewell",
       "noctavel: NOCTAVEL_SCREENS: leaves no screen to show; the names are scatter, saucer, "
       "bars, palette, arcs, circles, polygons, farewell\n"},
      {"NOCTAVEL_SHUFFLE", "on", "noctavel: NOCTAVEL_SHUFFLE: must be 1 or 0, not \"on\"\n"},
      {"NOCTAVEL_SEED", "-4",
       "noctavel: NOCTAVEL_SEED: must be a whole number from 0 to 4294967295, or random, not "
       "\"-4\"\n"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ProgramRun> run(run_with({{c.variable, c.value}}, kSpaces));
    EXPECT_EQ(run->result.status, 2) << c.variable << "=" << c.value;
    EXPECT_EQ(run->result.err, c.message);
    EXPECT_EQ(run->result.out, "");
    EXPECT_TRUE(run->calls.empty()) << c.variable << "=" << c.value << ": something was called";
  }
}

// A choice that no screen of this adapter is in ends the run at once, with
// a note, and under NOCTAVEL_LOOP does not start it again and again.
TEST(ScreenChoiceErrors, NothingToRunOnThisAdapterEndsTheRunWithANote) {
  for (const char* loop : {"0", "1"}) {
    std::unique_ptr<ProgramRun> run(
        run_with({{"NOCTAVEL_SCREENS", "scatter"}, {"NOCTAVEL_LOOP", loop}}, "", "herc"));
    EXPECT_FALSE(run->result.timed_out);
    EXPECT_EQ(run->result.status, 0);
    EXPECT_EQ(run->result.err,
              "noctavel: NOCTAVEL_SCREENS: no screen chosen runs on this adapter (the pixel "
              "scatter runs on EGA and VGA only)\n");
    EXPECT_EQ(testsupport::count_calls(run->calls, "initgraph"), 1u) << "loop " << loop;
  }
}

// The screens' orders of a run, one for each pass.
std::vector<std::string> passes(const ProgramRun& run) {
  std::vector<std::string> orders(1);
  for (const testsupport::ScreenCalls& s : testsupport::split_screens(run.calls)) {
    const std::string kind = testsupport::screen_kind(run.calls, s);
    orders.back() += (orders.back().empty() ? "" : " ") + kind;
    if (kind == "farewell") orders.emplace_back();
  }
  orders.pop_back();
  return orders;
}

// Shuffled, every screen runs once, the farewell screen last. With a seed
// the order is the seed's, every time and at every pass of a loop; without
// one it is new at every pass.
TEST(ShuffledRun, IsEachScreenOnceInAnOrderOfItsSeed) {
  const auto screens_of = [](const std::string& order) {
    std::multiset<std::string> names;
    for (size_t at = 0, end; at < order.size(); at = end + 1) {
      end = order.find(' ', at);
      if (end == std::string::npos) end = order.size();
      names.insert(order.substr(at, end - at));
    }
    return names;
  };
  const std::multiset<std::string> every_screen =
      screens_of("scatter saucer bars palette arcs circles polygons farewell");
  std::set<std::string> orders;
  for (const char* seed : {"3", "4", "5", "6", "7"}) {
    std::unique_ptr<ProgramRun> a(
        run_with({{"NOCTAVEL_SHUFFLE", "1"}, {"NOCTAVEL_SEED", seed}}, kSpaces));
    std::unique_ptr<ProgramRun> b(
        run_with({{"NOCTAVEL_SHUFFLE", "1"}, {"NOCTAVEL_SEED", seed}}, kSpaces));
    const std::string order = screens_run(*a);
    EXPECT_EQ(a->result.status, 0) << a->result.err;
    EXPECT_EQ(screens_of(order), every_screen) << order;
    EXPECT_EQ(order.substr(order.rfind(' ') + 1), "farewell") << order;
    EXPECT_EQ(screens_run(*b), order) << "seed " << seed << " gave two orders";
    orders.insert(order);
  }
  EXPECT_GE(orders.size(), 3u) << "five seeds gave " << orders.size() << " orders";

  // Three passes of a loop (the headless key script ends it with ESC).
  const std::string three = std::string(kSpaces) + " " + kSpaces + " " + kSpaces;
  std::unique_ptr<ProgramRun> seeded(
      run_with({{"NOCTAVEL_SHUFFLE", "1"}, {"NOCTAVEL_SEED", "5"}, {"NOCTAVEL_LOOP", "1"}}, three));
  const std::vector<std::string> same = passes(*seeded);
  ASSERT_EQ(same.size(), 3u) << screens_run(*seeded);
  EXPECT_TRUE(same[0] == same[1] && same[1] == same[2]) << same[0] << " / " << same[1];
  std::unique_ptr<ProgramRun> unseeded(
      run_with({{"NOCTAVEL_SHUFFLE", "1"}, {"NOCTAVEL_LOOP", "1"}}, three));
  const std::vector<std::string> fresh = passes(*unseeded);
  ASSERT_EQ(fresh.size(), 3u) << screens_run(*unseeded);
  EXPECT_FALSE(fresh[0] == fresh[1] && fresh[1] == fresh[2])
      << "three passes in one order: " << fresh[0];
  for (const std::string& order : fresh) EXPECT_EQ(screens_of(order), every_screen) << order;
}

// The random results of a log, in order.
std::vector<std::string> random_results(const ProgramRun& run) {
  std::vector<std::string> results;
  for (const Call& c : run.calls)
    if (c.is("random")) results.push_back(c.result);
  return results;
}

// With no seed, or with 1, which is where the PC's generator starts, the run
// is the PC's call for call; any other seed moves every screen's pictures,
// while the program's own calls (the scatter's srand(1958) among them) stay.
TEST(SeededRun, MovesThePicturesAndOneIsThePCsRun) {
  std::unique_ptr<ProgramRun> plain(run_with({}, kSpaces));
  std::unique_ptr<ProgramRun> one(run_with({{"NOCTAVEL_SEED", "1"}}, kSpaces));
  std::unique_ptr<ProgramRun> other(run_with({{"NOCTAVEL_SEED", "2024"}}, kSpaces));
  ASSERT_EQ(plain->result.status, 0);
  EXPECT_EQ(log_text(*one), log_text(*plain));
  ASSERT_EQ(other->result.status, 0) << other->result.err;
  EXPECT_EQ(screens_run(*other), screens_run(*plain));
  EXPECT_EQ(testsupport::count_calls(other->calls, "srand"), 2u);
  for (const Call& c : other->calls)
    if (c.is("srand")) {
      EXPECT_EQ(c.line, "srand(1958)");
    }
  // Every screen draws other values: each screen's first random results.
  const auto plain_screens = testsupport::split_screens(plain->calls);
  const auto other_screens = testsupport::split_screens(other->calls);
  ASSERT_EQ(plain_screens.size(), other_screens.size());
  for (size_t i = 0; i + 1 < plain_screens.size(); ++i) {
    std::string a, b;
    for (size_t k = plain_screens[i].begin; k < plain_screens[i].end && a.size() < 200; ++k)
      if (plain->calls[k].is("random")) a += plain->calls[k].result + " ";
    for (size_t k = other_screens[i].begin; k < other_screens[i].end && b.size() < 200; ++k)
      if (other->calls[k].is("random")) b += other->calls[k].result + " ";
    EXPECT_NE(a, b) << testsupport::screen_kind(plain->calls, plain_screens[i])
                    << " drew the same values";
  }
}

// Whatever the seed, the pixel scatter takes away every pixel it set: its
// own seeding replays its pass, from where the seed moved it.
TEST(SeededRun, TheScatterStillTakesAwayEveryPixel) {
  for (const char* seed : {"2", "1958", "4294967295", "random"}) {
    std::unique_ptr<ProgramRun> run(run_with({{"NOCTAVEL_SEED", seed}}, "esc", "vga", true));
    ASSERT_EQ(run->result.status, 1) << run->result.err;
    const testsupport::IndexedImage shot = run->snapshot(1);
    ASSERT_EQ(shot.width, 640);
    size_t lit = 0;
    for (int y = 13; y <= 466; ++y)
      for (int x = 1; x <= 638; ++x) lit += shot.at(x, y) != 0;
    EXPECT_EQ(lit, 0u) << "seed " << seed << ": the scatter left pixels behind";
    std::set<std::string> drawn;
    for (const std::string& r : random_results(*run)) drawn.insert(r);
    EXPECT_GT(drawn.size(), 100u) << "seed " << seed;
  }
}

// `random` is a new start at every run and at every pass of a loop; a number
// starts every pass from the same place. (On EGA with 64 KB, without the
// scatter and its own seeding, the first values are the generator's start.)
TEST(SeededRun, RandomIsNewAtEveryRunAndPass) {
  std::string two;
  for (int key = 0; key < 14; ++key) two += "5 space ";
  const auto first_and_second_pass = [](const ProgramRun& run) {
    std::vector<std::string> passes(1);
    for (const Call& c : run.calls) {
      if (c.is("random") && passes.back().size() < 300) passes.back() += c.result + " ";
      if (c.is("closegraph")) passes.emplace_back();
    }
    return passes;
  };
  std::unique_ptr<ProgramRun> a(
      run_with({{"NOCTAVEL_SEED", "random"}, {"NOCTAVEL_LOOP", "1"}}, two, "ega64"));
  std::unique_ptr<ProgramRun> b(
      run_with({{"NOCTAVEL_SEED", "random"}, {"NOCTAVEL_LOOP", "1"}}, two, "ega64"));
  const std::vector<std::string> pa = first_and_second_pass(*a);
  const std::vector<std::string> pb = first_and_second_pass(*b);
  ASSERT_GE(pa.size(), 2u);
  ASSERT_GE(pb.size(), 2u);
  EXPECT_NE(pa[0], pb[0]) << "two runs drew the same values";
  EXPECT_NE(pa[0], pa[1]) << "two passes drew the same values";
  std::unique_ptr<ProgramRun> fixed(
      run_with({{"NOCTAVEL_SEED", "77"}, {"NOCTAVEL_LOOP", "1"}}, two, "ega64"));
  const std::vector<std::string> pf = first_and_second_pass(*fixed);
  ASSERT_GE(pf.size(), 2u);
  EXPECT_EQ(pf[0], pf[1]);
}

}  // namespace
