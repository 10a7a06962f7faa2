// Font 1: the stroked font, read from a Hershey font in James Hurt's JHF
// text format. A record is a 5-column glyph number, a 3-column vertex count
// (the bearing pair included), then that many pairs of characters whose codes
// less 'R' give x and y; the pair " R" lifts the pen. Long records may be
// wrapped over several lines. Every byte is checked before it is used: a
// damaged file is refused with a result code, never read past its end.
#include <new>

#include "platform/kernel/small_file.h"
#include "platform/kernel/text.h"
#include "platform/kernel/types.h"

namespace graphics::detail {

namespace {

constexpr int kFirstCode = 32;
constexpr int kLastCode = 126;
constexpr size_t kGlyphCount = kLastCode - kFirstCode + 1;
// Hershey sets often carry one more glyph, for code 127; it is checked like
// the others and then dropped, since the kernel draws nothing for 127.
constexpr size_t kMaxGlyphsInFile = kGlyphCount + 1;
// The Roman fonts keep within +-17 design units; a coordinate further out
// than this is taken for damage rather than design.
constexpr int kMaxDesignUnit = 40;

// Walks the text with one bounds check per byte taken.
class Reader {
 public:
  Reader(const char* data, size_t size) : data_(data), size_(size) {}

  bool at_end() const { return pos_ >= size_; }

  // The next byte, or false at the end.
  bool take(char* out) {
    if (pos_ >= size_) return false;
    *out = data_[pos_++];
    return true;
  }

  // The next byte of a record's body, stepping over the line breaks of a
  // record wrapped over several lines.
  bool take_body(char* out) {
    while (pos_ < size_ && (data_[pos_] == '\n' || data_[pos_] == '\r')) ++pos_;
    return take(out);
  }

  // The end of a record: a line break (LF or CR LF) or the end of the text.
  bool take_end_of_record() {
    if (pos_ >= size_) return true;
    if (data_[pos_] == '\r') ++pos_;
    if (pos_ < size_ && data_[pos_] == '\n') {
      ++pos_;
      return true;
    }
    return false;
  }

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A right-aligned decimal field of `width` columns: blanks, then digits only,
// at least one of them.
bool take_number_field(Reader& in, int width, int* value) {
  int v = 0;
  bool digits = false;
  for (int i = 0; i < width; ++i) {
    char ch = 0;
    if (!in.take(&ch)) return false;
    if (ch == ' ' && !digits) continue;
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
    digits = true;
  }
  *value = v;
  return digits;
}

// One coordinate character as design units, refusing anything outside the
// sane range.
bool decode_coordinate(char ch, int8_t* out) {
  int v = static_cast<unsigned char>(ch) - 'R';
  if (v < -kMaxDesignUnit || v > kMaxDesignUnit) return false;
  *out = static_cast<int8_t>(v);
  return true;
}

// One glyph record, strokes joined pairwise between pen lifts. A lift at the
// start or end, two lifts in a row or a single vertex between lifts do not
// occur in well-formed data and are refused.
bool parse_record(Reader& in, StrokeFont::Glyph* g) {
  int number = 0, count = 0;
  if (!take_number_field(in, 5, &number) || !take_number_field(in, 3, &count)) return false;
  if (count < 1) return false;
  char a = 0, b = 0;
  if (!in.take_body(&a) || !in.take_body(&b)) return false;
  if (!decode_coordinate(a, &g->left) || !decode_coordinate(b, &g->right)) return false;
  if (g->left > g->right) return false;
  g->strokes.clear();
  g->strokes.reserve(static_cast<size_t>(count));
  bool have_point = false;  // a vertex to draw from
  int run = 0;              // vertices since the last pen lift
  int8_t px = 0, py = 0;
  for (int i = 1; i < count; ++i) {
    if (!in.take_body(&a) || !in.take_body(&b)) return false;
    if (a == ' ' && b == 'R') {
      if (run < 2) return false;
      have_point = false;
      run = 0;
      continue;
    }
    int8_t x = 0, y = 0;
    if (!decode_coordinate(a, &x) || !decode_coordinate(b, &y)) return false;
    if (have_point) g->strokes.push_back({px, py, x, y});
    px = x;
    py = y;
    have_point = true;
    ++run;
  }
  if (count > 1 && run < 2) return false;
  return in.take_end_of_record();
}

}  // namespace

int16_t StrokeFont::parse(const char* data, size_t size) {
  glyphs_.clear();
  if (size > static_cast<size_t>(kMaxFileBytes)) return code::no_font_memory;
  if (!data && size > 0) return code::invalid_font;
  try {
    std::vector<Glyph> glyphs;
    glyphs.reserve(kMaxGlyphsInFile);
    Reader in(data, size);
    while (!in.at_end()) {
      if (glyphs.size() == kMaxGlyphsInFile) return code::invalid_font;
      Glyph g;
      if (!parse_record(in, &g)) return code::invalid_font;
      glyphs.push_back(std::move(g));
    }
    if (glyphs.size() < kGlyphCount) return code::invalid_font;
    glyphs.resize(kGlyphCount);
    glyphs_ = std::move(glyphs);
    return code::ok;
  } catch (const std::bad_alloc&) {
    glyphs_.clear();
    return code::no_font_memory;
  }
}

int16_t StrokeFont::load(const std::string& path) {
  glyphs_.clear();
  std::string text;
  switch (read_small_file(path, static_cast<size_t>(kMaxFileBytes), &text)) {
    case FileRead::ok:
      return parse(text.data(), text.size());
    case FileRead::missing:
      return code::font_not_found;
    case FileRead::too_large:
    case FileRead::no_memory:
      return code::no_font_memory;
    case FileRead::unreadable:
      break;
  }
  return code::io_error;
}

const StrokeFont::Glyph* StrokeFont::glyph(unsigned char ch) const {
  if (ch < kFirstCode || ch > kLastCode) return nullptr;
  size_t i = static_cast<size_t>(ch - kFirstCode);
  return i < glyphs_.size() ? &glyphs_[i] : nullptr;
}

}  // namespace graphics::detail
