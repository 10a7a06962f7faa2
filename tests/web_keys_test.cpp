/*
 * Checks how a browser's key name and modifier bits turn into a PC keyboard code, an interrupt or
 * nothing. Each row of the table at the end becomes a test of its own: the body fetches its row,
 * passes it to key_for_web and compares the kind of event first, then the codes. Rows share no
 * state, so a new key needs only a new row, whose name must be unique because gtest names the test
 * after it.
 */
#include "platform/display/web_keys.h"

#include <gtest/gtest.h>

#include <ostream>

namespace platform {
namespace {

// In the rows that give a key, either `ascii` or `scan` is set and the other is 0: a character has
// its code, an extended key such as Home has 0 and its scan code.
struct WebKeyCase {
  const char* name;
  const char* key;  // KeyboardEvent.key, UTF-8
  unsigned modifiers;
  KeyEvent::Kind kind;
  uint8_t ascii;
  uint8_t scan;
};

// Names the case in test listings.
void PrintTo(const WebKeyCase& c, std::ostream* os) { *os << c.name; }

class WebKeydown : public testing::TestWithParam<WebKeyCase> {};

TEST_P(WebKeydown, GivesThePcKeyboardCode) {
  const WebKeyCase& c = GetParam();
  const KeyEvent k = key_for_web(c.key, c.modifiers);
  // A wrong kind ends the test here, as the codes below have meaning for a key only.
  ASSERT_EQ(k.kind, c.kind);
  if (c.kind == KeyEvent::Kind::key) {
    EXPECT_EQ(k.key.ascii, c.ascii);
    EXPECT_EQ(k.key.scan, c.scan);
  }
}

constexpr auto kKey = KeyEvent::Kind::key;
constexpr auto kNone = KeyEvent::Kind::none;
constexpr auto kInterrupt = KeyEvent::Kind::interrupt;
constexpr unsigned kCtrl = web_modifier::ctrl;
constexpr unsigned kShift = web_modifier::shift;
constexpr unsigned kAlt = web_modifier::alt;
constexpr unsigned kMeta = web_modifier::meta;

// F1 to F10 run from 59 to 59 + 9 = 68, while F11 starts anew at 133. A Ctrl chord gives the
// letter's place in the alphabet in either case: a is 1, Z is 26; Ctrl+C is an interrupt instead
// of 3. "\xe2\x82\xac" is one character outside the code page and becomes '?', but "e\xcc\x81" is
// two code points and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, WebKeydown,
    testing::Values(
        WebKeyCase{"enter", "Enter", 0, kKey, 13, 0},
        WebKeyCase{"backspace", "Backspace", 0, kKey, 8, 0},
        WebKeyCase{"tab", "Tab", 0, kKey, 9, 0},
        WebKeyCase{"shift_tab", "Tab", kShift, kKey, 0, 15},
        WebKeyCase{"escape", "Escape", 0, kKey, 27, 0},
        WebKeyCase{"old_escape", "Esc", 0, kKey, 27, 0},
        // F11 and F12 are not in the run of F1 to F10; F0 and F13 are no keys.
        WebKeyCase{"f1", "F1", 0, kKey, 0, 59}, WebKeyCase{"f10", "F10", 0, kKey, 0, 68},
        WebKeyCase{"f11", "F11", 0, kKey, 0, 133}, WebKeyCase{"f12", "F12", 0, kKey, 0, 134},
        WebKeyCase{"f13", "F13", 0, kNone, 0, 0}, WebKeyCase{"f0", "F0", 0, kNone, 0, 0},
        WebKeyCase{"f01", "F01", 0, kNone, 0, 0}, WebKeyCase{"home", "Home", 0, kKey, 0, 71},
        WebKeyCase{"up", "ArrowUp", 0, kKey, 0, 72}, WebKeyCase{"old_up", "Up", 0, kKey, 0, 72},
        WebKeyCase{"page_up", "PageUp", 0, kKey, 0, 73},
        WebKeyCase{"left", "ArrowLeft", 0, kKey, 0, 75},
        WebKeyCase{"right", "ArrowRight", kShift, kKey, 0, 77},
        WebKeyCase{"end", "End", 0, kKey, 0, 79}, WebKeyCase{"down", "ArrowDown", 0, kKey, 0, 80},
        WebKeyCase{"page_down", "PageDown", 0, kKey, 0, 81},
        WebKeyCase{"insert", "Insert", 0, kKey, 0, 82},
        WebKeyCase{"delete", "Delete", 0, kKey, 0, 83},
        WebKeyCase{"old_delete", "Del", 0, kKey, 0, 83},
        // Typed characters follow the code page's rule.
        WebKeyCase{"letter", "a", 0, kKey, 'a', 0},
        WebKeyCase{"shifted_letter", "A", kShift, kKey, 'A', 0},
        WebKeyCase{"space", " ", 0, kKey, ' ', 0},
        WebKeyCase{"accented", "\xc3\xa9", 0, kKey, 130, 0},
        WebKeyCase{"not_in_the_code_page", "\xe2\x82\xac", 0, kKey, '?', 0},
        WebKeyCase{"two_characters", "e\xcc\x81", 0, kNone, 0, 0},
        WebKeyCase{"malformed", "\xff", 0, kNone, 0, 0},
        // Ctrl chords; AltGr comes as Ctrl+Alt and types its character.
        WebKeyCase{"ctrl_a", "a", kCtrl, kKey, 1, 0},
        WebKeyCase{"ctrl_shift_z", "Z", kCtrl | kShift, kKey, 26, 0},
        WebKeyCase{"ctrl_digit", "1", kCtrl, kNone, 0, 0},
        WebKeyCase{"altgr_at", "@", kCtrl | kAlt, kKey, '@', 0},
        WebKeyCase{"ctrl_c", "c", kCtrl, kInterrupt, 0, 0},
        WebKeyCase{"ctrl_shift_c", "C", kCtrl | kShift, kInterrupt, 0, 0},
        WebKeyCase{"ctrl_break", "Cancel", kCtrl, kInterrupt, 0, 0},
        WebKeyCase{"c_alone", "c", 0, kKey, 'c', 0},
        // Names without a PC code.
        WebKeyCase{"shift_alone", "Shift", kShift, kNone, 0, 0},
        WebKeyCase{"dead_key", "Dead", 0, kNone, 0, 0},
        WebKeyCase{"unidentified", "Unidentified", 0, kNone, 0, 0},
        WebKeyCase{"caps_lock", "CapsLock", 0, kNone, 0, 0},
        WebKeyCase{"empty", "", 0, kNone, 0, 0}),
    [](const testing::TestParamInfo<WebKeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
