// Text from an adversary, for the decoder and the quoting: random bytes
// weighted towards every kind of UTF-8 lead byte, the edges of the
// continuation ranges and the bytes that act on a terminal; never NUL, so
// that the text can be a command-line argument. And GLib's view of whether
// a message is safe to print. Header-only; include as
// "tests/support/hostile_text.h".
#pragma once

#include <glib.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string hostile_text(std::mt19937& rng, size_t max_length = 12) {
  static constexpr unsigned char kEdges[] = {'a',  '"',  '\\', '=',  '-',  0x01, 0x07, '\n', 0x1B,
                                             0x7F, 0x80, 0x85, 0x8F, 0x90, 0x9B, 0x9F, 0xA0, 0xBF,
                                             0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0,
                                             0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::uniform_int_distribution<size_t> length(1, max_length), edge(0, sizeof kEdges - 1);
  std::uniform_int_distribution<int> any(1, 255), coin(0, 2);
  std::string s(length(rng), ' ');
  for (char& c : s) c = static_cast<char>(coin(rng) != 0 ? kEdges[edge(rng)] : any(rng));
  return s;
}

// Empty when `text` is valid UTF-8 (by GLib's check) holding no control
// character (C0, DEL or C1; newlines only where `newlines` allows them), or
// else what is wrong with it.
inline std::string unsafe_for_terminal(std::string_view text, bool newlines) {
  const char* end = nullptr;
  if (!g_utf8_validate_len(text.data(), text.size(), &end)) {
    return "not valid UTF-8 from byte " + std::to_string(end - text.data());
  }
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '\n' && newlines) continue;
    const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                      (c >= 0x2066 && c <= 0x2069);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || bidi) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", c);
      return std::string("the control ") + code + " at byte " + std::to_string(p - text.data());
    }
  }
  return {};
}

}  // namespace testsupport
