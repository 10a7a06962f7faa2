/*
 * Turns script text into a list of pauses and keys, then plays that list into the type-ahead
 * buffer as the keyboard is polled. Parsing splits the text at blanks and commas and stops at the
 * first bad token. Playback keeps its place in two counters, the next event and the polls already
 * spent on the current pause, so its progress depends on polls and not on time.
 */
#include "platform/console/key_script.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/quote.h"

namespace platform {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The order of the tests matters: digits are tried first, so 5 is a pause of five polls, and the
// digit 5 as a key has to be written #53. A lone # is too short for a code and falls through to
// the single characters.
bool parse_token(const std::string& tok, KeyScript::Event* ev) {
  if (all_digits(tok)) {
    long n = 0;
    auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), n);
    if (ec != std::errc() || end != tok.data() + tok.size() || n > 1000000000L) return false;
    ev->wait = true;
    ev->count = n;
    return true;
  }
  if (tok.size() > 1 && tok[0] == '#') {
    std::string digits = tok.substr(1);
    int n = 0;
    // At most three digits means at most 999, so the conversion below cannot overflow and its
    // result needs no check.
    if (!all_digits(digits) || digits.size() > 3) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (n > 255) return false;
    ev->key = ascii_key(static_cast<uint8_t>(n));
    return true;
  }
  if (tok.size() == 1) {
    unsigned char c = static_cast<unsigned char>(tok[0]);
    if (c < 0x21 || c > 0x7E) return false;
    ev->key = ascii_key(c);
    return true;
  }
  const std::optional<Key> key = named_key(tok);
  if (key) ev->key = *key;
  return key.has_value();
}

}  // namespace

bool parse_key_script(const std::string& text, KeyScript* out, std::string* error) {
  // Built locally, so a malformed script leaves *out untouched.
  KeyScript script;
  size_t i = 0;
  int index = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    // Reached when only separators were left; an empty text thus gives a valid script without
    // events.
    if (i == start) break;
    std::string tok = text.substr(start, i - start);
    ++index;
    KeyScript::Event ev;
    if (!parse_token(tok, &ev)) {
      *error = "token " + std::to_string(index) + " " + quoted(tok) +
               " is neither a number of kbhit calls nor a key (esc, space, enter, tab, "
               "backspace, f1..f12, up, down, left, right, home, end, pgup, pgdn, ins, del, "
               "#N for code N from 0 to 255, or one printable character that is not a digit)";
      return false;
    }
    script.events.push_back(ev);
  }
  *out = std::move(script);
  return true;
}

void ScriptKeyboard::poll(TypeAhead& keys, bool block) {
  // Polls made while a code waits do not count towards a pause.
  if (keys.has_code()) return;
  const auto& ev = script_.events;
  // With "3 esc", three non-blocking polls raise waited_ to 3 and return; the fourth passes the
  // pause and types ESC. Adjacent pauses add up, and a pause of 0 between two keys holds the
  // second back until the buffer is empty again.
  while (next_ < ev.size() && ev[next_].wait) {
    if (!block && waited_ < ev[next_].count) {
      ++waited_;
      return;
    }
    ++next_;
    waited_ = 0;
  }
  if (next_ == ev.size()) {
    // Nothing records that ESC was typed, so every later poll that finds the buffer empty types it
    // again.
    if (end_with_esc_) keys.push(ascii_key(keycode::esc));
    return;
  }
  while (next_ < ev.size() && !ev[next_].wait) keys.push(ev[next_++].key);
}

}  // namespace platform
