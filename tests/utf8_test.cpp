// The UTF-8 decoder: what it takes as a character, what it refuses and how
// far it steps over what it refuses; checked against GLib's own validation.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "tests/support/hostile_text.h"

namespace platform {
namespace {

using Kind = Utf8Char::Kind;

// One row of the table: the bytes given to the decoder and the result it must return.
struct DecodeCase {
  const char* name;
  // A std::string rather than a char pointer, so that the "nul" row can hold a zero byte and its
  // length of 1.
  std::string bytes;
  Kind kind;
  char32_t code_point;  // for a character
  // Bytes the decoder steps over, for refused input too; 0 only in the row with empty input.
  size_t length;
};

// gtest finds this by the argument's type and prints the row's name in place of its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, TakesOnlyWellFormedSequences) {
  const DecodeCase& c = GetParam();
  const Utf8Char got = decode_utf8(c.bytes);
  EXPECT_EQ(got.kind, c.kind);
  EXPECT_EQ(got.length, c.length);
  // Rows that are no character hold 0 as a filler, so the code point is compared for characters
  // only.
  if (c.kind == Kind::character) {
    EXPECT_EQ(got.code_point, c.code_point);
  }
}

constexpr Kind kChar = Kind::character;
constexpr Kind kInvalid = Kind::invalid;
constexpr Kind kIncomplete = Kind::incomplete;

// The length tells where decoding goes on. In "\xe2\x82(" the first two bytes fit together and "("
// does not, so 2 bytes are refused and "(" is read next. In "\xed\xa0\x80" the second byte is
// already out of range after \xed, so just 1 is refused. "\xed" alone is incomplete, not invalid,
// since a byte such as \x9f could still follow. The names become test names: keep them unique, in
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    testing::Values(
        // The first and last character of each length.
        DecodeCase{"nul", std::string(1, '\0'), kChar, 0, 1},
        DecodeCase{"ascii_last", "\x7f", kChar, 0x7F, 1},
        DecodeCase{"two_first", "\xc2\x80", kChar, 0x80, 2},
        DecodeCase{"two_last", "\xdf\xbf", kChar, 0x7FF, 2},
        DecodeCase{"three_first", "\xe0\xa0\x80", kChar, 0x800, 3},
        DecodeCase{"before_surrogates", "\xed\x9f\xbf", kChar, 0xD7FF, 3},
        DecodeCase{"after_surrogates", "\xee\x80\x80", kChar, 0xE000, 3},
        DecodeCase{"three_last", "\xef\xbf\xbf", kChar, 0xFFFF, 3},
        DecodeCase{"four_first", "\xf0\x90\x80\x80", kChar, 0x10000, 4},
        DecodeCase{"four_last", "\xf4\x8f\xbf\xbf", kChar, 0x10FFFF, 4},
        DecodeCase{"only_the_first_character", "\xc3\xa9z", kChar, 0xE9, 2},
        // Lead bytes that begin no sequence.
        DecodeCase{"continuation_alone", "\x80\x80", kInvalid, 0, 1},
        DecodeCase{"overlong_two_c0", "\xc0\xaf", kInvalid, 0, 1},
        DecodeCase{"overlong_two_c1", "\xc1\xbf", kInvalid, 0, 1},
        DecodeCase{"lead_f5", "\xf5\x80\x80\x80", kInvalid, 0, 1},
        DecodeCase{"lead_f8_then_csi", "\xf8\x80\x9b", kInvalid, 0, 1},
        DecodeCase{"lead_ff", "\xff", kInvalid, 0, 1},
        // Second bytes outside the lead's range.
        DecodeCase{"overlong_three", "\xe0\x80\xaf", kInvalid, 0, 1},
        DecodeCase{"overlong_four", "\xf0\x8f\xbf\xbf", kInvalid, 0, 1},
        DecodeCase{"surrogate_first", "\xed\xa0\x80", kInvalid, 0, 1},
        DecodeCase{"surrogate_last", "\xed\xbf\xbf", kInvalid, 0, 1},
        DecodeCase{"beyond_10ffff", "\xf4\x90\x80\x80", kInvalid, 0, 1},
        // A sequence broken off: the byte that broke it is not taken.
        DecodeCase{"two_then_ascii", "\xc3(", kInvalid, 0, 1},
        DecodeCase{"three_broken_at_third", "\xe2\x82(", kInvalid, 0, 2},
        DecodeCase{"four_broken_at_fourth", "\xf0\x9f\x98\xc3", kInvalid, 0, 3},
        DecodeCase{"three_broken_by_a_lead", "\xe2\xe2\x82\xac", kInvalid, 0, 1},
        // The text ends inside a sequence that could still be well formed.
        DecodeCase{"empty", "", kIncomplete, 0, 0},
        DecodeCase{"two_lead_alone", "\xc3", kIncomplete, 0, 1},
        DecodeCase{"three_cut", "\xe2\x82", kIncomplete, 0, 2},
        DecodeCase{"four_cut", "\xf0\x9f\x98", kIncomplete, 0, 3},
        DecodeCase{"surrogate_lead_alone", "\xed", kIncomplete, 0, 1}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(Utf8DecodeHostile, AgreesWithGlib) {
  // A fixed seed starts the generator the same way in each run, so that a failure can be repeated.
  std::mt19937 rng(20240518);
  for (int round = 0; round < 50000; ++round) {
    const std::string text = testsupport::hostile_text(rng);
    bool all_characters = true;
    // Walks the text from one decoded piece to the next, asking GLib about the same position each
    // time; `rest` is a view into `text`.
    for (std::string_view rest = text; !rest.empty();) {
      const Utf8Char c = decode_utf8(rest);
      // With a length of 0 on text that is not empty, `rest` would never shrink and the loop would
      // not end.
      ASSERT_GE(c.length, 1u);
      const gunichar glib =
          g_utf8_get_char_validated(rest.data(), static_cast<gssize>(rest.size()));
      if (c.kind == Kind::character) {
        ASSERT_EQ(glib, c.code_point) << testing::PrintToString(text);
      } else {
        // GLib returns -1 for an invalid and -2 for an incomplete sequence, which as unsigned
        // numbers are the two highest. The comparison takes either, so which of the two the
        // decoder chose is left to the table above.
        ASSERT_GE(glib, static_cast<gunichar>(-2)) << testing::PrintToString(text);
        all_characters = false;
      }
      rest.remove_prefix(c.length);
    }
    // A single refused piece must make GLib refuse the text as a whole, and a text of characters
    // alone must pass.
    ASSERT_EQ(all_characters, g_utf8_validate_len(text.data(), text.size(), nullptr) != 0)
        << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace platform
