// Fuzzes the terminal's keyboard: any bytes that a terminal (or a paste) may
// send, its answers taken out first as the display does, fed to the key
// decoder in reads of any size, with or without UTF-8, under several
// terminal types. It must never crash, and every press it gives is a key
// the PC has: a character code, or 0 and a known scan code. Bytes that are
// no ESC and no Ctrl+C (0x03), C1 controls among them, never give Ctrl+C.
// The answer scanner invents no byte, and a string sequence of printable
// bytes, in 7-bit or 8-bit form, leaves no key at all.
//
// The first byte chooses: bit 0 UTF-8, bits 1 and 2 the terminal type, bits
// 3 to 7 the size of each read (1 to 32); the rest is what the terminal sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/console/pc_keys.h"
#include "platform/display/terminal_keys.h"
#include "platform/display/terminal_layout.h"

namespace {

using fuzz::require;
using platform::AnswerScanner;
using platform::KeyEvent;
using platform::TerminalKeyDecoder;

constexpr const char* kTerms[] = {"xterm-256color", "vt220", "linux", "xterm-kitty"};

bool known_scan_code(uint8_t scan) {
  namespace s = platform::scan;
  for (uint8_t known : {s::ctrl_at, s::back_tab, s::home, s::up, s::pgup, s::left, s::keypad_centre,
                        s::right, s::end, s::down, s::pgdn, s::ins, s::del, s::f11, s::f12})
    if (scan == known) return true;
  return scan >= s::f1 && scan <= s::f10;
}

// What is left of `bytes` as keys once the answer scanner has taken the
// answers and strings out, whatever was still held given up.
std::string screen_answers(const std::string& bytes, bool expect_kitty) {
  AnswerScanner scanner;
  scanner.expect_kitty(expect_kitty);
  std::string keys;
  for (char c : bytes) scanner.feed(c, &keys);
  scanner.drop_string(&keys);
  scanner.release(&keys);
  return keys;
}

// Whether `part` is `whole` with bytes left out.
bool subsequence(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

// The presses that `bytes` give in reads of `chunk` bytes.
std::vector<KeyEvent> decode(const std::string& bytes, const char* term, bool utf8, size_t chunk) {
  TerminalKeyDecoder decoder(term, utf8);
  require(decoder.ok(), "libtermkey starts for every terminal type");
  std::vector<KeyEvent> events;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const std::string read = bytes.substr(at, chunk);
    decoder.feed(read.data(), read.size());
    decoder.take(events);
  }
  decoder.flush(events);
  return events;
}

void check_presses(const std::vector<KeyEvent>& events) {
  for (const KeyEvent& e : events) {
    const int kind = static_cast<int>(e.kind);
    require(kind >= 0 && kind <= 2, "a press is nothing, a key or the interrupt");
    if (e.kind != KeyEvent::Kind::key) continue;
    if (e.key.ascii == 0) {
      require(known_scan_code(e.key.scan), "an extended key has a scan code the PC has");
    } else {
      require(e.key.scan == 0, "a character key has no scan code");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const char* term = kTerms[(data[0] >> 1) & 3];
  const size_t chunk = static_cast<size_t>(data[0] >> 3) + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_presses(decode(bytes, term, utf8, chunk));
  const std::string keys = screen_answers(bytes, (data[0] & 2) != 0);
  require(subsequence(keys, bytes), "the answer scanner invents no key byte");
  check_presses(decode(keys, term, utf8, chunk));

  // The printable bytes as the payload of each kind of string: no key.
  std::string payload;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) payload += c;
  for (const char* kind : {"\033_", "\033P", "\033]", "\x9d", "\x90", "\x9f"}) {
    for (const char* end : {"\033\\", "\x9c", "\a"}) {
      require(screen_answers(kind + payload + end, true).empty(),
              "a string sequence of printable bytes leaves no key");
    }
  }

  // Without ESC and 0x03 nothing may end the program as Ctrl+C does.
  std::string plain;
  for (char c : bytes)
    if (c != '\x1b' && c != '\x03') plain += c;
  const std::vector<KeyEvent> events = decode(plain, term, utf8, chunk);
  check_presses(events);
  for (const KeyEvent& e : events)
    require(e.kind != KeyEvent::Kind::interrupt, "only Ctrl+C itself is the interrupt");
  return 0;
}
