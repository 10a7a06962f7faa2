// The Wayland canvas against a compositor that holds its buffers as long as
// it likes (a stand-in link): every committed buffer equals the canvas, no
// buffer is written while the compositor holds it, the damage covers every
// pixel that changed, and changes that find no free buffer go out once one
// is let go.
#include "platform/display/wayland_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

// A compositor stand-in: makes buffers in plain memory and keeps, for each
// commit, what the buffer held and the damage it came with.
class HoldingLink final : public BufferLink {
 public:
  struct Slot {
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> at_commit;  // what it held when last committed
    bool held = false;
  };
  struct Commit {
    Slot* slot;
    std::vector<uint32_t> pixels;
    std::vector<PixelRect> damage;
    bool whole;
  };

  void* make_buffer(int width, int height, uint32_t** data) override {
    if (refuse_) return nullptr;
    auto s = std::make_unique<Slot>();
    s->pixels.assign(static_cast<size_t>(width) * height, 0xDEADBEEF);
    *data = s->pixels.data();
    slots_.push_back(std::move(s));
    return slots_.back().get();
  }
  void drop_buffer(void* buffer) override {
    std::erase_if(slots_, [&](const std::unique_ptr<Slot>& s) { return s.get() == buffer; });
  }
  void commit(void* buffer, const std::vector<PixelRect>& damage, bool whole) override {
    auto* s = static_cast<Slot*>(buffer);
    EXPECT_FALSE(s->held) << "a buffer the compositor holds was committed again";
    s->held = true;
    s->at_commit = s->pixels;
    commits_.push_back({s, s->pixels, damage, whole});
  }
  void take_answers() override { ++looks_; }

  // The compositor lets `s` go; it must not have been written meanwhile.
  void release(WaylandCanvas& canvas, Slot* s) {
    EXPECT_TRUE(s->pixels == s->at_commit) << "a buffer was written while the compositor held it";
    s->held = false;
    canvas.released(s);
  }
  std::vector<Slot*> held() {
    std::vector<Slot*> out;
    for (auto& s : slots_)
      if (s->held) out.push_back(s.get());
    return out;
  }

  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Commit> commits_;
  bool refuse_ = false;
  int looks_ = 0;
};

// The canvas as a committed buffer must read: every pixel opaque.
std::vector<uint32_t> opaque(const WaylandCanvas& c) {
  std::vector<uint32_t> out(c.pixels(), c.pixels() + static_cast<size_t>(c.width()) * c.height());
  for (uint32_t& p : out) p |= 0xFF000000u;
  return out;
}

// A canvas of its own attached to `c`: black, `width` x `height`.
struct Pixels {
  std::vector<uint32_t> pixels;
  int width;
  Pixels(WaylandCanvas& c, int w, int h) : pixels(static_cast<size_t>(w) * h, 0), width(w) {
    c.attach(pixels.data(), w, h);
  }
  // Paints rectangle `r` in `colour`.
  void paint(const PixelRect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y)
      std::fill_n(pixels.data() + static_cast<size_t>(y) * width + r.x, r.w, colour);
  }
};

bool inside(const std::vector<PixelRect>& rects, int x, int y) {
  for (const PixelRect& r : rects)
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  return false;
}

struct HoldCase {
  const char* name;
  int hold;  // commits the compositor holds each buffer for (0: lets go at once)
  int width, height;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class WaylandCanvasHolding : public testing::TestWithParam<HoldCase> {};

// Random rectangles painted and sent, the compositor holding buffers for a
// while: each commit's buffer equals the canvas as it then stood, and the
// damage covers every pixel that differs from the buffer shown before.
TEST_P(WaylandCanvasHolding, EveryCommittedBufferEqualsTheCanvas) {
  const HoldCase& c = GetParam();
  HoldingLink link;
  WaylandCanvas canvas(link);
  Pixels pixels(canvas, c.width, c.height);
  std::mt19937 random(1958);
  std::vector<std::vector<uint32_t>> expected;  // the canvas at each commit
  std::vector<uint32_t> shown;                  // what the compositor showed last
  for (int step = 0; step < 300; ++step) {
    std::vector<PixelRect> rects;
    const int n = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < n; ++i) {
      // Rectangles that reach the last row and column too.
      const int x = static_cast<int>(random() % c.width), y = static_cast<int>(random() % c.height);
      const int w = 1 + static_cast<int>(random() % (c.width - x));
      const int h = 1 + static_cast<int>(random() % (c.height - y));
      pixels.paint({x, y, w, h}, static_cast<uint32_t>(random()) & 0xFFFFFFu);
      rects.push_back({x, y, w, h});
    }
    const size_t before = link.commits_.size();
    canvas.send(rects, step % 97 == 0);
    if (link.commits_.size() > before) expected.push_back(opaque(canvas));
    // The compositor lets the oldest buffers go once they are `hold` commits old.
    while (static_cast<int>(link.held().size()) > c.hold) {
      HoldingLink::Slot* oldest = nullptr;
      for (auto it = link.commits_.rbegin(); it != link.commits_.rend(); ++it)
        if (it->slot->held) oldest = it->slot;
      link.release(canvas, oldest);
    }
    if (step % 5 == 4) canvas.flush();
    if (link.commits_.size() > expected.size()) expected.push_back(opaque(canvas));
  }
  ASSERT_EQ(link.commits_.size(), expected.size());
  ASSERT_FALSE(link.commits_.empty());
  for (size_t i = 0; i < link.commits_.size(); ++i) {
    const HoldingLink::Commit& k = link.commits_[i];
    ASSERT_TRUE(k.pixels == expected[i]) << "commit " << i << " differs from the canvas";
    if (i > 0 && !k.whole) {
      const std::vector<uint32_t>& prev = link.commits_[i - 1].pixels;
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const size_t at = static_cast<size_t>(y) * c.width + x;
          if (prev[at] == k.pixels[at]) continue;
          ASSERT_TRUE(inside(k.damage, x, y))
              << "commit " << i << ": pixel (" << x << ", " << y << ") changed outside its damage";
        }
    }
  }
  EXPECT_LE(link.slots_.size(), WaylandCanvas::kMaxBuffers);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandCanvasHolding,
                         testing::Values(HoldCase{"lets_go_at_once", 0, 37, 23},
                                         HoldCase{"holds_one", 1, 37, 23},
                                         HoldCase{"holds_two", 2, 64, 9},
                                         HoldCase{"holds_all_three", 3, 5, 41}),
                         [](const auto& info) { return std::string(info.param.name); });

// With every buffer held, changes wait in the canvas; a flush after
// the compositor lets one go sends them, with the damage of every send
// that waited.
TEST(WaylandCanvas, ChangesThatFindNoFreeBufferGoOutWhenOneIsLetGo) {
  HoldingLink link;
  WaylandCanvas canvas(link);
  Pixels pixels(canvas, 16, 12);
  const size_t n = WaylandCanvas::kMaxBuffers;
  for (size_t i = 0; i < n; ++i) {
    const int at = static_cast<int>(i);
    pixels.paint({at, at, 2, 2}, 0x102030u * static_cast<uint32_t>(i + 1));
    canvas.send({{at, at, 2, 2}}, false);
  }
  ASSERT_EQ(link.commits_.size(), n);
  pixels.paint({10, 1, 3, 2}, 0xFF0000u);
  canvas.send({{10, 1, 3, 2}}, false);
  pixels.paint({0, 9, 4, 3}, 0x00FF00u);
  canvas.send({{0, 9, 4, 3}}, false);
  EXPECT_EQ(link.commits_.size(), n) << "a held buffer was taken";
  EXPECT_TRUE(canvas.waiting());
  EXPECT_GT(link.looks_, 0) << "the compositor's answers were never looked at";
  canvas.flush();
  EXPECT_EQ(link.commits_.size(), n) << "sent with no buffer let go";
  link.release(canvas, link.commits_[0].slot);
  canvas.flush();
  ASSERT_EQ(link.commits_.size(), n + 1) << "the waiting changes did not go out";
  EXPECT_FALSE(canvas.waiting());
  EXPECT_TRUE(link.commits_[n].pixels == opaque(canvas));
  const std::vector<PixelRect>& d = link.commits_[n].damage;
  EXPECT_TRUE(inside(d, 12, 2) && inside(d, 0, 11)) << "the damage of a waiting send was lost";
}

// A canvas whose buffers cannot be had keeps its changes and sends them once
// one can; another canvas lets every buffer go, and none leaves nothing to
// send.
TEST(WaylandCanvas, KeepsChangesWithoutBuffersAndLetsThemGoForAnotherCanvas) {
  HoldingLink link;
  WaylandCanvas canvas(link);
  Pixels pixels(canvas, 8, 8);
  link.refuse_ = true;
  pixels.paint({1, 1, 2, 2}, 0xABCDEFu);
  canvas.send({{1, 1, 2, 2}}, false);
  EXPECT_TRUE(link.commits_.empty());
  EXPECT_TRUE(canvas.waiting());
  link.refuse_ = false;
  canvas.flush();
  ASSERT_EQ(link.commits_.size(), 1u);
  EXPECT_TRUE(link.commits_[0].pixels == opaque(canvas));
  Pixels other(canvas, 6, 4);
  EXPECT_TRUE(link.slots_.empty()) << "buffers of the old canvas kept";
  EXPECT_FALSE(canvas.waiting());
  canvas.send({{0, 0, 6, 4}}, false);
  ASSERT_EQ(link.commits_.size(), 2u);
  EXPECT_EQ(link.commits_[1].pixels.size(), 24u);
  EXPECT_TRUE(link.commits_[1].pixels == opaque(canvas));
  canvas.attach(nullptr, 0, 4);
  canvas.send({{0, 0, 1, 1}}, true);
  EXPECT_EQ(link.commits_.size(), 2u) << "sent with no canvas";
}

}  // namespace
}  // namespace platform
