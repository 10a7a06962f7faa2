// What the Wayland canvas commits as damage and as pixels where a send is
// unlike the usual few rectangles: many rectangles at once (their bounding
// box, to the last column and row), a few far apart (each as it is), and a
// whole send with no rectangles over buffers that are not new.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/display/wayland_canvas.h"

namespace platform {
namespace {

// A compositor that lets each buffer go at once: it keeps each commit's
// damage and what the buffer held.
class ReleasingLink final : public BufferLink {
 public:
  struct Commit {
    std::vector<PixelRect> damage;
    bool whole = false;
    std::vector<uint32_t> pixels;
  };

  void* make_buffer(int width, int height, uint32_t** data) override {
    buffers_.push_back(std::make_unique<std::vector<uint32_t>>(
        static_cast<size_t>(width) * static_cast<size_t>(height), 0x12345678u));
    *data = buffers_.back()->data();
    return buffers_.back().get();
  }
  void drop_buffer(void*) override {}
  void commit(void* buffer, const std::vector<PixelRect>& damage, bool whole) override {
    commits.push_back({damage, whole, *static_cast<std::vector<uint32_t>*>(buffer)});
    canvas->released(buffer);
  }
  void take_answers() override {}

  WaylandCanvas* canvas = nullptr;
  std::vector<Commit> commits;

 private:
  std::vector<std::unique_ptr<std::vector<uint32_t>>> buffers_;
};

class CanvasSends : public testing::Test {
 protected:
  static constexpr int kWidth = 40, kHeight = 30;

  CanvasSends() {
    link_.canvas = &canvas_;
    canvas_.attach(pixels_.data(), kWidth, kHeight);
  }

  void paint(const PixelRect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) pixels_[static_cast<size_t>(y) * kWidth + x] = colour;
  }
  // The canvas as a buffer shows it: opaque.
  std::vector<uint32_t> shown() const {
    std::vector<uint32_t> out = pixels_;
    for (uint32_t& p : out) p |= 0xFF000000u;
    return out;
  }
  static bool covers(const std::vector<PixelRect>& rects, int x, int y) {
    for (const PixelRect& r : rects)
      if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
    return false;
  }

  std::vector<uint32_t> pixels_ = std::vector<uint32_t>(kWidth * kHeight, 0);
  ReleasingLink link_;
  WaylandCanvas canvas_{link_};
};

// More rectangles than the canvas sends one by one go as their bounding box,
// which still holds every changed pixel, the last column and row included.
TEST_F(CanvasSends, ManyRectanglesGoAsABoxHoldingEveryOne) {
  std::vector<PixelRect> dots;
  for (size_t i = 0; dots.size() <= WaylandCanvas::kMaxDamageRects; ++i) {
    const PixelRect r{static_cast<int>(i * 7 % kWidth), static_cast<int>(i * 11 % kHeight), 1, 1};
    dots.push_back(r);
  }
  dots.push_back({kWidth - 1, 3, 1, 1});
  dots.push_back({5, kHeight - 1, 1, 1});
  dots.push_back({0, 0, 1, 1});
  for (const PixelRect& r : dots) paint(r, 0x00FF00u);
  canvas_.send(dots, false);
  ASSERT_EQ(link_.commits.size(), 1u);
  const ReleasingLink::Commit& c = link_.commits[0];
  ASSERT_EQ(c.damage.size(), 1u);
  EXPECT_EQ(c.damage[0], (PixelRect{0, 0, kWidth, kHeight}));
  EXPECT_TRUE(c.pixels == shown());
}

// A few rectangles go each as it is, not as the box that holds them.
TEST_F(CanvasSends, AFewRectanglesGoEachAsItIs) {
  const std::vector<PixelRect> two{{1, 1, 2, 2}, {kWidth - 3, kHeight - 3, 3, 3}};
  for (const PixelRect& r : two) paint(r, 0xFF0000u);
  canvas_.send(two, false);
  ASSERT_EQ(link_.commits.size(), 1u);
  EXPECT_EQ(link_.commits[0].damage, two);
  EXPECT_FALSE(link_.commits[0].whole);
}

// A whole send with no rectangles named (a surface shown afresh) brings
// every buffer whole to the canvas, the ones already written too.
TEST_F(CanvasSends, AWholeSendBringsEveryBufferUpWhole) {
  canvas_.send({}, true);
  paint({2, 2, 3, 3}, 0x0000FFu);
  canvas_.send({{2, 2, 3, 3}}, false);
  ASSERT_EQ(link_.commits.size(), 2u);
  paint({0, 0, kWidth, kHeight}, 0x808080u);
  paint({kWidth / 2, kHeight / 2, 4, 4}, 0xFFFF00u);
  for (int i = 0; i < 3; ++i) {
    canvas_.send({}, true);
    ASSERT_EQ(link_.commits.size(), 3u + i);
    EXPECT_TRUE(link_.commits.back().whole);
    EXPECT_TRUE(link_.commits.back().pixels == shown()) << "send " << i << " of the whole";
  }
}

}  // namespace
}  // namespace platform
