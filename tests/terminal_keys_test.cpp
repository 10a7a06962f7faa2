// The terminal's key bytes as the program reads them through getch.
#include "platform/display/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Interrupts are counted apart from the codes, so a test can tell how many there were but not
// where they fell between the keys.
struct Decoded {
  std::vector<int> codes;  // as getch returns them, extended keys as 0, scan
  int interrupts = 0;
};

// Runs the keys through a TypeAhead, which splits an extended key into its two codes: Up becomes
// 0, then 72. Events that are neither key nor interrupt are passed over. The codes are drained
// only after the last event is pushed.
void collect(const std::vector<KeyEvent>& events, Decoded& d) {
  TypeAhead keys;
  for (const KeyEvent& e : events) {
    if (e.kind == KeyEvent::Kind::interrupt) {
      ++d.interrupts;
    } else if (e.kind == KeyEvent::Kind::key) {
      keys.push(e.key);
    }
  }
  while (keys.has_code()) d.codes.push_back(keys.take());
}

// Feeds `chunks` one after another, as separate reads, then lets the wait
// for a sequence's remainder run out.
Decoded decode(const std::vector<std::string>& chunks, const char* term = "xterm-256color",
               bool utf8 = true) {
  TerminalKeyDecoder decoder(term, utf8);
  EXPECT_TRUE(decoder.ok());
  Decoded d;
  std::vector<KeyEvent> events;
  for (const std::string& chunk : chunks) {
    decoder.feed(chunk.data(), chunk.size());
    // An unfinished sequence stays inside the decoder and is completed by the next chunk, so the
    // result of take is not needed here.
    decoder.take(events);
  }
  // A lone ESC comes out only here, since take holds it back. Flush must add to `events`, not
  // replace them, or the keys already taken would be lost.
  decoder.flush(events);
  collect(events, d);
  return d;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

class KeyMapping : public ::testing::TestWithParam<Case> {};

TEST_P(KeyMapping, GivesTheClassicCodes) {
  const Case& c = GetParam();
  EXPECT_EQ(decode({c.bytes}).codes, c.codes) << c.name;
}

// A modifier does not change an arrow: Ctrl+Up gives 0, 72 like Up. DEL (0x7f) and BS (0x08) both
// give 8. The UTF-8 pair C3 A9 is é, which is 0x82 in code page 437; the euro sign is not in that
// page and becomes '?'. In the malformed case C3 lacks its continuation byte and ED A0 80 encodes
// a surrogate: both vanish, while the x and y next to them survive.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyMapping,
    ::testing::Values(Case{"lone_esc", "\x1b", {27}}, Case{"up", "\x1b[A", {0, 72}},
                      Case{"down", "\x1b[B", {0, 80}}, Case{"right", "\x1b[C", {0, 77}},
                      Case{"left", "\x1b[D", {0, 75}},
                      Case{"up_application_mode", "\x1bOA", {0, 72}},
                      Case{"ctrl_up", "\x1b[1;5A", {0, 72}}, Case{"home", "\x1b[H", {0, 71}},
                      Case{"home_vt", "\x1b[1~", {0, 71}}, Case{"end", "\x1b[F", {0, 79}},
                      Case{"end_vt", "\x1b[4~", {0, 79}}, Case{"pgup", "\x1b[5~", {0, 73}},
                      Case{"pgdn", "\x1b[6~", {0, 81}}, Case{"ins", "\x1b[2~", {0, 82}},
                      Case{"del", "\x1b[3~", {0, 83}}, Case{"f1", "\x1bOP", {0, 59}},
                      Case{"f4", "\x1bOS", {0, 62}}, Case{"f5", "\x1b[15~", {0, 63}},
                      Case{"f10", "\x1b[21~", {0, 68}}, Case{"f11", "\x1b[23~", {0, 133}},
                      Case{"f12", "\x1b[24~", {0, 134}}, Case{"enter", "\r", {13}},
                      Case{"backspace_del", "\x7f", {8}}, Case{"backspace_bs", "\x08", {8}},
                      Case{"tab", "\t", {9}}, Case{"letter", "a", {97}}, Case{"capital", "Q", {81}},
                      Case{"space", " ", {32}}, Case{"digit", "7", {55}},
                      Case{"ctrl_a", "\x01", {1}},
                      Case{"code_page_437_character", "\xc3\xa9", {0x82}},
                      Case{"character_the_pc_cannot_type", "\xe2\x82\xac", {'?'}},
                      Case{"malformed_bytes_are_no_key", "\xc3x\xed\xa0\x80y", {'x', 'y'}},
                      Case{"several_in_one_read", "ab\x1b[Ac", {97, 98, 0, 72, 99}},
                      Case{"esc_then_arrow_later_is_one_arrow", "\x1b[A\x1b[B", {0, 72, 0, 80}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The second case cuts inside the number: 2 and 4 must join to 24, which is F12 (0, 134).
TEST(KeyDecoder, SequenceSplitAcrossReadsIsOneKey) {
  EXPECT_EQ(decode({"\x1b", "[", "A"}).codes, (std::vector<int>{0, 72}));
  EXPECT_EQ(decode({"\x1b[2", "4~"}).codes, (std::vector<int>{0, 134}));
}

TEST(KeyDecoder, LoneEscWaitsForTheRestThenStandsAlone) {
  TerminalKeyDecoder decoder("xterm-256color", true);
  std::vector<KeyEvent> events;
  decoder.feed("\x1b", 1);
  EXPECT_TRUE(decoder.take(events)) << "a lone ESC may begin a sequence";
  EXPECT_TRUE(events.empty());
  // This is the time a caller should let pass for more bytes before it calls flush.
  EXPECT_GT(decoder.wait_ms(), 0);
  decoder.flush(events);
  Decoded d;
  collect(events, d);
  EXPECT_EQ(d.codes, std::vector<int>{27});
}

TEST(KeyDecoder, CtrlCIsAnInterruptNotAKey) {
  const Decoded d = decode({"x\x03y"});
  EXPECT_EQ(d.interrupts, 1);
  EXPECT_EQ(d.codes, (std::vector<int>{'x', 'y'}));
}

// This console sends F1 to F5 as ESC [ [ A to E; both ends of that range are checked, scan codes
// 59 and 63.
TEST(KeyDecoder, LinuxConsoleFunctionKeys) {
  EXPECT_EQ(decode({"\x1b[[A"}, "linux").codes, (std::vector<int>{0, 59}));
  EXPECT_EQ(decode({"\x1b[[E"}, "linux").codes, (std::vector<int>{0, 63}));
}

// Without UTF-8 the program cannot tell which character a byte beyond ASCII
// is: none that the PC can type.
TEST(KeyDecoder, BytesBeyondAsciiWithoutUtf8AreCharactersThePcCannotType) {
  // Each byte counts by itself here, so E9 A0 gives two '?', not one unfinished UTF-8 character.
  EXPECT_EQ(decode({"a\xe9\xa0"}, "xterm-256color", false).codes,
            (std::vector<int>{'a', '?', '?'}));
}

// Three bytes follow ESC [ M: button, column and row. They must be swallowed with it, or they
// would be typed as a space and two exclamation marks.
TEST(KeyDecoder, MouseReportsAreNoKeys) { EXPECT_TRUE(decode({"\x1b[M !!"}).codes.empty()); }

TEST(KeyDecoder, LongBurstLosesNothing) {
  std::string burst;
  std::vector<int> want;
  for (int i = 0; i < 400; ++i) {
    burst += "\x1b[B";
    want.push_back(0);
    want.push_back(80);
    burst += 'k';
    want.push_back('k');
  }
  TerminalKeyDecoder decoder("xterm-256color", true);
  std::vector<KeyEvent> events;
  decoder.feed(burst.data(), burst.size());
  decoder.take(events);
  // 400 rounds of one arrow and one letter make 800 events but 1200 codes, as an arrow counts
  // twice in `want`. A single take must hand over all of them; the burst ends in a whole key, so
  // no flush is needed.
  ASSERT_EQ(events.size(), 800u);
  std::vector<int> got;
  // Reads the events directly, without TypeAhead, so that only the decoder is tested.
  for (const KeyEvent& e : events) {
    got.push_back(e.key.ascii);
    if (e.key.ascii == 0) got.push_back(e.key.scan);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace platform
