// Values quoted for messages: what could act on a terminal is spelled out,
// and a long value is cut short.
#include "platform/quote.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/hostile_text.h"
#include "tests/support/run.h"

namespace {

// Checks how platform::quoted spells out a value for a message, and that the launcher's own output
// gives unsafe_for_terminal nothing to report. Fixed cases pass from the table through a
// parameterised fixture into one exact comparison. The two random tests have no expected text:
// they feed in hostile_text and take an empty string from unsafe_for_terminal as success. Their
// generators start from fixed seeds, so a failing round can be repeated; adding or reordering a
// draw changes the inputs that follow.
struct QuoteCase {
  const char* name;
  std::string text;
  std::string shown;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a
// parameter. Only the name goes out, which keeps the raw control bytes in text off the terminal
// running the tests.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class Quote : public testing::TestWithParam<QuoteCase> {};

// Compares the whole result, so the surrounding quotes and any ellipsis after them must match too.
TEST_P(Quote, ShowsTheValueSafely) {
  EXPECT_EQ(platform::quoted(GetParam().text), GetParam().shown);
}

// Exactly as long as the longest value shown whole; one more character brings the cut and the
// ellipsis.
const std::string k60(60, 'a');

// A hex escape in a literal takes as many hex digits as follow, so a byte followed by text such as
// 31m or b needs the literal split in two. A value holding a NUL needs its length given, or the
// string would end there. In "\xff\xc3(" FF can start no sequence and C3 lacks its continuation
// byte, so both are spelled out while the parenthesis stays. The case names become part of the
// test names and must be unique, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quote,
    testing::Values(QuoteCase{"empty", "", "\"\""}, QuoteCase{"plain", "period", "\"period\""},
                    QuoteCase{"escape_sequence", "\x1b[31mred", "\"\\e[31mred\""},
                    QuoteCase{"newline_tab_cr", "a\nb\tc\rd", "\"a\\nb\\tc\\x0Dd\""},
                    QuoteCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    QuoteCase{"delete_and_nul", std::string("\x7f\0z", 3), "\"\\x7F\\x00z\""},
                    QuoteCase{"valid_utf8_kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                              "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
                    QuoteCase{"invalid_utf8", "\xff\xc3(", "\"\\xFF\\xC3(\""},
                    QuoteCase{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80",
                              "\"\\xC0\\xAF\\xED\\xA0\\x80\""},
                    QuoteCase{"truncated_sequence_at_end", "ab\xe2\x82", "\"ab\\xE2\\x82\""},
                    // 0x9B after a lead beyond F4 is CSI to a terminal of 8-bit controls.
                    QuoteCase{"lead_f8_then_csi", "\xf8\x80\x9b", "\"\\xF8\\x80\\x9B\""},
                    QuoteCase{"lead_f5", "\xf5\x80\x80\x80", "\"\\xF5\\x80\\x80\\x80\""},
                    QuoteCase{"lead_ff", "\xff\xbf\xbf", "\"\\xFF\\xBF\\xBF\""},
                    QuoteCase{"overlong_three_and_four", "\xe0\x80\xaf\xf0\x80\x80\xaf",
                              "\"\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF\""},
                    QuoteCase{"beyond_10ffff", "\xf4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\""},
                    QuoteCase{"last_character_kept", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
                    QuoteCase{"broken_sequence_then_quote", "\xe2\x82\"", "\"\\xE2\\x82\\\"\""},
                    QuoteCase{"c1_next_line", "\xc2\x85", "\"\\xC2\\x85\""},
                    // A C1 control (here CSI, U+009B) acts like ESC [ on a UTF-8 terminal.
                    QuoteCase{"c1_control",
                              "\xc2\x9b"
                              "31m",
                              "\"\\xC2\\x9B31m\""},
                    // BiDi controls turn what follows around on the screen.
                    QuoteCase{"bidi_override_right_to_left",
                              "a\xe2\x80\xae"
                              "b",
                              "\"a\\xE2\\x80\\xAEb\""},
                    QuoteCase{"bidi_embedding_first", "\xe2\x80\xaa", "\"\\xE2\\x80\\xAA\""},
                    QuoteCase{"bidi_isolates_edges", "\xe2\x81\xa6\xe2\x81\xa9",
                              "\"\\xE2\\x81\\xA6\\xE2\\x81\\xA9\""},
                    QuoteCase{"bidi_marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
                              "\"\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C\""},
                    // Their neighbours are ordinary characters and stay.
                    QuoteCase{
                        "bidi_neighbours_kept",
                        "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xe2\x80\x8d",
                        "\"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xe2\x80\x8d\""},
                    QuoteCase{"sixty_characters_whole", k60, "\"" + k60 + "\""},
                    QuoteCase{"longer_cut_with_ellipsis", k60 + "b", "\"" + k60 + "\"..."},
                    QuoteCase{"cut_counts_characters_not_bytes", std::string(61, '\x1b'),
                              "\"" +
                                  [] {
                                    std::string s;
                                    // Sixty ESC characters come out as 120 characters, so the
                                    // limit applies to the input's characters, before they are
                                    // spelled out.
                                    for (int i = 0; i < 60; ++i) s += "\\e";
                                    return s;
                                  }() +
                                  "\"..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuoteHostile, ComesOutValidWithNoControl) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50000; ++round) {
    const std::string text = testsupport::hostile_text(rng, 70);
    const std::string shown = platform::quoted(text);
    // The assertion ends the test at the first bad round, and the message prints input and result
    // in GoogleTest's escaped form.
    ASSERT_EQ(testsupport::unsafe_for_terminal(shown, false), "")
        << testing::PrintToString(text) << " shown as " << testing::PrintToString(shown);
  }
}

// The launcher quotes what it does not know in its messages: whatever the
// command line, standard error and standard output stay safe for the
// terminal they are printed on.
TEST(LauncherMessages, RandomCommandLinesGiveOnlyValidUtf8AndNoControl) {
  std::mt19937 rng(1958);
  // Both bounds are inclusive: one to three words, and five equally likely shapes.
  std::uniform_int_distribution<int> words(1, 3), shape(0, 4);
  for (int round = 0; round < 400; ++round) {
    testsupport::RunOptions opt;
    opt.binary = testsupport::build_dir() + "/bin/noctavel";
    // The word count is drawn once, in the initialiser.
    for (int i = words(rng); i > 0; --i) {
      std::string word = testsupport::hostile_text(rng);
      switch (shape(rng)) {
        case 0:
          word = "-" + word;
          break;
        case 1:
          word = "--" + word;
          break;
        case 2:
          word = "--display=" + word;
          break;
        case 3:
          // Random text on both sides of the equals sign tests the option's name and its value
          // together.
          word = "--" + word + "=" + testsupport::hostile_text(rng);
          break;
        // Shape 4 leaves the word bare, without an added option prefix.
        default:
          break;
      }
      opt.args.push_back(word);
    }
    const testsupport::RunResult r = testsupport::run_program(opt);
    // Refusing the arguments is allowed, so no exit code is checked; hanging or dying by a signal
    // is not.
    ASSERT_FALSE(r.timed_out || r.signaled) << testing::PrintToString(opt.args);
    // Unlike the assertion above, these two expectations let the round go on, so trouble on both
    // streams is reported together.
    EXPECT_EQ(testsupport::unsafe_for_terminal(r.err, true), "")
        << testing::PrintToString(opt.args) << " wrote " << testing::PrintToString(r.err);
    EXPECT_EQ(testsupport::unsafe_for_terminal(r.out, true), "")
        << testing::PrintToString(opt.args) << " wrote " << testing::PrintToString(r.out);
  }
}

}  // namespace
