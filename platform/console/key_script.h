// The headless display's keyboard: a script of tokens (NOCTAVEL_KEYS) that
// says when keys are typed. A number N means that the next N calls of kbhit
// find no key; a key token types that key; keys written one after another are
// typed ahead together. Once the script is used up, ESC is typed (or, for an
// unattended show, nothing more).
#pragma once

#include <string>
#include <vector>

#include "platform/console/type_ahead.h"

namespace platform {

struct KeyScript {
  struct Event {
    bool wait = false;  // a pause of `count` kbhit calls, or else `key`
    long count = 0;
    Key key;
  };
  std::vector<Event> events;
};

// Parses a script; on a malformed one returns false with a message naming
// the offending token.
bool parse_key_script(const std::string& text, KeyScript* out, std::string* error);

// Plays a script into the type-ahead buffer, one kbhit call at a time.
class ScriptKeyboard {
 public:
  explicit ScriptKeyboard(KeyScript script, bool end_with_esc = true)
      : script_(std::move(script)), end_with_esc_(end_with_esc) {}

  // One kbhit's look at the keyboard (block false) or a getch waiting for a
  // key (block true: pauses are skipped). Does nothing while a code waits.
  // Once the script is used up it types ESC, or nothing without
  // `end_with_esc` (a blocking poll then returns without a key).
  void poll(TypeAhead& keys, bool block);

 private:
  KeyScript script_;
  bool end_with_esc_ = true;
  size_t next_ = 0;
  long waited_ = 0;
};

}  // namespace platform
