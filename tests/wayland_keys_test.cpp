/*
 * Checks keys_for_press against a table of single key presses, each given as a keysym, its
 * modifiers and the text xkbcommon makes of it. One parameterised test turns a row into events and
 * compares them, in count and in order, with the events the row expects. The rows cover editing
 * and function keys, the keypad, Ctrl chords, interrupts, typed characters and presses that give
 * nothing. No compositor is needed, since every input stands in the row.
 */
#include "platform/display/wayland_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace platform {
namespace {

// A row is filled by position, so the order of the fields is part of the table's format.
struct PressCase {
  const char* name;
  // The symbol after layout and level: the same letter comes as XKB_KEY_a plain and XKB_KEY_A with
  // Shift, and a keypad key as KP_Up or KP_8 by Num Lock.
  xkb_keysym_t sym;
  // Bits of wlmod joined with |, or 0 for none held.
  unsigned mods;
  const char* text;  // what xkbcommon gives as the press's UTF-8
  // Empty when the press must give no event at all, as for Shift alone.
  std::vector<KeyEvent> want;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of PressCase;
// without it a failing row would be printed as raw bytes.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

// Compares the kind and both codes, so an interrupt is not taken for a plain key, nor ascii(72),
// the letter H, for ext(72), the Up key.
bool same(const KeyEvent& a, const KeyEvent& b) {
  return a.kind == b.kind && a.key.ascii == b.key.ascii && a.key.scan == b.key.scan;
}

class WaylandPress : public testing::TestWithParam<PressCase> {};

TEST_P(WaylandPress, GivesThePcKeyboardCodes) {
  const PressCase& c = GetParam();
  const std::vector<KeyEvent> got = keys_for_press(c.sym, c.mods, c.text);
  // Ends the test on a wrong count, so that the loop below cannot index past the end of want.
  ASSERT_EQ(got.size(), c.want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same(got[i], c.want[i]))
        << "key " << i << ": " << int(got[i].key.ascii) << "/" << int(got[i].key.scan);
}

KeyEvent ascii(uint8_t c) { return KeyEvent::press(ascii_key(c)); }
// For keys without a character: F1 is ext(59), and Shift+Tab is ext(15) although its text may be a
// tab.
KeyEvent ext(uint8_t s) { return KeyEvent::press(extended_key(s)); }

using namespace wlmod;

// Ctrl+Shift+Z expects 26, the letter's place in the alphabet, while Ctrl+Alt with the symbol @
// expects the character itself. The last argument names each test after its row, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, WaylandPress,
    testing::Values(PressCase{"enter", XKB_KEY_Return, 0, "\r", {ascii(13)}},
                    PressCase{"keypad_enter", XKB_KEY_KP_Enter, 0, "\r", {ascii(13)}},
                    PressCase{"backspace", XKB_KEY_BackSpace, 0, "\b", {ascii(8)}},
                    PressCase{"tab", XKB_KEY_Tab, 0, "\t", {ascii(9)}},
                    PressCase{"shift_tab_as_left_tab", XKB_KEY_ISO_Left_Tab, shift, "", {ext(15)}},
                    PressCase{"shift_tab", XKB_KEY_Tab, shift, "\t", {ext(15)}},
                    PressCase{"escape", XKB_KEY_Escape, 0, "\x1b", {ascii(27)}},
                    PressCase{"f1", XKB_KEY_F1, 0, "", {ext(59)}},
                    PressCase{"f10", XKB_KEY_F10, 0, "", {ext(68)}},
                    PressCase{"f11", XKB_KEY_F11, 0, "", {ext(133)}},
                    PressCase{"f12", XKB_KEY_F12, 0, "", {ext(134)}},
                    PressCase{"home", XKB_KEY_Home, 0, "", {ext(71)}},
                    PressCase{"up", XKB_KEY_Up, 0, "", {ext(72)}},
                    PressCase{"page_up", XKB_KEY_Prior, 0, "", {ext(73)}},
                    PressCase{"left", XKB_KEY_Left, 0, "", {ext(75)}},
                    PressCase{"right", XKB_KEY_Right, shift, "", {ext(77)}},
                    PressCase{"end", XKB_KEY_End, 0, "", {ext(79)}},
                    PressCase{"down", XKB_KEY_Down, 0, "", {ext(80)}},
                    PressCase{"page_down", XKB_KEY_Next, 0, "", {ext(81)}},
                    PressCase{"insert", XKB_KEY_Insert, 0, "", {ext(82)}},
                    PressCase{"delete", XKB_KEY_Delete, 0, "\x7f", {ext(83)}},
                    // The keypad is a cursor block with Num Lock off (xkbcommon's own
                    // symbols) and types digits with it on.
                    PressCase{"keypad_up", XKB_KEY_KP_Up, 0, "", {ext(72)}},
                    PressCase{"keypad_page_down", XKB_KEY_KP_Next, 0, "", {ext(81)}},
                    PressCase{"keypad_delete", XKB_KEY_KP_Delete, 0, "", {ext(83)}},
                    PressCase{"keypad_8_digit", XKB_KEY_KP_8, 0, "8", {ascii('8')}},
                    PressCase{"ctrl_a", XKB_KEY_a, ctrl, "\x01", {ascii(1)}},
                    PressCase{"ctrl_shift_z", XKB_KEY_Z, ctrl | shift, "\x1a", {ascii(26)}},
                    PressCase{"ctrl_c", XKB_KEY_c, ctrl, "\x03", {KeyEvent::interrupt()}},
                    PressCase{
                        "ctrl_shift_c", XKB_KEY_C, ctrl | shift, "\x03", {KeyEvent::interrupt()}},
                    PressCase{"ctrl_break", XKB_KEY_Break, ctrl, "", {KeyEvent::interrupt()}},
                    PressCase{"ctrl_pause", XKB_KEY_Pause, ctrl, "", {KeyEvent::interrupt()}},
                    PressCase{"letter", XKB_KEY_a, 0, "a", {ascii('a')}},
                    PressCase{"shifted_letter", XKB_KEY_A, shift, "A", {ascii('A')}},
                    PressCase{"space", XKB_KEY_space, 0, " ", {ascii(' ')}},
                    // A character of code page 437, and one outside it.
                    PressCase{"e_acute", XKB_KEY_eacute, 0, "\xc3\xa9", {ascii(0x82)}},
                    PressCase{"euro_sign", XKB_KEY_EuroSign, level3, "\xe2\x82\xac", {ascii('?')}},
                    // AltGr chords type characters on many layouts, also as Ctrl+Alt.
                    PressCase{"ctrl_alt_q_types", XKB_KEY_at, ctrl | alt, "@", {ascii('@')}},
                    PressCase{"plain_c_is_no_interrupt", XKB_KEY_c, 0, "c", {ascii('c')}},
                    PressCase{"modifier_alone", XKB_KEY_Shift_L, shift, "", {}},
                    PressCase{"ctrl_alone", XKB_KEY_Control_L, ctrl, "", {}},
                    // A control character as text is no typed character.
                    PressCase{"ctrl_digit", XKB_KEY_1, ctrl, "\x1b", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
