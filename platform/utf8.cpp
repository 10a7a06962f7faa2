#include "platform/utf8.h"

namespace platform {

Utf8Char decode_utf8(std::string_view text) {
  using Kind = Utf8Char::Kind;
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {Kind::character, lead, 1};

  // The sequence's length, and the range its second byte must fall in; every
  // later byte is 80–BF.
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return {Kind::invalid, 0, 1};
  }

  char32_t code_point = lead & (0x3F >> (length - 1));
  for (size_t i = 1; i < length; ++i) {
    if (i == text.size()) return {Kind::incomplete, 0, i};
    const auto next = static_cast<unsigned char>(text[i]);
    if (next < low || next > high) return {Kind::invalid, 0, i};
    code_point = code_point << 6 | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {Kind::character, code_point, length};
}

}  // namespace platform
