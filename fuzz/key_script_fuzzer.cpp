// Fuzzes the headless keyboard: any text either parses into a key script or
// is refused with a message; a script is then played into the type-ahead
// buffer as kbhit and getch would, and must give its keys in order, each
// after exactly as many empty kbhit calls as its pauses ask, a run of keys
// typed together cut at the buffer's 15 keys, and ESC once it is used up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/console/key_script.h"
#include "platform/console/type_ahead.h"

namespace {

using fuzz::require;

using platform::Key;
using platform::KeyScript;
using platform::ScriptKeyboard;
using platform::TypeAhead;

// Pauses up to this long are played one kbhit at a time; longer ones are
// skipped by a getch.
constexpr long kPlayedPause = 300;

// Takes every waiting code and checks it against `keys`, as getch would
// read them: an extended key as 0 and then its scan code.
void take_keys(TypeAhead& buffer, const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    require(buffer.has_code(), "every key of the run is buffered");
    require(buffer.take() == k.ascii, "keys come in script order");
    if (k.ascii == 0) {
      require(buffer.has_code(), "an extended key's scan code follows");
      require(buffer.take() == k.scan, "the scan code follows its 0");
    }
  }
  require(!buffer.has_code() && buffer.count() == 0, "no more than the run's keys");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KeyScript script;
  script.events.resize(1);
  std::string error;
  if (!platform::parse_key_script(text, &script, &error)) {
    require(!error.empty(), "a refused script says why");
    require(script.events.size() == 1, "a refused script writes nothing");
    return 0;
  }
  require(error.empty(), "an accepted script has no message");
  for (const KeyScript::Event& e : script.events)
    require(!e.wait || (e.count >= 0 && e.count <= 1000000000L), "pauses in range");

  const std::vector<KeyScript::Event> events = script.events;
  ScriptKeyboard keyboard(std::move(script));
  TypeAhead buffer;
  size_t i = 0;
  while (i < events.size()) {
    // A pause: consecutive numbers add up.
    long pause = 0;
    for (; i < events.size() && events[i].wait; ++i) pause += events[i].count;
    std::vector<Key> run;
    for (; i < events.size() && !events[i].wait; ++i) run.push_back(events[i].key);
    if (run.empty()) run.push_back(platform::ascii_key(27));  // the script is used up
    if (run.size() > static_cast<size_t>(TypeAhead::kCapacity)) run.resize(TypeAhead::kCapacity);
    if (pause <= kPlayedPause) {
      for (long n = 0; n < pause; ++n) {
        keyboard.poll(buffer, false);
        require(!buffer.has_code(), "no key during a pause");
      }
      keyboard.poll(buffer, false);
    } else {
      keyboard.poll(buffer, true);
    }
    take_keys(buffer, run);
  }
  // Once used up, every look finds ESC.
  for (bool block : {false, true, false}) {
    keyboard.poll(buffer, block);
    take_keys(buffer, {platform::ascii_key(27)});
  }
  return 0;
}
