#include "platform/display/terminal_keys.h"

#include <termkey.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.h"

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
  // The kind as it is stored: a key of a kind that libtermkey never names
  // is no key, and is not read as a value of its enum.
  int type = -1;
  static_assert(sizeof key.type == sizeof type);
  std::memcpy(&type, &key.type, sizeof type);
  switch (type) {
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

TerminalKeyDecoder::TerminalKeyDecoder(const char* term, bool utf8) : utf8_(utf8) {
  const int flags = TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_CTRLC |
                    (utf8 ? TERMKEY_FLAG_UTF8 : TERMKEY_FLAG_RAW);
  tk_ = termkey_new_abstract(term != nullptr && *term != '\0' ? term : "xterm", flags);
  if (tk_ != nullptr) termkey_set_canonflags(tk_, TERMKEY_CANON_DELBS);
}

TerminalKeyDecoder::~TerminalKeyDecoder() {
  if (tk_ != nullptr) termkey_destroy(tk_);
}

void TerminalKeyDecoder::feed(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) screen(bytes[i]);
}

void TerminalKeyDecoder::screen(char byte) {
  const unsigned char b = static_cast<unsigned char>(byte);
  if (!utf8_) {
    // A byte beyond ASCII in an encoding that the program does not know:
    // a character that the PC cannot type, never a C1 control.
    pass(b < 0x80 ? std::string_view(&byte, 1) : std::string_view("?"));
    return;
  }
  if (character_.empty() && b < 0x80) {
    pass(std::string_view(&byte, 1));
    return;
  }
  character_ += byte;
  // Bytes that begin no well-formed character are no key; the byte that
  // broke a sequence begins the next one.
  while (!character_.empty()) {
    const Utf8Char c = decode_utf8(character_);
    if (c.kind == Utf8Char::Kind::incomplete) return;
    // A C1 control written as UTF-8 (U+0080 to U+009F) is no character
    // either: libtermkey would read it as Ctrl and a letter.
    const bool c1 = c.code_point >= 0x80 && c.code_point <= 0x9F;
    if (c.kind == Utf8Char::Kind::character && !c1)
      pass(std::string_view(character_).substr(0, c.length));
    character_.erase(0, c.length);
  }
}

void TerminalKeyDecoder::pass(std::string_view unit) {
  const unsigned char b = static_cast<unsigned char>(unit[0]);
  if (sequence_.empty()) {
    if (b == 0x1B) {
      sequence_.assign(1, '\x1b');
    } else {
      give(unit);
    }
    return;
  }
  if (sequence_ == "\x1b") {
    if (unit == "[") {
      sequence_ += '[';
      return;
    }
    sequence_.clear();
    if (b == 0x1B) {
      // ESC before another: a key of its own, taken as it stands before
      // libtermkey can read it with what follows the other.
      give("\x1b");
      force_after_.push_back(given_);
      sequence_.assign(1, '\x1b');
      return;
    }
    // ESC and a byte that begins no control sequence: libtermkey's to read.
    give("\x1b");
    give(unit);
    return;
  }
  // Inside ESC [: parameter and intermediate bytes, then the final byte. A
  // sequence too long to be a key is read to its end and left out.
  if (unit.size() == 1 && b >= 0x20 && b <= 0x3F) {
    if (sequence_.size() < kLongestSequence) sequence_ += static_cast<char>(b);
    return;
  }
  if (unit.size() == 1 && b >= 0x40 && b <= 0x7E) {
    sequence_ += static_cast<char>(b);
    if (sequence_.size() <= kLongestSequence && !unsafe_sequence(sequence_)) give(sequence_);
    sequence_.clear();
    return;
  }
  // A sequence broken off (by a control or a character) is no key, and
  // none of it goes on: libtermkey would read on through what broke it.
  // What broke it is read afresh.
  sequence_.clear();
  pass(unit);
}

bool TerminalKeyDecoder::unsafe_sequence(std::string_view seq) {
  const char final = seq.back();
  std::string_view body = seq.substr(2, seq.size() - 3);
  // An SGR mouse report (no key, and libtermkey reads it safely).
  if ((final == 'M' || final == 'm') && !body.empty() && body[0] == '<') body.remove_prefix(1);
  // Only numbers and semicolons: libtermkey reads a cursor or function
  // key's final byte (A to F, H, P to S, Z) from its table at an index that
  // takes in a private marker (< = > ?) and intermediate bytes (0x20 to
  // 0x2F) as well, and so reads outside the table (and crashes, or gives a
  // key of no kind); parameters split by colons it does not read at all.
  int numbers = body.empty() ? 0 : 1;
  for (char c : body) {
    if (c == ';') {
      ++numbers;
    } else if (c < '0' || c > '9') {
      return true;
    }
  }
  // The keys' own forms: CSI [code] [; modifiers] final, at most two
  // numbers. A third (xterm's modifyOtherKeys, CSI 27 ; mods ; code ~,
  // which nothing here asks for) or a key code missing before `u` makes
  // libtermkey give a key symbol that it never set.
  if ((final == '~' || final == 'u') && numbers > 2) return true;
  if (final == 'u' && (body.empty() || body[0] == ';')) return true;
  return false;
}

void TerminalKeyDecoder::end_sequence() {
  if (sequence_ == "\x1b" || sequence_ == "\x1b[") give(sequence_);
  sequence_.clear();
}

void TerminalKeyDecoder::give(std::string_view bytes) {
  backlog_.append(bytes);
  given_ += bytes.size();
}

int TerminalKeyDecoder::wait_ms() const { return tk_ != nullptr ? termkey_get_waittime(tk_) : 0; }

bool TerminalKeyDecoder::take(std::vector<KeyEvent>& out) {
  if (tk_ == nullptr) {
    backlog_.clear();
    force_after_.clear();
    return false;
  }
  const bool held = !character_.empty() || !sequence_.empty();
  for (;;) {
    size_t pushed = 0;
    size_t limit = backlog_.size();
    if (!force_after_.empty())
      limit = std::min<size_t>(limit, static_cast<size_t>(force_after_.front() - pushed_));
    if (limit > 0) {
      pushed = termkey_push_bytes(tk_, backlog_.data(), limit);
      backlog_.erase(0, pushed);
      pushed_ += pushed;
    }
    TermKeyKey key;
    TermKeyResult result;
    size_t taken = 0;
    while ((result = termkey_getkey(tk_, &key)) == TERMKEY_RES_KEY) {
      add(key, sends_utf8(tk_), out);
      ++taken;
    }
    if (!force_after_.empty() && pushed_ == force_after_.front()) {
      force(out);
      force_after_.pop_front();
      continue;
    }
    if (backlog_.empty()) return held || result == TERMKEY_RES_AGAIN;
    if (result == TERMKEY_RES_AGAIN && termkey_get_buffer_remaining(tk_) == 0) {
      // libtermkey's buffer is full of an unfinished sequence that no more
      // bytes can complete: take it as it stands to make room.
      force(out);
    } else if (pushed == 0 && taken == 0) {
      pushed_ += backlog_.size();
      backlog_.clear();
      while (!force_after_.empty() && force_after_.front() <= pushed_) force_after_.pop_front();
      return held;
    }
  }
}

void TerminalKeyDecoder::flush(std::vector<KeyEvent>& out) {
  if (tk_ == nullptr) return;
  // What was held for the rest of a character or a sequence is all there
  // is: a character cut short is no key, a sequence cut short none either,
  // but a lone ESC (or ESC [) is.
  character_.clear();
  end_sequence();
  take(out);
  force(out);
}

void TerminalKeyDecoder::force(std::vector<KeyEvent>& out) {
  TermKeyKey key;
  while (termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) add(key, sends_utf8(tk_), out);
}

}  // namespace platform
