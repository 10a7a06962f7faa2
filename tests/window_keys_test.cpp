/*
 * Feeds SDL key symbols with modifier masks to key_for_keydown and checks the event that comes
 * back. One table holds the cases, and a single parameterised test body runs once for each row.
 * The body compares the kind of event first, and the character and scan codes only when the kind
 * is a key. Rows that expect no event matter as much as the others: they cover modifiers pressed
 * alone and keys whose characters arrive by another route.
 */
#include "platform/display/window_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace platform {
namespace {

// One row of the table. The rows are filled in by position, so a field added or moved here shifts
// the meaning of every row below.
struct KeydownCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  SDL_Keycode sym;
  uint16_t mod;
  KeyEvent::Kind kind;
  // In rows that expect a key, exactly one of the two codes is nonzero: Enter is 13 and 0, while
  // F1, which has no character, is 0 and 59.
  uint8_t ascii;
  uint8_t scan;
};

// Names the case in test listings.
void PrintTo(const KeydownCase& c, std::ostream* os) { *os << c.name; }

class WindowKeydown : public testing::TestWithParam<KeydownCase> {};

TEST_P(WindowKeydown, GivesThePcKeyboardCode) {
  const KeydownCase& c = GetParam();
  KeyEvent k = key_for_keydown(c.sym, c.mod);
  // A wrong kind ends the case here, since the codes could not be compared sensibly after it.
  ASSERT_EQ(k.kind, c.kind);
  // For the other kinds the two zeros in the row are mere filler and are not checked.
  if (c.kind == KeyEvent::Kind::key) {
    EXPECT_EQ(k.key.ascii, c.ascii);
    EXPECT_EQ(k.key.scan, c.scan);
  }
}

constexpr auto kKey = KeyEvent::Kind::key;
constexpr auto kNone = KeyEvent::Kind::none;
constexpr auto kInterrupt = KeyEvent::Kind::interrupt;

// Function key scan codes run on from 59, so F5 is 63 and F10 is 68, but F11 jumps to 133; the
// rows on both sides of the gap pin it. Ctrl with a letter gives its place in the alphabet, 1 for
// A and 26 for Z, except that Ctrl+C, with or without Shift, is an interrupt and not 3.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowKeydown,
    testing::Values(KeydownCase{"enter", SDLK_RETURN, KMOD_NONE, kKey, 13, 0},
                    KeydownCase{"keypad_enter", SDLK_KP_ENTER, KMOD_NUM, kKey, 13, 0},
                    KeydownCase{"backspace", SDLK_BACKSPACE, KMOD_NONE, kKey, 8, 0},
                    KeydownCase{"tab", SDLK_TAB, KMOD_NONE, kKey, 9, 0},
                    KeydownCase{"shift_tab", SDLK_TAB, KMOD_LSHIFT, kKey, 0, 15},
                    KeydownCase{"escape", SDLK_ESCAPE, KMOD_NONE, kKey, 27, 0},
                    KeydownCase{"f1", SDLK_F1, KMOD_NONE, kKey, 0, 59},
                    KeydownCase{"f5", SDLK_F5, KMOD_NONE, kKey, 0, 63},
                    KeydownCase{"f10", SDLK_F10, KMOD_NONE, kKey, 0, 68},
                    KeydownCase{"f11", SDLK_F11, KMOD_NONE, kKey, 0, 133},
                    KeydownCase{"f12", SDLK_F12, KMOD_NONE, kKey, 0, 134},
                    KeydownCase{"home", SDLK_HOME, KMOD_NONE, kKey, 0, 71},
                    KeydownCase{"up", SDLK_UP, KMOD_NONE, kKey, 0, 72},
                    KeydownCase{"page_up", SDLK_PAGEUP, KMOD_NONE, kKey, 0, 73},
                    KeydownCase{"left", SDLK_LEFT, KMOD_NONE, kKey, 0, 75},
                    KeydownCase{"right", SDLK_RIGHT, KMOD_NONE, kKey, 0, 77},
                    KeydownCase{"end", SDLK_END, KMOD_NONE, kKey, 0, 79},
                    KeydownCase{"down", SDLK_DOWN, KMOD_NONE, kKey, 0, 80},
                    KeydownCase{"page_down", SDLK_PAGEDOWN, KMOD_NONE, kKey, 0, 81},
                    KeydownCase{"insert", SDLK_INSERT, KMOD_NONE, kKey, 0, 82},
                    KeydownCase{"delete", SDLK_DELETE, KMOD_NONE, kKey, 0, 83},
                    KeydownCase{"shifted_cursor_key", SDLK_RIGHT, KMOD_RSHIFT, kKey, 0, 77},
                    // The keypad is a cursor block with Num Lock off and digits with it
                    // on (the digits then come as text).
                    KeydownCase{"keypad_8_cursor", SDLK_KP_8, KMOD_NONE, kKey, 0, 72},
                    KeydownCase{"keypad_period_cursor", SDLK_KP_PERIOD, KMOD_NONE, kKey, 0, 83},
                    KeydownCase{"keypad_8_digit", SDLK_KP_8, KMOD_NUM, kNone, 0, 0},
                    KeydownCase{"ctrl_a", SDLK_a, KMOD_LCTRL, kKey, 1, 0},
                    KeydownCase{"ctrl_z", SDLK_z, KMOD_RCTRL, kKey, 26, 0},
                    KeydownCase{"ctrl_c", SDLK_c, KMOD_LCTRL, kInterrupt, 0, 0},
                    KeydownCase{"ctrl_shift_c", SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, kInterrupt, 0, 0},
                    KeydownCase{"ctrl_break", SDLK_PAUSE, KMOD_RCTRL, kInterrupt, 0, 0},
                    // Printable keys come as text input, so the key-down gives nothing
                    // and the character is not delivered twice.
                    KeydownCase{"letter", SDLK_a, KMOD_NONE, kNone, 0, 0},
                    KeydownCase{"shifted_digit", SDLK_1, KMOD_LSHIFT, kNone, 0, 0},
                    KeydownCase{"space", SDLK_SPACE, KMOD_NONE, kNone, 0, 0},
                    // AltGr chords type characters on many layouts.
                    KeydownCase{"ctrl_alt_q", SDLK_q, KMOD_LCTRL | KMOD_RALT, kNone, 0, 0},
                    KeydownCase{"c_alone", SDLK_c, KMOD_NONE, kNone, 0, 0},
                    KeydownCase{"shift_alone", SDLK_LSHIFT, KMOD_LSHIFT, kNone, 0, 0},
                    KeydownCase{"ctrl_alone", SDLK_LCTRL, KMOD_LCTRL, kNone, 0, 0},
                    KeydownCase{"alt_alone", SDLK_LALT, KMOD_LALT, kNone, 0, 0},
                    KeydownCase{"caps_lock", SDLK_CAPSLOCK, KMOD_NONE, kNone, 0, 0}),
    [](const testing::TestParamInfo<KeydownCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
