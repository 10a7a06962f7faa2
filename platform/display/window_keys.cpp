/*
 * Turns an SDL key press into a key, an interrupt or an empty event, by a fixed order of tests in
 * which the first match wins. Only keys that yield no text of their own are answered here; plain
 * characters are left to the window's text-input events.
 */
#include "platform/display/window_keys.h"

#include <array>
#include <utility>

namespace platform {
namespace {

// The cursor block and its twins on the keypad share one scan code.
constexpr std::array<std::pair<SDL_Keycode, uint8_t>, 10> kCursorKeys{{
    {SDLK_HOME, scan::home},
    {SDLK_UP, scan::up},
    {SDLK_PAGEUP, scan::pgup},
    {SDLK_LEFT, scan::left},
    {SDLK_RIGHT, scan::right},
    {SDLK_END, scan::end},
    {SDLK_DOWN, scan::down},
    {SDLK_PAGEDOWN, scan::pgdn},
    {SDLK_INSERT, scan::ins},
    {SDLK_DELETE, scan::del},
}};

// Kept apart from kCursorKeys because these count as cursor keys only while Num Lock is off.
constexpr std::array<std::pair<SDL_Keycode, uint8_t>, 10> kKeypadCursorKeys{{
    {SDLK_KP_7, scan::home},
    {SDLK_KP_8, scan::up},
    {SDLK_KP_9, scan::pgup},
    {SDLK_KP_4, scan::left},
    {SDLK_KP_6, scan::right},
    {SDLK_KP_1, scan::end},
    {SDLK_KP_2, scan::down},
    {SDLK_KP_3, scan::pgdn},
    {SDLK_KP_0, scan::ins},
    {SDLK_KP_PERIOD, scan::del},
}};

}  // namespace

KeyEvent key_for_keydown(SDL_Keycode sym, uint16_t mod) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  // AltGr arrives as Ctrl+Alt on some systems: such chords type characters.
  const bool plain_ctrl = ctrl && (mod & (KMOD_ALT | KMOD_GUI | KMOD_MODE)) == 0;

  // Must precede the Ctrl+letter case, which would otherwise turn Ctrl+C into an ordinary key. It
  // tests ctrl, not plain_ctrl, so Ctrl+Alt+C interrupts too.
  if (ctrl && (sym == SDLK_c || sym == SDLK_PAUSE)) return KeyEvent::interrupt();

  switch (sym) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      return KeyEvent::press(ascii_key(keycode::enter));
    case SDLK_BACKSPACE:
      return KeyEvent::press(ascii_key(keycode::backspace));
    case SDLK_TAB:
      // Shift+Tab is the extended back-tab key.
      return KeyEvent::press(shift ? extended_key(scan::back_tab) : ascii_key(keycode::tab));
    case SDLK_ESCAPE:
      return KeyEvent::press(ascii_key(keycode::esc));
    default:
      break;
  }
  // SDL's F1 to F12 are one run.
  if (sym >= SDLK_F1 && sym <= SDLK_F12) {
    // The range test keeps the number within 1 to 12, F10 giving 10, before the result is
    // dereferenced.
    return KeyEvent::press(*function_key(static_cast<int>(sym - SDLK_F1) + 1));
  }
  for (const auto& [key, code] : kCursorKeys) {
    if (sym == key) return KeyEvent::press(extended_key(code));
  }
  // With Num Lock on, keypad 7 falls through to the empty event and its digit arrives as text.
  if ((mod & KMOD_NUM) == 0) {
    for (const auto& [key, code] : kKeypadCursorKeys) {
      if (sym == key) return KeyEvent::press(extended_key(code));
    }
  }
  // SDL's letter codes are lower-case ASCII whatever Shift is, so Ctrl+Shift+A gives the same key
  // as Ctrl+A.
  if (plain_ctrl && sym >= SDLK_a && sym <= SDLK_z) {
    return KeyEvent::press(*ctrl_key(static_cast<char32_t>(sym)));
  }
  // Returning a press here for a character would queue it twice, once more when its text arrives.
  return {};
}

}  // namespace platform
