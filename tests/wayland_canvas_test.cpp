// The Wayland canvases and their pool of buffers against a compositor that
// holds buffers as long as it likes (a stand-in), drawing a picture that a
// stand-in painter holds at the pool's own size: every committed buffer is
// the picture as it then stood, no buffer is written while the compositor
// holds it, the damage covers every pixel that changed, changes that find no
// free buffer go out once one is let go, and the surfaces of one size show
// the same buffer, two between them, the picture drawn once for them all.
#include "platform/display/wayland_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

// The compositor's shared memory: buffers in plain memory, each held by as
// many surfaces as show it; a buffer that none holds any more is let go, in
// an answer that waits, with the fences asked for, until it is read.
class Compositor final : public BufferMaker {
 public:
  struct Slot {
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> at_commit;  // what it held when last committed
    int holds = 0;
  };
  struct Answer {
    Slot* released;  // or a fence's
    uint64_t fence;
  };

  void* make_buffer(int width, int height, uint32_t** data) override {
    if (refuse) return nullptr;
    auto s = std::make_unique<Slot>();
    s->pixels.assign(static_cast<size_t>(width) * height, 0xDEADBEEF);
    *data = s->pixels.data();
    slots.push_back(std::move(s));
    return slots.back().get();
  }
  void drop_buffer(void* buffer) override {
    auto* s = static_cast<Slot*>(buffer);
    dropped_held += s->holds > 0;
    std::erase_if(slots, [&](const std::unique_ptr<Slot>& t) { return t.get() == s; });
  }
  void take_answers() override {
    ++looks;
    if (pool != nullptr) answer(*pool);
  }
  void fence(uint64_t serial) override { answers.push_back({nullptr, serial}); }

  void hold(Slot* s) {
    if (s->holds > 0) {
      EXPECT_TRUE(s->pixels == s->at_commit) << "a buffer was written while the compositor held it";
    }
    ++s->holds;
    s->at_commit = s->pixels;
  }
  // A surface shows `s` no more; the last to let go of it answers.
  void let_go(Slot* s) {
    ASSERT_GT(s->holds, 0);
    EXPECT_TRUE(s->pixels == s->at_commit) << "a buffer was written while the compositor held it";
    if (--s->holds == 0) answers.push_back({s, 0});
  }
  // Hands the first `n` answers to the pool.
  void answer(BufferPool& to, size_t n = SIZE_MAX) {
    while (n-- > 0 && !answers.empty()) {
      const Answer a = answers.front();
      answers.erase(answers.begin());
      if (a.released != nullptr)
        to.released(a.released);
      else
        to.fenced(a.fence);
    }
  }
  size_t held() const {
    return static_cast<size_t>(
        std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s->holds > 0; }));
  }
  // Whether the buffers still held are as they were committed.
  bool held_untouched() const {
    for (const auto& s : slots)
      if (s->holds > 0 && s->pixels != s->at_commit) return false;
    return true;
  }

  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Answer> answers;
  BufferPool* pool = nullptr;  // answered when the pool looks
  bool refuse = false;
  int looks = 0;
  int dropped_held = 0;  // buffers destroyed while held (the pool's end aside)
};

// One surface: keeps, for each commit, what the buffer held and the damage
// it came with; the compositor holds the newest buffers it shows, `hold` of
// them once told to let go (0: it copies each buffer as it comes and lets it
// go at once, as some compositors do).
class Surface final : public BufferLink {
 public:
  struct Commit {
    Compositor::Slot* slot;
    std::vector<uint32_t> pixels;
    std::vector<PixelRect> damage;
    bool whole;
  };

  explicit Surface(Compositor& c, bool copies_at_once = false)
      : compositor(c), at_once(copies_at_once) {}

  void commit(void* buffer, const std::vector<PixelRect>& damage, bool whole) override {
    auto* s = static_cast<Compositor::Slot*>(buffer);
    commits.push_back({s, s->pixels, damage, whole});
    compositor.hold(s);
    if (at_once) {
      compositor.let_go(s);
      return;
    }
    // The newest first; a buffer committed again is held once.
    const auto again = std::find(shown.begin(), shown.end(), s);
    if (again != shown.end()) {
      compositor.let_go(s);
      shown.erase(again);
    }
    shown.insert(shown.begin(), s);
  }

  // The compositor lets this surface's buffers go but the newest `hold`,
  // and the pool reads its answers.
  void release_beyond(BufferPool& pool, size_t hold) {
    while (shown.size() > hold) {
      compositor.let_go(shown.back());
      shown.pop_back();
    }
    compositor.answer(pool);
  }

  Compositor& compositor;
  const bool at_once;
  std::vector<Compositor::Slot*> shown;  // held, newest first
  std::vector<Commit> commits;
};

// A painter stand-in: the picture at the pool's size, one picture pixel a
// buffer pixel; counts the pixels it draws.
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

  void change(const PixelRect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y) std::fill_n(truth.data() + at(r.x, y), r.w, colour);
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

// Up to three random rectangles of the picture, reaching its last row and
// column too, painted in random colours.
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

long area(const std::vector<PixelRect>& rects) {
  long a = 0;
  for (const PixelRect& r : rects) a += static_cast<long>(r.w) * r.h;
  return a;
}

// What the display does at each picture: the pool hears of the change, and
// every canvas sends it.
void show(BufferPool& pool, const std::vector<WaylandCanvas*>& canvases,
          const std::vector<PixelRect>& rects, bool whole = false) {
  pool.changed(rects);
  for (WaylandCanvas* c : canvases) c->send(rects, whole);
}

// Keeps, for each commit of `surface` not yet kept, the picture as it now is.
void keep_new(const Surface& surface, const TruePainter& painter,
              std::vector<std::vector<uint32_t>>& expected) {
  while (expected.size() < surface.commits.size()) expected.push_back(painter.opaque());
}

// Why the commits of `surface` are not each the picture as it stood then
// (`expected`), with every changed pixel in its damage; empty when they are.
std::string commit_problems(const Surface& surface,
                            const std::vector<std::vector<uint32_t>>& expected, int width) {
  if (surface.commits.size() != expected.size()) return "commits not counted";
  for (size_t i = 0; i < surface.commits.size(); ++i) {
    const Surface::Commit& k = surface.commits[i];
    if (k.pixels != expected[i]) return "commit " + std::to_string(i) + " is not the picture";
    if (i == 0 || k.whole) continue;
    const std::vector<uint32_t>& prev = surface.commits[i - 1].pixels;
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
  size_t hold;  // the newest buffers the compositor holds (0: lets go at once)
  int width, height;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class WaylandCanvasHolding : public testing::TestWithParam<HoldCase> {};

// Random rectangles changed and sent, the compositor holding buffers for a
// while: each commit's buffer is the picture as it then stood, the damage
// covers every pixel that differs from the buffer shown before, and one
// surface has two buffers.
TEST_P(WaylandCanvasHolding, EveryCommittedBufferIsThePicture) {
  const HoldCase& c = GetParam();
  Compositor compositor;
  TruePainter painter(c.width, c.height);
  BufferPool pool(compositor, painter, c.width, c.height);
  Surface surface(compositor, c.hold == 0);
  WaylandCanvas canvas(surface);
  canvas.attach(&pool);
  std::mt19937 random(1958);
  std::vector<std::vector<uint32_t>> expected;  // the picture at each commit
  for (int step = 0; step < 300; ++step) {
    show(pool, {&canvas}, random_change(painter, random), step % 97 == 0);
    keep_new(surface, painter, expected);
    surface.release_beyond(pool, c.hold);
    if (step % 5 == 4) canvas.flush();
    keep_new(surface, painter, expected);
  }
  ASSERT_FALSE(surface.commits.empty());
  EXPECT_EQ(commit_problems(surface, expected, c.width), "");
  EXPECT_TRUE(compositor.held_untouched()) << "a buffer was written while the compositor held it";
  EXPECT_LE(compositor.slots.size(), 2u);
  EXPECT_EQ(compositor.dropped_held, 0);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandCanvasHolding,
                         testing::Values(HoldCase{"lets_go_at_once", 0, 37, 23},
                                         HoldCase{"holds_one", 1, 37, 23},
                                         HoldCase{"holds_two", 2, 64, 9},
                                         HoldCase{"holds_two_narrow", 2, 5, 41}),
                         [](const auto& info) { return std::string(info.param.name); });

// Small changes, each in a place of its own, while the compositor holds the
// newest buffer: the buffers take turns, and each brings with it the change
// that went out in the other.
TEST(WaylandCanvas, AChangeSentInOneBufferReachesTheOther) {
  Compositor compositor;
  TruePainter painter(12, 10);
  BufferPool pool(compositor, painter, 12, 10);
  Surface surface(compositor);
  WaylandCanvas canvas(surface);
  canvas.attach(&pool);
  painter.change({0, 0, 12, 10}, 0x111111u);
  show(pool, {&canvas}, {{0, 0, 12, 10}}, true);
  const PixelRect changes[] = {{2, 2, 1, 1}, {9, 7, 2, 1}, {0, 9, 1, 1}, {5, 0, 3, 2}};
  for (size_t i = 0; i < std::size(changes); ++i) {
    painter.change(changes[i], 0x222222u * static_cast<uint32_t>(i + 1));
    surface.release_beyond(pool, 1);
    show(pool, {&canvas}, {changes[i]});
    ASSERT_EQ(surface.commits.size(), i + 2);
    EXPECT_TRUE(surface.commits.back().pixels == painter.opaque()) << "change " << i;
  }
  EXPECT_EQ(compositor.slots.size(), 2u);
}

struct TwoCase {
  const char* name;
  size_t hold_a, hold_b;  // as HoldCase's, for each surface
  int b_every;            // the second surface's buffers let go only every this many pictures
};

void PrintTo(const TwoCase& c, std::ostream* os) { *os << c.name; }

class WaylandCanvasTwoSurfaces : public testing::TestWithParam<TwoCase> {};

// Two surfaces of one size (two outputs): each commit is the picture, both
// are given the same buffer, drawn once, and two buffers serve them; changes
// that found none free go out once the compositor lets one go.
TEST_P(WaylandCanvasTwoSurfaces, ShowTheSameBufferAndHaveTwo) {
  const TwoCase& c = GetParam();
  constexpr int kW = 29, kH = 17;
  Compositor compositor;
  TruePainter painter(kW, kH);
  BufferPool pool(compositor, painter, kW, kH);
  Surface surface_a(compositor, c.hold_a == 0), surface_b(compositor, c.hold_b == 0);
  WaylandCanvas a(surface_a), b(surface_b);
  a.attach(&pool);
  b.attach(&pool);
  std::mt19937 random(2026);
  std::vector<std::vector<uint32_t>> expected_a, expected_b;
  long changed = 0;
  for (int step = 0; step < 200; ++step) {
    const std::vector<PixelRect> rects = random_change(painter, random);
    changed += area(rects);
    show(pool, {&a, &b}, rects, step == 0);
    keep_new(surface_a, painter, expected_a);
    keep_new(surface_b, painter, expected_b);
    ASSERT_LE(compositor.slots.size(), 2u) << "step " << step;
    surface_a.release_beyond(pool, c.hold_a);
    if (step % c.b_every == 0) surface_b.release_beyond(pool, c.hold_b);
    a.flush();
    b.flush();
    keep_new(surface_a, painter, expected_a);
    keep_new(surface_b, painter, expected_b);
  }
  surface_b.release_beyond(pool, c.hold_b);
  a.flush();
  b.flush();
  keep_new(surface_a, painter, expected_a);
  keep_new(surface_b, painter, expected_b);
  EXPECT_FALSE(a.waiting() || b.waiting()) << "a surface never caught up";
  EXPECT_GE(surface_b.commits.size(), 200u / c.b_every);
  EXPECT_EQ(commit_problems(surface_a, expected_a, kW), "");
  EXPECT_EQ(commit_problems(surface_b, expected_b, kW), "");
  size_t together = 0;
  for (size_t i = 0; i < std::min(surface_a.commits.size(), surface_b.commits.size()); ++i)
    together += surface_a.commits[i].slot == surface_b.commits[i].slot;
  EXPECT_EQ(together, surface_a.commits.size()) << "the surfaces were given buffers of their own";
  EXPECT_TRUE(compositor.held_untouched());
  EXPECT_EQ(compositor.dropped_held, 0);
  EXPECT_LE(painter.painted, long{kW} * kH + changed) << "the picture drawn for each surface";
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandCanvasTwoSurfaces,
                         testing::Values(TwoCase{"each_holds_its_newest", 1, 1, 1},
                                         TwoCase{"one_lets_go_late", 1, 1, 3},
                                         TwoCase{"one_lets_go_at_once", 0, 1, 1},
                                         TwoCase{"both_let_go_at_once", 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
  const char* name;
  int before_fence;  // times the buffer is let go before the fence is answered
  bool fenced;       // the fence answered
  int after_fence;   // times let go after
  bool free;         // drawn in again
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class WaylandCanvasSharedBuffer : public testing::TestWithParam<AnswerCase> {};

// A buffer given to two surfaces, the compositor's answers handed in one by
// one: it is drawn in again only when the compositor let it go for each
// surface before answering the fence sent after both, or once after.
// Compositors that copy a buffer as it comes let it go for each commit, and
// the first may come before the second commit was read; those that show it
// let it go once when neither surface shows it any more.
TEST_P(WaylandCanvasSharedBuffer, IsFreeOnlyOnceLetGoForBoth) {
  const AnswerCase& c = GetParam();
  Compositor compositor;
  TruePainter painter(6, 5);
  BufferPool pool(compositor, painter, 6, 5);
  Surface surface_a(compositor), surface_b(compositor);
  WaylandCanvas a(surface_a), b(surface_b);
  a.attach(&pool);
  b.attach(&pool);
  show(pool, {&a, &b}, {}, true);
  ASSERT_EQ(compositor.slots.size(), 1u);
  auto* shared = compositor.slots[0].get();
  ASSERT_EQ(surface_b.commits.at(0).slot, shared);
  compositor.answers.clear();  // handed in by hand
  for (int i = 0; i < c.before_fence; ++i) pool.released(shared);
  if (c.fenced) pool.fenced(1);
  for (int i = 0; i < c.after_fence; ++i) pool.released(shared);
  // The stand-in answers nothing more: whether the pool thinks it free.
  shared->holds = 0;
  const std::vector<uint32_t> before = shared->pixels;
  for (int i = 0; i < 2; ++i) {
    painter.change({i, 1, 1, 1}, 0x123456u);
    show(pool, {&a, &b}, {{i, 1, 1, 1}});
  }
  EXPECT_EQ(shared->pixels != before, c.free);
  EXPECT_EQ(surface_a.commits.size(), c.free ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WaylandCanvasSharedBuffer,
    testing::Values(AnswerCase{"copied_for_each", 2, true, 0, true},
                    AnswerCase{"copied_for_one_fence_unanswered", 1, false, 0, false},
                    AnswerCase{"copied_for_both_fence_unanswered", 2, false, 0, false},
                    AnswerCase{"copied_for_one_shown_by_the_other", 1, true, 0, false},
                    AnswerCase{"copied_for_one_then_let_go", 1, true, 1, true},
                    AnswerCase{"shown_by_both", 0, true, 0, false},
                    AnswerCase{"shown_by_both_then_let_go", 0, true, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With every buffer held, changes wait in the canvas; a flush after the
// compositor lets one go sends them, with the damage of every send that
// waited.
TEST(WaylandCanvas, ChangesThatFindNoFreeBufferGoOutWhenOneIsLetGo) {
  Compositor compositor;
  TruePainter painter(16, 12);
  BufferPool pool(compositor, painter, 16, 12);
  Surface surface(compositor);
  WaylandCanvas canvas(surface);
  canvas.attach(&pool);
  for (int i = 0; i < 2; ++i) {
    painter.change({i, i, 2, 2}, 0x102030u * static_cast<uint32_t>(i + 1));
    show(pool, {&canvas}, {{i, i, 2, 2}});
  }
  ASSERT_EQ(surface.commits.size(), 2u);
  painter.change({10, 1, 3, 2}, 0xFF0000u);
  show(pool, {&canvas}, {{10, 1, 3, 2}});
  painter.change({0, 9, 4, 3}, 0x00FF00u);
  show(pool, {&canvas}, {{0, 9, 4, 3}});
  EXPECT_EQ(surface.commits.size(), 2u) << "a held buffer was taken";
  EXPECT_TRUE(canvas.waiting());
  EXPECT_GT(compositor.looks, 0) << "the compositor's answers were never looked at";
  canvas.flush();
  EXPECT_EQ(surface.commits.size(), 2u) << "sent with no buffer let go";
  surface.release_beyond(pool, 1);
  canvas.flush();
  ASSERT_EQ(surface.commits.size(), 3u) << "the waiting changes did not go out";
  EXPECT_FALSE(canvas.waiting());
  EXPECT_TRUE(surface.commits[2].pixels == painter.opaque());
  const std::vector<PixelRect>& d = surface.commits[2].damage;
  EXPECT_TRUE(inside(d, 12, 2) && inside(d, 0, 11)) << "the damage of a waiting send was lost";
}

// A buffer let go while the canvas looks for one is found: the pool reads
// the compositor's answers before it gives up.
TEST(WaylandCanvas, LooksAtTheAnswersBeforeItWaits) {
  Compositor compositor;
  TruePainter painter(8, 8);
  BufferPool pool(compositor, painter, 8, 8);
  compositor.pool = &pool;
  Surface surface(compositor);
  WaylandCanvas canvas(surface);
  canvas.attach(&pool);
  show(pool, {&canvas}, {}, true);
  show(pool, {&canvas}, {}, true);
  ASSERT_EQ(surface.commits.size(), 2u);
  compositor.let_go(surface.shown.back());  // answered, not yet read
  surface.shown.pop_back();
  painter.change({3, 3, 2, 2}, 0x445566u);
  show(pool, {&canvas}, {{3, 3, 2, 2}});
  ASSERT_EQ(surface.commits.size(), 3u);
  EXPECT_FALSE(canvas.waiting());
  EXPECT_TRUE(surface.commits[2].pixels == painter.opaque());
}

// Changes that pile up while every buffer is held go out as their bounding
// box once they are too many to send one by one, the last row and column
// within it.
TEST(WaylandCanvas, ManyWaitingChangesGoOutAsTheirBoundingBox) {
  Compositor compositor;
  TruePainter painter(40, 30);
  BufferPool pool(compositor, painter, 40, 30);
  Surface surface(compositor);
  WaylandCanvas canvas(surface);
  canvas.attach(&pool);
  show(pool, {&canvas}, {}, true);
  painter.change({0, 0, 1, 1}, 0x0u);
  show(pool, {&canvas}, {{0, 0, 1, 1}});
  ASSERT_EQ(surface.commits.size(), 2u);
  int n = 0;
  for (int y = 3; y < 29; ++y)
    for (int x = 5; x < 39 && n < static_cast<int>(kMaxDamageRects); x += 3, ++n) {
      painter.change({x, y, 1, 1}, 0x010101u * static_cast<uint32_t>(n));
      show(pool, {&canvas}, {{x, y, 1, 1}});
    }
  painter.change({38, 28, 1, 1}, 0xFFFFFFu);
  show(pool, {&canvas}, {{38, 28, 1, 1}});
  ASSERT_EQ(surface.commits.size(), 2u);
  surface.release_beyond(pool, 1);
  canvas.flush();
  ASSERT_EQ(surface.commits.size(), 3u);
  EXPECT_TRUE(surface.commits[2].pixels == painter.opaque());
  const std::vector<PixelRect>& d = surface.commits[2].damage;
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], (PixelRect{5, 3, 34, 26}));
}

// A surface shown an older buffer while the picture moved on (it joined
// later, or could not be given the newest) lets the pool grow by one, to one
// buffer more than its surfaces; once all show the newest the spare goes,
// and the buffers go with the pool.
TEST(WaylandCanvas, APoolGrowsOnlyForASurfaceLeftBehind) {
  Compositor compositor;
  TruePainter painter(8, 6);
  Surface surface_a(compositor), surface_b(compositor);
  {
    BufferPool pool(compositor, painter, 8, 6);
    WaylandCanvas a(surface_a), b(surface_b);
    a.attach(&pool);
    b.attach(&pool);
    EXPECT_EQ(pool.most(), 3u);
    show(pool, {&a, &b}, {}, true);
    // Only the first surface gets the next picture: the second stays on the
    // first buffer.
    painter.change({1, 0, 1, 1}, 0x333333u);
    show(pool, {&a}, {{1, 0, 1, 1}});
    ASSERT_EQ(compositor.slots.size(), 2u);
    painter.change({2, 0, 1, 1}, 0x333333u);
    show(pool, {&a, &b}, {{2, 0, 1, 1}});
    EXPECT_EQ(compositor.slots.size(), 3u) << "no buffer for a picture both can be shown";
    EXPECT_EQ(surface_b.commits.size(), 2u);
    EXPECT_TRUE(surface_b.commits.back().pixels == painter.opaque());
    surface_a.release_beyond(pool, 1);
    surface_b.release_beyond(pool, 1);
    EXPECT_EQ(compositor.slots.size(), 2u) << "a spare buffer kept with no surface left behind";
    b.attach(nullptr);
    surface_b.release_beyond(pool, 0);
    EXPECT_EQ(pool.most(), 2u);
    painter.change({7, 5, 1, 1}, 0x444444u);
    show(pool, {&a}, {{7, 5, 1, 1}});
    surface_a.release_beyond(pool, 1);
    a.flush();
    EXPECT_TRUE(surface_a.commits.back().pixels == painter.opaque());
    EXPECT_LE(compositor.slots.size(), 2u);
    EXPECT_EQ(compositor.dropped_held, 0);
  }
  EXPECT_TRUE(compositor.slots.empty()) << "buffers outlived their pool";
}

// A pool whose buffers cannot be had keeps the canvas's changes, which go
// out once one can; a canvas with no pool sends nothing.
TEST(WaylandCanvas, KeepsChangesWithoutBuffersAndSendsNothingWithoutAPool) {
  Compositor compositor;
  TruePainter painter(8, 8);
  BufferPool pool(compositor, painter, 8, 8);
  Surface surface(compositor);
  WaylandCanvas canvas(surface);
  canvas.attach(&pool);
  compositor.refuse = true;
  painter.change({1, 1, 2, 2}, 0xABCDEFu);
  show(pool, {&canvas}, {{1, 1, 2, 2}}, true);
  EXPECT_TRUE(surface.commits.empty());
  EXPECT_TRUE(canvas.waiting());
  compositor.refuse = false;
  canvas.flush();
  ASSERT_EQ(surface.commits.size(), 1u);
  EXPECT_TRUE(surface.commits[0].pixels == painter.opaque());
  canvas.attach(nullptr);
  EXPECT_FALSE(canvas.waiting());
  canvas.send({{0, 0, 1, 1}}, true);
  EXPECT_EQ(surface.commits.size(), 1u) << "sent with no pool";
}

}  // namespace
}  // namespace platform
