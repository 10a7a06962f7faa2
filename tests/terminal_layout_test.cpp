// Reading what the terminal answers when asked what it can show: the image
// protocol comes from the answers alone, and keys typed meanwhile stay keys,
// in order.
#include "platform/display/terminal_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct AnswerCase {
  const char* name;
  std::string bytes;
  bool complete;
  ImageProtocol images;
  std::string keys;
  int cell_w = 0, cell_h = 0;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class TerminalAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TerminalAnswers, ImagesFromTheAnswersAndKeysKept) {
  const AnswerCase& c = GetParam();
  std::string keys;
  const TerminalAnswer a = parse_terminal_answer(c.bytes, &keys);
  EXPECT_EQ(a.complete, c.complete);
  EXPECT_EQ(choose_images(a), c.images);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(a.cell_px_width, c.cell_w);
  EXPECT_EQ(a.cell_px_height, c.cell_h);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalAnswers,
    ::testing::Values(
        // xterm -ti vt340: sixel (4) among its features, cells of 6 x 13.
        AnswerCase{"vt340", "\033[6;13;6t\033[?63;1;2;4;6;9;15;16;22;28c", true,
                   ImageProtocol::sixel, "", 6, 13},
        // A 4 in the first place is the terminal's class, not sixel.
        AnswerCase{"class_four", "\033[?4;6c", true, ImageProtocol::none, ""},
        AnswerCase{"kitty", "\033_Gi=31;OK\033\\\033[?62;c", true, ImageProtocol::kitty, ""},
        AnswerCase{"kitty_refused", "\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62;c", true,
                   ImageProtocol::none, ""},
        AnswerCase{"tmux", "\033[?1;2c", true, ImageProtocol::none, ""},
        AnswerCase{"keys_around_the_answer", "x\033[A\033[?62;4cq\033", true, ImageProtocol::sixel,
                   "x\033[Aq\033"},
        AnswerCase{"no_answer_yet", "ab\033[?62;", false, ImageProtocol::none, "ab\033[?62;"},
        AnswerCase{"nothing", "", false, ImageProtocol::none, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

struct StringCase {
  const char* name;
  std::string bytes;
  std::string keys;    // what is left as keys
  bool in_string;      // a string is still being read at the end
  bool kitty = false;  // kitty's answer was read from it
  bool expect_kitty = false;
  std::string dropped_keys = "";  // what dropping what is left gives
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringSequences : public ::testing::TestWithParam<StringCase> {};

// A string sequence is no key whenever it comes, in 7-bit and 8-bit form;
// a control in it, ESC among them, cuts it short and is read afresh.
TEST_P(StringSequences, AreNeverKeys) {
  const StringCase& c = GetParam();
  AnswerScanner scanner;
  scanner.expect_kitty(c.expect_kitty);
  std::string keys;
  for (char b : c.bytes) scanner.feed(b, &keys);
  EXPECT_EQ(scanner.in_string(), c.in_string);
  EXPECT_EQ(scanner.holding_answer(), c.in_string);
  scanner.release(&keys);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(scanner.answer().kitty, c.kitty);
  // What is left of a string that never ends is dropped, and keys are read
  // again.
  keys.clear();
  scanner.drop_string(&keys);
  EXPECT_FALSE(scanner.in_string());
  EXPECT_EQ(keys, c.dropped_keys);
  keys.clear();
  scanner.feed('q', &keys);
  EXPECT_EQ(keys, "q");
}

const std::string kLongPayload(3 * AnswerScanner::kLongestString, 'A');

INSTANTIATE_TEST_SUITE_P(
    Kinds, StringSequences,
    ::testing::Values(
        StringCase{"kitty_after_the_start", "\033[?62;c\033_Gi=31;OK\033\\x", "x", false},
        StringCase{"kitty_while_expected", "\033_Gi=31;OK\033\\", "", false, true, true},
        StringCase{"kitty_error", "a\033_Gi=31;ENOENT:no such image\033\\b", "ab", false},
        StringCase{"osc_11_with_st", "\033]11;rgb:0000/0000/0000\033\\", "", false},
        StringCase{"osc_11_with_bel", "\033]11;rgb:ffff/ffff/ffff\a", "", false},
        StringCase{"osc_111", "\033]111\033\\q", "q", false},
        StringCase{"dcs_status", "\033P1$r0m\033\\", "", false},
        StringCase{"dcs_capability", "\033P1+r544e=787465726d\033\\", "", false},
        StringCase{"pm_and_sos", "\033^private\033\\\033Xstart\033\\", "", false},
        StringCase{"lone_apc_start", "\033_", "", true},
        StringCase{"unterminated", "\033_Gi=31;OK", "", true},
        // An ESC that no ST followed is a key once the string is given up.
        StringCase{"unterminated_then_esc", "\033_Gi=31;OK\033", "", true, false, false, "\033"},
        StringCase{"eight_bit_osc",
                   "\x9d"
                   "11;rgb:1/2/3\x9c"
                   "z",
                   "z", false},
        StringCase{"eight_bit_dcs",
                   "\x90"
                   "1$r0m\x9c",
                   "", false},
        StringCase{"eight_bit_apc",
                   "\x9f"
                   "Gi=31;OK\x9c",
                   "", false, true, true},
        StringCase{"eight_bit_pm",
                   "\x9e"
                   "private\x9c"
                   "z",
                   "z", false},
        StringCase{"eight_bit_sos",
                   "\x98"
                   "start\x9c",
                   "", false},
        StringCase{"eight_bit_unterminated",
                   "\x9d"
                   "11;rgb:1/2/3",
                   "", true},
        StringCase{"esc_cuts_it_short", "\033_Gi=31;OK\033\033[A", "\033\033[A", false},
        StringCase{"arrow_cuts_it_short", "\033Pabc\033[A", "\033[A", false},
        // DEL, which Backspace sends, is a control too.
        StringCase{"del_cuts_it_short",
                   "\033]11;rgb\x7f"
                   "x",
                   "\x7fx", false},
        StringCase{"ctrl_c_cuts_it_short",
                   "\033]11;rgb\x03"
                   "x",
                   "\x03x", false},
        StringCase{"longer_than_is_kept", "\033_" + kLongPayload + "\033\\k", "k", false},
        // 0x9D and 0x90 continue these UTF-8 characters: no string begins.
        StringCase{"utf8_continuation_0x9d",
                   "\xc5\x9d"
                   "ok",
                   "\xc5\x9d"
                   "ok",
                   false},
        StringCase{"utf8_continuation_0x90", "\xe2\x80\x90", "\xe2\x80\x90", false},
        // U+1F41D, whose last three bytes would each begin a string.
        StringCase{"utf8_four_bytes", "\xf0\x9f\x90\x9d", "\xf0\x9f\x90\x9d", false},
        StringCase{"utf8_in_a_string", "\033]2;\xc5\x9c\a", "", false}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

// xterm, whose sixel images show what is beneath where they set no pixel,
// is known by its version's answer (XTVERSION), in either form.
TEST(TerminalVersion, NamesXterm) {
  struct Case {
    std::string bytes;
    bool xterm;
  };
  for (const Case& c :
       {Case{"\033P>|XTerm(379)\033\\\033[?63;4c", true},
        Case{"\x90>|XTerm(379)\x9c\033[?63;4c", true},
        Case{"\033P>|foot(1.13.1)\033\\\033[?62;4c", false},
        Case{"\033P>|XTermish\033\\\033[?62;4c", false},
        Case{"\033P1$r>|XTerm(\033\\\033[?62;4c", false}, Case{"\033[?63;4c", false}}) {
    std::string keys;
    EXPECT_EQ(parse_terminal_answer(c.bytes, &keys).xterm, c.xterm) << c.bytes.substr(1);
    EXPECT_EQ(keys, "");
  }
}

TEST(FitPictureForImages, LeavesTheLastRowFree) {
  const PictureArea cells = fit_picture({160, 50});
  const PictureArea images = fit_picture({160, 50}, true);
  EXPECT_EQ(cells.rows, 50);
  EXPECT_EQ(images.rows, 49);
  EXPECT_EQ(images.top, 0);
  EXPECT_LE(images.top + images.rows, 49);
}

}  // namespace
}  // namespace platform
