/*
 * Finds out what a terminal can do and where the picture goes on it. terminal_query() composes the
 * questions, and AnswerScanner takes the terminal's input byte by byte, filing answers in answer_
 * and passing everything that may be a key press on to `keys`. Bytes that could still become an
 * answer wait in held_ until a later byte decides, or until release() or drop_string() gives up on
 * them. choose_images() then picks the image protocol from the answers, while fit_picture()
 * centres a 4:3 area in the terminal's cells, using its pixel size when that is plausible.
 */
#include "platform/display/terminal_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/display/picture_fit.h"

namespace platform {

namespace {

// The `=` must follow the name directly, so LANG does not match LANGUAGE=. An unset variable and
// an empty one both give an empty view.
std::string_view env_value(char** envp, std::string_view name) {
  if (envp == nullptr) return {};
  for (char** e = envp; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

bool mentions_utf8(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// A missing number counts as 0, so "6;;9" gives 6, 0, 9 and an empty string gives a single 0. The
// result is never empty, which finish_csi() relies on when it skips the first entry. The cap keeps
// long digit runs from overflowing int.
std::vector<int> numbers(std::string_view params) {
  std::vector<int> out;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 1 << 20);
      any = true;
    } else if (c == ';') {
      out.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  out.push_back(any ? value : 0);
  return out;
}

bool within(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Largest number in a size report that is believed at all: a screen's
// pixels fit well within it.
constexpr int kLargestReport = 65535;

// The id 31 comes back in the reply, where end_string() looks for it.
constexpr char kKittyQuery[] = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\";
constexpr char kSizeQuery[] =
    "\033[16t"      // a cell's pixels
    "\033[14t"      // the window's pixels
    "\033[?2;1;0S"  // the largest sixel image
    "\033[>0q";     // the terminal's name and version (XTVERSION)
constexpr char kSynchronizedQuery[] = "\033[?2026$p";

}  // namespace

const char kDeviceAttributesQuery[] = "\033[c";

std::string terminal_query(bool kitty, bool sixel) {
  std::string q;
  if (kitty) q += kKittyQuery;
  if (sixel) q += kSizeQuery;
  q += kSynchronizedQuery;
  // This goes last because its answer sets `complete`: terminals reply in order, so by then the
  // other answers have arrived or are not coming.
  q += kDeviceAttributesQuery;
  return q;
}

bool locale_is_utf8(char** envp) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string_view value = env_value(envp, name);
    // The first variable that is not empty decides alone: LC_ALL=C gives false even when LANG
    // names UTF-8.
    if (!value.empty()) return mentions_utf8(value);
  }
  return false;
}

TerminalCaps terminal_caps(ChafaTermInfo* info, bool unicode) {
  TerminalCaps caps;
  caps.symbols = unicode ? CellSymbols::quadrants : CellSymbols::ascii;
  // Tested from the richest colours to the poorest, since a terminal may have several of these
  // sequences and the first match wins.
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    caps.colours = CHAFA_CANVAS_MODE_TRUECOLOR;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    caps.colours = CHAFA_CANVAS_MODE_INDEXED_240;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)) {
    caps.colours = CHAFA_CANVAS_MODE_INDEXED_16;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_8)) {
    caps.colours = CHAFA_CANVAS_MODE_INDEXED_8;
  } else {
    caps.colours = CHAFA_CANVAS_MODE_FGBG;
  }
  return caps;
}

// Tells whether `byte` continues a UTF-8 character, with `left` counting the bytes still due.
// Without it, the second byte of a character could pass for a C1 control: the Cyrillic letter
// U+041C is D0 9C, and 9C alone ends a string. A lead byte sets `left` but returns false, so the
// caller handles it as a fresh byte.
bool AnswerScanner::continues_character(unsigned char byte, int& left) {
  if (left > 0 && byte >= 0x80 && byte <= 0xBF) {
    --left;
    return true;
  }
  left = byte >= 0xC2 && byte <= 0xDF   ? 1
         : byte >= 0xE0 && byte <= 0xEF ? 2
         : byte >= 0xF0 && byte <= 0xF4 ? 3
                                        : 0;
  return false;
}

namespace {

// The 7-bit introducer's byte of the string sequence that the C1 control
// `byte` begins, or 0.
char c1_string_kind(unsigned char byte) {
  switch (byte) {
    case 0x90:
      return 'P';  // DCS
    case 0x98:
      return 'X';  // SOS
    case 0x9D:
      return ']';  // OSC
    case 0x9E:
      return '^';  // PM
    case 0x9F:
      return '_';  // APC
    default:
      return 0;
  }
}

bool string_kind(char byte) {
  return byte == '_' || byte == 'P' || byte == ']' || byte == '^' || byte == 'X';
}

constexpr unsigned char kStringTerminator = 0x9C;
constexpr char kBell = '\a';

}  // namespace

// The introducer is kept in string_kind_ alone, so held_ will hold just the string's body.
AnswerScanner::Fed AnswerScanner::begin_string(char kind) {
  held_.clear();
  string_kind_ = kind;
  string_utf8_left_ = 0;
  state_ = State::string;
  return Fed::held;
}

// A string that was properly ended counts as an answer even if neither test knows it, so its text
// does not turn into key presses. `body` points into held_, which is therefore cleared last.
AnswerScanner::Fed AnswerScanner::end_string() {
  state_ = State::ground;
  const std::string_view body = held_;
  if (string_kind_ == '_' && expect_kitty_ && body.substr(0, 6) == "Gi=31;")
    answer_.kitty = body.substr(6, 2) == "OK";
  if (string_kind_ == 'P' && body.substr(0, 2) == ">|")
    answer_.xterm = body.substr(2, 6) == "XTerm(";
  held_.clear();
  return Fed::answer;
}

// For a string whose end does not come: its text is dropped, but an ESC just read may be the Esc
// key and is handed on.
void AnswerScanner::drop_string(std::string* keys) {
  if (!in_string()) return;
  if (state_ == State::string_escape) keys->push_back('\033');
  held_.clear();
  state_ = State::ground;
}

// Takes one byte through the state machine. The result speaks of that byte alone: after ESC ESC
// the first is already in `keys`, while the second reports held. A byte that breaks off a sequence
// is fed again in the new state, and this ends because the ground state settles any byte at once.
AnswerScanner::Fed AnswerScanner::feed(char byte, std::string* keys) {
  const unsigned char b = static_cast<unsigned char>(byte);
  switch (state_) {
    case State::ground:
      if (continues_character(b, key_utf8_left_)) {
        keys->push_back(byte);
        return Fed::key;
      }
      if (byte == '\033') {
        held_.assign(1, byte);
        state_ = State::escape;
        return Fed::held;
      }
      if (const char kind = c1_string_kind(b)) return begin_string(kind);
      keys->push_back(byte);
      return Fed::key;
    case State::escape:
      if (byte == '[') {
        held_ += byte;
        state_ = State::csi;
        return Fed::held;
      }
      if (string_kind(byte)) return begin_string(byte);
      // ESC and a byte that begins no answer: both are keys, the byte read
      // afresh (another ESC may begin one).
      keys->append(held_);
      held_.clear();
      state_ = State::ground;
      return feed(byte, keys);
    case State::csi:
      // A final byte completes the sequence. held_ now has at least ESC, [ and this byte, the
      // three that finish_csi() cuts away.
      if (b >= 0x40 && b <= 0x7E) {
        held_ += byte;
        state_ = State::ground;
        return finish_csi(keys) ? Fed::answer : Fed::key;
      }
      if (b >= 0x20 && b <= 0x3F && held_.size() < kLongestCsi) {
        held_ += byte;
        return Fed::held;
      }
      // No answer is this long, or holds this byte.
      keys->append(held_);
      held_.clear();
      state_ = State::ground;
      return feed(byte, keys);
    case State::string:
      if (continues_character(b, string_utf8_left_)) {
        // Past the limit the bytes are still consumed, just not stored.
        if (held_.size() < kLongestString) held_ += byte;
        return Fed::held;
      }
      if (byte == '\033') {
        state_ = State::string_escape;
        return Fed::held;
      }
      if (b == kStringTerminator || byte == kBell) return end_string();
      if (b < 0x20 || b == 0x7F) {
        // No answer holds a control: the string was cut short, and the
        // byte is a key.
        held_.clear();
        state_ = State::ground;
        return feed(byte, keys);
      }
      // The rest of a payload longer than any answer is dropped, and
      // still no key.
      if (held_.size() < kLongestString) held_ += byte;
      return Fed::held;
    case State::string_escape:
      if (byte == '\\') return end_string();
      // ESC and anything but ST: the string was cut short, and the ESC
      // begins what comes next.
      held_.assign(1, '\033');
      state_ = State::escape;
      return feed(byte, keys);
  }
  return Fed::key;
}

// Gives up waiting for the rest of an ESC or control sequence, so a lone ESC becomes a key. A
// string under way is left alone; drop_string() handles that.
void AnswerScanner::release(std::string* keys) {
  if (state_ == State::escape || state_ == State::csi) {
    keys->append(held_);
    held_.clear();
    state_ = State::ground;
  }
}

// Sorts one complete control sequence by its final byte and the first byte of its body. ESC [ ?
// 62;4 c has the body "?62;4", whose numbers after the first include 4, so sixel is set. A known
// kind of report with implausible numbers still counts as an answer and leaves the fields as they
// were.
bool AnswerScanner::finish_csi(std::string* keys) {
  const std::string_view body = std::string_view(held_).substr(2, held_.size() - 3);
  const char final = held_.back();
  const char prefix = body.empty() ? '\0' : body[0];
  bool answer = true;
  if (final == 'c' && prefix == '?') {
    answer_.complete = true;
    ++device_answers_;
    const std::vector<int> attrs = numbers(body.substr(1));
    // The first number is the terminal's class, the rest its features.
    answer_.sixel = std::find(attrs.begin() + 1, attrs.end(), 4) != attrs.end();
  } else if (final == 'c' && prefix == '>') {
    // Secondary device attributes: asked by nobody here, and no key.
  } else if (final == 'y' && prefix == '?' && body.back() == '$') {
    // Cuts the leading ? and the trailing $: "?2026;2$" becomes 2026 and 2.
    const std::vector<int> mode = numbers(body.substr(1, body.size() - 2));
    // 1 and 2: the mode is known and may be set; 0 unknown, 4 never.
    if (mode.size() == 2 && mode[0] == 2026) answer_.synchronized = mode[1] == 1 || mode[1] == 2;
  } else if (final == 'S' && prefix == '?') {
    const std::vector<int> g = numbers(body.substr(1));
    if (g.size() == 4 && g[0] == 2 && g[1] == 0 && within(g[2], 1, kLargestReport) &&
        within(g[3], 1, kLargestReport)) {
      answer_.sixel_width = g[2];
      answer_.sixel_height = g[3];
    }
  } else if (final == 't' && prefix >= '0' && prefix <= '9') {
    // Height comes before width in these reports: "6;16;8" is a cell 16 pixels high and 8 wide.
    const std::vector<int> r = numbers(body);
    if (r.size() == 3 && r[0] == 6 && within(r[1], 1, kMaxCellPx) && within(r[2], 1, kMaxCellPx)) {
      answer_.cell_px_height = r[1];
      answer_.cell_px_width = r[2];
    } else if (r.size() == 3 && r[0] == 4 && within(r[1], 1, kLargestReport) &&
               within(r[2], 1, kLargestReport)) {
      answer_.window_px_height = r[1];
      answer_.window_px_width = r[2];
    }
  } else {
    // Not a known answer, such as the ESC [ A of a cursor key: the whole sequence goes on as keys.
    keys->append(held_);
    answer = false;
  }
  held_.clear();
  return answer;
}

TerminalAnswer parse_terminal_answer(std::string_view bytes, std::string* keys) {
  AnswerScanner scanner;
  for (char c : bytes) scanner.feed(c, keys);
  // Hands back a sequence cut off at the end of the bytes; an unfinished string's text is lost.
  scanner.release(keys);
  return scanner.answer();
}

ImageProtocol choose_images(const TerminalAnswer& answer) {
  // Kitty wins when the terminal offers both.
  if (answer.kitty) return ImageProtocol::kitty;
  if (answer.sixel) return ImageProtocol::sixel;
  return ImageProtocol::none;
}

CellPixels cell_pixels(const TerminalSize& size) {
  if (size.px_width <= 0 || size.px_height <= 0 || size.cols <= 0 || size.rows <= 0) return {};
  const int w = size.px_width / size.cols;
  const int h = size.px_height / size.rows;
  // A cell size out of range means that the reported pixels cannot be relied on, so the size
  // counts as unknown.
  if (!within(w, 1, kMaxCellPx) || !within(h, 1, kMaxCellPx)) return {};
  return {w, h};
}

bool terminal_big_enough(const TerminalSize& size) {
  return size.cols >= kMinTerminalCols && size.rows >= kMinTerminalRows;
}

PictureArea fit_picture(const TerminalSize& size, bool keep_last_row) {
  // A cell's width and height: px_width / cols by px_height / rows, here
  // both times cols x rows.
  int64_t cell_w = 1, cell_h = 2;
  // Products keep the ratio exact where dividing would round: 644 x 384 pixels over 80 x 24 cells
  // give 15456 to 30720, not 8 to 16. Without usable pixels a cell counts as twice as high as
  // wide.
  if (cell_pixels(size).known()) {
    cell_w = int64_t{size.px_width} * size.rows;
    cell_h = int64_t{size.px_height} * size.cols;
  }
  // A terminal of one row still uses that row, as there would otherwise be no room at all.
  const int usable_rows = keep_last_row ? std::max(1, size.rows - 1) : size.rows;
  const AreaSize fit = fit_four_by_three(size.cols, usable_rows, cell_w, cell_h, FitRounding::down);
  PictureArea area;
  area.cols = std::clamp(fit.w, 1, std::max(1, size.cols));
  area.rows = std::clamp(fit.h, 1, std::max(1, usable_rows));
  // An odd cell left over goes to the right or the bottom: 61 columns of 80 leave 9 on the left
  // and 10 on the right.
  area.left = (size.cols - area.cols) / 2;
  area.top = (usable_rows - area.rows) / 2;
  return area;
}

}  // namespace platform
