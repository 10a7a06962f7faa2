// The PC keyboard's vocabulary that every source of keys shares: function
// keys, Ctrl chords, and the rule for typed characters.
#include "platform/console/pc_keys.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// The key as getch returns it: the character code, or 0 and the scan code.
std::vector<int> codes(std::optional<Key> key) {
  if (!key) return {};
  if (key->ascii == 0) return {0, key->scan};
  return {key->ascii};
}

std::vector<int> codes(const std::vector<Key>& keys) {
  std::vector<int> out;
  for (Key k : keys) {
    for (int c : codes(k)) out.push_back(c);
  }
  return out;
}

TEST(PcKeys, FunctionKeysHaveTheClassicScanCodes) {
  struct Case {
    int n;
    std::vector<int> codes;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {0, 59}}, Case{2, {0, 60}}, Case{10, {0, 68}},
                        Case{11, {0, 133}}, Case{12, {0, 134}}, Case{13, {}}, Case{-1, {}}}) {
    EXPECT_EQ(codes(function_key(c.n)), c.codes) << "F" << c.n;
  }
}

TEST(PcKeys, CtrlChordsGiveTheControlCodes) {
  struct Case {
    char32_t c;
    std::vector<int> codes;
  };
  for (const Case& c :
       {Case{'a', {1}}, Case{'A', {1}}, Case{'z', {26}}, Case{'Z', {26}}, Case{'[', {27}},
        Case{'\\', {28}}, Case{']', {29}}, Case{'^', {30}}, Case{'_', {31}}, Case{'@', {0, 3}},
        Case{'`', {}}, Case{'{', {}}, Case{'1', {}}, Case{U'\u00E9', {}}}) {
    EXPECT_EQ(codes(ctrl_key(c.c)), c.codes) << "Ctrl+U+" << std::hex << int(c.c);
  }
}

// The code page's own definition, as the C library's converter holds it:
// every character of codes 128 to 255 must give its code when typed.
TEST(PcKeys, EveryCharacterOfCodePage437GivesItsCode) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the C library has no IBM437 converter";
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;  // DEL, a control code when typed
    char in = static_cast<char>(code);
    unsigned char out[4] = {};
    char* in_p = &in;
    char* out_p = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1)) << code;
    const char32_t c = out[0] | out[1] << 8 | out[2] << 16 | char32_t{out[3]} << 24;
    EXPECT_EQ(codes(key_for_character(c)), std::vector<int>{code})
        << "U+" << std::hex << int(c) << " is code " << std::dec << code;
  }
  iconv_close(cd);
}

TEST(PcKeys, CharactersThePcCannotTypeGiveAQuestionMarkAndControlsNothing) {
  struct Case {
    char32_t c;
    std::vector<int> codes;
  };
  for (const Case& c : {
           Case{U'\u20AC', {'?'}},      // euro sign
           Case{U'\u0436', {'?'}},      // Cyrillic zhe
           Case{U'\u6F22', {'?'}},      // a CJK ideograph
           Case{U'\U0001F600', {'?'}},  // an emoji
           Case{U'\u263A', {'?'}},      // the smiling face that code 1 shows, typed
           Case{U'\u2302', {'?'}},      // the house that code 127 shows, typed
           Case{U'\uFFFD', {'?'}},      // the replacement character, typed
           Case{0x00, {}},
           Case{0x07, {}},
           Case{0x1B, {}},
           Case{0x1F, {}},
           Case{0x7F, {}},
           Case{0x80, {}},
           Case{0x85, {}},  // NEL
           Case{0x9B, {}},  // CSI
           Case{0x9F, {}},
       }) {
    EXPECT_EQ(codes(key_for_character(c.c)), c.codes) << "U+" << std::hex << int(c.c);
  }
}

TEST(PcKeys, TextGivesOneKeyACharacterAndNoneForMalformedBytes) {
  struct Case {
    const char* name;
    std::string utf8;
    std::vector<int> codes;
  };
  for (const Case& c : {
           Case{"ascii", "ab1 ~", {'a', 'b', '1', ' ', '~'}},
           Case{"code_page_437", "\u00E4\u00C7\u00DF\u00A3", {0x84, 0x80, 0xE1, 0x9C}},
           Case{"outside_the_code_page", "\u00E9\u20AC", {0x82, '?'}},
           Case{"truncated_then_ascii", "\xC3x", {'x'}},
           Case{"stray_continuation", "\x80y", {'y'}},
           Case{"lead_f8", "\xF8\x80\x9B", {}},
           Case{"overlong_slash", "\xC0\xAF", {}},
           Case{"surrogate", "\xED\xA0\x80", {}},
           Case{"cut_at_the_end", "a\xE2\x82", {'a'}},
           Case{"c1_control", "\xC2\x9B", {}},
       }) {
    EXPECT_EQ(codes(keys_for_text(c.utf8)), c.codes) << c.name;
  }
}

}  // namespace
}  // namespace platform
