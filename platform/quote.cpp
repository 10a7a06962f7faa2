#include "platform/quote.h"

#include <cstdint>

namespace platform {

namespace {

void hex_byte(unsigned char b, std::string* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  *out += "\\x";
  *out += kDigits[b >> 4];
  *out += kDigits[b & 0xF];
}

// The length of the valid UTF-8 sequence at the start of `s` (its code point
// in `cp`), or 0 when it is not one: overlong forms, surrogates and values
// beyond U+10FFFF count as invalid.
size_t utf8_sequence(std::string_view s, uint32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || s.size() < len) return 0;
  uint32_t v = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    v = v << 6 | (b & 0x3F);
  }
  const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

}  // namespace

std::string quoted(std::string_view text, size_t max_chars) {
  std::string out = "\"";
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < max_chars) {
    const auto b = static_cast<unsigned char>(text[i]);
    ++chars;
    if (b < 0x80) {
      ++i;
      switch (b) {
        case 0x1B:
          out += "\\e";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (b < 0x20 || b == 0x7F)
            hex_byte(b, &out);
          else
            out += static_cast<char>(b);
      }
      continue;
    }
    uint32_t cp = 0;
    const size_t len = utf8_sequence(text.substr(i), &cp);
    if (len == 0) {
      hex_byte(b, &out);
      ++i;
    } else if (cp < 0xA0) {
      // A C1 control: in a UTF-8 terminal it acts like its ESC sequence.
      for (size_t k = 0; k < len; ++k) hex_byte(static_cast<unsigned char>(text[i + k]), &out);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
  if (i < text.size()) out += "...";
  return out;
}

}  // namespace platform
