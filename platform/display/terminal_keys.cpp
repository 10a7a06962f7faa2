#include "platform/display/terminal_keys.h"

#include <termkey.h>

#include <optional>
#include <string>

namespace platform {

namespace {

bool extended_for_sym(TermKeySym sym, uint8_t* scan_code) {
  switch (sym) {
    case TERMKEY_SYM_UP:
      *scan_code = scan::up;
      return true;
    case TERMKEY_SYM_DOWN:
      *scan_code = scan::down;
      return true;
    case TERMKEY_SYM_LEFT:
      *scan_code = scan::left;
      return true;
    case TERMKEY_SYM_RIGHT:
      *scan_code = scan::right;
      return true;
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:
      *scan_code = scan::home;
      return true;
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:
      *scan_code = scan::end;
      return true;
    case TERMKEY_SYM_PAGEUP:
      *scan_code = scan::pgup;
      return true;
    case TERMKEY_SYM_PAGEDOWN:
      *scan_code = scan::pgdn;
      return true;
    case TERMKEY_SYM_INSERT:
      *scan_code = scan::ins;
      return true;
    case TERMKEY_SYM_DELETE:
      *scan_code = scan::del;
      return true;
    case TERMKEY_SYM_BEGIN:
      *scan_code = scan::keypad_centre;
      return true;
    default:
      return false;
  }
}

bool ascii_for_sym(TermKeySym sym, uint8_t* code) {
  switch (sym) {
    case TERMKEY_SYM_ENTER:
      *code = keycode::enter;
      return true;
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:
      *code = keycode::backspace;
      return true;
    case TERMKEY_SYM_TAB:
      *code = keycode::tab;
      return true;
    case TERMKEY_SYM_ESCAPE:
      *code = keycode::esc;
      return true;
    case TERMKEY_SYM_SPACE:
      *code = keycode::space;
      return true;
    default:
      return false;
  }
}

// The key for a character that libtermkey decoded, by the rule for typed
// characters (pc_keys.h).
std::optional<Key> character_key(long cp, bool utf8) {
  // libtermkey's mark for bytes that are not well-formed UTF-8.
  constexpr long kMalformed = 0xFFFD;
  if (cp < 0 || cp == kMalformed) return std::nullopt;
  // Without UTF-8 a byte beyond ASCII is a character of an encoding that
  // the program does not know: one that the PC cannot type.
  if (!utf8 && cp >= 0x80) return ascii_key('?');
  return key_for_character(static_cast<char32_t>(cp));
}

bool sends_utf8(TermKey* tk) { return (termkey_get_flags(tk) & TERMKEY_FLAG_UTF8) != 0; }

// Appends the PC key code for one key press that libtermkey decoded.
void add(const TermKeyKey& key, bool utf8, std::vector<KeyEvent>& out) {
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE: {
      const long cp = key.code.codepoint;
      if ((key.modifiers & TERMKEY_KEYMOD_CTRL) != 0) {
        if (cp == 'c' || cp == 'C') {
          out.push_back(KeyEvent::interrupt());
          return;
        }
        // The terminal sends Ctrl+Space and Ctrl+2 as the byte that Ctrl+@ is.
        if (const std::optional<Key> k =
                ctrl_key(cp == ' ' || cp == '2' ? U'@' : static_cast<char32_t>(cp))) {
          out.push_back(KeyEvent::press(*k));
          return;
        }
      }
      if (const std::optional<Key> k = character_key(cp, utf8)) out.push_back(KeyEvent::press(*k));
      return;
    }
    case TERMKEY_TYPE_FUNCTION:
      if (const std::optional<Key> k = function_key(key.code.number)) {
        out.push_back(KeyEvent::press(*k));
      }
      return;
    case TERMKEY_TYPE_KEYSYM: {
      uint8_t code = 0;
      if (extended_for_sym(key.code.sym, &code)) {
        out.push_back(KeyEvent::press(extended_key(code)));
      } else if (ascii_for_sym(key.code.sym, &code)) {
        out.push_back(KeyEvent::press(ascii_key(code)));
      }
      return;
    }
    default:
      // Mouse reports, cursor positions and other answers are no key presses.
      return;
  }
}

}  // namespace

TerminalKeyDecoder::TerminalKeyDecoder(const char* term, bool utf8) {
  const int flags = TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_CTRLC |
                    (utf8 ? TERMKEY_FLAG_UTF8 : TERMKEY_FLAG_RAW);
  tk_ = termkey_new_abstract(term != nullptr && *term != '\0' ? term : "xterm", flags);
  if (tk_ != nullptr) termkey_set_canonflags(tk_, TERMKEY_CANON_DELBS);
}

TerminalKeyDecoder::~TerminalKeyDecoder() {
  if (tk_ != nullptr) termkey_destroy(tk_);
}

void TerminalKeyDecoder::feed(const char* bytes, size_t count) { backlog_.append(bytes, count); }

int TerminalKeyDecoder::wait_ms() const { return tk_ != nullptr ? termkey_get_waittime(tk_) : 0; }

bool TerminalKeyDecoder::take(std::vector<KeyEvent>& out) {
  if (tk_ == nullptr) {
    backlog_.clear();
    return false;
  }
  for (;;) {
    size_t pushed = 0;
    if (!backlog_.empty()) {
      pushed = termkey_push_bytes(tk_, backlog_.data(), backlog_.size());
      backlog_.erase(0, pushed);
    }
    TermKeyKey key;
    TermKeyResult result;
    size_t taken = 0;
    while ((result = termkey_getkey(tk_, &key)) == TERMKEY_RES_KEY) {
      add(key, sends_utf8(tk_), out);
      ++taken;
    }
    if (backlog_.empty()) return result == TERMKEY_RES_AGAIN;
    if (result == TERMKEY_RES_AGAIN && termkey_get_buffer_remaining(tk_) == 0) {
      // libtermkey's buffer is full of an unfinished sequence that no more
      // bytes can complete: take it as it stands to make room.
      flush(out);
    } else if (pushed == 0 && taken == 0) {
      backlog_.clear();
      return false;
    }
  }
}

void TerminalKeyDecoder::flush(std::vector<KeyEvent>& out) {
  if (tk_ == nullptr) return;
  TermKeyKey key;
  while (termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) add(key, sends_utf8(tk_), out);
}

}  // namespace platform
