// Turns the bytes a terminal sends into the key codes of the PC keyboard:
// characters as themselves, function and cursor keys as an extended key
// (0, then the scan code). libtermkey splits the bytes into key presses; it
// never touches a file descriptor here, the display feeds it what it read.
// It gets only what it reads safely: well-formed UTF-8 (or, without UTF-8,
// ASCII with `?` for every other byte), and no control sequence of the kind
// that makes it read outside its tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/type_ahead.h"

struct TermKey;

namespace platform {

class TerminalKeyDecoder {
 public:
  // `term` names the terminal type for libtermkey's key tables (may be null);
  // `utf8` tells whether the terminal sends UTF-8.
  TerminalKeyDecoder(const char* term, bool utf8);
  ~TerminalKeyDecoder();
  TerminalKeyDecoder(const TerminalKeyDecoder&) = delete;
  TerminalKeyDecoder& operator=(const TerminalKeyDecoder&) = delete;

  bool ok() const { return tk_ != nullptr; }

  void feed(const char* bytes, size_t count);

  // Appends the complete key presses to `out`. True when bytes remain that
  // may begin a longer sequence (a lone ESC so far): call flush() once
  // wait_ms() has passed without more input.
  bool take(std::vector<KeyEvent>& out);

  // Takes what remains as keys of its own (a lone ESC becomes ESC); a
  // character or a control sequence cut short is no key.
  void flush(std::vector<KeyEvent>& out);

  // How long to wait for the rest of a sequence.
  int wait_ms() const;

 private:
  // The longest control sequence held; a longer one is no key.
  static constexpr size_t kLongestSequence = 32;

  // Takes one byte from the terminal: characters (or bytes) that libtermkey
  // may read go on to pass().
  void screen(char byte);
  // Takes one character: control sequences are held until their final byte
  // and left out when unsafe_sequence(); the rest joins the backlog.
  void pass(std::string_view unit);
  static bool unsafe_sequence(std::string_view seq);
  // Once no more bytes come: a lone ESC or ESC [ held goes on as it stands
  // (ESC, Alt+[), anything longer is no key.
  void end_sequence();
  // libtermkey's unfinished bytes taken as keys as they stand.
  void force(std::vector<KeyEvent>& out);
  // Queues bytes for libtermkey.
  void give(std::string_view bytes);

  TermKey* tk_ = nullptr;
  bool utf8_ = true;
  // The start of a UTF-8 character, and of a control sequence, not yet
  // complete.
  std::string character_;
  std::string sequence_;
  // Bytes for libtermkey that its buffer had no room for yet; how many were
  // queued and pushed since the start, and after which of them what it
  // holds is taken as it stands (a lone ESC before another ESC).
  std::string backlog_;
  uint64_t given_ = 0;
  uint64_t pushed_ = 0;
  std::deque<uint64_t> force_after_;
};

}  // namespace platform
