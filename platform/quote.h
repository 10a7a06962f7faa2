// Values that came from outside (settings, key script tokens) as messages
// show them: in double quotes, every byte that could act on the user's
// terminal spelled out, and cut short when long.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest value, in characters, that a message shows whole.
constexpr size_t kQuotedMaxChars = 60;

// `text` in double quotes for a message on standard error: \e, \n, \t, \\ and
// \" for those bytes, \xNN for every other control byte (C1 controls
// included), for each byte of a BiDi control (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) and every byte that is not part of
// valid UTF-8; after
// `max_chars` characters the rest is left out and "..." follows the closing
// quote.
std::string quoted(std::string_view text, size_t max_chars = kQuotedMaxChars);

}  // namespace platform
