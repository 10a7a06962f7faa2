// What the terminal display writes for a picture, read back through a small
// model of a terminal: the cells end up as a whole repaint would leave them,
// later pictures cost only the cells that changed, and nothing lands
// outside the terminal.
#include "platform/display/terminal_renderer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/kernel_picture.h"
#include "tests/support/reference_random.h"

namespace platform {
namespace {

// The cells of a terminal that understands the sequences the renderer uses.
class ScreenModel {
 public:
  // Colours are kept as names, such as "default", "pen12" or "rgb0,200,255", so cells compare as
  // strings and two ways of selecting one pen compare equal.
  struct Cell {
    uint32_t ch = ' ';
    std::string fg = "default";
    std::string bg = "default";
    // A blank shows its background only.
    bool operator==(const Cell& o) const {
      // Both sides are first reduced by plain(), so a full block in one colour equals a space on
      // that colour. What remains is compared directly, with the foreground ignored on blanks.
      const Cell a = plain(), b = o.plain();
      if (a.ch == b.ch && a.bg == b.bg && (a.ch == ' ' || a.fg == b.fg)) return true;
      // Half blocks and quadrants with swapped colours show the same cell.
      return a.ch != ' ' && a.ch + b.ch == inverse_sum(a.ch) && a.fg == b.bg && a.bg == b.fg;
    }
    Cell plain() const {
      if (ch == 0x2588) return Cell{' ', fg, fg};
      return *this;
    }
    static uint32_t inverse_sum(uint32_t c) {
      for (auto [p, q] : {std::pair{0x2580u, 0x2584u},
                          {0x258Cu, 0x2590u},
                          {0x2596u, 0x259Cu},
                          {0x2597u, 0x259Bu},
                          {0x2598u, 0x259Fu},
                          {0x259Du, 0x2599u},
                          {0x259Au, 0x259Eu}}) {
        // The pair's sum stands for the pair: once one character is known to belong to it, a
        // matching sum means the other one is its complement.
        if (c == p || c == q) return p + q;
      }
      return 0;
    }
  };

  ScreenModel(int cols, int rows) : cols_(cols), rows_(rows), cells_(cols * rows) {}

  // Cursor, colours and cells carry over from one call to the next, so the output of successive
  // pictures can be applied in turn to one model. Each call needs whole escape sequences and whole
  // UTF-8 characters.
  void apply(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i = escape(bytes, i);
      } else {
        // The lead byte gives the top bits and the number of continuation bytes, each of which
        // adds six bits. For E2 96 80, 0xE2 & 0x0F is 2, then 2 * 64 + 0x16 is 0x96, and 0x96 * 64
        // + 0 is 0x2580.
        uint32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) {
          cp = c & 0x07;
          extra = 3;
        } else if (c >= 0xE0) {
          cp = c & 0x0F;
          extra = 2;
        } else if (c >= 0xC0) {
          cp = c & 0x1F;
          extra = 1;
        }
        for (int k = 0; k < extra; ++k) cp = (cp << 6) | (bytes[i + 1 + k] & 0x3F);
        i += 1 + extra;
        put(cp);
      }
    }
  }

  const Cell& at(int col, int row) const { return cells_[row * cols_ + col]; }
  int outside_writes() const { return outside_; }
  int writes() const { return writes_; }
  int min_col() const { return min_col_; }
  int max_col() const { return max_col_; }
  int min_row() const { return min_row_; }
  int max_row() const { return max_row_; }
  // Only the statistics start over; cells, cursor and colours stay. The extremes restart at
  // impossible values so that the next write replaces both ends, and a maximum of -1 means nothing
  // was written.
  void reset_stats() {
    writes_ = outside_ = 0;
    min_col_ = min_row_ = 1 << 30;
    max_col_ = max_row_ = -1;
  }
  // Compares what is on the screen, not the cursor, the current colours or the statistics, since
  // two outputs may reach the same screen by different routes.
  bool operator==(const ScreenModel& o) const { return cells_ == o.cells_; }
  // The first cell that differs from `o`, for the failure message.
  std::string first_difference(const ScreenModel& o) const {
    for (int i = 0; i < cols_ * rows_; ++i) {
      // Uses the same equality as the whole comparison, so a half block with swapped colours is
      // not reported as the difference.
      if (!(cells_[i] == o.cells_[i])) {
        return "cell " + std::to_string(i % cols_) + "," + std::to_string(i / cols_) + ": U+" +
               std::to_string(cells_[i].ch) + " " + cells_[i].fg + "/" + cells_[i].bg + " vs U+" +
               std::to_string(o.cells_[i].ch) + " " + o.cells_[i].fg + "/" + o.cells_[i].bg;
      }
    }
    return "none";
  }

 private:
  // The cursor moves on past the right edge without wrapping, so text that runs too far is counted
  // as outside instead of landing on the next row. Outside writes count in writes_ too, but do not
  // widen the bounding box.
  void put(uint32_t cp) {
    ++writes_;
    if (col_ < 0 || col_ >= cols_ || row_ < 0 || row_ >= rows_) {
      ++outside_;
    } else {
      cells_[row_ * cols_ + col_] = Cell{cp, fg_, bg_};
      min_col_ = std::min(min_col_, col_);
      max_col_ = std::max(max_col_, col_);
      min_row_ = std::min(min_row_, row_);
      max_row_ = std::max(max_row_, row_);
    }
    ++col_;
  }

  // Handles one control sequence that starts at `i` and returns the index just after it. Any
  // sequence or colour parameter the model does not know fails the test, so new renderer output
  // has to be taught here first.
  size_t escape(const std::string& b, size_t i) {
    if (i + 1 < b.size() && b[i + 1] != '[') {
      ADD_FAILURE() << "unexpected escape " << b.substr(i, 8);
      return i + 2;
    }
    size_t j = i + 2;
    std::string params;
    while (j < b.size() &&
           (std::isdigit(static_cast<unsigned char>(b[j])) || b[j] == ';' || b[j] == '?')) {
      params += b[j++];
    }
    const char final = b[j];
    std::vector<int> args;
    size_t p = 0;
    // Splits at semicolons: "38;5;12" gives 38, 5, 12. An empty part counts as 0, and `<=` lets a
    // trailing semicolon yield such a part. With no parameters at all the list stays empty, which
    // sgr() treats as a reset.
    while (p <= params.size() && !params.empty()) {
      const size_t q = params.find(';', p);
      const std::string part = params.substr(p, q == std::string::npos ? std::string::npos : q - p);
      args.push_back(part.empty() || part[0] == '?' ? 0 : std::stoi(part));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    // A parameter of 0 counts as absent and takes the default, so a cursor move without numbers
    // goes to the top left cell.
    auto arg = [&](size_t k, int dflt) { return k < args.size() && args[k] != 0 ? args[k] : dflt; };
    switch (final) {
      // The sequence counts from 1 with the row first, the model from 0: "5;10" puts the cursor at
      // row 4, column 9.
      case 'H':
        row_ = arg(0, 1) - 1;
        col_ = arg(1, 1) - 1;
        break;
      // Moves right without writing, so the cells passed over keep their contents and are not
      // counted as writes.
      case 'C':
        col_ += arg(0, 1);
        break;
      // Only the erase of the whole screen has an effect. It fills with the colours in force at
      // that moment and leaves the cursor where it was.
      case 'J':
        if (arg(0, 0) == 2) {
          for (Cell& c : cells_) c = Cell{' ', fg_, bg_};
        }
        break;
      case 'm':
        sgr(args);
        break;
      default:
        ADD_FAILURE() << "unexpected sequence " << b.substr(i, j - i + 1);
    }
    return j + 1;
  }

  void sgr(const std::vector<int>& a) {
    if (a.empty()) {
      fg_ = bg_ = "default";
      return;
    }
    // Parameters are worked through from left to right, because one sequence may reset and then
    // set both colours. The extended forms skip the values they consume; otherwise a red of 48 in
    // "38;2;48;0;0" would be read as a new background selector.
    for (size_t k = 0; k < a.size(); ++k) {
      const int v = a[k];
      if (v == 0) {
        fg_ = bg_ = "default";
      } else if ((v == 38 || v == 48) && k + 1 < a.size() && a[k + 1] == 2 && k + 4 < a.size()) {
        (v == 38 ? fg_ : bg_) = "rgb" + std::to_string(a[k + 2]) + "," + std::to_string(a[k + 3]) +
                                "," + std::to_string(a[k + 4]);
        k += 4;
      } else if ((v == 38 || v == 48) && k + 2 < a.size() && a[k + 1] == 5) {
        (v == 38 ? fg_ : bg_) = "pen" + std::to_string(a[k + 2]);
        k += 2;
      } else if (v >= 30 && v <= 37) {
        fg_ = "pen" + std::to_string(v - 30);
      } else if (v >= 90 && v <= 97) {
        // Bright pens continue the numbering after the first eight: 94 becomes pen12, the same
        // name that "38;5;12" produces.
        fg_ = "pen" + std::to_string(v - 90 + 8);
      } else if (v >= 40 && v <= 47) {
        bg_ = "pen" + std::to_string(v - 40);
      } else if (v >= 100 && v <= 107) {
        bg_ = "pen" + std::to_string(v - 100 + 8);
      } else {
        ADD_FAILURE() << "unexpected SGR parameter " << v;
      }
    }
  }

  int cols_, rows_;
  std::vector<Cell> cells_;
  int col_ = 0, row_ = 0;
  std::string fg_ = "default", bg_ = "default";
  int writes_ = 0, outside_ = 0;
  int min_col_ = 1 << 30, max_col_ = -1, min_row_ = 1 << 30, max_row_ = -1;
};

// A 640 x 480 picture in the PC's sixteen colours.
struct Picture {
  static constexpr int kW = 640, kH = 480;
  // One byte a pixel, row by row, holding an index into the palette. A new picture is all entry 0,
  // which is black.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kW * kH, 0);
  std::array<Rgb, kPaletteEntries> palette{};
  uint64_t serial = 1;

  Picture() {
    static constexpr uint32_t kColours[kPaletteEntries] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // The colours are packed as red, green, blue from the top byte down; the casts keep the low
    // eight bits, so 0xAA5500 becomes 170, 85, 0.
    for (int i = 0; i < kPaletteEntries; ++i) {
      palette[i] = Rgb{static_cast<uint8_t>(kColours[i] >> 16),
                       static_cast<uint8_t>(kColours[i] >> 8), static_cast<uint8_t>(kColours[i])};
    }
  }
  // Both corners are included, so fill(0, 0, 639, 0, c) paints one full row. Nothing is clipped:
  // the corners must lie inside the picture. The serial goes up with each call; code that changes
  // the palette directly has to raise it itself.
  void fill(int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) pixels[y * kW + x] = c;
    }
    ++serial;
  }
  // The frame is built on pointers to this object's pixels and palette, so the picture must stay
  // alive and in place while the frame is in use.
  Frame frame() const { return Frame{pixels.data(), kW, kH, palette.data(), serial}; }
};

// A frame like the program's: border, title bar and a few figures.
Picture scene() {
  Picture p;
  p.fill(0, 0, 639, 0, 15);
  p.fill(0, 479, 639, 479, 15);
  p.fill(0, 0, 0, 479, 15);
  p.fill(639, 0, 639, 479, 15);
  p.fill(250, 4, 390, 12, 14);
  p.fill(40, 60, 300, 200, 4);
  p.fill(320, 240, 600, 420, 9);
  return p;
}

// Holds the terminal description that chafa derives from a given environment, which keeps the
// tests independent of the terminal they run in. The object owns the reference and gives it up in
// the destructor; get() only lends it.
class TermInfo {
 public:
  explicit TermInfo(std::vector<std::string> env) : env_(std::move(env)) {
    // The strings are moved into the member before their addresses are taken, because a short
    // string may hold its characters inside the object. The list ends in a null pointer, as an
    // environment block must.
    for (std::string& e : env_) ptrs_.push_back(e.data());
    ptrs_.push_back(nullptr);
    info_ = chafa_term_db_detect(chafa_term_db_get_default(), ptrs_.data());
  }
  ~TermInfo() { chafa_term_info_unref(info_); }
  ChafaTermInfo* get() const { return info_; }

 private:
  std::vector<std::string> env_;
  std::vector<char*> ptrs_;
  ChafaTermInfo* info_;
};

struct ModeCase {
  const char* name;
  std::vector<std::string> env;
  ChafaCanvasMode mode;
  const char* must_not_contain;  // a colour form that this mode must not use
};

class RendererModes : public ::testing::TestWithParam<ModeCase> {
 protected:
  RendererModes() : info_(GetParam().env) {}
  // Each call gives a renderer that has painted nothing yet, so its first output is a whole
  // repaint to compare with.
  TerminalRenderer make() const {
    return TerminalRenderer(info_.get(), terminal_caps(info_.get(), true));
  }
  TermInfo info_;
};

TEST_P(RendererModes, DetectsTheColoursOfTheTerminal) {
  EXPECT_EQ(terminal_caps(info_.get(), true).colours, GetParam().mode);
  EXPECT_EQ(terminal_caps(info_.get(), true).images, ImageProtocol::none);
}

TEST_P(RendererModes, ChangedCellsLeaveTheScreenAsARepaintWould) {
  const TerminalSize size{160, 50};
  TerminalRenderer renderer = make();
  Picture p = scene();
  ScreenModel screen(size.cols, size.rows);
  std::string out;
  renderer.render(p.frame(), size, out);
  screen.apply(out);
  // Checked on the first picture, where every cell is sent. In the true colour case an indexed
  // selection such as "38;5;" would mean that the renderer had fallen back to a smaller palette.
  EXPECT_EQ(out.find(GetParam().must_not_contain), std::string::npos);
  const size_t first = out.size();

  // A saucer-sized patch moves: only cells near it may be written.
  p.fill(100, 300, 142, 323, 14);
  out.clear();
  // From here the bounding box and the count of outside writes describe the second picture alone,
  // while the cells keep the first one.
  screen.reset_stats();
  renderer.render(p.frame(), size, out);
  screen.apply(out);
  EXPECT_LT(out.size() * 10, first) << "a small change costs a fraction of the whole";
  EXPECT_GT(screen.writes(), 0);
  const PictureArea area = fit_picture(size);
  // The patch's far edges are taken one past its last pixel. The area is 133 columns from column
  // 13, so the columns run from 13 + 100 * 133 / 640 = 33 to 13 + 143 * 133 / 640 = 42, and the
  // rows from 31 to 33. One more cell on each side is allowed.
  const int col0 = area.left + 100 * area.cols / 640, col1 = area.left + 143 * area.cols / 640;
  const int row0 = area.top + 300 * area.rows / 480, row1 = area.top + 324 * area.rows / 480;
  EXPECT_GE(screen.min_col(), col0 - 1);
  EXPECT_LE(screen.max_col(), col1 + 1);
  EXPECT_GE(screen.min_row(), row0 - 1);
  EXPECT_LE(screen.max_row(), row1 + 1);

  // A second renderer paints the final picture on an empty model. If the partial update had left a
  // stale cell or a wrong colour behind, the two models would differ.
  TerminalRenderer fresh = make();
  ScreenModel whole(size.cols, size.rows);
  out.clear();
  fresh.render(p.frame(), size, out);
  whole.apply(out);
  EXPECT_TRUE(screen == whole) << screen.first_difference(whole);
  EXPECT_EQ(screen.outside_writes(), 0);
}

TEST_P(RendererModes, PaletteChangeRecoloursTheCells) {
  const TerminalSize size{100, 40};
  TerminalRenderer renderer = make();
  Picture p = scene();
  ScreenModel screen(size.cols, size.rows);
  std::string out;
  renderer.render(p.frame(), size, out);
  screen.apply(out);
  // Entry 4 fills the large block of the scene. The pixels stay as they are and only the colour
  // changes, so comparing palette indices alone would miss it. The serial is raised by hand
  // because fill() is not involved.
  p.palette[4] = Rgb{0, 200, 255};
  ++p.serial;
  out.clear();
  renderer.render(p.frame(), size, out);
  EXPECT_FALSE(out.empty());
  screen.apply(out);

  TerminalRenderer fresh = make();
  ScreenModel whole(size.cols, size.rows);
  out.clear();
  fresh.render(p.frame(), size, out);
  whole.apply(out);
  EXPECT_TRUE(screen == whole) << screen.first_difference(whole);
}

// The same tests run for three depths of colour. The lambda turns each case name into the test's
// suffix, which googletest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Terminals, RendererModes,
    ::testing::Values(ModeCase{"truecolour",
                               {"TERM=xterm-256color", "COLORTERM=truecolor"},
                               CHAFA_CANVAS_MODE_TRUECOLOR,
                               "38;5;"},
                      ModeCase{
                          "colours256", {"TERM=xterm"}, CHAFA_CANVAS_MODE_INDEXED_240, "38;2;"},
                      ModeCase{"colours16", {"TERM=linux"}, CHAFA_CANVAS_MODE_INDEXED_16, "38;5;"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

class Renderer : public ::testing::Test {
 protected:
  Renderer() : info_({"TERM=xterm-256color", "COLORTERM=truecolor"}) {}
  // With `unicode` false the capabilities are those of a terminal whose locale is not UTF-8.
  TerminalRenderer make(bool unicode = true) const {
    return TerminalRenderer(info_.get(), terminal_caps(info_.get(), unicode));
  }
  TermInfo info_;
};

TEST_F(Renderer, UnchangedPictureWritesNothing) {
  TerminalRenderer renderer = make();
  const Picture p = scene();
  std::string out;
  renderer.render(p.frame(), {160, 50}, out);
  ASSERT_FALSE(out.empty());
  // The first picture is dropped from the string, so anything found in it afterwards was written
  // for the unchanged picture.
  out.clear();
  renderer.render(p.frame(), {160, 50}, out);
  EXPECT_TRUE(out.empty());
}

// A render cut short by its budget leaves rows for the next one, which
// sends them beside its own changes, wherever those are.
TEST_F(Renderer, RowsLeftOverByTheBudgetAreSentWithTheNextChanges) {
  const TerminalSize size{160, 50};
  for (const int changed_top : {0, 400}) {
    SCOPED_TRACE("next change from row " + std::to_string(changed_top));
    TerminalRenderer renderer = make();
    Picture p = scene();
    ScreenModel screen(size.cols, size.rows);
    std::string out;
    renderer.render(p.frame(), size, out);
    screen.apply(out);
    // Every row changes, but the link takes only a few.
    p.fill(1, 1, 638, 478, 2);
    p.fill(200, 100, 500, 300, 12);
    out.clear();
    EXPECT_FALSE(renderer.render(p.frame(), size, out, 2000)) << "the budget cut it short";
    screen.apply(out);
    // The next change is a band further down, or at the top.
    p.fill(20, changed_top, 620, changed_top + 40, 14);
    Frame f = p.frame();
    f.changed_top = changed_top;
    f.changed_bottom = changed_top + 40;
    out.clear();
    EXPECT_TRUE(renderer.render(f, size, out));
    screen.apply(out);

    TerminalRenderer fresh = make();
    ScreenModel whole(size.cols, size.rows);
    out.clear();
    fresh.render(p.frame(), size, out);
    whole.apply(out);
    EXPECT_TRUE(screen == whole) << screen.first_difference(whole);
  }
}

TEST_F(Renderer, PictureFillsItsCentredAreaOnly) {
  // The sizes cover terminals that are too wide, with margins left and right, and ones that are
  // too tall, with margins above and below. 40 x 12 is the smallest that is accepted.
  for (const TerminalSize size :
       {TerminalSize{160, 50}, TerminalSize{100, 40}, TerminalSize{40, 12}, TerminalSize{700, 60},
        TerminalSize{90, 200}}) {
    TerminalRenderer renderer = make();
    Picture p;
    p.fill(0, 0, 639, 479, 15);  // all white, so every picture cell shows ink
    std::string out;
    renderer.render(p.frame(), size, out);
    ScreenModel screen(size.cols, size.rows);
    screen.apply(out);
    const PictureArea a = fit_picture(size);
    EXPECT_EQ(screen.outside_writes(), 0) << size.cols << "x" << size.rows;
    // The written box has to match the area exactly on all four sides, so blanks written into the
    // margins would fail just as missing cells would. The count below equals one write for each
    // cell of the area.
    EXPECT_EQ(screen.min_col(), a.left);
    EXPECT_EQ(screen.max_col(), a.left + a.cols - 1);
    EXPECT_EQ(screen.min_row(), a.top);
    EXPECT_EQ(screen.max_row(), a.top + a.rows - 1);
    EXPECT_EQ(screen.writes(), a.cols * a.rows);
  }
}

TEST_F(Renderer, ResizeRepaintsAtTheNewSize) {
  TerminalRenderer renderer = make();
  const Picture p = scene();
  std::string out;
  renderer.render(p.frame(), {160, 50}, out);
  out.clear();
  const TerminalSize smaller{80, 30};
  renderer.render(p.frame(), smaller, out);
  // The model has the new size and starts empty, so output still placed for 160 x 50 would show as
  // outside writes. The erase is required because the old picture covered cells that now lie in
  // the margins.
  ScreenModel screen(smaller.cols, smaller.rows);
  screen.apply(out);
  EXPECT_NE(out.find("\033[2J"), std::string::npos);
  EXPECT_EQ(screen.outside_writes(), 0);
  EXPECT_EQ(screen.writes(), fit_picture(smaller).cols * fit_picture(smaller).rows);
}

TEST_F(Renderer, InvalidateRepaintsWhole) {
  TerminalRenderer renderer = make();
  const Picture p = scene();
  std::string out;
  renderer.render(p.frame(), {100, 40}, out);
  const size_t whole = out.size();
  // The picture and its serial are unchanged, so without this call the second render would write
  // nothing. Equal byte counts show that the repaint is as complete as the first.
  renderer.invalidate();
  out.clear();
  renderer.render(p.frame(), {100, 40}, out);
  EXPECT_EQ(out.size(), whole);
}

TEST_F(Renderer, TooSmallTerminalShowsANoticeInsteadOfThePicture) {
  TerminalRenderer renderer = make();
  const Picture p = scene();
  std::string out;
  // One column short of the minimum while the height is just enough, so the width alone decides.
  // The notice itself must still fit within 39 columns.
  const TerminalSize tiny{39, 12};
  renderer.render(p.frame(), tiny, out);
  ScreenModel screen(tiny.cols, tiny.rows);
  screen.apply(out);
  EXPECT_NE(out.find("Enlarge"), std::string::npos);
  EXPECT_EQ(screen.outside_writes(), 0);
  // Back to a usable size: the picture returns.
  out.clear();
  renderer.render(p.frame(), {40, 12}, out);
  ScreenModel big(40, 12);
  big.apply(out);
  // The area for 40 x 12 is 32 x 12, so the picture's return must write all 384 cells, although
  // the same renderer last showed the notice.
  EXPECT_EQ(big.writes(), fit_picture({40, 12}).cols * fit_picture({40, 12}).rows);
}

TEST_F(Renderer, AsciiWithoutUtf8) {
  TerminalRenderer renderer = make(false);
  const Picture p = scene();
  std::string out;
  renderer.render(p.frame(), {100, 40}, out);
  // Escape sequences are plain ASCII as well, so the whole output can be checked byte by byte
  // without parsing it.
  for (unsigned char c : out) ASSERT_LT(c, 0x80);
}

// Without a UTF-8 locale the cells are drawn in ASCII with characters that
// light their cell: `*` for ink in one quarter, `-` `_` `|` `/` `\` for a
// half or a diagonal, `#` for more.
TEST_F(Renderer, AsciiCharactersLightTheirCells) {
  // 80 x 30 cells of 8 x 16 pixels exactly.
  const TerminalSize size{80, 30};
  TerminalRenderer renderer = make(false);
  Picture p;
  struct Ink {
    const char* what;
    int x0, y0, x1, y1;  // pixels inside one cell, or a line
    int col, row;        // the cell looked at
    char want;
  };
  // The lone pixel is at x 10, y 19, which is cell 1,1. The line at y 50 is 2 pixels into cell row
  // 3, so in its top half; y 92 is 12 into row 5, the bottom half. The cells looked at are chosen
  // away from the crossings, since a second line through one would change its character.
  const Ink inks[] = {
      {"a lone pixel (a star)", 1 * 8 + 2, 1 * 16 + 3, 1 * 8 + 2, 1 * 16 + 3, 1, 1, '*'},
      {"a line through the top half", 0, 3 * 16 + 2, 639, 3 * 16 + 2, 10, 3, '-'},
      {"a line through the bottom half", 0, 5 * 16 + 12, 639, 5 * 16 + 12, 10, 5, '_'},
      {"a line down the left half", 20 * 8 + 1, 0, 20 * 8 + 1, 479, 20, 12, '|'},
      {"a line down the right half", 24 * 8 + 6, 0, 24 * 8 + 6, 479, 24, 12, '|'},
      {"a corner: thin ink in three quarters", 30 * 8, 8 * 16, 30 * 8 + 7, 8 * 16, 30, 8, '#'},
  };
  for (const Ink& ink : inks) p.fill(ink.x0, ink.y0, ink.x1, ink.y1, 15);
  // The second arm of the corner, down the cell's left edge. With the arm along the top it puts
  // ink in three quarters; without it the cell would hold ink in its top half only and show `-`.
  p.fill(30 * 8, 8 * 16, 30 * 8, 8 * 16 + 15, 15);
  std::string out;
  renderer.render(p.frame(), size, out);
  ScreenModel screen(size.cols, size.rows);
  screen.apply(out);
  for (const Ink& ink : inks)
    EXPECT_EQ(screen.at(ink.col, ink.row).ch, static_cast<uint32_t>(ink.want)) << ink.what;
  for (unsigned char c : out) ASSERT_LT(c, 0x80);
}

// The pen that palette entry `entry` takes on a terminal of `size`: the
// background of a picture all of it.
std::string pen_for(const TermInfo& info, const TerminalSize& size, uint8_t entry) {
  TerminalRenderer pens(info.get(), terminal_caps(info.get(), false));
  Picture one;
  one.fill(0, 0, 639, 479, entry);
  std::string bytes;
  pens.render(one.frame(), size, bytes);
  ScreenModel m(size.cols, size.rows);
  m.apply(bytes);
  return m.at(40, 15).bg;
}

// When two colours cover a cell equally, the lower palette entry is the
// background and the other the foreground: in ASCII, whose characters fill
// little of their cell, the choice decides what the cell shows.
TEST(RendererTie, TheLowerEntryIsTheBackground) {
  TermInfo info({"TERM=xterm"});
  const TerminalSize size{80, 30};  // cells of 8 x 16 pixels
  struct Tie {
    uint8_t top, bottom;
    char shows;
  };
  for (const Tie& t : {Tie{9, 4, '-'}, Tie{4, 9, '_'}, Tie{1, 14, '_'}, Tie{14, 1, '-'}}) {
    SCOPED_TRACE(std::to_string(t.top) + " over " + std::to_string(t.bottom));
    TerminalRenderer renderer(info.get(), terminal_caps(info.get(), false));
    Picture p;
    for (int r = 0; r < 30; ++r) {
      p.fill(0, r * 16, 639, r * 16 + 7, t.top);
      p.fill(0, r * 16 + 8, 639, r * 16 + 15, t.bottom);
    }
    std::string out;
    renderer.render(p.frame(), size, out);
    ScreenModel screen(size.cols, size.rows);
    screen.apply(out);
    // The pens that the two entries take in 256 colours.
    auto pen_of = [&](uint8_t entry) { return pen_for(info, size, entry); };
    const uint8_t low = std::min(t.top, t.bottom), high = std::max(t.top, t.bottom);
    const ScreenModel::Cell& cell = screen.at(40, 15);
    EXPECT_EQ(cell.ch, static_cast<uint32_t>(t.shows));
    EXPECT_EQ(cell.bg, pen_of(low));
    EXPECT_EQ(cell.fg, pen_of(high));
  }
}

// Of three colours in a cell, the commonest is the background; when the
// other two tie, the lower entry is the foreground, as it is the background
// in a tie of two.
TEST(RendererTie, TheLowerEntryIsTheForeground) {
  TermInfo info({"TERM=xterm"});
  const TerminalSize size{80, 30};  // cells of 8 x 16 pixels
  auto pen_of = [&](uint8_t entry) { return pen_for(info, size, entry); };
  for (const auto& [left, right] : {std::pair<uint8_t, uint8_t>{9, 4}, {4, 9}, {2, 13}, {13, 2}}) {
    SCOPED_TRACE(std::to_string(left) + " beside " + std::to_string(right));
    TerminalRenderer renderer(info.get(), terminal_caps(info.get(), false));
    Picture p;
    // The top half of each cell in entry 1, the bottom half's left and
    // right quarters in the two that tie.
    p.fill(0, 0, 639, 479, 1);
    for (int r = 0; r < 30; ++r) {
      for (int c = 0; c < 80; ++c) {
        p.fill(c * 8, r * 16 + 8, c * 8 + 3, r * 16 + 15, left);
        p.fill(c * 8 + 4, r * 16 + 8, c * 8 + 7, r * 16 + 15, right);
      }
    }
    std::string out;
    renderer.render(p.frame(), size, out);
    ScreenModel screen(size.cols, size.rows);
    screen.apply(out);
    const ScreenModel::Cell& cell = screen.at(40, 15);
    EXPECT_EQ(cell.ch, static_cast<uint32_t>('_'));
    EXPECT_EQ(cell.bg, pen_of(1));
    EXPECT_EQ(cell.fg, pen_of(std::min(left, right)));
  }
}

// The Linux console: only the symbols its font has, and backgrounds among
// the first eight colours, which are all it shows.
TEST(RendererConsole, UsesOnlyItsSymbolsAndBackgrounds) {
  TermInfo info({"TERM=linux"});
  for (const CellSymbols symbols : {CellSymbols::halves, CellSymbols::blocks}) {
    const bool halves = symbols == CellSymbols::halves;
    SCOPED_TRACE(halves ? "halves" : "blocks");
    TerminalCaps caps = terminal_caps(info.get(), true);
    // The detected capabilities are overridden, so both symbol sets are tried whatever the
    // detection would choose for this terminal.
    caps.symbols = symbols;
    caps.console_pens = true;
    TerminalRenderer renderer(info.get(), caps);
    Picture p = scene();
    // Bright colours stacked in one cell row: top and bottom both bright.
    p.fill(0, 240, 639, 245, 14);
    // Both bands lie in the cell row of pixels 240 to 255, entry 14 above entry 12. A half block
    // in their own colours would need a bright background, which is what the check on `bg` rules
    // out.
    p.fill(0, 246, 639, 252, 12);
    std::string out;
    renderer.render(p.frame(), {80, 30}, out);
    std::vector<uint32_t> allowed = {' ', 0x2588};
    if (halves) allowed.insert(allowed.end(), {0x2580, 0x2584});
    for (size_t i = 0; i < out.size();) {
      const unsigned char c = out[i];
      if (c == 0x1b) {
        // The first byte that is not a digit, semicolon or bracket ends the sequence; only those
        // ending in `m` select colours.
        const size_t end = out.find_first_not_of("0123456789;[", i + 1);
        ASSERT_NE(end, std::string::npos);
        if (out[end] == 'm') {
          int fg = 0, bg = 0, bold = 0;
          const std::string sgr = out.substr(i + 2, end - i - 2);
          if (sgr != "0") {
            // Two forms are accepted, with and without an attribute before the colours.
            // "0;1;33;44" matches the first with fg 3 and bg 4; "0;33;44" stops the first pattern
            // after one value and matches the second. Bright selections such as 93 or 104 match
            // neither and fail.
            ASSERT_TRUE(std::sscanf(sgr.c_str(), "0;%d;3%d;4%d", &bold, &fg, &bg) == 3 ||
                        std::sscanf(sgr.c_str(), "0;3%d;4%d", &fg, &bg) == 2)
                << sgr;
            EXPECT_LT(bg, 8) << sgr;
          }
        }
        i = end + 1;
        continue;
      }
      uint32_t cp = c;
      // Only ASCII and three-byte characters are decoded, which covers all the allowed symbols. A
      // lead byte of another length is taken as a character by itself and then fails the lookup.
      if (c >= 0xE0) {
        cp = ((c & 0x0Fu) << 12) | ((out[i + 1] & 0x3Fu) << 6) | (out[i + 2] & 0x3Fu);
        i += 3;
      } else {
        ++i;
      }
      // Spaces and full blocks are allowed in both sets, the half blocks only in the set that has
      // them.
      ASSERT_NE(std::find(allowed.begin(), allowed.end(), cp), allowed.end()) << std::hex << cp;
    }
  }
}

// The pixels that the sixel images in `bytes` set, on a canvas of the
// terminal's pixels: each image starts at the cell the cursor was moved to,
// and each pixel takes the colour that its image defined for its register,
// as xterm's images, each with registers of its own, show it.
struct SixelCanvas {
  // A pixel's colour as percentages of red, green and blue.
  static int percent_rgb(const Rgb& c) {
    auto percent = [](uint8_t v) { return static_cast<int>(std::lround(v * 100.0 / 255)); };
    return percent(c.r) << 16 | percent(c.g) << 8 | percent(c.b);
  }
  static constexpr int kUnset = -1;       // no image set the pixel
  static constexpr int kUndefined = -2;   // set in a register the image never defined
  static constexpr int kBackground = -3;  // blanked by an image that keeps nothing beneath

  int width, height, cell_w, cell_h;
  std::vector<int> px;  // percent_rgb(), or one of the marks above
  int images = 0;
  int top_row = 1 << 30, bottom_row = -1;  // cell rows the images covered
  int first_col = -1;                      // the cell column of the last image
  int declared_w = 0, declared_h = 0;      // the last image's size
  int widest = 0, leftmost = 1 << 30;      // of the images since they were reset
  // A terminal that blanks what of an image's cells it leaves unset
  // (mlterm), rather than showing what is beneath (xterm).
  bool blank_unset = false;

  SixelCanvas(int w, int h, int cw, int ch)
      : width(w), height(h), cell_w(cw), cell_h(ch), px(static_cast<size_t>(w) * h, kUnset) {}

  void apply(const std::string& b) {
    int col = 0, row = 0;
    size_t i = 0;
    while (i < b.size()) {
      if (b.compare(i, 2, "\033[") == 0) {
        size_t j = i + 2;
        while (j < b.size() && !std::isalpha(static_cast<unsigned char>(b[j]))) ++j;
        if (b[j] == 'H') {
          std::sscanf(b.c_str() + i + 2, "%d;%d", &row, &col);
          --row;
          --col;
        }
        i = j + 1;
      } else if (b.compare(i, 2, "\033P") == 0) {
        const size_t end = b.find("\033\\", i);
        ASSERT_NE(end, std::string::npos);
        first_col = col;
        leftmost = std::min(leftmost, col);
        image(b.substr(i + 2, end - i - 2), col * cell_w, row * cell_h, row);
        widest = std::max(widest, declared_w);
        i = end + 2;
      } else {
        ++i;
      }
    }
  }

  void image(const std::string& body, int x0, int y0, int cell_row) {
    ++images;
    const size_t q = body.find('q');
    ASSERT_NE(q, std::string::npos);
    // The second parameter: 1 keeps what is beneath the pixels the image
    // leaves unset, anything else gives them the background.
    int aspect = 0, keep = 0;
    std::sscanf(body.c_str(), "%d;%d", &aspect, &keep);
    size_t i = q + 1;
    declared_w = declared_h = 0;
    if (body[i] == '"') {
      int an = 0, ad = 0;
      std::sscanf(body.c_str() + i + 1, "%d;%d;%d;%d", &an, &ad, &declared_w, &declared_h);
      EXPECT_EQ(an, 1);
      EXPECT_EQ(ad, 1);
      while (i < body.size() && body[i] != '#') ++i;
    }
    top_row = std::min(top_row, cell_row);
    // mlterm blanks the whole cells that the image reaches into.
    const int blank_w = blank_unset ? (declared_w + cell_w - 1) / cell_w * cell_w : declared_w;
    for (int y = y0; (blank_unset || keep != 1) && y < std::min(y0 + declared_h, height); ++y)
      for (int x = x0; x < std::min(x0 + blank_w, width); ++x)
        px[static_cast<size_t>(y) * width + x] = blank_unset ? kUnset : kBackground;
    std::map<int, int> registers;
    bottom_row = std::max(bottom_row, cell_row + (declared_h + cell_h - 1) / cell_h - 1);
    int colour = 0, x = 0, band = 0;
    auto number = [&](size_t* at) {
      int v = 0;
      while (*at < body.size() && std::isdigit(static_cast<unsigned char>(body[*at])))
        v = v * 10 + (body[(*at)++] - '0');
      return v;
    };
    while (i < body.size()) {
      const char c = body[i];
      if (c == '#') {
        ++i;
        colour = number(&i);
        if (i < body.size() && body[i] == ';') {  // a definition, in RGB percentages
          int values[4] = {};
          for (int& v : values) {
            ++i;
            v = number(&i);
          }
          EXPECT_EQ(values[0], 2) << "a colour that is not RGB";
          for (int k = 1; k < 4; ++k) EXPECT_LE(values[k], 100);
          registers[colour] = values[1] << 16 | values[2] << 8 | values[3];
        }
      } else if (c == '$') {
        x = 0;
        ++i;
      } else if (c == '-') {
        x = 0;
        band += 6;
        ++i;
      } else {
        int count = 1;
        if (c == '!') {
          ++i;
          count = number(&i);
        }
        const int bits = body[i++] - '?';
        for (int n = 0; n < count; ++n, ++x) {
          for (int k = 0; k < 6; ++k) {
            if ((bits & (1 << k)) == 0 || band + k >= declared_h) continue;
            const int px_x = x0 + x, px_y = y0 + band + k;
            if (px_x < width && px_y < height)
              px[static_cast<size_t>(px_y) * width + px_x] =
                  registers.count(colour) != 0 ? registers[colour] : kUndefined;
          }
        }
      }
    }
  }
};

struct SixelCase {
  const char* name;
  TerminalSize size;
  int limit_w, limit_h;  // the largest image the terminal shows
  int image_w, image_h;  // what the picture then takes
};

// Makes googletest print the case's name in messages instead of the bytes of the structure.
void PrintTo(const SixelCase& c, std::ostream* os) { *os << c.name; }

class SixelImages : public ::testing::TestWithParam<SixelCase> {};

// The image shows the picture, scaled to the cells' pixels or down to the
// terminal's limit and centred in the picture's cells; later pictures send
// only the rows that changed.
TEST_P(SixelImages, ShowThePictureWithinTheLimitThenOnlyTheRowsThatChanged) {
  const SixelCase& c = GetParam();
  TermInfo info({"TERM=xterm-256color"});
  TerminalCaps caps = terminal_caps(info.get(), true);
  caps.images = ImageProtocol::sixel;
  caps.sixel_width = c.limit_w;
  caps.sixel_height = c.limit_h;
  TerminalRenderer renderer(info.get(), caps);
  const int cell_w = c.size.px_width / c.size.cols, cell_h = c.size.px_height / c.size.rows;
  // The picture takes every row but the last, which an image must not
  // reach.
  const PictureArea area = renderer.area_for(c.size);
  EXPECT_EQ(area.top + area.rows, c.size.rows - 1);
  Picture p = scene();
  std::string out;
  renderer.render(p.frame(), c.size, out);
  SixelCanvas screen(c.size.px_width, c.size.px_height, cell_w, cell_h);
  screen.apply(out);
  EXPECT_EQ(screen.images, 1);
  ASSERT_EQ(screen.declared_w, c.image_w);
  ASSERT_EQ(screen.declared_h, c.image_h);
  // Centred in the area, to the cell.
  const int cols = (c.image_w + cell_w - 1) / cell_w, rows = (c.image_h + cell_h - 1) / cell_h;
  const int left = area.left + (area.cols - cols) / 2, top = area.top + (area.rows - rows) / 2;
  EXPECT_EQ(screen.first_col, left);
  EXPECT_EQ(screen.top_row, top);
  auto expect_picture = [&] {
    for (int y = 0; y < c.image_h; ++y) {
      for (int x = 0; x < c.image_w; ++x) {
        const int want = SixelCanvas::percent_rgb(
            p.palette[p.pixels[(y * 480 / c.image_h) * 640 + x * 640 / c.image_w]]);
        const int got = screen.px[(top * cell_h + y) * c.size.px_width + left * cell_w + x];
        ASSERT_EQ(got, want) << "image pixel " << x << "," << y;
      }
    }
  };
  expect_picture();

  out.clear();
  renderer.render(p.frame(), c.size, out);
  EXPECT_TRUE(out.empty());

  p.fill(100, 300, 142, 323, 12);
  Frame f = p.frame();
  f.changed_top = 300;
  f.changed_bottom = 323;
  out.clear();
  screen.images = 0;
  screen.top_row = 1 << 30;
  screen.bottom_row = -1;
  renderer.render(f, c.size, out);
  screen.apply(out);
  EXPECT_GE(screen.images, 1);
  EXPECT_GE(screen.top_row, top + 300 * rows / 480 - 1);
  EXPECT_LE(screen.bottom_row, top + 324 * rows / 480 + 1);
  expect_picture();

  // New colours and no pixel changed: every pixel of the colour shows it.
  p.palette[4] = Rgb{10, 200, 30};
  p.palette[9] = Rgb{254, 1, 128};
  ++p.serial;
  f = p.frame();
  f.changed_top = 1;
  f.changed_bottom = 0;
  out.clear();
  renderer.render(f, c.size, out);
  screen.apply(out);
  expect_picture();
}

// The limits keep the shape. At 800 x 480 the full 832 x 624 image is held by its height, and its
// width follows as 832 * 480 / 624 = 640.
INSTANTIATE_TEST_SUITE_P(
    Limits, SixelImages,
    ::testing::Values(
        // Cells of 8 x 16: 104 x 39 cells, 832 x 624 pixels.
        SixelCase{"within_the_limit", {120, 40, 960, 640}, 1000, 1000, 832, 624},
        // xterm as a VT340 shows at most 1000 x 700: the same shape, smaller.
        SixelCase{"vt340_limit", {200, 60, 2000, 1200}, 1000, 700, 931, 700},
        // Unanswered: the VT340's screen, 800 x 480.
        SixelCase{
            "unanswered", {120, 40, 960, 640}, kDefaultSixelWidth, kDefaultSixelHeight, 640, 480},
        // A limit beyond reason is held to kMaxImageSide.
        SixelCase{"absurd_limit", {1000, 300, 10000, 6000}, 1 << 30, 1 << 30, 4096, 3073}),
    [](const ::testing::TestParamInfo<SixelCase>& info) { return std::string(info.param.name); });

// Where the terminal draws a narrower sixel image over the one before, each
// change goes only as wide as the cells it covers, starting at a cell;
// rows drawn again the same send nothing, and however many such pieces
// come the terminal shows the picture. Without it, each change is as wide
// as the picture.
TEST(RendererImages, SixelSendsEachChangeAsWideAsItsCells) {
  struct Way {
    const char* name;
    bool narrow, see_through;
  };
  // The picture enlarged, and scaled down to half, where some of its
  // columns and rows show nowhere.
  for (const TerminalSize& size :
       {TerminalSize{100, 40, 1000, 800}, TerminalSize{60, 20, 360, 260}}) {
    SCOPED_TRACE(std::to_string(size.px_width) + " x " + std::to_string(size.px_height));
    const int cell_w = size.px_width / size.cols, cell_h = size.px_height / size.rows;
    size_t bytes[3] = {};
    int way_index = 0;
    for (const Way& way : {Way{"narrow pieces, every pixel set", true, false},
                           Way{"narrow pieces, only the pixels that changed", true, true},
                           Way{"whole rows", false, false}}) {
      SCOPED_TRACE(way.name);
      const bool narrow = way.narrow;
      size_t& sent = bytes[way_index++];
      TermInfo info({"TERM=xterm-256color"});
      TerminalCaps caps = terminal_caps(info.get(), true);
      caps.images = ImageProtocol::sixel;
      caps.sixel_width = caps.sixel_height = 4096;
      caps.sixel_narrow = narrow;
      caps.sixel_see_through = way.see_through;
      TerminalRenderer renderer(info.get(), caps);
      Picture p = scene();
      std::string out;
      renderer.render(p.frame(), size, out);
      SixelCanvas screen(size.px_width, size.px_height, cell_w, cell_h);
      screen.blank_unset = !way.see_through;
      screen.apply(out);
      const int image_w = screen.declared_w, image_h = screen.declared_h;
      const int left = screen.first_col, top = screen.top_row;
      auto shows_picture = [&] {
        for (int y = 0; y < image_h; ++y) {
          for (int x = 0; x < image_w; ++x) {
            const int want = SixelCanvas::percent_rgb(
                p.palette[p.pixels[(y * 480 / image_h) * 640 + x * 640 / image_w]]);
            if (screen.px[(top * cell_h + y) * size.px_width + left * cell_w + x] != want) {
              ADD_FAILURE() << "image pixel " << x << "," << y;
              return false;
            }
          }
        }
        return true;
      };
      uint32_t seed = 7;
      auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
      };
      for (int step = 0; step < 60; ++step) {
        const int x0 = next(600), y0 = next(440), w = 1 + next(40), h = 1 + next(40);
        p.fill(x0, y0, x0 + w - 1, y0 + h - 1, static_cast<uint8_t>(1 + next(15)));
        Frame f = p.frame();
        f.changed_top = y0;
        f.changed_bottom = y0 + h - 1;
        out.clear();
        screen.images = screen.widest = 0;
        screen.leftmost = 1 << 30;
        renderer.render(f, size, out);
        screen.apply(out);
        sent += out.size();
        ASSERT_TRUE(shows_picture()) << "after step " << step;
        if (screen.images == 0) continue;
        if (narrow) {
          // Out to whole cells on either side of the change's image columns.
          const int change_w = (w * image_w + 639) / 640;
          EXPECT_LE(screen.widest, change_w + 2 * cell_w + 1) << "step " << step;
          EXPECT_LE(screen.leftmost, left + (x0 * image_w + 639) / 640 / cell_w) << "step " << step;
          EXPECT_GE(screen.leftmost, left + x0 * image_w / 640 / cell_w - 1) << "step " << step;
        } else {
          EXPECT_EQ(screen.images, 1);
          EXPECT_EQ(screen.declared_w, image_w) << "step " << step;
        }
      }
      // Rows drawn again with the same pixels.
      Frame again = p.frame();
      ++p.serial;
      again.serial = p.serial;
      again.changed_top = 100;
      again.changed_bottom = 200;
      out.clear();
      renderer.render(again, size, out);
      if (narrow) {
        EXPECT_EQ(out.find("\033P"), std::string::npos) << "an image of nothing";
      }
    }
    EXPECT_LT(bytes[1], bytes[0]) << "the unchanged pixels went all the same";
    EXPECT_LT(bytes[0] * 2, bytes[2]) << "narrow pieces as large as whole rows";
  }
}

// The kitty image as the terminal keeps it, from the commands it was sent.
struct KittyModel {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::vector<std::string> commands;  // the keys of each, from its first chunk

  void apply(const std::string& out) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string keys, text;
    // One image may be split over several commands. Their text is joined until a chunk without m=1
    // arrives, and the keys are taken from the first chunk because the later ones do not repeat
    // them.
    for (size_t i = out.find("\033_G"); i != std::string::npos; i = out.find("\033_G", i + 1)) {
      const size_t end = out.find("\033\\", i);
      ASSERT_NE(end, std::string::npos);
      const std::string body = out.substr(i + 3, end - i - 3);
      const size_t semi = body.find(';');
      if (text.empty() && keys.empty()) keys = body.substr(0, semi);
      text += body.substr(semi + 1);
      // Base64 text has `=` only as padding at its very end, so this can match only among the keys
      // and not in the data.
      if (body.find("m=1") != std::string::npos) continue;
      // Commands that delete images carry no pixels; they are neither recorded nor applied.
      if (keys.find("a=d") == std::string::npos) finish(keys, text, kAlphabet);
      keys.clear();
      text.clear();
    }
  }

  static int key(const std::string& keys, const std::string& name) {
    // The leading commas make a name match only as a whole key. The comma put before `keys` also
    // shifts the positions by one, so `at` is where the name starts in `keys` itself. A missing
    // key gives -1.
    const size_t at = ("," + keys).find("," + name + "=");
    return at == std::string::npos ? -1 : std::stoi(keys.substr(at + name.size() + 1));
  }

  void finish(const std::string& keys, const std::string& text, const std::string& alphabet) {
    commands.push_back(keys);
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
      if (c == '=') break;
      acc = (acc << 6) | static_cast<uint32_t>(alphabet.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes.push_back(static_cast<uint8_t>(acc >> bits));
      }
    }
    const int w = key(keys, "s"), h = key(keys, "v");
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    ASSERT_NE(keys.find("o=z"), std::string::npos) << "compressed with zlib";
    uLongf size = pixels.size();
    uLong consumed = bytes.size();
    ASSERT_EQ(uncompress2(pixels.data(), &size, bytes.data(), &consumed), Z_OK);
    ASSERT_EQ(size, pixels.size());
    ASSERT_EQ(consumed, bytes.size()) << "bytes after the compressed data";
    const int x0 = keys.find("a=T") != std::string::npos ? 0 : key(keys, "x");
    const int y0 = keys.find("a=T") != std::string::npos ? 0 : key(keys, "y");
    if (keys.find("a=T") != std::string::npos) {
      width = w;
      height = h;
      rgb.assign(pixels.size(), 0);
    }
    ASSERT_LE(x0 + w, width);
    ASSERT_LE(y0 + h, height);
    for (int y = 0; y < h; ++y)
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * w * 3, w * 3,
                  rgb.begin() + (static_cast<std::ptrdiff_t>(y0 + y) * width + x0) * 3);
  }

  // The image is compared at the picture's own 640 x 480, pixel by pixel through the palette,
  // because the terminal does the scaling to the cells.
  bool shows(const Picture& p) const {
    if (width != Picture::kW || height != Picture::kH) return false;
    for (size_t i = 0; i < size_t{Picture::kW} * Picture::kH; ++i) {
      const Rgb& want = p.palette[p.pixels[i]];
      if (rgb[i * 3] != want.r || rgb[i * 3 + 1] != want.g || rgb[i * 3 + 2] != want.b)
        return false;
    }
    return true;
  }
};

// A kitty terminal of 100 x 40 cells of 10 x 20 pixels that has been shown
// the scene whole: the renderer, and the model of what kitty shows.
class KittyImages : public testing::Test {
 protected:
  KittyImages() { send(p.frame()); }

  // Renders `f` within `budget` bytes into `out`, afresh, and applies it to
  // the model, whose commands are then this render's alone; false when the
  // budget cut the render short.
  bool send(const Frame& f, size_t budget = SIZE_MAX) {
    out.clear();
    kitty.commands.clear();
    const bool whole = renderer.render(f, size, out, budget);
    kitty.apply(out);
    return whole;
  }

  static TerminalCaps kitty_caps(const TermInfo& info) {
    TerminalCaps caps = terminal_caps(info.get(), true);
    caps.images = ImageProtocol::kitty;
    return caps;
  }

  // `p` with only its rows `top` to `bottom` marked as changed.
  Frame rows(int top, int bottom) const {
    Frame f = p.frame();
    f.changed_top = top;
    f.changed_bottom = bottom;
    return f;
  }

  TermInfo info{{"TERM=xterm-kitty"}};
  TerminalRenderer renderer{info.get(), kitty_caps(info)};
  const TerminalSize size{100, 40, 1000, 800};
  Picture p = scene();
  std::string out;
  KittyModel kitty;
};

// Kitty gets the picture as one image over its cells, compressed; later
// pictures write only the pixels that changed into it, and new colours send
// it whole again.
TEST_F(KittyImages, TheImageThenOnlyThePixelsThatChanged) {
  const PictureArea area = renderer.area_for(size);
  ASSERT_EQ(kitty.commands.size(), 1u);
  const std::string image = kitty.commands[0];
  EXPECT_NE(image.find("a=T"), std::string::npos);
  EXPECT_NE(image.find("q=2"), std::string::npos) << "no answers that would read as keys";
  EXPECT_NE(image.find("C=1"), std::string::npos) << "the cursor moved past the image";
  EXPECT_EQ(KittyModel::key(image, "c"), area.cols);
  EXPECT_EQ(KittyModel::key(image, "r"), area.rows);
  EXPECT_TRUE(kitty.shows(p));
  const size_t whole = out.size();

  // A saucer-sized patch: only pixels near it are sent.
  p.fill(100, 300, 142, 323, 12);
  send(rows(300, 323));
  ASSERT_FALSE(kitty.commands.empty());
  for (const std::string& c : kitty.commands) {
    EXPECT_NE(c.find("a=f"), std::string::npos) << c;
    EXPECT_GE(KittyModel::key(c, "x"), 100 - 64) << c;
    EXPECT_LE(KittyModel::key(c, "x") + KittyModel::key(c, "s"), 143 + 64) << c;
    EXPECT_GE(KittyModel::key(c, "y") + KittyModel::key(c, "v"), 300) << c;
    EXPECT_LE(KittyModel::key(c, "y"), 323) << c;
  }
  EXPECT_LT(out.size() * 10, whole);
  EXPECT_TRUE(kitty.shows(p));

  // Another patch on the same rows, farther along: the first is not sent
  // again.
  p.fill(400, 300, 430, 323, 13);
  send(rows(300, 323));
  ASSERT_FALSE(kitty.commands.empty());
  for (const std::string& c : kitty.commands) {
    EXPECT_GE(KittyModel::key(c, "x"), 400 - 64) << c;
    EXPECT_LE(KittyModel::key(c, "y"), 323) << c;
  }
  EXPECT_TRUE(kitty.shows(p));

  // New colours: the image whole again.
  p.palette[4] = Rgb{10, 200, 30};
  ++p.serial;
  send(rows(1, 0));
  ASSERT_EQ(kitty.commands.size(), 1u);
  EXPECT_NE(kitty.commands[0].find("a=T"), std::string::npos);
  EXPECT_TRUE(kitty.shows(p));
}

// Kitty's edits of the image: changed columns of a cell row closer than the
// gap go as one edit, farther ones as two, however wide each is.
struct GapCase {
  const char* name;
  int x0, x1, x2, x3;  // two changed runs of columns
  size_t edits;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class KittyGap : public KittyImages, public testing::WithParamInterface<GapCase> {};

TEST_P(KittyGap, JoinsChangesCloserThanTheGap) {
  const GapCase& c = GetParam();
  // One picture row, the first of a cell row.
  const int y = 10 * Picture::kH / renderer.area_for(size).rows;
  p.fill(c.x0, y, c.x1, y, 14);
  p.fill(c.x2, y, c.x3, y, 14);
  send(rows(y, y));
  EXPECT_EQ(kitty.commands.size(), c.edits);
  EXPECT_TRUE(kitty.shows(p));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KittyGap,
    testing::Values(GapCase{"30_columns_apart", 100, 110, 141, 150, 1},
                    GapCase{"100_columns_apart", 100, 110, 211, 220, 2},
                    GapCase{"one_run_300_columns_wide", 100, 250, 251, 399, 1}),
    [](const testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

// A render of kitty's edits cut short by its budget leaves the cell rows it
// did not write for the next one.
TEST_F(KittyImages, RowsLeftOverByTheBudgetAreSentNext) {
  // Stripes down every row, which the link takes only a few rows of.
  for (int x = 0; x < Picture::kW; x += 8) p.fill(x, 1, x + 3, 478, 2);
  EXPECT_FALSE(send(p.frame(), 2000)) << "the budget cut it short";
  EXPECT_FALSE(kitty.shows(p));
  for (int render = 0; render < 100 && !kitty.shows(p); ++render) send(rows(1, 0), 2000);
  EXPECT_TRUE(kitty.shows(p)) << "rows left over were lost";
}

// Kitty before 0.36 draws an edit of the image wrongly when it comes in
// pieces: however busy the change, each edit is one sequence of at most
// 4096 bytes of data, and together they leave the image as the picture.
TEST_F(KittyImages, EditsAreEachOneSequenceThatFits) {
  ASSERT_TRUE(kitty.shows(p));
  // Noise over most of the picture: nothing compresses it much.
  uint32_t seed = 1958;
  for (int y = 20; y < 460; ++y) {
    for (int x = 5; x < 630; ++x) {
      seed = seed * 1103515245u + 12345u;
      p.pixels[y * Picture::kW + x] = static_cast<uint8_t>((seed >> 16) & 15);
    }
  }
  ++p.serial;
  send(p.frame());
  size_t edits = 0;
  for (size_t at = out.find("\033_G"); at != std::string::npos; at = out.find("\033_G", at + 1)) {
    const size_t end = out.find("\033\\", at);
    ASSERT_NE(end, std::string::npos);
    const std::string body = out.substr(at + 3, end - at - 3);
    const size_t semi = body.find(';');
    EXPECT_NE(body.find("a=f"), std::string::npos) << "a sequence that is no edit of its own";
    EXPECT_NE(body.substr(0, semi).find("m=0"), std::string::npos) << body.substr(0, semi);
    EXPECT_LE(body.size() - semi - 1, 4096u);
    ++edits;
  }
  EXPECT_GT(edits, 40u) << "the change split into rectangles that fit";
  EXPECT_TRUE(kitty.shows(p));
}

using testsupport::KernelPicture;
using Lcg = testsupport::ReferenceGenerator;

struct CellCase {
  const char* name;
  std::vector<std::string> env;
  bool unicode;
  const char* black;  // how the model names the background colour
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

// Cells at 160 x 50, read back through the terminal model, against the
// picture's pixels: a cell is lit exactly when its pixels hold ink.
class RendererCells : public ::testing::TestWithParam<CellCase> {
 protected:
  static constexpr TerminalSize kSize{160, 50};

  RendererCells()
      : info_(GetParam().env),
        renderer_(info_.get(), terminal_caps(info_.get(), GetParam().unicode)),
        screen_(kSize.cols, kSize.rows),
        area_(fit_picture(kSize)) {}

  void show() {
    std::string out;
    renderer_.render(picture_.frame(), kSize, out);
    screen_.apply(out);
    EXPECT_EQ(screen_.outside_writes(), 0);
  }

  // A coloured background lights the cell whatever its character. On black it takes a character
  // other than a space in a colour other than black, so a black symbol on black counts as dark.
  bool lit(int col, int row) const {
    const ScreenModel::Cell& c = screen_.at(area_.left + col, area_.top + row);
    if (c.bg != GetParam().black) return true;
    return c.ch != ' ' && c.fg != GetParam().black;
  }

  // The first column (or row) of the pixels that cell `i` of `n` shows.
  static int first_pixel(int i, int n, int pixels) { return i * pixels / n; }
  // Walks up the cells instead of dividing, because truncation would put edge pixels in the wrong
  // cell. With 640 pixels over 133 cells, cell 1 starts at pixel 4, yet 4 * 133 / 640 gives 0.
  int cell_col(int x) const {
    int c = 0;
    while (c + 1 < area_.cols && first_pixel(c + 1, area_.cols, KernelPicture::kW) <= x) ++c;
    return c;
  }
  int cell_row(int y) const {
    int r = 0;
    while (r + 1 < area_.rows && first_pixel(r + 1, area_.rows, KernelPicture::kH) <= y) ++r;
    return r;
  }

  bool cell_has_ink(int col, int row) const {
    const int x0 = first_pixel(col, area_.cols, KernelPicture::kW);
    const int x1 = first_pixel(col + 1, area_.cols, KernelPicture::kW);
    const int y0 = first_pixel(row, area_.rows, KernelPicture::kH);
    const int y1 = first_pixel(row + 1, area_.rows, KernelPicture::kH);
    // The ranges stop before the first pixel of the next cell, so neighbouring cells share no
    // pixels and one dot lights exactly one cell.
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (picture_.ink(x, y)) return true;
    return false;
  }

  void expect_lit_exactly_where_ink() const {
    for (int r = 0; r < area_.rows; ++r) {
      for (int c = 0; c < area_.cols; ++c) {
        ASSERT_EQ(lit(c, r), cell_has_ink(c, r)) << "cell " << c << "," << r;
      }
    }
  }

  // Lit cells among those that show only the drawing area's pixels.
  int lit_in_drawing_area(int* cells) const {
    int n = 0;
    *cells = 0;
    // The cells that hold the outermost drawing rows and columns are left out, since they may also
    // hold pixels of the frame and would then be lit without any dot.
    for (int r = cell_row(13) + 1; r < cell_row(466); ++r) {
      for (int c = cell_col(1) + 1; c < cell_col(638); ++c) {
        ++*cells;
        n += lit(c, r) ? 1 : 0;
      }
    }
    return n;
  }

  void expect_frame_unbroken() const {
    for (int c = 0; c < area_.cols; ++c) {
      EXPECT_TRUE(lit(c, cell_row(12))) << "top line at column " << c;
      EXPECT_TRUE(lit(c, cell_row(467))) << "bottom line at column " << c;
    }
    for (int r = cell_row(12); r <= cell_row(467); ++r) {
      EXPECT_TRUE(lit(0, r)) << "left line at row " << r;
      EXPECT_TRUE(lit(area_.cols - 1, r)) << "right line at row " << r;
    }
  }

  // The screen as a renderer that never saw the earlier pictures shows it.
  void expect_same_as_fresh_render() {
    TerminalRenderer fresh(info_.get(), terminal_caps(info_.get(), GetParam().unicode));
    ScreenModel whole(kSize.cols, kSize.rows);
    std::string out;
    Frame f = picture_.frame();
    // The fresh renderer has seen nothing, so its frame declares every row as changed.
    f.changed_top = 0;
    f.changed_bottom = KernelPicture::kH - 1;
    fresh.render(f, kSize, out);
    whole.apply(out);
    EXPECT_TRUE(screen_ == whole) << screen_.first_difference(whole);
  }

  // Members are built in the order they are declared: the renderer needs the terminal description,
  // so `info_` has to stay ahead of it.
  TermInfo info_;
  TerminalRenderer renderer_;
  ScreenModel screen_;
  PictureArea area_;
  KernelPicture picture_;
};

TEST_P(RendererCells, ScatteredPixelsEachLightTheirCellAndLeaveNoneBehind) {
  show();
  expect_lit_exactly_where_ink();
  // The scatter: 5000 pixels in the drawing area, then the same taken away.
  const graphics::viewporttype vp = picture_.k.viewport();
  const int w = vp.right - vp.left, h = vp.bottom - vp.top;
  struct Dot {
    int x, y;
  };
  std::vector<Dot> dots;
  // A fixed seed gives the same dots on every run, so a failure can be repeated. The braces below
  // also fix the order in which x and y are drawn from the generator.
  Lcg rng{1958};
  for (int i = 0; i < 5000; ++i) {
    const Dot d{rng.random(w - 1) + 1, rng.random(h - 1) + 1};
    picture_.k.put_pixel(d.x, d.y, rng.random(16));
    dots.push_back(d);
    // Showing after every hundred dots sends the picture through fifty partial updates, whose
    // leftovers the checks afterwards would reveal.
    if (i % 100 == 99) show();
  }
  show();
  expect_lit_exactly_where_ink();
  int cells = 0;
  const int lit = lit_in_drawing_area(&cells);
  // At least a third of the inner cells must be lit, so the later finding that none is lit says
  // something.
  EXPECT_GE(lit * 3, cells) << lit << " of " << cells << " cells lit";
  expect_frame_unbroken();

  for (size_t i = 0; i < dots.size(); ++i) {
    picture_.k.put_pixel(dots[i].x, dots[i].y, 0);
    if (i % 100 == 99) show();
  }
  show();
  // Setting every dot back to 0 has to darken every inner cell, including those where several dots
  // had fallen.
  EXPECT_EQ(lit_in_drawing_area(&cells), 0);
  expect_lit_exactly_where_ink();
  expect_frame_unbroken();
  expect_same_as_fresh_render();
}

TEST_P(RendererCells, EveryStarShowsWhileTheSaucerFliesOverThem) {
  graphics::detail::Kernel& k = picture_.k;
  // The saucer, drawn, captured and taken away as the screen does.
  k.set_fill_style(1, 15);
  k.fill_ellipse(100, 50, 20, 8);
  k.ellipse(100, 46, 190, 357, 20, 6);
  k.line(107, 44, 110, 38);
  k.circle(110, 38, 2);
  // The captured box is 43 x 26 pixels, both ends included; the limits of the flight below
  // subtract the same numbers.
  std::vector<uint8_t> saucer(k.image_size(79, 36, 121, 61));
  k.get_image(79, 36, 121, 61, saucer.data());
  k.put_image(79, 36, saucer.data(), 1);
  Lcg rng{1958};
  for (int i = 0; i < 1000; ++i) {
    // Adding 1 keeps the stars off colour 0, which would draw nothing.
    const int c = rng.random(15) + 1;
    const int y = rng.random(479), x = rng.random(639);
    k.put_pixel(x, y, c);
  }
  show();
  expect_lit_exactly_where_ink();
  int x = 320, y = 240;
  for (int step = 0; step < 60; ++step) {
    k.put_image(x, y, saucer.data(), 1);
    show();
    expect_lit_exactly_where_ink();
    // Putting the same image at the same place a second time takes the saucer away and brings back
    // the stars beneath, so it must happen before x and y move on.
    k.put_image(x, y, saucer.data(), 1);
    // The saucer drifts at random but is held so that its whole box stays in range: at most x 595
    // and y 427, with its last pixels at 637 and 452.
    x = std::clamp(x + rng.random(41) - 20, 0, 638 - 43);
    y = std::clamp(y + rng.random(21) - 10, 0, 453 - 26);
  }
  show();
  expect_lit_exactly_where_ink();
  expect_frame_unbroken();
  expect_same_as_fresh_render();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, RendererCells,
    ::testing::Values(
        CellCase{"truecolour", {"TERM=xterm-256color", "COLORTERM=truecolor"}, true, "rgb0,0,0"},
        CellCase{"colours256ascii", {"TERM=xterm"}, false, "pen16"}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

struct FitCase {
  TerminalSize size;
  PictureArea want;
};

TEST(FitPicture, LargestCentredFourByThree) {
  // Without pixel sizes a cell counts as twice as tall as wide. 50 rows then equal 100 cell
  // widths, 100 * 4 / 3 gives 133 columns, and (160 - 133) / 2 leaves 13 on the left. With cells
  // of 8 x 20, 100 columns are 800 pixels, which need 600 in height, or 30 rows.
  const FitCase cases[] = {
      {{160, 50}, {13, 0, 133, 50}},
      {{100, 40}, {0, 1, 100, 37}},
      {{40, 12}, {4, 0, 32, 12}},
      {{1000, 300}, {100, 0, 800, 300}},
      // Cells of 8 x 20 pixels are narrower than the usual half.
      {{100, 40, 800, 800}, {0, 5, 100, 30}},
  };
  for (const FitCase& c : cases) {
    const PictureArea a = fit_picture(c.size);
    EXPECT_EQ(a.left, c.want.left) << c.size.cols << "x" << c.size.rows;
    EXPECT_EQ(a.top, c.want.top) << c.size.cols << "x" << c.size.rows;
    EXPECT_EQ(a.cols, c.want.cols) << c.size.cols << "x" << c.size.rows;
    EXPECT_EQ(a.rows, c.want.rows) << c.size.cols << "x" << c.size.rows;
  }
}

TEST(TerminalSizeLimit, UnderFortyByTwelveIsTooSmall) {
  // The minimum itself is accepted, and falling short in one direction is enough to be refused,
  // however large the other is.
  EXPECT_TRUE(terminal_big_enough({40, 12}));
  EXPECT_FALSE(terminal_big_enough({39, 50}));
  EXPECT_FALSE(terminal_big_enough({200, 11}));
}

TEST(Locale, Utf8FromTheFirstVariableThatIsSet) {
  // Both spellings, "UTF-8" and "utf8", have to count. LC_ALL=C decides even though LANG names
  // UTF-8, and with no variable set the answer is no.
  std::string a = "LC_ALL=C", b = "LANG=en_US.UTF-8", c = "LC_CTYPE=de_DE.utf8";
  char* only_lang[] = {b.data(), nullptr};
  char* all_overrides[] = {a.data(), b.data(), nullptr};
  char* ctype[] = {c.data(), nullptr};
  char* none[] = {nullptr};
  EXPECT_TRUE(locale_is_utf8(only_lang));
  EXPECT_FALSE(locale_is_utf8(all_overrides));
  EXPECT_TRUE(locale_is_utf8(ctype));
  EXPECT_FALSE(locale_is_utf8(none));
}

}  // namespace
}  // namespace platform
