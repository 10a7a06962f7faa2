// The headless display's keyboard: a script of tokens (NOCTAVEL_KEYS) that
// says when keys are typed. A number N means that the next N calls of kbhit
// find no key; a key token types that key; keys written one after another are
// typed ahead together. Once the script is used up, ESC is typed.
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
  explicit ScriptKeyboard(KeyScript script) : script_(std::move(script)) {}

  // One kbhit's look at the keyboard (block false) or a getch waiting for a
  // key (block true: pauses are skipped). Does nothing while a code waits.
  void poll(TypeAhead& keys, bool block);

 private:
  KeyScript script_;
  size_t next_ = 0;
  long waited_ = 0;
};

}  // namespace platform
