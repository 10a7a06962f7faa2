// The kernel's text: the bitmap font's table, the JHF reader's refusal of
// damaged files, and layout (scaling, justification, direction, clipping)
// measured on the pixels actually drawn.
#include "platform/kernel/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/graphics.h"

namespace graphics::detail {
namespace {

constexpr const char* kTriplexPath = "/usr/share/hershey-fonts/rowmant.jhf";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses from a buffer of exactly `size` bytes on the heap, so that a read
// one byte past the end is caught by the address sanitizer.
int16_t parse_exact(StrokeFont& f, const std::string& text, size_t size) {
  std::unique_ptr<char[]> buf(new char[size > 0 ? size : 1]);
  std::memcpy(buf.get(), text.data(), size);
  return f.parse(size > 0 ? buf.get() : nullptr, size);
}

// Offsets just past the '\n' of each line.
std::vector<size_t> line_ends(const std::string& text) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') ends.push_back(i + 1);
  return ends;
}

struct Box {
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  bool empty() const { return left > right; }
};

// A screen-sized framebuffer with a clip rectangle, for measuring what the
// text functions light.
struct Screen {
  std::vector<uint8_t> pixels;
  Canvas canvas;

  Screen(int w, int h, Rect clip) : pixels(static_cast<size_t>(w) * h, 0) {
    canvas.pixels = pixels.data();
    canvas.width = w;
    canvas.height = h;
    canvas.clip = clip;
  }
  Screen(int w, int h) : Screen(w, h, Rect{0, 0, w - 1, h - 1}) {}

  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * canvas.width + x]; }

  Box lit() const {
    Box b;
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x)
        if (at(x, y)) {
          b.left = std::min(b.left, x);
          b.right = std::max(b.right, x);
          b.top = std::min(b.top, y);
          b.bottom = std::max(b.bottom, y);
        }
    return b;
  }
};

TextStyle style(int font, int direction, int size, int horiz = 0, int vert = 2) {
  TextStyle s;
  s.font = font;
  s.direction = direction;
  s.size = size;
  s.horiz = horiz;
  s.vert = vert;
  return s;
}

// Every glyph of font 0, drawn as the kernel draws it, is its picture in
// the golden file: one pixel of one letter lost, moved or added fails.
TEST(BitmapFont, EveryGlyphIsItsGoldenPicture) {
  std::ifstream in(std::string(NOCTAVEL_SOURCE_DIR) + "/tests/data/font8x8.txt");
  std::vector<std::string> golden;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') golden.push_back(line);
  ASSERT_EQ(golden.size(), 128u) << "tests/data/font8x8.txt";
  Screen s(128, 128);
  const StrokeFont none;
  for (int code = 1; code < 256; ++code) {
    const char text[2] = {static_cast<char>(code), '\0'};
    draw_text(s.canvas, style(0, 0, 1), none, code % 16 * 8, code / 16 * 8, text, 9);
  }
  for (int code = 0; code < 256; ++code)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int gx = code % 16 * 8 + x, gy = code / 16 * 8 + y;
        ASSERT_EQ(s.at(gx, gy) != 0,
                  golden[static_cast<size_t>(gy)][static_cast<size_t>(gx)] == 'X')
            << "code " << code << ", row " << y << ", column " << x;
      }
}

class StrokeFontFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    text_ = new std::string(read_file(kTriplexPath));
    ASSERT_FALSE(text_->empty()) << kTriplexPath << " is missing (hershey-fonts-data)";
  }
  static void TearDownTestSuite() {
    delete text_;
    text_ = nullptr;
  }
  static const std::string& text() { return *text_; }

  // The real file with line `index` (0-based) replaced.
  static std::string with_line(size_t index, const std::string& line) {
    std::vector<size_t> ends = line_ends(text());
    size_t begin = index == 0 ? 0 : ends[index - 1];
    return text().substr(0, begin) + line + "\n" + text().substr(ends[index]);
  }

  static std::string* text_;
};
std::string* StrokeFontFile::text_ = nullptr;

TEST_F(StrokeFontFile, ParsesTheShippedTriplexFont) {
  StrokeFont f;
  ASSERT_EQ(f.load(kTriplexPath), code::ok);
  ASSERT_TRUE(f.loaded());
  EXPECT_EQ(f.glyph(31), nullptr);
  EXPECT_EQ(f.glyph(127), nullptr);  // the file's 96th glyph is dropped
  ASSERT_NE(f.glyph(' '), nullptr);
  EXPECT_TRUE(f.glyph(' ')->strokes.empty());
  const StrokeFont::Glyph* a = f.glyph('A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->left, -10);
  EXPECT_EQ(a->right, 10);
  // The capitals stand on design rows -12 to 9.
  int top = INT_MAX, bottom = INT_MIN;
  for (const auto& s : f.glyph('H')->strokes) {
    top = std::min({top, int{s.y1}, int{s.y2}});
    bottom = std::max({bottom, int{s.y1}, int{s.y2}});
  }
  EXPECT_EQ(top, -12);
  EXPECT_EQ(bottom, 9);
  for (int ch = 33; ch <= 126; ++ch)
    EXPECT_FALSE(f.glyph(static_cast<unsigned char>(ch))->strokes.empty()) << "code " << ch;
}

TEST_F(StrokeFontFile, PenLiftsSplitStrokesAndWrappedOrCrlfRecordsReadTheSame) {
  // '!' is line 1: "34MXRFQGQIRQ RRFRTST ..." a run of 4 vertices then a lift.
  StrokeFont plain;
  ASSERT_EQ(plain.parse(text().data(), text().size()), code::ok);
  const StrokeFont::Glyph& bang = *plain.glyph('!');
  ASSERT_GE(bang.strokes.size(), 3u);
  EXPECT_EQ(bang.strokes[0].x1, 'R' - 'R');
  EXPECT_EQ(bang.strokes[0].y1, 'F' - 'R');
  EXPECT_EQ(bang.strokes[2].x2, 'R' - 'R');
  EXPECT_EQ(bang.strokes[2].y2, 'Q' - 'R');
  // The lift: the 4th stroke starts afresh at R,F, not at the end of the 3rd.
  ASSERT_GE(bang.strokes.size(), 4u);
  EXPECT_EQ(bang.strokes[3].x1, 0);
  EXPECT_EQ(bang.strokes[3].y1, 'F' - 'R');

  std::string wrapped, crlf;
  for (size_t i = 0, col = 0; i < text().size(); ++i) {
    char ch = text()[i];
    if (ch == '\n') {
      wrapped += ch;
      crlf += "\r\n";
      col = 0;
      continue;
    }
    crlf += ch;
    wrapped += ch;
    const bool more = i + 1 < text().size() && text()[i + 1] != '\n';
    if (++col == 72 && more) {  // the classic distribution's line length
      wrapped += '\n';
      col = 0;
    }
  }
  for (const std::string* variant : {&wrapped, &crlf}) {
    StrokeFont f;
    ASSERT_EQ(f.parse(variant->data(), variant->size()), code::ok);
    for (int ch = 32; ch <= 126; ++ch) {
      const auto* g = f.glyph(static_cast<unsigned char>(ch));
      const auto* r = plain.glyph(static_cast<unsigned char>(ch));
      ASSERT_EQ(g->left, r->left);
      ASSERT_EQ(g->right, r->right);
      ASSERT_EQ(g->strokes.size(), r->strokes.size()) << "code " << ch;
      for (size_t k = 0; k < g->strokes.size(); ++k)
        ASSERT_EQ(std::memcmp(&g->strokes[k], &r->strokes[k], sizeof(StrokeFont::Stroke)), 0);
    }
  }
}

TEST_F(StrokeFontFile, RefusesMalformedText) {
  const std::vector<size_t> ends = line_ends(text());
  ASSERT_EQ(ends.size(), 96u);
  const std::string first_95 = text().substr(0, ends[94]);
  struct Case {
    const char* name;
    std::string data;
    int16_t want;
  };
  const Case cases[] = {
      {"empty", "", code::invalid_font},
      {"garbage", "this is not a font\n", code::invalid_font},
      {"95 glyphs, the 127 one absent", first_95, code::ok},
      {"no final line break", text().substr(0, text().size() - 1), code::ok},
      {"94 glyphs", text().substr(0, ends[93]), code::invalid_font},
      {"97 glyphs", text() + text().substr(0, ends[0]), code::invalid_font},
      {"trailing blank line", text() + "\n", code::invalid_font},
      {"letter in the glyph number", with_line(0, " 3l99  1JZ"), code::invalid_font},
      {"blank inside the count", with_line(0, " 3199 1 JZ"), code::invalid_font},
      {"vertex count 0", with_line(0, " 3199  0"), code::invalid_font},
      {"count one too high", with_line(0, " 3199  2JZ"), code::invalid_font},
      {"count one too low", with_line(0, " 3199  1JZRF"), code::invalid_font},
      {"odd coordinate", with_line(0, " 3199  1JZR"), code::invalid_font},
      {"bearings crossed", with_line(0, " 3199  1ZJ"), code::invalid_font},
      {"bearing is a pen lift", with_line(0, " 3199  1 R"), code::invalid_font},
      {"coordinate out of range", with_line(0, " 3199  3JZR~RR"), code::invalid_font},
      {"control character", with_line(0, " 3199  3JZR\x01RR"), code::invalid_font},
      {"high byte", with_line(0, " 3199  3JZR\xffRR"), code::invalid_font},
      {"NUL byte", with_line(0, std::string(" 3199  3JZR\0RR", 14)), code::invalid_font},
      {"leading pen lift", with_line(0, " 3199  4JZ RRFRR"), code::invalid_font},
      {"trailing pen lift", with_line(0, " 3199  4JZRFRR R"), code::invalid_font},
      {"double pen lift", with_line(0, " 3199  7JZRFRR R RRFRR"), code::invalid_font},
      {"single vertex", with_line(0, " 3199  2JZRF"), code::invalid_font},
      {"valid edit", with_line(0, " 3199  6JZRFRR RQFQR"), code::ok},
  };
  for (const Case& c : cases) {
    StrokeFont f;
    EXPECT_EQ(parse_exact(f, c.data, c.data.size()), c.want) << c.name;
    EXPECT_EQ(f.loaded(), c.want == code::ok) << c.name;
  }
}

TEST_F(StrokeFontFile, EveryTruncationIsRefusedUnlessItEndsOnARecord) {
  const std::vector<size_t> ends = line_ends(text());
  // A cut after the 95th or 96th record, with or without its line break,
  // leaves a complete font; every other cut is damage.
  const std::set<size_t> whole = {ends[94] - 1, ends[94], ends[95] - 1, ends[95]};
  for (size_t n = 0; n <= text().size(); ++n) {
    StrokeFont f;
    const int16_t want = whole.count(n) ? code::ok : code::invalid_font;
    ASSERT_EQ(parse_exact(f, text(), n), want) << "cut at " << n;
  }
}

TEST_F(StrokeFontFile, FuzzedBytesAreRefusedOrYieldASaneFont) {
  std::mt19937 rng(1958);
  std::uniform_int_distribution<size_t> where(0, text().size() - 1);
  std::uniform_int_distribution<int> byte(0, 255), flips(1, 4);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = text();
    for (int k = flips(rng); k > 0; --k) damaged[where(rng)] = static_cast<char>(byte(rng));
    StrokeFont f;
    const int16_t r = parse_exact(f, damaged, damaged.size());
    ASSERT_TRUE(r == code::ok || r == code::invalid_font) << "round " << round << ": " << r;
    if (r != code::ok) {
      ++refused;
      ASSERT_FALSE(f.loaded());
      continue;
    }
    for (int ch = 32; ch <= 126; ++ch) {
      const auto* g = f.glyph(static_cast<unsigned char>(ch));
      ASSERT_NE(g, nullptr);
      ASSERT_LE(g->left, g->right);
    }
  }
  EXPECT_GT(refused, 1000);  // most damage is detected, not silently accepted

  // Random garbage of random length.
  std::uniform_int_distribution<size_t> length(0, 4096);
  for (int round = 0; round < 500; ++round) {
    std::string junk(length(rng), '\0');
    for (char& ch : junk) ch = static_cast<char>(byte(rng));
    StrokeFont f;
    ASSERT_EQ(parse_exact(f, junk, junk.size()), code::invalid_font);
  }
}

TEST(StrokeFontLoad, ReportsEachFailureByItsCode) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("noctavel_font_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string good = (dir / "good.jhf").string();
  fs::copy_file(kTriplexPath, good, fs::copy_options::overwrite_existing);
  const std::string large = (dir / "large.jhf").string();
  {
    std::string pad = read_file(kTriplexPath);
    pad.resize(StrokeFont::kMaxFileBytes + 1, 'R');
    std::ofstream(large, std::ios::binary) << pad;
  }
  const std::string fifo = (dir / "fifo.jhf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string locked = (dir / "locked.jhf").string();
  fs::copy_file(kTriplexPath, locked, fs::copy_options::overwrite_existing);
  chmod(locked.c_str(), 0);

  struct Case {
    const char* name;
    std::string path;
    int16_t want;
  };
  std::vector<Case> cases = {
      {"good", good, code::ok},
      {"missing", (dir / "none.jhf").string(), code::font_not_found},
      {"missing directory", (dir / "none" / "triplex.jhf").string(), code::font_not_found},
      {"below a file", good + "/triplex.jhf", code::font_not_found},
      {"empty name", "", code::font_not_found},
      {"a directory", dir.string(), code::io_error},
      {"a FIFO, without hanging", fifo, code::io_error},
      {"a device", "/dev/zero", code::io_error},
      {"too large", large, code::no_font_memory},
  };
  if (geteuid() != 0)  // root reads through any permission
    cases.push_back({"no read permission", locked, code::io_error});
  for (const Case& c : cases) {
    StrokeFont f;
    ASSERT_EQ(f.load(good), code::ok);
    EXPECT_EQ(f.load(c.path), c.want) << c.name;
    EXPECT_EQ(f.loaded(), c.want == code::ok) << c.name << ": a failure leaves the font empty";
  }
  chmod(locked.c_str(), 0600);
  fs::remove_all(dir);
}

TEST(StrokeFontParse, RefusesTextAboveTheSizeLimit) {
  std::string big(StrokeFont::kMaxFileBytes + 1, ' ');
  StrokeFont f;
  EXPECT_EQ(f.parse(big.data(), big.size()), code::no_font_memory);
  EXPECT_EQ(f.parse(nullptr, 10), code::invalid_font);
}

TEST(TextBitmapFont, PrintableGlyphsAreDistinctAndInkedAndTheRestBlank) {
  std::set<std::vector<uint8_t>> seen;
  for (int ch = 0; ch < 128; ++ch) {
    std::vector<uint8_t> rows(kFont8x8[ch], kFont8x8[ch] + 8);
    bool blank = std::all_of(rows.begin(), rows.end(), [](uint8_t r) { return r == 0; });
    if (ch <= 32 || ch == 127) {
      EXPECT_TRUE(blank) << "code " << ch;
      continue;
    }
    EXPECT_FALSE(blank) << "code " << ch;
    EXPECT_TRUE(seen.insert(rows).second) << "code " << ch << " repeats another glyph";
    for (uint8_t r : rows) EXPECT_EQ(r & 1, 0) << "code " << ch << " inks the spacing column";
    EXPECT_EQ(rows[7], 0) << "code " << ch << " inks the spacing row";
  }
}

class TextWithTriplex : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(font_.load(kTriplexPath), code::ok); }
  StrokeFont font_;
};

TEST_F(TextWithTriplex, ExtentsScaleWithSize) {
  const char* msg = "A Quarrendell Program!";
  // Size 4 is the design size: the advances sum to 417 units, and the line
  // runs from the capitals' top (-12) to the descenders' foot (16).
  EXPECT_EQ(text_width(style(1, 0, 4), font_, msg), 417);
  EXPECT_EQ(text_height(style(1, 0, 4), font_, msg), 29);
  for (int size = 1; size <= 10; ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(text_width(style(0, 0, size), font_, msg), 8 * size * 22);
    EXPECT_EQ(text_height(style(0, 0, size), font_, "H"), 8 * size);
    EXPECT_NEAR(text_width(style(1, 0, size), font_, msg), 417.0 * size / 4, 0.5);
    EXPECT_NEAR(text_height(style(1, 0, size), font_, "H"), 28.0 * size / 4 + 1, 0.5);
    // Direction turns the text but does not change its measures.
    EXPECT_EQ(text_width(style(1, 1, size), font_, msg), text_width(style(1, 0, size), font_, msg));
  }
  EXPECT_EQ(text_width(style(0, 0, 1), font_, ""), 0);
  EXPECT_EQ(text_width(style(1, 0, 4), font_, ""), 0);
  EXPECT_EQ(text_width(style(0, 0, 1), font_, nullptr), 0);
  StrokeFont empty;
  EXPECT_EQ(text_width(style(1, 0, 4), empty, msg), 0);
}

// Sizes where size / 4 leaves a fraction: each design coordinate is scaled
// on its own and a half rounds up. The message advances 417 design units and
// the line runs 28 (capitals' top -12 to descenders' foot 16). The dash "-"
// advances 25 units, from -12 to 13 about its centre, and is the outline of
// the rectangle of design points (-8, -1) to (9, 0): from the left of its
// cell x runs 4 to 21, and from the line's top y runs 11 to 12.
TEST_F(TextWithTriplex, SizesThatDoNotDivideEvenlyRoundEachPointOnItsOwn) {
  struct Case {
    int size;
    int message_width, line_height;  // the line: its extent across, plus one
    int dash_width;
    Box dash;  // the pixels the dash lights, drawn at (100, 50) from its top left
  };
  for (const Case& c : {
           Case{2, 209, 15, 13, {102, 56, 111, 56}},   // 208.5, 14; 12.5; 2..10.5, 5.5..6
           Case{3, 313, 22, 19, {103, 58, 116, 59}},   // 312.75, 21; 18.75; 3..15.75, 8.25..9
           Case{6, 626, 43, 38, {106, 67, 132, 68}},   // 625.5, 42; 37.5; 6..31.5, 16.5..18
           Case{10, 1043, 71, 63, {110, 78, 153, 80}}  // 1042.5, 70; 62.5; 10..52.5, 27.5..30
       }) {
    SCOPED_TRACE(c.size);
    const TextStyle st = style(1, 0, c.size);
    EXPECT_EQ(text_width(st, font_, "A Quarrendell Program!"), c.message_width);
    EXPECT_EQ(text_height(st, font_, "H"), c.line_height);
    EXPECT_EQ(text_width(st, font_, "-"), c.dash_width);
    Screen s(320, 200);
    draw_text(s.canvas, st, font_, 100, 50, "-", 15);
    const Box b = s.lit();
    EXPECT_EQ((std::vector<int>{b.left, b.top, b.right, b.bottom}),
              (std::vector<int>{c.dash.left, c.dash.top, c.dash.right, c.dash.bottom}));
    // The rectangle's four sides, and nothing between them.
    for (int y = b.top; y <= b.bottom; ++y)
      for (int x = b.left; x <= b.right; ++x) {
        const bool side = y == b.top || y == b.bottom || x == b.left || x == b.right;
        ASSERT_EQ(s.at(x, y) != 0, side) << x << "," << y;
      }
  }
}

TEST_F(TextWithTriplex, DrawnInkScalesWithSize) {
  for (int font : {0, 1}) {
    Screen small(640, 200), large(640, 200);
    draw_text(small.canvas, style(font, 0, font ? 4 : 1), font_, 10, 10, "Hg", 15);
    draw_text(large.canvas, style(font, 0, font ? 8 : 2), font_, 10, 10, "Hg", 15);
    Box a = small.lit(), b = large.lit();
    ASSERT_FALSE(a.empty());
    SCOPED_TRACE(font);
    EXPECT_NEAR(b.right - b.left + 1, 2.0 * (a.right - a.left + 1), 1.0);
    EXPECT_NEAR(b.bottom - b.top + 1, 2.0 * (a.bottom - a.top + 1), 1.0);
    EXPECT_EQ(std::count(small.pixels.begin(), small.pixels.end(), 0) +
                  std::count(small.pixels.begin(), small.pixels.end(), 15),
              static_cast<long>(small.pixels.size()))
        << "only the text colour is drawn";
  }
}

// The farewell message at font 1 size 4, centred both ways on the middle of
// a 640 x 480 screen's drawing area, lands centred on (319, 239).
TEST_F(TextWithTriplex, FarewellMessageIsCentredOnTheDrawingArea) {
  Screen s(640, 480, Rect{1, 13, 638, 466});
  draw_text(s.canvas, style(1, 0, 4, 1, 1), font_, 1 + 637 / 2, 13 + 453 / 2,
            "A Quarrendell Program!", 15);
  Box b = s.lit();
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR((b.left + b.right) / 2.0, 319.0, 2.0) << b.left << ".." << b.right;
  EXPECT_NEAR((b.top + b.bottom) / 2.0, 239.0, 2.0) << b.top << ".." << b.bottom;
  EXPECT_GT(b.right - b.left, 400);  // the whole message, not a clipped part
}

TEST_F(TextWithTriplex, FrameTitleCoversItsColumnsFromRowTwo) {
  Screen s(640, 480);
  const TextStyle st = style(0, 0, 1, 1, 2);
  EXPECT_EQ(text_width(st, font_, "Quarrendell"), 88);
  draw_text(s.canvas, st, font_, 319, 2, "Quarrendell", 15);
  Box b = s.lit();
  EXPECT_GE(b.left, 275);
  EXPECT_LE(b.left, 276);
  EXPECT_LE(b.right, 362);
  EXPECT_GE(b.right, 355);
  EXPECT_EQ(b.top, 2);
  EXPECT_LE(b.bottom, 9);
}

// Every justification draws the same picture as left/top, shifted by the
// text's extent as the anchor demands; vertical text is horizontal text
// turned a quarter turn left.
TEST_F(TextWithTriplex, JustificationShiftsAndVerticalTurnsLeft) {
  const char* s = "Hg1";
  for (int font : {0, 1}) {
    const int size = font ? 4 : 2;
    const int w = text_width(style(font, 0, size), font_, s);
    const int h = text_height(style(font, 0, size), font_, s);
    for (int dir : {0, 1}) {
      const int ex = dir ? h : w, ey = dir ? w : h;  // screen extents
      Screen ref(400, 400);
      draw_text(ref.canvas, style(font, dir, size, 0, 2), font_, 100, 100, s, 7);
      const Box rb = ref.lit();
      ASSERT_FALSE(rb.empty());
      EXPECT_GE(rb.left, 100);
      EXPECT_GE(rb.top, 100);
      for (int hj = 0; hj <= 2; ++hj) {
        for (int vj = 0; vj <= 2; ++vj) {
          SCOPED_TRACE(testing::Message()
                       << "font " << font << " dir " << dir << " justify " << hj << "," << vj);
          const int dx = hj == 0 ? 0 : hj == 1 ? -(ex / 2) : -(ex - 1);
          const int dy = vj == 2 ? 0 : vj == 1 ? -(ey / 2) : -(ey - 1);
          Screen got(400, 400);
          draw_text(got.canvas, style(font, dir, size, hj, vj), font_, 100, 100, s, 7);
          const Box gb = got.lit();
          EXPECT_EQ(gb.left, rb.left + dx);
          EXPECT_EQ(gb.top, rb.top + dy);
          EXPECT_EQ(gb.right, rb.right + dx);
          EXPECT_EQ(gb.bottom, rb.bottom + dy);
          bool same = true;
          for (int y = rb.top; y <= rb.bottom && same; ++y)
            for (int x = rb.left; x <= rb.right && same; ++x)
              same = ref.at(x, y) == got.at(x + dx, y + dy);
          EXPECT_TRUE(same);
        }
      }
    }
    // Vertical at left/top: its box is h wide and w tall from (100, 100);
    // the frame point (u, v) of the horizontal text sits at (100 + v,
    // 100 + w - 1 - u), so the text reads from the bottom up. The bitmap
    // turns exactly; a stroke's pixels may step the other way at a tie, so
    // there every pixel need only have its turned twin within one pixel.
    Screen horiz(400, 400), vert(400, 400);
    draw_text(horiz.canvas, style(font, 0, size, 0, 2), font_, 100, 100, s, 7);
    draw_text(vert.canvas, style(font, 1, size, 0, 2), font_, 100, 100, s, 7);
    const int slack = font ? 1 : 0;
    auto near_lit = [slack](const Screen& sc, int x, int y) {
      for (int dy = -slack; dy <= slack; ++dy)
        for (int dx = -slack; dx <= slack; ++dx)
          if (sc.at(x + dx, y + dy)) return true;
      return false;
    };
    int mismatched = 0;
    for (int v = -20; v < h + 20; ++v)
      for (int u = -20; u < w + 20; ++u) {
        const int hx = 100 + u, hy = 100 + v, vx = 100 + v, vy = 100 + w - 1 - u;
        if (horiz.at(hx, hy) && !near_lit(vert, vx, vy)) ++mismatched;
        if (vert.at(vx, vy) && !near_lit(horiz, hx, hy)) ++mismatched;
      }
    EXPECT_EQ(mismatched, 0) << "font " << font;
    EXPECT_EQ(vert.lit().bottom - vert.lit().top, horiz.lit().right - horiz.lit().left);
  }
}

// Text straddling or far outside the clip rectangle lights nothing outside
// it, whatever the font, direction, size or anchor.
TEST_F(TextWithTriplex, NothingIsDrawnOutsideTheClip) {
  const Rect clip{20, 15, 90, 60};
  const int xs[] = {-100000, -40, 0, 25, 55, 85, 110, INT_MAX / 2, INT_MIN / 2};
  const int ys[] = {-100000, -30, 10, 40, 58, 70, INT_MAX / 2, INT_MIN / 2};
  int64_t inside = 0;
  for (int font : {0, 1})
    for (int dir : {0, 1})
      for (int size : {1, 4, 10})
        for (int x : xs)
          for (int y : ys) {
            Screen s(120, 80, clip);
            draw_text(s.canvas, style(font, dir, size, 1, 1), font_, x, y, "Wg|@!", 9);
            for (int py = 0; py < 80; ++py)
              for (int px = 0; px < 120; ++px) {
                const bool in =
                    px >= clip.left && px <= clip.right && py >= clip.top && py <= clip.bottom;
                if (!in) {
                  ASSERT_EQ(s.at(px, py), 0) << font << dir << size << " " << x << "," << y;
                }
                inside += in && s.at(px, py);
              }
          }
  EXPECT_GT(inside, 0);  // the positions that straddle the clip do draw
  // A clip rectangle wholly off the screen draws nothing at all.
  Screen off(120, 80, Rect{200, 200, 300, 300});
  draw_text(off.canvas, style(1, 0, 10), font_, 0, 0, "Wg|@!", 9);
  EXPECT_TRUE(off.lit().empty());
}

}  // namespace
}  // namespace graphics::detail
