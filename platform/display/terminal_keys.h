// Turns the bytes a terminal sends into the key codes of the PC keyboard:
// characters as themselves, function and cursor keys as an extended key
// (0, then the scan code). libtermkey splits the bytes into key presses; it
// never touches a file descriptor here, the display feeds it what it read.
#pragma once

#include <cstddef>
#include <string>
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

  // Takes what remains as keys of its own (a lone ESC becomes ESC).
  void flush(std::vector<KeyEvent>& out);

  // How long to wait for the rest of a sequence.
  int wait_ms() const;

 private:
  TermKey* tk_ = nullptr;
  // Bytes that libtermkey's buffer had no room for yet.
  std::string backlog_;
};

}  // namespace platform
