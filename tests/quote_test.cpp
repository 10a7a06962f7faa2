// Values quoted for messages: what could act on a terminal is spelled out,
// and a long value is cut short.
#include "platform/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QuoteCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, ShowsTheValueSafely) {
  EXPECT_EQ(platform::quoted(GetParam().text), GetParam().shown);
}

const std::string k60(60, 'a');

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
                    // A C1 control (here CSI, U+009B) acts like ESC [ on a UTF-8 terminal.
                    QuoteCase{"c1_control",
                              "\xc2\x9b"
                              "31m",
                              "\"\\xC2\\x9B31m\""},
                    QuoteCase{"sixty_characters_whole", k60, "\"" + k60 + "\""},
                    QuoteCase{"longer_cut_with_ellipsis", k60 + "b", "\"" + k60 + "\"..."},
                    QuoteCase{"cut_counts_characters_not_bytes", std::string(61, '\x1b'),
                              "\"" +
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 60; ++i) s += "\\e";
                                    return s;
                                  }() +
                                  "\"..."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
