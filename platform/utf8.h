// The one UTF-8 decoder of the program: text from outside (settings, typed
// keys, a window's text input, a browser's key events) is read through it,
// so that every part agrees on what is a character and what is not.
//
// It is strict, as Unicode's table of well-formed byte sequences is: a lead
// byte must be C2–F4, and the second byte's range depends on the lead, which
// rules out overlong forms (C0, C1, E0 80–9F, F0 80–8F), the surrogates
// U+D800–U+DFFF (ED A0–BF) and values beyond U+10FFFF (F4 90–BF, F5–FF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// What the bytes at the start of a text hold.
struct Utf8Char {
  enum class Kind : uint8_t {
    character,   // a well-formed sequence: `code_point`, `length` bytes (1–4)
    invalid,     // no character: step over `length` bytes (1–3) and go on
    incomplete,  // all `length` bytes so far begin a character, but the text
                 // ends before it does (for a stream: wait for more bytes)
  };
  Kind kind = Kind::incomplete;
  char32_t code_point = 0;  // only for a character
  size_t length = 0;
};

// Decodes the first character of `text`. For invalid bytes, `length` is the
// longest start of a well-formed sequence that they hold (at least 1 byte),
// so that the byte which broke the sequence begins the next step, as Unicode
// recommends. An empty text is incomplete with length 0.
Utf8Char decode_utf8(std::string_view text);

}  // namespace platform
