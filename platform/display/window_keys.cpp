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

// Unicode code points of the upper half of code page 437 that a keyboard
// layout can type (letters with accents, currency and a few signs); 0 where
// the code page holds a line-drawing or Greek glyph instead.
constexpr std::array<char32_t, 128> kCodePage437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xB0
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xB8
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xC0
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xC8
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xD0
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xD8
    0,      0x00DF, 0,      0,      0,      0,      0x00B5, 0,       // 0xE0
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xE8
    0,      0x00B1, 0,      0,      0,      0,      0x00F7, 0,       // 0xF0
    0x00B0, 0,      0x00B7, 0,      0,      0x00B2, 0,      0,       // 0xF8
};

// One code page 437 character for a code point, 0 when there is none.
uint8_t code_page_437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  if (cp < 0xA0) return 0;
  for (size_t i = 0; i < kCodePage437High.size(); ++i) {
    if (kCodePage437High[i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  return 0;
}

// Decodes the next UTF-8 sequence at `*pos`; malformed bytes give 0 and are
// stepped over one at a time.
char32_t next_code_point(std::string_view s, size_t* pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(*pos);
  int length = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || *pos + length > s.size()) {
    ++*pos;
    return 0;
  }
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = byte(*pos + i);
    if ((next & 0xC0) != 0x80) {
      ++*pos;
      return 0;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  *pos += length;
  return cp;
}

}  // namespace

KeyEvent key_for_keydown(SDL_Keycode sym, uint16_t mod) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  // AltGr arrives as Ctrl+Alt on some systems: such chords type characters.
  const bool plain_ctrl = ctrl && (mod & (KMOD_ALT | KMOD_GUI | KMOD_MODE)) == 0;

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
    case SDLK_F11:
      return KeyEvent::press(extended_key(scan::f11));
    case SDLK_F12:
      return KeyEvent::press(extended_key(scan::f12));
    default:
      break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F10) {
    return KeyEvent::press(extended_key(static_cast<uint8_t>(scan::f1 + (sym - SDLK_F1))));
  }
  for (const auto& [key, code] : kCursorKeys) {
    if (sym == key) return KeyEvent::press(extended_key(code));
  }
  if ((mod & KMOD_NUM) == 0) {
    for (const auto& [key, code] : kKeypadCursorKeys) {
      if (sym == key) return KeyEvent::press(extended_key(code));
    }
  }
  if (plain_ctrl && sym >= SDLK_a && sym <= SDLK_z) {
    return KeyEvent::press(ascii_key(static_cast<uint8_t>(sym - SDLK_a + 1)));
  }
  return {};
}

std::vector<Key> keys_for_text(std::string_view utf8) {
  std::vector<Key> keys;
  for (size_t pos = 0; pos < utf8.size();) {
    uint8_t code = code_page_437(next_code_point(utf8, &pos));
    if (code != 0) keys.push_back(ascii_key(code));
  }
  return keys;
}

}  // namespace platform
