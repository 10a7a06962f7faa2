// The console services: the generator, random, the heap, the type-ahead
// buffer and the headless keyboard script.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console/key_script.h"
#include "platform/console/type_ahead.h"

namespace {

using platform::KeyScript;
using platform::ScriptKeyboard;
using platform::TypeAhead;

TEST(ConsoleRandom, SeedOneGivesTheKnownFirstResults) {
  console::srand(1);
  EXPECT_EQ(console::rand(), 346);
  EXPECT_EQ(console::rand(), 130);
}

TEST(ConsoleRandom, SameSeedReplaysTheSequence) {
  std::vector<int16_t> first, second;
  console::srand(1958);
  for (int i = 0; i < 200; ++i) first.push_back(console::random(637));
  console::srand(1958);
  for (int i = 0; i < 200; ++i) second.push_back(console::random(637));
  EXPECT_EQ(first, second);
}

// random() on the first draw after a seed, worked out by hand from the
// first rand() of that seed: the product is signed and the division
// truncates toward zero, so a negative bound gives 0 or less, never -1 for
// a small product.
TEST(ConsoleRandom, ScalesTheDrawBySignedMultiplyAndTruncation) {
  struct Case {
    uint16_t seed;
    int16_t first_rand;
    int16_t num;
    int16_t expected;
  };
  const Case cases[] = {
      {1, 346, 637, 6},             // 220402 / 32768 = 6.7
      {1, 346, 0, 0},               //
      {1, 346, 1, 0},               //
      {1, 346, -5, 0},              // -1730 / 32768 = -0.05: toward zero, not -1
      {1958, 22706, 15, 10},        // 340590 / 32768 = 10.4
      {1958, 22706, 358, 248},      // the arcs' end angle range
      {3501, 32767, 32767, 32766},  // the largest draw and bound
      {3501, 32767, -32768, -32767},
      {3501, 32767, -1, 0},
  };
  for (const Case& c : cases) {
    console::srand(c.seed);
    EXPECT_EQ(console::rand(), c.first_rand) << "seed " << c.seed;
    console::srand(c.seed);
    EXPECT_EQ(console::random(c.num), c.expected) << "seed " << c.seed << ", bound " << c.num;
  }
}

TEST(ConsoleRandom, StaysBelowItsBound) {
  console::srand(7);
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(console::random(0), 0);
    EXPECT_EQ(console::random(1), 0);
    int16_t v = console::random(11);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 11);
  }
}

// printf understands %s, %d, %i, %u, %c and %%; anything else is shown as
// written, and the result is the number of characters written.
TEST(ConsolePrintf, FormatsTheConversionsItKnows) {
  struct Case {
    const char* format;
    std::string expected;
  };
  // Each format is given the same arguments, a text, a negative number, an
  // unsigned one and a character, and takes a prefix of them in that order.
  const Case cases[] = {
      {" Graphics System Error: %s\n", " Graphics System Error: abc\n"},
      {"%s=%d", "abc=-42"},
      {"%s %i", "abc -42"},
      {"[%s][%d][%u][%c]", "[abc][-42][65535][Z]"},
      {"100%%", "100%"},
      {"%q%s", "%qabc"},  // not understood: shown as written, no argument taken
      {"ends in %", "ends in %"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const char* format = c.format;  // not a literal: the cases probe the parser itself
    testing::internal::CaptureStdout();
    const int16_t n = console::printf(format, "abc", -42, 65535u, 'Z');
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.format;
    EXPECT_EQ(n, static_cast<int16_t>(c.expected.size())) << c.format;
  }
  testing::internal::CaptureStdout();
  const char* volatile null_text = nullptr;  // hidden from the format check
  console::printf("%s!", null_text);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(null)!");
  EXPECT_EQ(console::printf(nullptr), 0);
}

TEST(ConsoleHeap, ZeroBytesGiveNullAndFreeingNullIsHarmless) {
  EXPECT_EQ(console::malloc(0), nullptr);
  void* p = console::malloc(1036);
  ASSERT_NE(p, nullptr);
  static_cast<uint8_t*>(p)[1035] = 1;
  console::free(p);
  console::free(nullptr);
}

// The PC's BIOS buffer held 15 keys: the 16th is dropped, and the 15 come
// out in the order they were typed.
TEST(TypeAhead, HoldsFifteenKeysAndDropsTheSixteenth) {
  TypeAhead keys;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(keys.push(platform::ascii_key('a' + i))) << i;
  EXPECT_FALSE(keys.push(platform::ascii_key('z')));
  EXPECT_EQ(keys.count(), 15);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(keys.take(), 'a' + i);
  EXPECT_FALSE(keys.has_code());
}

TEST(TypeAhead, ExtendedKeyGivesZeroThenItsScanCode) {
  TypeAhead keys;
  keys.push(platform::extended_key(platform::scan::f1));
  keys.push(platform::ascii_key(27));
  EXPECT_EQ(keys.take(), 0);
  EXPECT_TRUE(keys.has_code());
  EXPECT_EQ(keys.take(), 59);
  EXPECT_EQ(keys.take(), 27);
  EXPECT_FALSE(keys.has_code());
}

// Every key a script can name, and the codes it types.
TEST(KeyScript, NamesEveryKey) {
  struct Case {
    const char* token;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"esc", {27}},      {"space", {32}},    {"enter", {13}},  {"tab", {9}},
      {"backspace", {8}}, {"f1", {0, 59}},    {"f10", {0, 68}}, {"f11", {0, 133}},
      {"f12", {0, 134}},  {"home", {0, 71}},  {"up", {0, 72}},  {"pgup", {0, 73}},
      {"left", {0, 75}},  {"right", {0, 77}}, {"end", {0, 79}}, {"down", {0, 80}},
      {"pgdn", {0, 81}},  {"ins", {0, 82}},   {"del", {0, 83}}, {"#200", {200}},
      {"#0", {0, 0}},     {"q", {'q'}},       {"Q", {'Q'}},     {"!", {'!'}},
      {"ESC", {27}},
  };
  for (const Case& c : cases) {
    KeyScript script;
    std::string error;
    ASSERT_TRUE(platform::parse_key_script(c.token, &script, &error)) << c.token << ": " << error;
    ScriptKeyboard keyboard(script);
    TypeAhead keys;
    keyboard.poll(keys, false);
    std::vector<int> got;
    while (keys.has_code()) got.push_back(keys.take());
    EXPECT_EQ(got, c.codes) << c.token;
  }
}

TEST(KeyScript, RejectsMalformedTokens) {
  for (const char* bad : {"escape", "f13", "#256", "#x1", "12a", "\x7f", "spacebar",
                          "99999999999999999999", "esc,,bogus"}) {
    KeyScript script;
    std::string error;
    EXPECT_FALSE(platform::parse_key_script(bad, &script, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ScriptKeyboard, CountsKbhitCallsBeforeTyping) {
  KeyScript script;
  std::string error;
  ASSERT_TRUE(platform::parse_key_script("3, a b\t2 esc", &script, &error));
  ScriptKeyboard keyboard(script);
  TypeAhead keys;
  for (int i = 0; i < 3; ++i) {
    keyboard.poll(keys, false);
    EXPECT_FALSE(keys.has_code()) << "call " << i;
  }
  keyboard.poll(keys, false);
  ASSERT_EQ(keys.count(), 2);  // a and b typed ahead together
  EXPECT_EQ(keys.take(), 'a');
  keyboard.poll(keys, false);  // b still waits: no pause is used up
  EXPECT_EQ(keys.take(), 'b');
  keyboard.poll(keys, true);  // getch skips the pause
  EXPECT_EQ(keys.take(), 27);
  keyboard.poll(keys, false);  // used up: ESC from now on
  EXPECT_EQ(keys.take(), 27);
}

TEST(ScriptKeyboard, EmptyScriptTypesEsc) {
  ScriptKeyboard keyboard{KeyScript{}};
  TypeAhead keys;
  keyboard.poll(keys, false);
  ASSERT_TRUE(keys.has_code());
  EXPECT_EQ(keys.take(), 27);
}

TEST(ScriptKeyboard, KeysBeyondTheBufferAreDropped) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "x ";
  KeyScript script;
  std::string error;
  ASSERT_TRUE(platform::parse_key_script(text, &script, &error));
  ScriptKeyboard keyboard(script);
  TypeAhead keys;
  keyboard.poll(keys, false);
  EXPECT_EQ(keys.count(), 15);
}

}  // namespace
