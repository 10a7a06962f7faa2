/*
 * Translates key names and typed characters into PC key codes by lookup in two constant tables.
 * Names are compared without regard to case and must match in full. Characters pass through a
 * chain of ranges: control characters give nothing, printable ASCII keeps its code, and the rest
 * is searched for in the code page table. Text is handled one decoded character at a time by that
 * same rule, and no state is kept between calls.
 */
#include "platform/console/pc_keys.h"

#include <array>

#include "platform/utf8.h"

namespace platform {
namespace {

// The view does not own its characters; the table below points it at string literals, which last
// as long as the program.
struct NamedKey {
  std::string_view name;
  Key key;
};

// Takes the value without a check, so n must be 1 to 12; fn(5) has scan code 59 + 5 - 1 = 63.
constexpr Key fn(int n) { return *function_key(n); }

// Names here must be in lower case, because same_name folds only the typed side and an upper-case
// letter in the table would never match.
constexpr NamedKey kNamedKeys[] = {
    {"esc", ascii_key(keycode::esc)},
    {"space", ascii_key(keycode::space)},
    {"enter", ascii_key(keycode::enter)},
    {"tab", ascii_key(keycode::tab)},
    {"backspace", ascii_key(keycode::backspace)},
    {"f1", fn(1)},
    {"f2", fn(2)},
    {"f3", fn(3)},
    {"f4", fn(4)},
    {"f5", fn(5)},
    {"f6", fn(6)},
    {"f7", fn(7)},
    {"f8", fn(8)},
    {"f9", fn(9)},
    {"f10", fn(10)},
    {"f11", fn(11)},
    {"f12", fn(12)},
    {"up", extended_key(scan::up)},
    {"down", extended_key(scan::down)},
    {"left", extended_key(scan::left)},
    {"right", extended_key(scan::right)},
    {"home", extended_key(scan::home)},
    {"end", extended_key(scan::end)},
    {"pgup", extended_key(scan::pgup)},
    {"pgdn", extended_key(scan::pgdn)},
    {"ins", extended_key(scan::ins)},
    {"del", extended_key(scan::del)},
};

// The Unicode code points of code page 437's upper half, codes 128 to 255.
constexpr std::array<char32_t, 128> kCodePage437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Folds A to Z only, whatever the locale; other bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view name, std::string_view typed) {
  if (name.size() != typed.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lower(typed[i]) != name[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Key> named_key(std::string_view name) {
  for (const NamedKey& k : kNamedKeys) {
    if (same_name(k.name, name)) return k.key;
  }
  return std::nullopt;
}

std::optional<Key> key_for_character(char32_t c) {
  // The second range stops short of U+00A0, which is the table's last entry and gives code 255.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
  if (c < 0x7F) return ascii_key(static_cast<uint8_t>(c));
  // The position in the table supplies the code: U+00E9 stands at index 2 and gives 0x80 + 2 =
  // 130. The order of the entries must therefore not change.
  for (size_t i = 0; i < kCodePage437High.size(); ++i) {
    if (kCodePage437High[i] == c) return ascii_key(static_cast<uint8_t>(0x80 + i));
  }
  // Reached for a character outside the table, such as the euro sign U+20AC.
  return ascii_key('?');
}

std::vector<Key> keys_for_text(std::string_view utf8) {
  std::vector<Key> keys;
  while (!utf8.empty()) {
    const Utf8Char c = decode_utf8(utf8);
    if (c.kind == Utf8Char::Kind::character) {
      // Control characters drop out here, so a line break in the text does not press Enter: an
      // "a", a line feed and a "b" give the two keys 97 and 98.
      if (const std::optional<Key> key = key_for_character(c.code_point)) keys.push_back(*key);
    }
    // Runs for malformed bytes as well, so that they are stepped over. The loop ends only if the
    // decoder reports a length of at least 1 for any non-empty input.
    utf8.remove_prefix(c.length);
  }
  return keys;
}

}  // namespace platform
