// String sequences from the terminal (its late answers, or strings of its
// own) while the program waits at a pause: none of them is a key, in 7-bit
// or 8-bit form, and one that never ends keeps keys from the program for
// no more than a second.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/pty_program.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtyProgram;

constexpr char kDeviceQuery[] = "\033[c";
constexpr char kCellsAnswer[] = "\033[?1;2c";
// More bytes than the answers to the questions: a new screen's cells.
constexpr size_t kNewScreenBytes = 2000;

// The program at the first screen's pause, in cells, every question
// answered.
class AtThePause : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_.contains(kDeviceQuery));
    program_.type(kCellsAnswer);
    program_.answer_attributes(kCellsAnswer);
    ASSERT_TRUE(program_.contains("\033[48;2;")) << "no picture";
    // Flat out, the scatter is at its pause by now.
    std::this_thread::sleep_for(1s);
    program_.read_some(10);
    program_.forget_output();
  }
  // Whether a new screen began within `limit`: a key was taken.
  bool next_screen(std::chrono::milliseconds limit) {
    return program_.read_until(
        [&](const std::string&) { return program_.output_since_forget().size() > kNewScreenBytes; },
        limit);
  }
  PtyProgram program_;
};

struct LateString {
  const char* name;
  std::string bytes;
};

void PrintTo(const LateString& c, std::ostream* os) { *os << c.name; }

class LateStrings : public AtThePause, public ::testing::WithParamInterface<LateString> {};

TEST_P(LateStrings, AreNoKeys) {
  program_.type(GetParam().bytes);
  EXPECT_FALSE(next_screen(1500ms)) << "a key was read from it";
  EXPECT_EQ(program_.status(10ms), -1) << "it ended the program as ESC";
  // Keys are read again.
  program_.type(" ");
  EXPECT_TRUE(next_screen(3s)) << "the key after it was lost";
  program_.type("\033");
  EXPECT_EQ(program_.status(20s), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LateStrings,
    ::testing::Values(LateString{"kitty_reply", "\033_Gi=31;OK\033\\"},
                      LateString{"kitty_error", "\033_Gi=31;EINVAL:bad\033\\"},
                      LateString{"osc_11", "\033]11;rgb:0000/0000/0000\033\\"},
                      LateString{"osc_111", "\033]111\a"},
                      LateString{"dcs_status", "\033P1$r0m\033\\"},
                      LateString{"dcs_capability", "\033P1+r544e=787465726d\033\\"},
                      LateString{"lone_apc_start", "\033_"},
                      LateString{"eight_bit_osc",
                                 "\x9d"
                                 "11;rgb:ffff/ffff/ffff\x9c"},
                      LateString{"eight_bit_dcs",
                                 "\x90"
                                 "1$r0m\x9c"},
                      LateString{"eight_bit_apc",
                                 "\x9f"
                                 "Gi=31;OK\x9c"}),
    [](const ::testing::TestParamInfo<LateString>& info) { return std::string(info.param.name); });

// ESC and Ctrl+C get through a string that never ends, at once.
TEST_F(AtThePause, EscEndsTheProgramThroughAStringThatNeverEnds) {
  program_.type("\033_Gi=31;OK");
  std::this_thread::sleep_for(200ms);
  program_.type("\033");
  EXPECT_EQ(program_.status(3s), 1);
}

TEST_F(AtThePause, CtrlCEndsTheProgramThroughAStringThatNeverEnds) {
  program_.type("\033P1$r");
  std::this_thread::sleep_for(200ms);
  program_.type("\x03");
  EXPECT_EQ(program_.status(3s), 130);
}

// A key typed into a string that never ends is lost with it; one typed
// once its second is over is read.
TEST_F(AtThePause, KeysAreReadAgainOnceTheStringIsGivenUp) {
  program_.type("\033]11;rgb:0000/");
  std::this_thread::sleep_for(300ms);
  program_.type("q");
  EXPECT_FALSE(next_screen(500ms)) << "read while the string was still being read";
  std::this_thread::sleep_for(700ms);
  program_.type(" ");
  EXPECT_TRUE(next_screen(3s)) << "keys were not read again";
  program_.type("\033");
  EXPECT_EQ(program_.status(20s), 1);
}

}  // namespace
