// Presenting only the damage gives the same picture as presenting
// everything: the kernel's drawing of every kind, shown a frame at a time
// with its damage or with none, and now and then not shown at all (a display
// behind), leaves the headless display, the reference that every display's
// copy is, with the kernel's own picture and palette; a recording made from
// the damage of each picture plays back frame for frame as the recording of
// every picture whole, and through its thread with frames that play back as
// the kernel's pictures. The window's screen is held to the same by
// window_pixels_test, the terminal's by its renderer's tests.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "platform/display/headless_display.h"
#include "platform/record.h"
#include "platform/record_worker.h"
#include "tests/support/gif.h"
#include "tests/support/kernel_picture.h"
#include "tests/support/run.h"

namespace platform {
namespace {

using testsupport::KernelPicture;

// One random drawing call of the kernel, of any kind, in or out of a viewport.
void draw_something(graphics::detail::Kernel& k, uint32_t& seed) {
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>(seed >> 8) % n;
  };
  const int x = next(700) - 30, y = next(540) - 30, a = next(200), b = next(150);
  k.set_color(next(16));
  k.set_fill_style(next(12), next(16));
  k.set_line_style(next(4), 0, next(2) * 2 + 1);
  switch (next(12)) {
    case 0:
      for (int i = 0; i < 50; ++i) k.put_pixel(next(640), next(480), next(16));
      break;
    case 1:
      k.line(x, y, x + a - 100, y + b - 75);
      break;
    case 2:
      k.rectangle(x, y, x + a, y + b);
      break;
    case 3:
      k.bar3d(x, y, x + a, y + b, next(20), next(2));
      break;
    case 4: {
      const graphics::pointtype pts[] = {
          {static_cast<int16_t>(x), static_cast<int16_t>(y)},
          {static_cast<int16_t>(x + a), static_cast<int16_t>(y + 9)},
          {static_cast<int16_t>(x + 5), static_cast<int16_t>(y + b)}};
      k.fill_poly(3, pts);
      break;
    }
    case 5:
      k.arc(x, y, next(360), next(360), a / 3);
      break;
    case 6:
      k.circle(x, y, a / 4);
      break;
    case 7:
      k.fill_ellipse(x, y, a / 3, b / 3);
      break;
    case 8: {
      std::vector<uint8_t> image(k.image_size(0, 0, 30, 20));
      const int ix = next(600), iy = next(450);
      k.get_image(ix, iy, ix + 30, iy + 20, image.data());
      k.put_image(next(600), next(460), image.data(), next(5));
      break;
    }
    case 9:
      k.out_text_xy(x, y, "Quarrendell");
      break;
    case 10:
      k.set_palette(next(16), next(64));
      break;
    default:
      if (next(2) == 0)
        k.set_viewport(next(300), next(200), 320 + next(300), 240 + next(200), next(2));
      else
        k.set_viewport(0, 0, 639, 479, 1);
      break;
  }
}

std::vector<uint8_t> pixels_of(const PictureCopy& p) {
  return std::vector<uint8_t>(p.pixels(), p.pixels() + static_cast<size_t>(p.width()) * p.height());
}

TEST(DamageOutputs, TheHeadlessDisplayShowsWhatPresentingEverythingShows) {
  KernelPicture kp;
  DisplayOptions options;
  std::unique_ptr<Display> by_damage = make_headless_display(options);
  std::unique_ptr<Display> whole = make_headless_display(options);
  ASSERT_EQ(by_damage->open(ModeInfo{KernelPicture::kW, KernelPicture::kH}), 0);
  ASSERT_EQ(whole->open(ModeInfo{KernelPicture::kW, KernelPicture::kH}), 0);
  uint32_t seed = 5;
  for (int frame = 0; frame < 400; ++frame) {
    for (int call = 0; call < 1 + frame % 4; ++call) draw_something(kp.k, seed);
    if (frame % 7 == 3) continue;  // not shown: the damage waits for the next frame
    Frame f = kp.frame();
    by_damage->present(f);
    f.damage = nullptr;
    f.changed_top = 0;
    f.changed_bottom = KernelPicture::kH - 1;
    whole->present(f);
    const PictureCopy* a = headless_shown(*by_damage);
    const PictureCopy* b = headless_shown(*whole);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> kernel(kp.k.pixels(),
                                      kp.k.pixels() + KernelPicture::kW * KernelPicture::kH);
    ASSERT_EQ(pixels_of(*b), kernel) << "frame " << frame;
    ASSERT_EQ(pixels_of(*a), kernel) << "frame " << frame << ": a change outside the damage";
    ASSERT_EQ(std::memcmp(a->palette(), kp.palette.data(), sizeof(Rgb) * kPaletteEntries), 0);
  }
  EXPECT_EQ(headless_shown(*make_window_display(options)), nullptr);
}

TEST(DamageOutputs, ARecordingOfTheDamageIsTheRecordingOfEverything) {
  testsupport::TempDir dir;
  KernelPicture kp;
  GifRecording by_damage, whole;
  Frame first = kp.frame();
  ASSERT_TRUE(by_damage.start(dir.file("damage.gif"), RecordScale{}, 16, first, 0));
  ASSERT_TRUE(whole.start(dir.file("whole.gif"), RecordScale{}, 16, first, 0));
  uint32_t seed = 11;
  int64_t at_us = 0;
  for (int frame = 0; frame < 120; ++frame) {
    for (int call = 0; call < 1 + frame % 3; ++call) draw_something(kp.k, seed);
    at_us += 40000;
    if (frame % 5 == 2) continue;  // not shown: the damage waits for the next frame
    Frame f = kp.frame();
    ASSERT_TRUE(by_damage.add(f, at_us));
    f.damage = nullptr;
    f.changed_top = 0;
    f.changed_bottom = KernelPicture::kH - 1;
    ASSERT_TRUE(whole.add(f, at_us));
  }
  ASSERT_TRUE(by_damage.finish(at_us + 40000));
  ASSERT_TRUE(whole.finish(at_us + 40000));
  testsupport::GifPlayer a, b;
  ASSERT_TRUE(a.open(dir.file("damage.gif")));
  ASSERT_TRUE(b.open(dir.file("whole.gif")));
  int frames = 0;
  for (;;) {
    const bool more_a = a.next(), more_b = b.next();
    ASSERT_EQ(more_a, more_b) << "frame " << frames;
    if (!more_a) break;
    ++frames;
    ASSERT_EQ(a.colours(), b.colours()) << "frame " << frames;
  }
  EXPECT_TRUE(a.ended());
  EXPECT_GT(frames, 50);
}

// A picture's indices and the colour each shows, folded into one number.
class PictureDigest {
 public:
  void add(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    for (uint8_t v : {index, r, g, b}) h_ = (h_ ^ v) * 1099511628211ull;
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 1469598103934665603ull;
};

uint64_t digest(const KernelPicture& kp) {
  PictureDigest d;
  for (int i = 0; i < KernelPicture::kW * KernelPicture::kH; ++i) {
    const uint8_t p = kp.k.pixels()[i];
    d.add(p, kp.palette[p].r, kp.palette[p].g, kp.palette[p].b);
  }
  return d.value();
}

uint64_t digest(const testsupport::GifPlayer& player) {
  PictureDigest d;
  for (size_t i = 0; i < player.indices().size(); ++i) {
    const testsupport::RgbEntry& c = player.colours()[i];
    d.add(player.indices()[i], c.r, c.g, c.b);
  }
  return d.value();
}

// The recording, through its thread, is handed the kernel's frames with
// their damage; on the wall's clock its writer is held at first, so that the
// newest pictures take the place of those waiting and their damage adds up.
// Every frame of the file plays back as a picture that the kernel had, in
// the order shown, and the last as the last; on the virtual clock each
// picture that changed is a frame.
class DamageRecording : public testing::TestWithParam<bool> {};

TEST_P(DamageRecording, PlaysBackThePicturesThatPresentingEverythingShows) {
  const bool real_time = GetParam();
  KernelPicture kp;
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("run.gif");
  GifRecording gif;
  const Frame first = kp.frame();
  ASSERT_TRUE(gif.start(path, RecordScale{}, 16, first, 0)) << gif.error();
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  RecordWorker worker;
  worker.start({[&](const Frame& f, int64_t at) {
                  if (real_time) going.wait();
                  return gif.add(f, at);
                },
                [&](int64_t at) { return gif.finish(at); }, [&] { return gif.error(); }},
               first, real_time);
  std::vector<uint64_t> shown{digest(kp)};
  size_t changes = 0;
  uint32_t seed = 11;
  constexpr int kFrames = 300;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int call = 0; call < 1 + frame % 4; ++call) draw_something(kp.k, seed);
    if (frame == kFrames / 2) go.set_value();
    if (frame % 7 == 3) continue;  // not shown: the damage waits for the next frame
    ASSERT_TRUE(worker.add(kp.frame(), int64_t{frame + 1} * 20000));
    shown.push_back(digest(kp));
    changes += shown.back() != shown[shown.size() - 2];
  }
  ASSERT_TRUE(worker.finish(int64_t{kFrames + 1} * 20000)) << worker.error();
  if (real_time) {
    EXPECT_GT(worker.merged(), 0);
  }

  testsupport::GifPlayer player;
  ASSERT_TRUE(player.open(path)) << player.error();
  size_t at = 0, frames = 0, pictures = 0;
  uint64_t last = 0;
  while (player.next()) {
    const uint64_t d = digest(player);
    while (at < shown.size() && shown[at] != d) ++at;
    ASSERT_LT(at, shown.size()) << "frame " << frames << " is no picture shown since the last";
    ++frames;
    pictures += frames == 1 || d != last;
    last = d;
  }
  ASSERT_TRUE(player.ended()) << player.error();
  EXPECT_EQ(at, shown.size() - 1) << "the last frame is the last picture";
  if (!real_time) {
    EXPECT_EQ(pictures, changes + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, DamageRecording, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "wall" : "virtual";
                         });

}  // namespace
}  // namespace platform
