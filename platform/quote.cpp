#include "platform/quote.h"

#include <cstdint>

#include "platform/utf8.h"

namespace platform {

namespace {

void hex_byte(unsigned char b, std::string* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  *out += "\\x";
  *out += kDigits[b >> 4];
  *out += kDigits[b & 0xF];
}

// The controls that reorder text: a message holding one could show a name
// or a path in another order than its bytes have it.
bool bidi_control(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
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
    const Utf8Char c = decode_utf8(text.substr(i));
    if (c.kind != Utf8Char::Kind::character) {
      // Each byte that is no character counts as one, as it is shown.
      hex_byte(b, &out);
      ++i;
    } else if (c.code_point < 0xA0 || bidi_control(c.code_point)) {
      // A C1 control acts like its ESC sequence in a UTF-8 terminal; a BiDi
      // control turns the text around it.
      for (size_t k = 0; k < c.length; ++k) {
        hex_byte(static_cast<unsigned char>(text[i + k]), &out);
      }
      i += c.length;
    } else {
      out.append(text.substr(i, c.length));
      i += c.length;
    }
  }
  out += '"';
  if (i < text.size()) out += "...";
  return out;
}

}  // namespace platform
