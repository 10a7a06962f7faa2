/*
 * Turns one key press into PC key events in two stages. named() recognises keys by their symbol
 * and modifiers, and its answer, when it has one, is final. Otherwise keys_for_press() turns the
 * text of the press into one event for each key that text gives.
 */
#include "platform/display/wayland_keys.h"

#include <array>
#include <utility>

namespace platform {
namespace {

// The cursor block, and its twins on the keypad with Num Lock off (xkbcommon
// gives those their own symbols; with Num Lock on they type digits).
constexpr std::array<std::pair<xkb_keysym_t, uint8_t>, 20> kCursorKeys{{
    {XKB_KEY_Home, scan::home},     {XKB_KEY_Up, scan::up},         {XKB_KEY_Prior, scan::pgup},
    {XKB_KEY_Left, scan::left},     {XKB_KEY_Right, scan::right},   {XKB_KEY_End, scan::end},
    {XKB_KEY_Down, scan::down},     {XKB_KEY_Next, scan::pgdn},     {XKB_KEY_Insert, scan::ins},
    {XKB_KEY_Delete, scan::del},    {XKB_KEY_KP_Home, scan::home},  {XKB_KEY_KP_Up, scan::up},
    {XKB_KEY_KP_Prior, scan::pgup}, {XKB_KEY_KP_Left, scan::left},  {XKB_KEY_KP_Right, scan::right},
    {XKB_KEY_KP_End, scan::end},    {XKB_KEY_KP_Down, scan::down},  {XKB_KEY_KP_Next, scan::pgdn},
    {XKB_KEY_KP_Insert, scan::ins}, {XKB_KEY_KP_Delete, scan::del},
}};

// Gives an event of kind none for a symbol it does not name, which sends the caller on to the
// text.
KeyEvent named(xkb_keysym_t sym, unsigned mods) {
  const bool ctrl = (mods & wlmod::ctrl) != 0;
  // AltGr arrives as Ctrl+Alt on some layouts: such chords type characters.
  const bool plain_ctrl = ctrl && (mods & (wlmod::alt | wlmod::logo | wlmod::level3)) == 0;
  // With Shift or Caps Lock the symbol is the capital, so letters are compared in lower case:
  // Ctrl+Shift+C is still the interrupt.
  const xkb_keysym_t lower = xkb_keysym_to_lower(sym);
  if (ctrl && (lower == XKB_KEY_c || sym == XKB_KEY_Pause || sym == XKB_KEY_Break))
    return KeyEvent::interrupt();
  switch (sym) {
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
      return KeyEvent::press(ascii_key(keycode::enter));
    case XKB_KEY_BackSpace:
      return KeyEvent::press(ascii_key(keycode::backspace));
    case XKB_KEY_Tab:
      return KeyEvent::press((mods & wlmod::shift) != 0 ? extended_key(scan::back_tab)
                                                        : ascii_key(keycode::tab));
    case XKB_KEY_ISO_Left_Tab:  // Shift+Tab, as xkbcommon names it
      return KeyEvent::press(extended_key(scan::back_tab));
    case XKB_KEY_Escape:
      return KeyEvent::press(ascii_key(keycode::esc));
    default:
      break;
  }
  // The F symbols are consecutive, so F5 gives 4 + 1 = 5. The range test keeps the number within 1
  // to 12, which the unchecked dereference relies on.
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F12)
    return KeyEvent::press(*function_key(static_cast<int>(sym - XKB_KEY_F1) + 1));
  for (const auto& [key, code] : kCursorKeys)
    if (sym == key) return KeyEvent::press(extended_key(code));
  // Ctrl+D has offset 3 from a and gives 'd'. With Alt, the logo key or AltGr also down this is
  // skipped, and the chord's text decides.
  if (plain_ctrl && lower >= XKB_KEY_a && lower <= XKB_KEY_z)
    return KeyEvent::press(*ctrl_key(static_cast<char32_t>('a' + (lower - XKB_KEY_a))));
  return {};
}

}  // namespace

std::vector<KeyEvent> keys_for_press(xkb_keysym_t sym, unsigned mods, std::string_view text) {
  const KeyEvent k = named(sym, mods);
  // The text is not looked at for a named key, since Enter or Tab can carry a control character as
  // text and would otherwise count twice.
  if (k.kind != KeyEvent::Kind::none) return {k};
  std::vector<KeyEvent> keys;
  for (Key c : keys_for_text(text)) keys.push_back(KeyEvent::press(c));
  return keys;
}

}  // namespace platform
