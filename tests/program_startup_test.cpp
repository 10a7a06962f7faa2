// Start-up and the run sequence, seen from outside: the error line and the
// exit status for every way the kernel can fail to open or to load the
// farewell font, the screens that each adapter runs in order, and the random
// sequence that the screens draw from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/reference_random.h"

namespace {

using testsupport::Call;
using testsupport::ProgramRun;
using testsupport::RunSetup;

const std::string kErrorPrefix = " Graphics System Error: ";

std::string real_driver_file() {
  return testsupport::read_file(testsupport::build_dir() + "/noctavel.drv");
}

// `text` with the first `from` replaced by `to`; fails the test when `from`
// is not there, so that a variant never silently equals the good file.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "the driver file no longer holds \"" << from << "\"";
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

std::string line_of(const std::string& text, const std::string& start) {
  size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at + 1);
}

// Only the calls of a failed start-up: nothing is drawn and the kernel,
// never opened, is not closed either.
void expect_nothing_drawn(const ProgramRun& run) {
  const std::set<std::string> allowed = {"initgraph", "graphresult", "grapherrormsg", "printf",
                                         "exit"};
  for (const Call& c : run.calls) EXPECT_TRUE(allowed.count(c.name)) << c.line;
  EXPECT_TRUE(run.snapshots.empty());
}

// ---------------------------------------------------------------------------
// Failed start-up.

struct StartupFailure {
  const char* name;
  std::string adapter;
  // Prepares the working directory; null leaves it without a driver file.
  void (*prepare)(const testsupport::TempDir& dir);
  std::string text;
  // What standard error must say; none: it stays empty.
  std::string err_says = {};
};

void PrintTo(const StartupFailure& f, std::ostream* os) { *os << f.name; }

void write_driver(const testsupport::TempDir& dir, const std::string& content) {
  ASSERT_TRUE(dir.write("noctavel.drv", content));
}

const std::string kInvalidDriver = "Invalid device driver file (noctavel.drv)";

const StartupFailure kStartupFailures[] = {
    {"no_driver_file", "vga", nullptr, "Device driver file not found (noctavel.drv)"},
    // A FIFO without a writer must not stall the open.
    {"driver_file_is_a_fifo", "vga",
     [](const testsupport::TempDir& d) {
       ASSERT_EQ(mkfifo(d.file("noctavel.drv").c_str(), 0644), 0);
     },
     "Graphics I/O error"},
    {"driver_file_is_a_directory", "vga",
     [](const testsupport::TempDir& d) {
       ASSERT_EQ(mkdir(d.file("noctavel.drv").c_str(), 0755), 0);
     },
     "Graphics I/O error"},
    {"empty", "vga", [](const testsupport::TempDir& d) { write_driver(d, ""); }, kInvalidDriver},
    {"truncated", "vga",
     [](const testsupport::TempDir& d) {
       std::string t = real_driver_file();
       write_driver(d, t.substr(0, t.size() / 2));
     },
     kInvalidDriver},
    {"bad_header", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d,
                    replaced(real_driver_file(), "\nnoctavel-driver 1\n", "\nnoctavel-driver 2\n"));
     },
     kInvalidDriver},
    {"header_missing", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d, replaced(real_driver_file(), "\nnoctavel-driver 1\n", "\n"));
     },
     kInvalidDriver},
    {"one_palette_value_short", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d, replaced(real_driver_file(), "61 62 63\nend", "61 62\nend"));
     },
     kInvalidDriver},
    {"colour_count_not_2_4_16", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(
           d, replaced(real_driver_file(), "640 200  2  4167 0 63", "640 200  3  4167 0 63 7"));
     },
     kInvalidDriver},
    {"palette_value_out_of_range", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d,
                    replaced(real_driver_file(), "640 200  2  4167 0 63", "640 200  2  4167 0 64"));
     },
     kInvalidDriver},
    {"width_out_of_range", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d, replaced(real_driver_file(), "640 200  2  4167", "2000 200  2  4167"));
     },
     kInvalidDriver},
    {"value_not_a_number", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d, replaced(real_driver_file(), "640 200  2  4167", "640 200  2  41x7"));
     },
     kInvalidDriver},
    {"duplicate_adapter", "vga",
     [](const testsupport::TempDir& d) {
       std::string t = real_driver_file();
       std::string vga = line_of(t, "adapter vga");
       write_driver(d, replaced(t, "\nend", "\n" + vga + "end"));
     },
     kInvalidDriver},
    {"duplicate_driver_number", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d, replaced(real_driver_file(), "adapter herc    7", "adapter herc    9"));
     },
     kInvalidDriver},
    {"adapter_missing", "vga",
     [](const testsupport::TempDir& d) {
       std::string t = real_driver_file();
       write_driver(d, replaced(t, line_of(t, "adapter herc"), ""));
     },
     kInvalidDriver},
    {"end_missing", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d, replaced(real_driver_file(), "\nend", "\n"));
     },
     kInvalidDriver},
    {"text_after_end", "vga",
     [](const testsupport::TempDir& d) { write_driver(d, real_driver_file() + "adapter\n"); },
     kInvalidDriver},
    {"garbage", "vga",
     [](const testsupport::TempDir& d) {
       write_driver(d, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18));
     },
     kInvalidDriver},
    {"adapter_none", "none",
     [](const testsupport::TempDir& d) { d.copy_from_build("noctavel.drv"); },
     "Graphics hardware not detected"},
    {"adapter_unknown", "svga",
     [](const testsupport::TempDir& d) { d.copy_from_build("noctavel.drv"); },
     "Graphics hardware not detected",
     "noctavel: NOCTAVEL_ADAPTER: no adapter named \"svga\"; the names are cga, mcga, ega, "
     "ega64, egamono, herc, vga, none\n"},
    {"adapter_in_capitals", "VGA",
     [](const testsupport::TempDir& d) { d.copy_from_build("noctavel.drv"); },
     "Graphics hardware not detected",
     "noctavel: NOCTAVEL_ADAPTER: no adapter named \"VGA\"; the names are cga, mcga, ega, "
     "ega64, egamono, herc, vga, none\n"},
};

class StartupFailureTest : public testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailureTest, PrintsOneErrorLineDrawsNothingAndEndsWithStatus1) {
  const StartupFailure& f = GetParam();
  ProgramRun run;
  ASSERT_TRUE(run.dir.ok());
  if (f.prepare) f.prepare(run.dir);
  RunSetup setup;
  setup.adapter = f.adapter;
  setup.keys = "space";
  setup.driver_file = false;
  setup.font_file = false;
  run.dir.copy_from_build("triplex.jhf");
  testsupport::run_noctavel(setup, &run);
  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.out, kErrorPrefix + f.text + "\n");
  EXPECT_EQ(run.result.err, f.err_says);
  expect_nothing_drawn(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailureTest, testing::ValuesIn(kStartupFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The good driver file, copied through the same path as the variants above,
// opens: the failures are down to the variants alone.
TEST(StartupTest, TheUnchangedDriverFileOpens) {
  ProgramRun run;
  write_driver(run.dir, real_driver_file());
  RunSetup setup;
  setup.keys = "esc";
  setup.driver_file = false;
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.snapshots.size(), 1u);
}

// A malformed setting is the platform's refusal, not a graphics error.
TEST(StartupTest, MalformedKeyScriptEndsWithStatus2AndAMessageOnStderr) {
  ProgramRun run;
  RunSetup setup;
  setup.keys = "space spacebar";
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 2);
  EXPECT_EQ(run.result.out, "");
  EXPECT_NE(run.result.err.find("spacebar"), std::string::npos) << run.result.err;
  EXPECT_TRUE(run.snapshots.empty());
}

// ---------------------------------------------------------------------------
// The farewell font.

// Keys that end every screen of the run with a few passes each.
std::string keys_through_all_screens(bool scatter) {
  std::string k = scatter ? "space " : "";
  for (int i = 0; i < 6; ++i) k += "2 space ";
  return k + "space";
}

const std::vector<std::string> kVgaOrder = {"scatter", "saucer",  "bars",     "palette",
                                            "arcs",    "circles", "polygons", "farewell"};

std::vector<std::string> screen_kinds(const std::vector<Call>& calls) {
  std::vector<std::string> kinds;
  for (const auto& s : testsupport::split_screens(calls))
    kinds.push_back(testsupport::screen_kind(calls, s));
  return kinds;
}

struct FontFailure {
  const char* name;
  void (*prepare)(const testsupport::TempDir& dir);  // null: no font file
  std::string text;
};

void PrintTo(const FontFailure& f, std::ostream* os) { *os << f.name; }

std::string real_font() {
  return testsupport::read_file(testsupport::build_dir() + "/triplex.jhf");
}

const std::string kInvalidFont = "Invalid font file (triplex.jhf)";

const FontFailure kFontFailures[] = {
    {"missing", nullptr, "Font file not found (triplex.jhf)"},
    {"empty", [](const testsupport::TempDir& d) { ASSERT_TRUE(d.write("triplex.jhf", "")); },
     kInvalidFont},
    {"truncated",
     [](const testsupport::TempDir& d) {
       ASSERT_TRUE(d.write("triplex.jhf", real_font().substr(0, 3001)));
     },
     kInvalidFont},
    {"garbage",
     [](const testsupport::TempDir& d) {
       ASSERT_TRUE(d.write("triplex.jhf", std::string("\x01\x02\xff\xfe garbage\n\x7f", 15)));
     },
     kInvalidFont},
    {"a_directory",
     [](const testsupport::TempDir& d) {
       ASSERT_EQ(mkdir(d.file("triplex.jhf").c_str(), 0755), 0);
     },
     "Graphics I/O error"},
};

class FontFailureTest : public testing::TestWithParam<FontFailure> {};

TEST_P(FontFailureTest, EveryEarlierScreenRunsThenTheKernelClosesAndTheErrorLineEndsTheRun) {
  const FontFailure& f = GetParam();
  ProgramRun run;
  if (f.prepare) f.prepare(run.dir);
  RunSetup setup;
  setup.keys = keys_through_all_screens(true);
  setup.font_file = false;
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.out, kErrorPrefix + f.text + "\n");
  EXPECT_EQ(screen_kinds(run.calls), kVgaOrder);
  // The seven pauses before the farewell screen, and no key read after it.
  EXPECT_EQ(run.snapshots.size(), 7u);

  // From the change of font on: the code, the kernel closed, then the text
  // fetched and printed, and the exit; nothing drawn in between.
  size_t style = 0;
  for (size_t i = 0; i < run.calls.size(); ++i)
    if (run.calls[i].is("settextstyle") && run.calls[i].arg(0) == 1) style = i;
  ASSERT_GT(style, 0u);
  std::vector<std::string> tail;
  for (size_t i = style + 1; i < run.calls.size(); ++i) tail.push_back(run.calls[i].name);
  EXPECT_EQ(tail, (std::vector<std::string>{"graphresult", "closegraph", "grapherrormsg", "printf",
                                            "exit"}));
  EXPECT_EQ(run.calls.back().arg(0), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FontFailureTest, testing::ValuesIn(kFontFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The run sequence.

struct AdapterRun {
  const char* adapter;
  bool scatter;  // EGA (driver 3) and VGA (driver 9) begin with the scatter
  int driver;
};

void PrintTo(const AdapterRun& a, std::ostream* os) { *os << a.adapter; }

class RunSequenceTest : public testing::TestWithParam<AdapterRun> {};

TEST_P(RunSequenceTest, EveryScreenRunsInOrderAndTheRunEndsWithStatus0) {
  const AdapterRun& a = GetParam();
  ProgramRun run;
  RunSetup setup;
  setup.adapter = a.adapter;
  setup.keys = keys_through_all_screens(a.scatter);
  testsupport::run_noctavel(setup, &run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err, "");
  ASSERT_FALSE(run.calls.empty());
  EXPECT_EQ(testsupport::numbers_in(run.calls[0].result)[0], a.driver) << run.calls[0].line;

  std::vector<std::string> expected = kVgaOrder;
  if (!a.scatter) expected.erase(expected.begin());
  EXPECT_EQ(screen_kinds(run.calls), expected);
  EXPECT_EQ(testsupport::count_calls(run.calls, "srand"), a.scatter ? 2u : 0u);
  for (const Call& c : run.calls)
    if (c.is("srand")) {
      EXPECT_EQ(c.arg(0), 1958);
    }
  EXPECT_EQ(run.snapshots.size(), expected.size());

  // The end: the farewell key, the screen cleared, the kernel closed.
  ASSERT_GE(run.calls.size(), 3u);
  const size_t n = run.calls.size();
  EXPECT_TRUE(run.calls[n - 3].is("getch")) << run.calls[n - 3].line;
  EXPECT_TRUE(run.calls[n - 2].is("cleardevice")) << run.calls[n - 2].line;
  EXPECT_TRUE(run.calls[n - 1].is("closegraph")) << run.calls[n - 1].line;
}

INSTANTIATE_TEST_SUITE_P(Adapters, RunSequenceTest,
                         testing::Values(AdapterRun{"vga", true, 9}, AdapterRun{"ega", true, 3},
                                         AdapterRun{"ega64", false, 4},
                                         AdapterRun{"egamono", false, 5},
                                         AdapterRun{"cga", false, 1}, AdapterRun{"mcga", false, 2},
                                         AdapterRun{"herc", false, 7}),
                         [](const auto& info) { return std::string(info.param.adapter); });

// ---------------------------------------------------------------------------
// The random sequence.

using testsupport::ReferenceGenerator;

// Every draw of a whole run, replayed against the reference from the start
// state and from each srand: one generator serves all screens, and none but
// the scatter seeds it.
void expect_draws_follow_reference(const std::vector<Call>& calls) {
  ReferenceGenerator g;
  size_t draws = 0;
  for (const Call& c : calls) {
    if (c.is("srand")) g.seed(static_cast<uint16_t>(c.arg(0)));
    if (!c.is("random") && !c.is("rand")) continue;
    int16_t expected = c.is("rand") ? g.rand() : g.random(static_cast<int16_t>(c.arg(0)));
    ASSERT_EQ(c.value(), expected) << "draw " << draws << ": " << c.line;
    ++draws;
  }
  EXPECT_GT(draws, 1000u);
}

TEST(RandomSequenceTest, WithoutTheScatterTheSaucerStartsFromTheStartState) {
  ProgramRun run;
  RunSetup setup;
  setup.adapter = "ega64";  // four colours: the stars' colour draw is random(3)
  setup.keys = keys_through_all_screens(false);
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 0);
  std::vector<const Call*> draws;
  for (const Call& c : run.calls)
    if (c.is("random")) draws.push_back(&c);
  ASSERT_GE(draws.size(), 3u);
  // rand gives 346 then 130: colour 346 * 3 / 32768 = 0, y 130 * 349 / 32768 = 1.
  EXPECT_EQ(draws[0]->line, "random(3) = 0");
  EXPECT_EQ(draws[1]->line, "random(349) = 1");
  EXPECT_EQ(draws[2]->arg(0), 639);
  expect_draws_follow_reference(run.calls);
}

TEST(RandomSequenceTest, AfterTheScatterEveryScreenContinuesTheSeededSequence) {
  ProgramRun run;
  RunSetup setup;
  setup.keys = keys_through_all_screens(true);
  testsupport::run_noctavel(setup, &run);
  ASSERT_EQ(run.result.status, 0);
  expect_draws_follow_reference(run.calls);
  // The saucer's first draw is the 15001st after the seed.
  ReferenceGenerator g;
  g.seed(1958);
  for (int i = 0; i < 15000; ++i) g.rand();
  const int16_t next = g.random(15);
  auto screens = testsupport::split_screens(run.calls);
  ASSERT_GE(screens.size(), 2u);
  for (size_t i = screens[1].begin; i < screens[1].end; ++i)
    if (run.calls[i].is("random")) {
      EXPECT_EQ(run.calls[i].line, "random(15) = " + std::to_string(next));
      break;
    }
}

}  // namespace
