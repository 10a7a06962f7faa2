// The program on a pseudo-terminal that the test plays the terminal for:
// what the terminal answers at start-up, or the user's choice, decides
// between sixel images, kitty images and cells; the answers' numbers are
// checked before they are believed; answers that come late are waited for
// or at least not taken for keys; terminals that cannot show the picture
// are refused or get only what they can show.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/silent_x_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtyOptions;
using testsupport::PtyProgram;

constexpr char kDeviceQuery[] = "\033[c";
constexpr char kSixel[] = "\033P9;1;0q";
constexpr char kKitty[] = "\033_Ga=T";
constexpr char kTruecolourCell[] = "\033[38;2;";
// Every picture in cells sets a background, which an image never does.
constexpr char kTruecolourBackground[] = "\033[48;2;";

// The sizes that the sixel images in `out` declare, in order.
std::vector<std::pair<int, int>> sixel_sizes(const std::string& out) {
  std::vector<std::pair<int, int>> sizes;
  for (size_t at = out.find(kSixel); at != std::string::npos; at = out.find(kSixel, at + 1)) {
    int an = 0, ad = 0, w = 0, h = 0;
    if (std::sscanf(out.c_str() + at + sizeof kSixel - 1, "\"%d;%d;%d;%d", &an, &ad, &w, &h) == 4)
      sizes.emplace_back(w, h);
  }
  return sizes;
}

// The sixel images in `out`, each from its introducer's parameters to the
// end of its data.
std::vector<std::string> sixel_images(const std::string& out) {
  std::vector<std::string> images;
  for (size_t at = out.find(kSixel); at != std::string::npos; at = out.find(kSixel, at + 1)) {
    const size_t end = out.find("\033\\", at);
    if (end == std::string::npos) break;
    images.push_back(out.substr(at + 2, end - at - 2));
  }
  return images;
}

// Whether the sixel image `image` leaves some of its pixels unset, showing
// what is beneath them.
bool leaves_pixels_unset(const std::string& image) {
  int w = 0, h = 0, an = 0, ad = 0;
  const size_t raster = image.find('"');
  if (raster == std::string::npos ||
      std::sscanf(image.c_str() + raster + 1, "%d;%d;%d;%d", &an, &ad, &w, &h) != 4)
    return false;
  std::vector<int> bits(static_cast<size_t>(w), 0);
  int band = 0, x = 0;
  auto band_set = [&] {
    const int rows = std::min(6, h - band);
    for (int b : bits)
      if (b != (1 << rows) - 1) return false;
    return true;
  };
  for (size_t i = image.find('#', raster); i < image.size();) {
    const char c = image[i];
    if (c == '#') {  // a colour: its number, and its definition if one follows
      i = image.find_first_not_of("0123456789;", i + 1);
      if (i == std::string::npos) break;
    } else if (c == '$') {
      x = 0;
      ++i;
    } else if (c == '-') {
      if (!band_set()) return true;
      std::fill(bits.begin(), bits.end(), 0);
      band += 6;
      x = 0;
      ++i;
    } else {
      int count = 1;
      if (c == '!') {  // a repeat count
        count = std::atoi(image.c_str() + i + 1);
        i = image.find_first_not_of("0123456789", i + 1);
        if (i == std::string::npos) break;
      }
      const int b = image[i++] - '?';
      for (int k = 0; k < count && x < w; ++k) bits[x++] |= b;
    }
  }
  return band < h && !band_set();
}

// Answers the start-up question with `answer` once it is asked, and the
// question after each picture from then on.
void answer_when_asked(PtyProgram& program, const std::string& answer) {
  ASSERT_TRUE(program.contains(kDeviceQuery)) << "the terminal is asked";
  program.type(answer);
  program.answer_attributes("\033[?1;2c");
}

// ESC at the first pause ends the run with status 1.
void expect_esc_ends(PtyProgram& program) {
  program.type("\033");
  EXPECT_EQ(program.status(20s), 1);
}

struct AnswerCase {
  const char* name;
  const char* answer;
  const char* shows;                                 // what the picture's bytes contain
  const char* not_shown;                             // and what they do not
  std::optional<std::string> chosen = std::nullopt;  // NOCTAVEL_TERMINAL
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PtyAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PtyAnswers, DecideHowThePictureIsShown) {
  PtyOptions options;
  if (GetParam().chosen) options.env["NOCTAVEL_TERMINAL"] = GetParam().chosen;
  PtyProgram program(options);
  ASSERT_TRUE(program.started());
  answer_when_asked(program, GetParam().answer);
  ASSERT_TRUE(program.contains(GetParam().shows));
  EXPECT_EQ(program.output().find(GetParam().not_shown), std::string::npos);
  EXPECT_EQ(program.status(300ms), -1) << "the answer is no key";
  expect_esc_ends(program);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PtyAnswers,
    ::testing::Values(AnswerCase{"sixel", "\033[?63;1;2;4;6;9;15;22c", kSixel, kKitty},
                      AnswerCase{"kitty", "\033_Gi=31;OK\033\\\033[?62;c", kKitty, kSixel},
                      AnswerCase{"cells", "\033[?1;2c", kTruecolourCell, kSixel},
                      // The user's choice wins over the answer.
                      AnswerCase{"chosen_sixel", "\033[?1;2c", kSixel, kTruecolourCell, "sixel"},
                      AnswerCase{"chosen_kitty", "\033[?1;2c", kKitty, kSixel, "kitty"},
                      AnswerCase{"chosen_cells", "\033[?62;4c", kTruecolourCell, kSixel, "cells"},
                      AnswerCase{"auto", "\033[?63;4c", kSixel, kKitty, "auto"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(PtyAnswersChosen, OnlyTheQuestionsThatTheWayOfDrawingNeeds) {
  PtyOptions options;
  options.env["NOCTAVEL_TERMINAL"] = "cells";
  PtyProgram program(options);
  answer_when_asked(program, "\033[?1;2c");
  ASSERT_TRUE(program.contains(kTruecolourCell));
  EXPECT_EQ(program.output().find("\033_G"), std::string::npos) << "no kitty query";
  EXPECT_EQ(program.output().find("\033[16t"), std::string::npos) << "no size questions";
  expect_esc_ends(program);
}

TEST(PtyLateAnswer, IsNoKey) {
  PtyProgram program;
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.contains(kDeviceQuery));
  // A slow link: the answers come after the program stopped waiting, kitty's
  // with an ESC that would otherwise end the program.
  ASSERT_TRUE(program.contains(kTruecolourCell)) << "cells, for want of an answer";
  // By now the first screen waits for its key.
  EXPECT_EQ(program.status(1500ms), -1);
  program.type("\033[6;16;8t\033[?62;c");
  EXPECT_EQ(program.status(1500ms), -1) << "the late answer ended the program";
  expect_esc_ends(program);
}

// Over a link with a long round trip the answers come a few hundred
// milliseconds late; they still decide, and those that came before the
// device attributes are kept.
TEST(PtyLateAnswer, WithinASecondStillDecides) {
  struct Late {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> answers;
    const char* shows;
  };
  const Late cases[] = {
      {"sixel", {{400ms, "\033[?63;1;2;4;6;9;15;22c"}}, kSixel},
      {"kitty_then_attributes", {{100ms, "\033_Gi=31;OK\033\\"}, {500ms, "\033[?62;c"}}, kKitty},
  };
  for (const Late& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProgram program;
    ASSERT_TRUE(program.contains(kDeviceQuery));
    auto asked = std::chrono::steady_clock::now();
    for (const auto& [when, bytes] : c.answers) {
      std::this_thread::sleep_until(asked + when);
      program.type(bytes);
    }
    ASSERT_TRUE(program.contains(c.shows)) << "the answer came too late for it";
    EXPECT_EQ(program.output().find(kTruecolourCell), std::string::npos);
    EXPECT_EQ(program.output().find(kTruecolourBackground), std::string::npos)
        << "a picture in cells went before the answer";
    expect_esc_ends(program);
  }
}

// The answer to the question after the last picture may come after the
// ESC that ends the program: it is read before the terminal is given back,
// and does not reach the shell as typed text.
TEST(PtyAnswersOwed, AreReadBeforeTheShellGetsTheTerminal) {
  PtyOptions options;
  options.argv = {"sh", "-c",
                  std::string("'") + NOCTAVEL_BINARY +
                      "'; IFS= read -r line; printf 'LEFT[%s]\\n' \"$line\"; exec sleep 30"};
  PtyProgram program(options);
  ASSERT_TRUE(program.contains(kDeviceQuery));
  program.type("\033[?1;2c");
  program.forget_output();
  ASSERT_TRUE(program.contains(kDeviceQuery)) << "no question after the picture";
  // By now the first screen waits for its key.
  std::this_thread::sleep_for(500ms);
  program.forget_output();
  program.type("\033");
  std::this_thread::sleep_for(150ms);
  program.type("\033[?1;2c");
  ASSERT_TRUE(program.contains("\033[?1049l")) << "the screen was not given back";
  std::this_thread::sleep_for(300ms);
  program.type("\r");
  ASSERT_TRUE(program.contains("LEFT["));
  ASSERT_TRUE(program.contains("]"));
  const std::string out = program.output_since_forget();
  EXPECT_NE(out.find("LEFT[]"), std::string::npos)
      << "the shell got: " << out.substr(out.find("LEFT["));
}

// A terminal that never answered, not even at start-up, will not answer
// now: the way out does not wait for the answers its pictures were asked.
TEST(PtyAnswersOwed, AreNotWaitedForFromATerminalThatNeverAnswered) {
  PtyProgram program;
  ASSERT_TRUE(program.contains(kDeviceQuery));
  ASSERT_TRUE(program.contains(kTruecolourCell)) << "cells, for want of an answer";
  // Well past the start-up question's wait, with pictures asked after.
  std::this_thread::sleep_for(3500ms);
  program.read_some(10);
  program.type("\033");
  const auto esc = std::chrono::steady_clock::now();
  EXPECT_EQ(program.status(20s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - esc, 2500ms) << "answers waited for that never come";
}

// ESC while the terminal has stopped taking a picture: the picture is cut
// short before its question went, and the way out waits for no answer to
// it, only for those to the questions that reached the terminal.
TEST(PtyAnswersOwed, NoneForAPictureCutShortByTheWayOut) {
  PtyOptions options;
  options.cols = 600;
  options.rows = 200;
  PtyProgram program(options);
  ASSERT_TRUE(program.contains(kDeviceQuery));
  program.type("\033[?1;2c");
  program.answer_attributes("\033[?1;2c");
  ASSERT_TRUE(program.contains(kTruecolourBackground));
  // Seconds of scattered pixels, each picture answered.
  program.read_until([](const std::string&) { return false; }, 3s);
  // From here nothing is read: the resize repaints every cell, more than
  // the terminal holds unread.
  winsize ws{};
  ws.ws_col = 600;
  ws.ws_row = 199;
  ASSERT_EQ(ioctl(program.master(), TIOCSWINSZ, &ws), 0);
  std::this_thread::sleep_for(1s);
  // ESC is read while the picture waits; the terminal reads again as the
  // program leaves.
  program.type("\033");
  std::this_thread::sleep_for(200ms);
  const auto esc = std::chrono::steady_clock::now();
  EXPECT_EQ(program.status(20s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - esc, 2500ms)
      << "an answer waited for that never comes";
}

struct ForcedCase {
  const char* name;
  const char* drawing;
  std::string answer;      // at start-up
  std::string attributes;  // after each picture
  const char* shows;
  const char* warning;  // null for none
};

void PrintTo(const ForcedCase& c, std::ostream* os) { *os << c.name; }

class PtyForcedDrawing : public ::testing::TestWithParam<ForcedCase> {};

// A way of drawing chosen for a terminal that says it cannot show it: the
// pictures go that way all the same, and after the terminal is given back
// one line on standard error says so.
TEST_P(PtyForcedDrawing, GoesOnAsChosenAndWarnsOnceAfterTheRun) {
  const ForcedCase& c = GetParam();
  PtyOptions options;
  options.env["NOCTAVEL_TERMINAL"] = c.drawing;
  PtyProgram program(options);
  ASSERT_TRUE(program.contains(kDeviceQuery));
  program.type(c.answer);
  program.answer_attributes(c.attributes);
  ASSERT_TRUE(program.contains(c.shows)) << "not drawn as chosen";
  std::this_thread::sleep_for(500ms);
  program.read_some(10);
  program.forget_output();
  expect_esc_ends(program);
  const std::string out = program.output_since_forget();
  const size_t restored = out.find("\033[?1049l");
  ASSERT_NE(restored, std::string::npos);
  const std::string after = out.substr(restored);
  const std::string before = out.substr(0, restored);
  EXPECT_EQ(before.find("noctavel:"), std::string::npos) << "told while the picture showed";
  if (c.warning == nullptr) {
    EXPECT_EQ(after.find("noctavel:"), std::string::npos) << after;
  } else {
    const size_t told = after.find(c.warning);
    EXPECT_NE(told, std::string::npos) << after;
    EXPECT_EQ(after.find("noctavel:", after.find("noctavel:") + 1), std::string::npos)
        << "more than one line: " << after;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, PtyForcedDrawing,
    ::testing::Values(
        // tmux: no sixel among its attributes.
        ForcedCase{"sixel_without_sixel", "sixel", "\033[?1;2c", "\033[?1;2c", kSixel,
                   "NOCTAVEL_TERMINAL=sixel: the terminal's device attributes list no sixel"},
        ForcedCase{"sixel_with_sixel", "sixel", "\033[?62;4;22c", "\033[?62;4;22c", kSixel,
                   nullptr},
        // xterm: no answer to kitty's query.
        ForcedCase{"kitty_without_kitty", "kitty", "\033[?63;1;2;4;6c", "\033[?63;1;2;4;6c", kKitty,
                   "NOCTAVEL_TERMINAL=kitty: the terminal did not answer kitty's graphics query"},
        ForcedCase{"kitty_with_kitty", "kitty", "\033_Gi=31;OK\033\\\033[?62;c", "\033[?62;c",
                   kKitty, nullptr},
        ForcedCase{"cells", "cells", "\033[?1;2c", "\033[?1;2c", kTruecolourCell, nullptr},
        // A terminal that answers nothing has said nothing of what it cannot
        // show.
        ForcedCase{"sixel_unanswered", "sixel", "", "", kSixel, nullptr},
        ForcedCase{"kitty_unanswered", "kitty", "", "", kKitty, nullptr}),
    [](const ::testing::TestParamInfo<ForcedCase>& info) { return std::string(info.param.name); });

// Answers the start-up questions as a true-colour terminal and waits until
// the first screen, drawn flat out, is at its pause, its output read.
void reach_the_first_pause(PtyProgram& program) {
  answer_when_asked(program, "\033[?1;2c");
  ASSERT_TRUE(program.contains(kTruecolourCell));
  std::this_thread::sleep_for(1s);
  program.read_some(10);
}

// Under `script -c` the program's process group has no shell to continue
// it, and the system discards a stop: Ctrl+Z leaves the picture as it is,
// is no key, and the reason is told once after the run.
TEST(PtyOrphanedGroup, CtrlZIsIgnoredAndToldOnceAfterTheRun) {
  PtyOptions options;
  options.argv = {"script", "-qec", NOCTAVEL_BINARY, "/dev/null"};
  PtyProgram program(options);
  ASSERT_NO_FATAL_FAILURE(reach_the_first_pause(program));
  program.forget_output();
  for (int i = 0; i < 2; ++i) {
    program.type("\x1a");
    std::this_thread::sleep_for(500ms);
  }
  program.read_some(10);
  EXPECT_EQ(program.output_since_forget().find("\033[?1049l"), std::string::npos)
      << "the terminal was given back for a stop that could not be";
  EXPECT_LT(program.output_since_forget().size(), 1000u) << "a key went on to the next screen";
  program.forget_output();
  program.type("\033");
  EXPECT_EQ(program.status(20s), 1);
  const std::string out = program.output_since_forget();
  const size_t restored = out.find("\033[?1049l");
  ASSERT_NE(restored, std::string::npos);
  const std::string after = out.substr(restored);
  const size_t told = after.find("Ctrl+Z could not stop the program");
  EXPECT_NE(told, std::string::npos) << after;
  EXPECT_EQ(after.find("Ctrl+Z could not", told + 1), std::string::npos) << "told more than once";
}

// A process group that no shell controls though the program leads no
// session (its parent gone): the system discards the stop, so that the
// first Ctrl+Z gives the terminal back and takes it again at once, and the
// later ones leave the picture as it is; the reason is told once after the
// run.
TEST(PtyOrphanedGroup, AStopTheSystemDiscardedIsNotTriedAgain) {
  PtyOptions options;
  options.orphaned_group = true;
  PtyProgram program(options);
  ASSERT_NO_FATAL_FAILURE(reach_the_first_pause(program));
  program.forget_output();
  program.type("\x1a");
  ASSERT_TRUE(program.contains("\033[?1049l")) << "the first Ctrl+Z did not try to stop";
  ASSERT_TRUE(program.contains("\033[?1049h")) << "the terminal was not taken again";
  std::this_thread::sleep_for(500ms);
  program.read_some(10);
  program.forget_output();
  for (int i = 0; i < 2; ++i) {
    program.type("\x1a");
    std::this_thread::sleep_for(500ms);
  }
  program.read_some(10);
  EXPECT_EQ(program.output_since_forget().find("\033[?1049l"), std::string::npos)
      << "a stop tried again where the system discards it";
  program.forget_output();
  program.type("\033");
  ASSERT_TRUE(program.contains("\033[?1049l")) << "ESC did not end the program";
  EXPECT_TRUE(program.contains("Ctrl+Z could not stop the program", 5s));
  program.read_some(500);
  const std::string out = program.output_since_forget();
  const size_t told = out.find("Ctrl+Z could not");
  EXPECT_EQ(out.find("Ctrl+Z could not", told + 1), std::string::npos) << "told more than once";
}

// A stop forgets the answers still owed: a terminal that had stopped
// answering gets the picture again as soon as the program is back, not
// once the answer owed from before the stop would have been given up.
TEST(PtyOrphanedGroup, TheAnswersOwedBeforeAStopAreNotWaitedForAfterIt) {
  PtyOptions options;
  options.orphaned_group = true;
  PtyProgram program(options);
  ASSERT_NO_FATAL_FAILURE(reach_the_first_pause(program));
  // From here no answer: the resize's picture owes one.
  program.answer_attributes("");
  program.forget_output();
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 39;
  ASSERT_EQ(ioctl(program.master(), TIOCSWINSZ, &ws), 0);
  ASSERT_TRUE(program.contains(kDeviceQuery)) << "no picture after the resize";
  program.forget_output();
  program.type("\x1a");
  ASSERT_TRUE(program.contains("\033[?1049h")) << "the terminal was not taken again";
  const auto back = std::chrono::steady_clock::now();
  program.forget_output();
  ASSERT_TRUE(program.contains(kTruecolourBackground, 10s)) << "no picture after the stop";
  EXPECT_LT(std::chrono::steady_clock::now() - back, 1500ms)
      << "the picture waited for an answer owed from before the stop";
  program.type("\033");
  EXPECT_TRUE(program.contains("\033[?1049l")) << "ESC did not end the program";
}

// Bytes typed or pasted that once crashed the program inside libtermkey, or
// ended it as Ctrl+C: the program runs on, and ESC still ends it.
TEST(PtyHostileKeys, NeitherCrashNorInterrupt) {
  struct Hostile {
    const char* name;
    const char* lang;
    std::string bytes;
  };
  const Hostile cases[] = {
      {"intermediate_percent", "C.UTF-8", "\033[%A"},
      {"intermediate_space", "C.UTF-8", "\033[ A"},
      {"private_marker", "C.UTF-8", "\033[?D\033[>D\033[<0D"},
      {"eight_bit_csi", "C.UTF-8", "\x9b?D"},
      {"lone_0x83", "C.UTF-8", "\x83"},
      {"c1_0x83_written_as_utf8", "C.UTF-8", "\xc2\x83"},
      {"cyrillic_u_in_a_c_locale", "C", "\xd1\x83"},
      {"a_breve_in_a_c_locale", "C", "\xc4\x83"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options;
    options.env["LANG"] = c.lang;
    PtyProgram program(options);
    answer_when_asked(program, "\033[?1;2c");
    ASSERT_TRUE(program.contains("\033[48;2;"));
    program.type(c.bytes);
    EXPECT_EQ(program.status(500ms), -1) << "ended with status " << program.status(0ms);
    expect_esc_ends(program);
  }
}

struct SizeCase {
  const char* name;
  int cols, rows, px_width, px_height;  // the size report
  const char* answer;
  int image_w, image_h;  // the image that shows the picture
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PtySixelSize : public ::testing::TestWithParam<SizeCase> {};

// The image stays within the terminal's limit, and takes a cell's size from
// the best source there is; numbers beyond reason are not believed.
TEST_P(PtySixelSize, ComesFromTheAnswersWithinBounds) {
  const SizeCase& c = GetParam();
  PtyOptions options;
  options.cols = c.cols;
  options.rows = c.rows;
  options.px_width = c.px_width;
  options.px_height = c.px_height;
  PtyProgram program(options);
  answer_when_asked(program, c.answer);
  ASSERT_TRUE(program.read_until([](const std::string& out) { return !sixel_sizes(out).empty(); }))
      << "no picture";
  const auto sizes = sixel_sizes(program.output());
  EXPECT_EQ(sizes.front(), std::make_pair(c.image_w, c.image_h));
  expect_esc_ends(program);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PtySixelSize,
    ::testing::Values(
        // xterm as a VT340 shows at most 1000 x 700; the window is larger.
        SizeCase{"limit", 200, 60, 2000, 1200, "\033[?2;0;1000;700S\033[?63;4c", 931, 700},
        // No limit told: the window's pixels, from the size report or from
        // the window's size (mlterm), else the VT340's 800 x 480.
        SizeCase{"no_limit", 200, 60, 2000, 1200, "\033[?63;4c", 1570, 1180},
        SizeCase{"no_limit_window_answer", 120, 40, 0, 0, "\033[4;900;1200t\033[?63;4c", 1170, 858},
        SizeCase{"no_limit_no_pixels", 120, 40, 0, 0, "\033[?63;4c", 640, 480},
        // No pixels in the size report: the cell from the terminal's cell
        // size, else from its window's pixels, before a guess of 10 x 20.
        SizeCase{"cell_size", 120, 40, 0, 0, "\033[6;16;8t\033[?2;0;4000;4000S\033[?63;4c", 832,
                 624},
        SizeCase{"window_size", 120, 40, 0, 0, "\033[4;640;960t\033[?2;0;4000;4000S\033[?63;4c",
                 832, 624},
        SizeCase{"guess", 120, 40, 0, 0, "\033[?2;0;4000;4000S\033[?63;4c", 1040, 780},
        // Beyond reason: a cell of a million pixels, a limit of a million,
        // a window of a hundred million, a size report of 1638-pixel cells.
        SizeCase{"huge_cell", 100, 40, 0, 0, "\033[6;1048576;1048576t\033[?63;4c", 648, 480},
        // (A limit not believed is none: the window's pixels.)
        SizeCase{"huge_limit", 120, 40, 960, 640, "\033[?2;0;1048576;1048576S\033[?63;4c", 832,
                 624},
        SizeCase{"huge_window", 120, 40, 0, 0,
                 "\033[4;99999999;99999999t\033[?2;0;4000;4000S\033[?63;4c", 1040, 780},
        SizeCase{"huge_report", 40, 12, 65535, 65535, "\033[?2;0;4000;4000S\033[?63;4c", 290, 220},
        SizeCase{"zero_cell", 120, 40, 0, 0, "\033[6;0;0t\033[?2;0;4000;4000S\033[?63;4c", 1040,
                 780}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// xterm's largest sixel image follows its window: after a resize the
// program asks again, and the picture comes back at the new size, larger
// as well as smaller.
TEST(PtySixelResize, AsksTheLargestImageAgainAndRepaintsAtTheNewSize) {
  PtyOptions options;
  options.cols = 60;
  options.rows = 20;
  options.px_width = 360;
  options.px_height = 260;
  PtyProgram program(options);
  const std::string small = "\033[?2;0;348;247S\033[?63;4c";
  answer_when_asked(program, small);
  program.answer_attributes(small);
  ASSERT_TRUE(program.read_until([](const std::string& out) { return !sixel_sizes(out).empty(); }))
      << "no picture";
  const auto first = sixel_sizes(program.output()).front();
  EXPECT_LE(first.first, 348);
  EXPECT_LE(first.second, 247);
  std::this_thread::sleep_for(300ms);
  program.read_some(10);
  program.forget_output();
  // Enlarged to 1200 x 910 pixels, where xterm then reports 1000 x 700.
  program.answer_attributes("\033[?2;0;1000;700S\033[?63;4c");
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 70;
  ws.ws_xpixel = 1200;
  ws.ws_ypixel = 910;
  ASSERT_EQ(ioctl(program.master(), TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(program.contains("\033[?2;1;0S", 5s)) << "the largest image was not asked again";
  EXPECT_TRUE(program.read_until(
      [&](const std::string&) {
        const auto sizes = sixel_sizes(program.output_since_forget());
        return !sizes.empty() && sizes.back() == std::make_pair(931, 700);
      },
      5s))
      << "not repainted at the new size";
  expect_esc_ends(program);
}

// xterm, known by its version's answer, shows what is beneath the pixels
// that an image leaves unset: later pictures set only the pixels that
// changed. Elsewhere (foot) every pixel of every image is set.
TEST(PtySixelPieces, SetOnlyThePixelsThatChangedInXterm) {
  for (const bool xterm : {true, false}) {
    SCOPED_TRACE(xterm ? "xterm" : "foot");
    const std::string answer =
        xterm ? "\033P>|XTerm(379)\033\\\033[?63;4c" : "\033P>|foot(1.13.1)\033\\\033[?62;4c";
    PtyProgram program;
    answer_when_asked(program, answer);
    program.answer_attributes(answer);
    // The scatter's pixels, a few at a time, after the first picture.
    ASSERT_TRUE(program.read_until(
        [](const std::string& out) { return sixel_images(out).size() > 20; }, 20s));
    const std::vector<std::string> images = sixel_images(program.output());
    EXPECT_FALSE(leaves_pixels_unset(images.front())) << "the first picture with holes in it";
    const auto unset = std::count_if(images.begin() + 1, images.end(), leaves_pixels_unset);
    if (xterm) {
      EXPECT_GT(unset, 0) << "every pixel of the changes sent";
    } else {
      EXPECT_EQ(unset, 0) << "pixels left to show what is beneath them";
    }
    expect_esc_ends(program);
  }
}

struct ResizeCase {
  const char* name;
  int px_before, py_before, px_after, py_after;  // the size report's pixels
  std::string before, after;                     // the answers
  int image_w, image_h;                          // the image after the resize
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class PtySixelResized : public ::testing::TestWithParam<ResizeCase> {};

// After a resize the picture waits for the answers to the sizes asked
// again, rather than going at the size they are about to change, and then
// takes the largest image they tell: xterm's limit, or where a terminal
// tells only its window's pixels (mlterm), those.
TEST_P(PtySixelResized, WaitsForTheAnswerAndTakesItsSize) {
  const ResizeCase& c = GetParam();
  PtyOptions options;
  options.cols = 60;
  options.rows = 20;
  options.px_width = c.px_before;
  options.px_height = c.py_before;
  PtyProgram program(options);
  answer_when_asked(program, c.before);
  program.answer_attributes(c.before);
  ASSERT_TRUE(program.read_until([](const std::string& out) { return !sixel_sizes(out).empty(); }))
      << "no picture";
  // At the first pause, with every question answered: from here on the
  // terminal answers only when the test says.
  for (size_t seen = 0; seen != program.output().size();) {
    seen = program.output().size();
    program.read_some(500);
  }
  program.answer_attributes("");
  program.forget_output();
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 70;
  ws.ws_xpixel = static_cast<unsigned short>(c.px_after);
  ws.ws_ypixel = static_cast<unsigned short>(c.py_after);
  ASSERT_EQ(ioctl(program.master(), TIOCSWINSZ, &ws), 0);
  ASSERT_TRUE(program.contains("\033[?2;1;0S", 5s)) << "the largest image was not asked again";
  ASSERT_TRUE(program.contains(kDeviceQuery, 5s));
  program.read_until([](const std::string&) { return false; }, 1s);
  EXPECT_EQ(program.output_since_forget().find(kSixel), std::string::npos)
      << "a picture went before the answer";
  program.type(c.after);
  program.answer_attributes(c.after);
  EXPECT_TRUE(program.read_until(
      [&](const std::string&) {
        const auto sizes = sixel_sizes(program.output_since_forget());
        return !sizes.empty() && sizes.back() == std::make_pair(c.image_w, c.image_h);
      },
      5s))
      << "not repainted at the size answered";
  expect_esc_ends(program);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PtySixelResized,
    ::testing::Values(
        // 1200 x 910 pixels, where xterm then shows at most 1000 x 700.
        ResizeCase{"xterm_limit", 360, 260, 1200, 910, "\033[?2;0;348;247S\033[?63;4c",
                   "\033[?2;0;1000;700S\033[?63;4c", 931, 700},
        // No pixels in the size report: cells of 6 x 13 from the window's.
        ResizeCase{"window_pixels", 0, 0, 0, 0, "\033[4;260;360t\033[?63;4c",
                   "\033[4;910;1200t\033[?63;4c", 1194, 897}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// Terminals that report synchronized output get each picture inside it, so
// that they never show half of one.
TEST(PtySynchronizedOutput, WrapsEachPictureWhereTheTerminalHasIt) {
  for (const bool reported : {true, false}) {
    SCOPED_TRACE(reported ? "reported" : "not reported");
    PtyProgram program;
    answer_when_asked(program, reported ? "\033[?2026;2$y\033[?1;2c" : "\033[?2026;0$y\033[?1;2c");
    ASSERT_TRUE(program.contains(kTruecolourCell));
    ASSERT_TRUE(program.contains(kDeviceQuery)) << "the picture is followed by the question";
    const std::string& out = program.output();
    const size_t picture = out.find(kTruecolourCell);
    const size_t begin = out.rfind("\033[?2026h", picture);
    const size_t end = out.find("\033[?2026l", picture);
    if (reported) {
      EXPECT_NE(begin, std::string::npos);
      EXPECT_NE(end, std::string::npos);
    } else {
      EXPECT_EQ(out.find("\033[?2026h"), std::string::npos);
    }
    expect_esc_ends(program);
  }
}

struct TermCase {
  const char* name;
  std::optional<std::string> term;
  const char* why;
};

// A terminal type that cannot show the picture is a start status with its
// reason, and nothing is drawn.
TEST(PtyTerminalType, DumbOrUnknownIsRefused) {
  const TermCase cases[] = {{"dumb", "dumb", "TERM is dumb"},
                            {"unset", std::nullopt, "TERM is not set"},
                            {"empty", "", "TERM is not set"}};
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options;
    options.env["TERM"] = c.term;
    PtyProgram program(options);
    EXPECT_EQ(program.status(20s), 1);
    EXPECT_NE(program.output().find(" Graphics System Error: Graphics error (25)"),
              std::string::npos)
        << program.output();
    EXPECT_NE(program.output().find(std::string("noctavel: terminal display: ") + c.why),
              std::string::npos)
        << program.output();
    EXPECT_EQ(program.output().find("\033[?1049h"), std::string::npos) << "nothing drawn";
  }
}

// Code points of the block elements (U+2580 to U+259F) in `out`.
std::vector<int> block_elements(const std::string& out) {
  std::vector<int> found;
  for (size_t i = 0; i + 2 < out.size(); ++i) {
    const unsigned char a = out[i], b = out[i + 1], c = out[i + 2];
    if (a == 0xE2 && (b == 0x96) && c >= 0x80 && c <= 0x9F) found.push_back(0x2580 + (c - 0x80));
  }
  return found;
}

// The Linux console's fonts have the full block but none of the quadrants;
// where its font cannot be read (not a console here), only the full block
// and blanks are used, and it is asked nothing it would print.
TEST(PtyLinuxConsole, UsesOnlyTheFullBlockAndAsksOnlyItsAttributes) {
  PtyOptions options;
  options.env["TERM"] = "linux";
  options.env["COLORTERM"] = std::nullopt;
  PtyProgram program(options);
  answer_when_asked(program, "\033[?6c");
  ASSERT_TRUE(
      program.read_until([](const std::string& out) { return block_elements(out).size() > 200; }));
  for (int cp : block_elements(program.output())) ASSERT_EQ(cp, 0x2588) << std::hex << cp;
  const std::string& out = program.output();
  EXPECT_EQ(out.find("\033_G"), std::string::npos);
  EXPECT_EQ(out.find("\033[16t"), std::string::npos);
  EXPECT_EQ(out.find("$p"), std::string::npos);
  // Bright colours through bold, both colours set afresh each time, and
  // backgrounds among the first eight only.
  bool bright = false;
  for (size_t at = out.find("\033["); at != std::string::npos; at = out.find("\033[", at + 1)) {
    const size_t end = out.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || out[end] != 'm') continue;
    const std::string sgr = out.substr(at + 2, end - at - 2);
    int fg = -1, bg = -1;
    if (std::sscanf(sgr.c_str(), "0;1;3%d;4%d", &fg, &bg) == 2) {
      bright = true;
    } else if (sgr != "0" && std::sscanf(sgr.c_str(), "0;3%d;4%d", &fg, &bg) != 2) {
      ADD_FAILURE() << "colours the console lacks: " << sgr;
    }
  }
  EXPECT_TRUE(bright);
  expect_esc_ends(program);
}

// With `auto` and a display server that accepts the connection but never
// answers, the program gives up on it after a second or two and shows the
// picture in the terminal, with a note.
TEST(PtyAutoDisplay, ADisplayServerThatNeverAnswersFallsBackToTheTerminal) {
  testsupport::SilentXServer server;
  ASSERT_TRUE(server.ok()) << "no free X display port on 127.0.0.1";
  PtyOptions options;
  options.env["NOCTAVEL_DISPLAY"] = "auto";
  options.env["DISPLAY"] = server.display();
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  options.env["SDL_VIDEODRIVER"] = std::nullopt;
  PtyProgram program(options);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.contains(kDeviceQuery, 30s)) << program.output();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, 10s);
  EXPECT_NE(program.output().find("does not answer"), std::string::npos) << program.output();
  program.type("\033[?1;2c");
  ASSERT_TRUE(program.contains(kTruecolourCell));
  expect_esc_ends(program);
}

}  // namespace
