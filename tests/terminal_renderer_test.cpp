// What the terminal display writes for a picture, read back through a small
// model of a terminal: the cells end up as a whole repaint would leave them,
// later pictures cost only the cells that changed, and nothing lands
// outside the terminal.
#include "platform/display/terminal_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The cells of a terminal that understands the sequences the renderer uses.
class ScreenModel {
 public:
  struct Cell {
    uint32_t ch = ' ';
    std::string fg = "default";
    std::string bg = "default";
    // A blank shows its background only.
    bool operator==(const Cell& o) const {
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
        if (c == p || c == q) return p + q;
      }
      return 0;
    }
  };

  ScreenModel(int cols, int rows) : cols_(cols), rows_(rows), cells_(cols * rows) {}

  void apply(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i = escape(bytes, i);
      } else {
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
  void reset_stats() {
    writes_ = outside_ = 0;
    min_col_ = min_row_ = 1 << 30;
    max_col_ = max_row_ = -1;
  }
  bool operator==(const ScreenModel& o) const { return cells_ == o.cells_; }
  // The first cell that differs from `o`, for the failure message.
  std::string first_difference(const ScreenModel& o) const {
    for (int i = 0; i < cols_ * rows_; ++i) {
      if (!(cells_[i] == o.cells_[i])) {
        return "cell " + std::to_string(i % cols_) + "," + std::to_string(i / cols_) + ": U+" +
               std::to_string(cells_[i].ch) + " " + cells_[i].fg + "/" + cells_[i].bg + " vs U+" +
               std::to_string(o.cells_[i].ch) + " " + o.cells_[i].fg + "/" + o.cells_[i].bg;
      }
    }
    return "none";
  }

 private:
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
    while (p <= params.size() && !params.empty()) {
      const size_t q = params.find(';', p);
      const std::string part = params.substr(p, q == std::string::npos ? std::string::npos : q - p);
      args.push_back(part.empty() || part[0] == '?' ? 0 : std::stoi(part));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    auto arg = [&](size_t k, int dflt) { return k < args.size() && args[k] != 0 ? args[k] : dflt; };
    switch (final) {
      case 'H':
        row_ = arg(0, 1) - 1;
        col_ = arg(1, 1) - 1;
        break;
      case 'C':
        col_ += arg(0, 1);
        break;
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
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kW * kH, 0);
  std::array<Rgb, kPaletteEntries> palette{};
  uint64_t serial = 1;

  Picture() {
    static constexpr uint32_t kColours[kPaletteEntries] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int i = 0; i < kPaletteEntries; ++i) {
      palette[i] = Rgb{static_cast<uint8_t>(kColours[i] >> 16),
                       static_cast<uint8_t>(kColours[i] >> 8), static_cast<uint8_t>(kColours[i])};
    }
  }
  void fill(int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) pixels[y * kW + x] = c;
    }
    ++serial;
  }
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

class TermInfo {
 public:
  explicit TermInfo(std::vector<std::string> env) : env_(std::move(env)) {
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
  TerminalRenderer make() const {
    return TerminalRenderer(info_.get(), terminal_caps(info_.get(), true));
  }
  TermInfo info_;
};

TEST_P(RendererModes, DetectsTheColoursOfTheTerminal) {
  EXPECT_EQ(terminal_caps(info_.get(), true).canvas_mode, GetParam().mode);
  EXPECT_EQ(terminal_caps(info_.get(), true).pixel_mode, CHAFA_PIXEL_MODE_SYMBOLS);
}

TEST_P(RendererModes, ChangedCellsLeaveTheScreenAsARepaintWould) {
  const TerminalSize size{160, 50};
  TerminalRenderer renderer = make();
  Picture p = scene();
  ScreenModel screen(size.cols, size.rows);
  std::string out;
  renderer.render(p.frame(), size, out);
  screen.apply(out);
  EXPECT_EQ(out.find(GetParam().must_not_contain), std::string::npos);
  const size_t first = out.size();

  // A saucer-sized patch moves: only cells near it may be written.
  p.fill(100, 300, 142, 323, 14);
  out.clear();
  screen.reset_stats();
  renderer.render(p.frame(), size, out);
  screen.apply(out);
  EXPECT_LT(out.size() * 10, first) << "a small change costs a fraction of the whole";
  EXPECT_GT(screen.writes(), 0);
  const PictureArea area = fit_picture(size);
  const int col0 = area.left + 100 * area.cols / 640, col1 = area.left + 143 * area.cols / 640;
  const int row0 = area.top + 300 * area.rows / 480, row1 = area.top + 324 * area.rows / 480;
  EXPECT_GE(screen.min_col(), col0 - 1);
  EXPECT_LE(screen.max_col(), col1 + 1);
  EXPECT_GE(screen.min_row(), row0 - 1);
  EXPECT_LE(screen.max_row(), row1 + 1);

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
  out.clear();
  renderer.render(p.frame(), {160, 50}, out);
  EXPECT_TRUE(out.empty());
}

TEST_F(Renderer, PictureFillsItsCentredAreaOnly) {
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
  renderer.invalidate();
  out.clear();
  renderer.render(p.frame(), {100, 40}, out);
  EXPECT_EQ(out.size(), whole);
}

TEST_F(Renderer, TooSmallTerminalShowsANoticeInsteadOfThePicture) {
  TerminalRenderer renderer = make();
  const Picture p = scene();
  std::string out;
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
  EXPECT_EQ(big.writes(), fit_picture({40, 12}).cols * fit_picture({40, 12}).rows);
}

TEST_F(Renderer, AsciiWithoutUtf8) {
  TerminalRenderer renderer = make(false);
  const Picture p = scene();
  std::string out;
  renderer.render(p.frame(), {100, 40}, out);
  for (unsigned char c : out) ASSERT_LT(c, 0x80);
}

TEST(RendererPixels, SixelTerminalGetsWholePicturesOnlyWhenTheyChange) {
  TermInfo info({"TERM=foot"});
  const TerminalCaps caps = terminal_caps(info.get(), true);
  ASSERT_EQ(caps.pixel_mode, CHAFA_PIXEL_MODE_SIXELS);
  TerminalRenderer renderer(info.get(), caps);
  Picture p = scene();
  std::string out;
  renderer.render(p.frame(), {160, 50, 1600, 1000}, out);
  EXPECT_NE(out.find("\033P"), std::string::npos);
  out.clear();
  renderer.render(p.frame(), {160, 50, 1600, 1000}, out);
  EXPECT_TRUE(out.empty());
  p.fill(10, 10, 20, 20, 3);
  renderer.render(p.frame(), {160, 50, 1600, 1000}, out);
  EXPECT_NE(out.find("\033P"), std::string::npos);
}

struct FitCase {
  TerminalSize size;
  PictureArea want;
};

TEST(FitPicture, LargestCentredFourByThree) {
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
  EXPECT_TRUE(terminal_big_enough({40, 12}));
  EXPECT_FALSE(terminal_big_enough({39, 50}));
  EXPECT_FALSE(terminal_big_enough({200, 11}));
}

TEST(Locale, Utf8FromTheFirstVariableThatIsSet) {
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
