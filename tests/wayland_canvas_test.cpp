// The Wayland canvas against a compositor that holds its buffers as long as
// it likes (a stand-in link), drawing a picture that a stand-in painter
// holds at the canvas's own size: every committed buffer equals the picture
// as it then stood, no buffer is written while the compositor holds it, the
// damage covers every pixel that changed, changes that find no free buffer
// go out once one is let go, and canvases of one size draw the picture once
// between them.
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
  // The compositor lets its oldest buffers go while it holds more than `hold`.
  void release_beyond(WaylandCanvas& canvas, int hold) {
    while (static_cast<int>(held().size()) > hold) {
      Slot* oldest = nullptr;
      for (auto it = commits_.rbegin(); it != commits_.rend(); ++it)
        if (it->slot->held) oldest = it->slot;
      release(canvas, oldest);
    }
  }
  std::vector<Slot*> held() {
    std::vector<Slot*> out;
    for (auto& s : slots_)
      if (s->held) out.push_back(s.get());
    return out;
  }
  // Whether the buffers still held are as they were committed.
  bool held_untouched() {
    for (Slot* s : held())
      if (s->pixels != s->at_commit) return false;
    return true;
  }

  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Commit> commits_;
  bool refuse_ = false;
  int looks_ = 0;
};

// A painter stand-in: the picture at the canvas's size, one picture pixel a
// canvas pixel; counts the pixels it draws.
class TruePainter final : public CanvasPainter {
 public:
  TruePainter(int w, int h) : width(w), height(h), truth(static_cast<size_t>(w) * h, 0) {}

  PixelRect reach(const PixelRect& r) const override { return r; }
  void paint(uint32_t* pixels, const PixelRect& r) override {
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) pixels[at(x, y)] = truth[at(x, y)] | 0xFF000000u;
    painted += static_cast<long>(r.w) * r.h;
  }
  void paint_whole(uint32_t* pixels) override { paint(pixels, {0, 0, width, height}); }

  // Paints rectangle `r` of the picture in `colour`; the picture changed.
  void change(const PixelRect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y) std::fill_n(truth.data() + at(r.x, y), r.w, colour);
    changed();
  }
  std::vector<uint32_t> opaque() const {
    std::vector<uint32_t> out = truth;
    for (uint32_t& p : out) p |= 0xFF000000u;
    return out;
  }
  size_t at(int x, int y) const { return static_cast<size_t>(y) * width + x; }

  int width, height;
  std::vector<uint32_t> truth;
  long painted = 0;
};

bool inside(const std::vector<PixelRect>& rects, int x, int y) {
  for (const PixelRect& r : rects)
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  return false;
}

// Up to three random rectangles of a w x h picture, reaching its last row
// and column too, painted in random colours.
std::vector<PixelRect> random_change(TruePainter& painter, std::mt19937& random) {
  std::vector<PixelRect> rects;
  const int n = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < n; ++i) {
    const int x = static_cast<int>(random() % painter.width);
    const int y = static_cast<int>(random() % painter.height);
    const int w = 1 + static_cast<int>(random() % (painter.width - x));
    const int h = 1 + static_cast<int>(random() % (painter.height - y));
    painter.change({x, y, w, h}, static_cast<uint32_t>(random()) & 0xFFFFFFu);
    rects.push_back({x, y, w, h});
  }
  return rects;
}

// Why the commits of `link` are not each the picture as it stood then
// (`expected`), with every changed pixel in its damage; empty when they are.
std::string commit_problems(const HoldingLink& link,
                            const std::vector<std::vector<uint32_t>>& expected, int width) {
  if (link.commits_.size() != expected.size()) return "commits not counted";
  for (size_t i = 0; i < link.commits_.size(); ++i) {
    const HoldingLink::Commit& k = link.commits_[i];
    if (k.pixels != expected[i]) return "commit " + std::to_string(i) + " is not the picture";
    if (i == 0 || k.whole) continue;
    const std::vector<uint32_t>& prev = link.commits_[i - 1].pixels;
    for (size_t at = 0; at < prev.size(); ++at) {
      const int x = static_cast<int>(at) % width, y = static_cast<int>(at) / width;
      if (prev[at] != k.pixels[at] && !inside(k.damage, x, y))
        return "commit " + std::to_string(i) + ": pixel (" + std::to_string(x) + ", " +
               std::to_string(y) + ") changed outside its damage";
    }
  }
  return "";
}

struct HoldCase {
  const char* name;
  int hold;  // commits the compositor holds each buffer for (0: lets go at once)
  int width, height;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class WaylandCanvasHolding : public testing::TestWithParam<HoldCase> {};

// Random rectangles changed and sent, the compositor holding buffers for a
// while: each commit's buffer equals the picture as it then stood, and the
// damage covers every pixel that differs from the buffer shown before.
TEST_P(WaylandCanvasHolding, EveryCommittedBufferIsThePicture) {
  const HoldCase& c = GetParam();
  HoldingLink link;
  TruePainter painter(c.width, c.height);
  WaylandCanvas canvas(link);
  canvas.attach(&painter, c.width, c.height);
  std::mt19937 random(1958);
  std::vector<std::vector<uint32_t>> expected;  // the picture at each commit
  for (int step = 0; step < 300; ++step) {
    const std::vector<PixelRect> rects = random_change(painter, random);
    canvas.send(rects, step % 97 == 0);
    if (link.commits_.size() > expected.size()) expected.push_back(painter.opaque());
    link.release_beyond(canvas, c.hold);
    if (step % 5 == 4) canvas.flush();
    if (link.commits_.size() > expected.size()) expected.push_back(painter.opaque());
  }
  ASSERT_FALSE(link.commits_.empty());
  EXPECT_EQ(commit_problems(link, expected, c.width), "");
  EXPECT_TRUE(link.held_untouched()) << "a buffer was written while the compositor held it";
  EXPECT_LE(link.slots_.size(), WaylandCanvas::kMaxBuffers);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandCanvasHolding,
                         testing::Values(HoldCase{"lets_go_at_once", 0, 37, 23},
                                         HoldCase{"holds_one", 1, 37, 23},
                                         HoldCase{"holds_two", 2, 64, 9},
                                         HoldCase{"holds_all_three", 3, 5, 41}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two canvases of one size (two outputs), their compositors holding buffers
// differently: each commit is the picture; where both have a free buffer the
// picture is drawn once and copied to the other; the first canvas's buffers
// going away (a new size) leaves nothing for the second to copy from.
TEST(WaylandCanvas, CanvasesOfOneSizeDrawThePictureOnceBetweenThem) {
  constexpr int kW = 29, kH = 17;
  HoldingLink link_a, link_b;
  TruePainter painter(kW, kH);
  WaylandCanvas a(link_a), b(link_b);
  a.attach(&painter, kW, kH);
  b.attach(&painter, kW, kH);
  std::mt19937 random(2026);
  std::vector<std::vector<uint32_t>> expected_a, expected_b;
  for (int step = 0; step < 200; ++step) {
    const std::vector<PixelRect> rects = random_change(painter, random);
    long changed = 0;
    for (const PixelRect& r : rects) changed += static_cast<long>(r.w) * r.h;
    const long painted = painter.painted;
    const size_t sent_a = link_a.commits_.size(), sent_b = link_b.commits_.size();
    a.send(rects, step == 0);
    b.send(rects, step == 0);
    if (link_a.commits_.size() > expected_a.size()) expected_a.push_back(painter.opaque());
    if (link_b.commits_.size() > expected_b.size()) expected_b.push_back(painter.opaque());
    if (step > 0 && link_a.commits_.size() > sent_a && link_b.commits_.size() > sent_b) {
      ASSERT_LE(painter.painted - painted, changed) << "step " << step << ": drawn twice";
    }
    link_a.release_beyond(a, 1);
    link_b.release_beyond(b, step % 3 == 0 ? 2 : 1);
    b.flush();
    if (link_b.commits_.size() > expected_b.size()) expected_b.push_back(painter.opaque());
  }
  EXPECT_EQ(commit_problems(link_a, expected_a, kW), "");
  EXPECT_EQ(commit_problems(link_b, expected_b, kW), "");
  EXPECT_TRUE(link_a.held_untouched() && link_b.held_untouched());

  // The first canvas takes a new size: its buffers go, and with them what
  // the second could have copied.
  const std::vector<PixelRect> rects = random_change(painter, random);
  a.send(rects, false);
  ASSERT_NE(painter.current(), nullptr);
  TruePainter other(3, 3);
  a.attach(&other, 3, 3);
  EXPECT_EQ(painter.current(), nullptr) << "a buffer let go is still copied from";
  link_b.release_beyond(b, 0);
  const size_t before = link_b.commits_.size();
  b.send(rects, false);
  ASSERT_EQ(link_b.commits_.size(), before + 1);
  EXPECT_TRUE(link_b.commits_.back().pixels == painter.opaque());
}

// With every buffer held, changes wait in the canvas; a flush after
// the compositor lets one go sends them, with the damage of every send
// that waited.
TEST(WaylandCanvas, ChangesThatFindNoFreeBufferGoOutWhenOneIsLetGo) {
  HoldingLink link;
  TruePainter painter(16, 12);
  WaylandCanvas canvas(link);
  canvas.attach(&painter, 16, 12);
  const size_t n = WaylandCanvas::kMaxBuffers;
  for (size_t i = 0; i < n; ++i) {
    const int at = static_cast<int>(i);
    painter.change({at, at, 2, 2}, 0x102030u * static_cast<uint32_t>(i + 1));
    canvas.send({{at, at, 2, 2}}, false);
  }
  ASSERT_EQ(link.commits_.size(), n);
  painter.change({10, 1, 3, 2}, 0xFF0000u);
  canvas.send({{10, 1, 3, 2}}, false);
  painter.change({0, 9, 4, 3}, 0x00FF00u);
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
  EXPECT_TRUE(link.commits_[n].pixels == painter.opaque());
  const std::vector<PixelRect>& d = link.commits_[n].damage;
  EXPECT_TRUE(inside(d, 12, 2) && inside(d, 0, 11)) << "the damage of a waiting send was lost";
}

// A picture sent whole (a palette's every entry changed, say) reaches the
// buffer that was not sent too: the next small change, sent in that buffer,
// comes with everything else that changed.
TEST(WaylandCanvas, APictureSentWholeReachesTheOtherBuffer) {
  HoldingLink link;
  TruePainter painter(12, 10);
  WaylandCanvas canvas(link);
  canvas.attach(&painter, 12, 10);
  painter.change({0, 0, 12, 10}, 0x111111u);
  canvas.send({}, true);
  painter.change({2, 2, 1, 1}, 0x222222u);
  canvas.send({{2, 2, 1, 1}}, false);
  ASSERT_EQ(link.slots_.size(), 2u);
  link.release(canvas, link.commits_[0].slot);
  painter.change({0, 0, 12, 10}, 0x333333u);
  canvas.send({}, true);
  link.release(canvas, link.commits_[1].slot);
  painter.change({9, 7, 1, 1}, 0x444444u);
  canvas.send({{9, 7, 1, 1}}, false);
  ASSERT_EQ(link.commits_.size(), 4u);
  EXPECT_TRUE(link.commits_[3].pixels == painter.opaque()) << "the whole picture did not reach it";
}

// Changes that pile up while every buffer is held go out as their bounding
// box once they are too many to send one by one, the last row and column
// within it.
TEST(WaylandCanvas, ManyWaitingChangesGoOutAsTheirBoundingBox) {
  HoldingLink link;
  TruePainter painter(40, 30);
  WaylandCanvas canvas(link);
  canvas.attach(&painter, 40, 30);
  canvas.send({}, true);
  canvas.send({}, true);
  ASSERT_EQ(link.commits_.size(), 2u);
  int n = 0;
  for (int y = 3; y < 29; ++y)
    for (int x = 5; x < 39 && n < static_cast<int>(WaylandCanvas::kMaxDamageRects); x += 3, ++n) {
      painter.change({x, y, 1, 1}, 0x010101u * static_cast<uint32_t>(n));
      canvas.send({{x, y, 1, 1}}, false);
    }
  painter.change({38, 28, 1, 1}, 0xFFFFFFu);
  canvas.send({{38, 28, 1, 1}}, false);
  ASSERT_EQ(link.commits_.size(), 2u);
  link.release(canvas, link.commits_[0].slot);
  canvas.flush();
  ASSERT_EQ(link.commits_.size(), 3u);
  EXPECT_TRUE(link.commits_[2].pixels == painter.opaque());
  const std::vector<PixelRect>& d = link.commits_[2].damage;
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], (PixelRect{5, 3, 34, 26}));
}

// A canvas whose buffers cannot be had keeps its changes and sends them once
// one can; another size lets every buffer go, and none leaves nothing to
// send.
TEST(WaylandCanvas, KeepsChangesWithoutBuffersAndLetsThemGoForAnotherSize) {
  HoldingLink link;
  TruePainter painter(8, 8);
  WaylandCanvas canvas(link);
  canvas.attach(&painter, 8, 8);
  link.refuse_ = true;
  painter.change({1, 1, 2, 2}, 0xABCDEFu);
  canvas.send({{1, 1, 2, 2}}, true);
  EXPECT_TRUE(link.commits_.empty());
  EXPECT_TRUE(canvas.waiting());
  link.refuse_ = false;
  canvas.flush();
  ASSERT_EQ(link.commits_.size(), 1u);
  EXPECT_TRUE(link.commits_[0].pixels == painter.opaque());
  TruePainter other(6, 4);
  canvas.attach(&other, 6, 4);
  EXPECT_TRUE(link.slots_.empty()) << "buffers of the old size kept";
  EXPECT_FALSE(canvas.waiting());
  other.change({0, 0, 6, 4}, 0x123456u);
  canvas.send({{0, 0, 6, 4}}, true);
  ASSERT_EQ(link.commits_.size(), 2u);
  EXPECT_EQ(link.commits_[1].pixels.size(), 24u);
  EXPECT_TRUE(link.commits_[1].pixels == other.opaque());
  canvas.attach(nullptr, 6, 4);
  canvas.send({{0, 0, 1, 1}}, true);
  EXPECT_EQ(link.commits_.size(), 2u) << "sent with no picture";
}

}  // namespace
}  // namespace platform
