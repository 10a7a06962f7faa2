#include "platform/display/terminal_keys.h"

#include <termkey.h>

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

// Appends the PC key code for one key press that libtermkey decoded.
void add(const TermKeyKey& key, std::vector<KeyEvent>& out) {
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE: {
      const long cp = key.code.codepoint;
      if ((key.modifiers & TERMKEY_KEYMOD_CTRL) != 0) {
        if (cp == 'c' || cp == 'C') {
          out.push_back(KeyEvent::interrupt());
          return;
        }
        if (cp == ' ' || cp == '@' || cp == '2') {
          out.push_back(KeyEvent::press(extended_key(scan::ctrl_at)));
          return;
        }
        if ((cp >= '@' && cp <= '_') || (cp >= 'a' && cp <= 'z')) {
          out.push_back(KeyEvent::press(ascii_key(static_cast<uint8_t>(cp & 0x1F))));
          return;
        }
      }
      // Beyond ASCII the PC's code page and the terminal's characters part
      // ways; the press still counts as a key.
      out.push_back(
          KeyEvent::press(ascii_key(cp >= 0 && cp < 0x80 ? static_cast<uint8_t>(cp) : '?')));
      return;
    }
    case TERMKEY_TYPE_FUNCTION: {
      const int n = key.code.number;
      if (n >= 1 && n <= 10) {
        out.push_back(KeyEvent::press(extended_key(static_cast<uint8_t>(scan::f1 + n - 1))));
      } else if (n == 11) {
        out.push_back(KeyEvent::press(extended_key(scan::f11)));
      } else if (n == 12) {
        out.push_back(KeyEvent::press(extended_key(scan::f12)));
      }
      return;
    }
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
      add(key, out);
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
  while (termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) add(key, out);
}

}  // namespace platform
