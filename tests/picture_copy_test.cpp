#include "platform/display/picture_copy.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// A picture of 64 x 48 that presents change band by band, as the kernel
// reports them.
struct Kernelish {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 48, 0);
  Rgb palette[kPaletteEntries] = {};
  uint64_t serial = 1;

  Frame fill(int top, int bottom, int x0, int x1, uint8_t index) {
    for (int y = top; y <= bottom; ++y)
      for (int x = x0; x <= x1; ++x) pixels[static_cast<size_t>(y) * 64 + x] = index;
    Frame f{pixels.data(), 64, 48, palette, ++serial};
    f.changed_top = top;
    f.changed_bottom = bottom;
    return f;
  }
};

// Two presents before the consumer shows anything, the later one's band
// lower than and apart from the first's: the copy is the picture as a fresh
// one would be, and the changes not shown hold both bands with their
// columns, nothing between them.
TEST(PictureCopy, TwoBandsInOneIntervalAreBothKept) {
  Kernelish k;
  PictureCopy copy;
  copy.update(Frame{k.pixels.data(), 64, 48, k.palette, k.serial});
  copy.shown();
  copy.update(k.fill(5, 9, 10, 20, 3));
  copy.update(k.fill(30, 33, 40, 41, 7));

  PictureCopy fresh;
  fresh.update(Frame{k.pixels.data(), 64, 48, k.palette, k.serial});
  EXPECT_EQ(std::vector<uint8_t>(copy.pixels(), copy.pixels() + 64 * 48), k.pixels);
  EXPECT_EQ(std::vector<uint8_t>(fresh.pixels(), fresh.pixels() + 64 * 48), k.pixels);
  EXPECT_EQ(copy.top(), 5);
  EXPECT_EQ(copy.bottom(), 33);
  for (int y = 0; y < 48; ++y) {
    const bool first = y >= 5 && y <= 9, second = y >= 30 && y <= 33;
    EXPECT_EQ(copy.span(y).empty(), !first && !second) << "row " << y;
    if (first) {
      EXPECT_EQ((std::pair{copy.span(y).x0, copy.span(y).x1}), (std::pair{10, 20}));
    }
    if (second) {
      EXPECT_EQ(copy.chunks(y), uint64_t{1} << 2) << "columns 40-41 are chunk 2";
    }
  }
  copy.shown();
  EXPECT_FALSE(copy.changed());
}

// A band that the kernel reports but whose pixels came out the same is no
// change; a change in two places of one row is two chunks, not the span
// between them.
TEST(PictureCopy, OnlyPixelsThatDifferCount) {
  Kernelish k;
  PictureCopy copy;
  copy.update(Frame{k.pixels.data(), 64, 48, k.palette, k.serial});
  copy.shown();
  copy.update(k.fill(10, 12, 0, 63, 0));
  EXPECT_FALSE(copy.changed());
  k.fill(20, 20, 1, 1, 5);
  copy.update(k.fill(20, 20, 62, 62, 5));
  // The second present's band holds row 20 too: both pixels show.
  EXPECT_EQ(copy.chunks(20), uint64_t{1} | uint64_t{1} << 3);
  EXPECT_EQ(copy.span(20).x0, 1);
  EXPECT_EQ(copy.span(20).x1, 62);
}

// A colour change of the entries in a mask marks only their pixels, in the
// rows that held them when last shown, from the first to the last of them.
TEST(PictureCopy, ARecolouredEntryMarksOnlyItsOwnPixels) {
  Kernelish k;
  PictureCopy copy;
  copy.update(k.fill(47, 47, 3, 3, 9));
  copy.update(k.fill(47, 47, 60, 60, 9));
  copy.update(k.fill(20, 20, 0, 63, 4));
  copy.shown();

  copy.touch_entries(1u << 9);
  EXPECT_EQ(copy.top(), 47);
  EXPECT_EQ(copy.bottom(), 47);
  EXPECT_EQ((std::pair{copy.span(47).x0, copy.span(47).x1}), (std::pair{3, 60}));
  copy.shown();

  copy.touch_entries(1u << 5);
  EXPECT_FALSE(copy.changed()) << "no row uses entry 5";
  copy.touch_entries(1u << 4 | 1u << 9);
  EXPECT_EQ(copy.top(), 20);
  EXPECT_EQ(copy.bottom(), 47);
  EXPECT_TRUE(copy.span(30).empty());
  copy.shown();

  // The same through the palette: only entry 9's colour differs from the
  // palette shown.
  k.palette[9] = Rgb{255, 0, 0};
  Frame recoloured{k.pixels.data(), 64, 48, k.palette, ++k.serial};
  recoloured.changed_top = 1;
  recoloured.changed_bottom = 0;
  copy.update(recoloured);
  EXPECT_FALSE(copy.changed());
  copy.touch_recoloured();
  EXPECT_EQ(copy.top(), 47);
  EXPECT_EQ(copy.bottom(), 47);
  copy.shown();
  copy.touch_recoloured();
  EXPECT_FALSE(copy.changed()) << "the palette is the one shown";
}

// Which entries a row uses is worked out once and kept: a row drawn in an
// entry after that is looked at again, and a recolouring of the entry
// reaches it; the kernel's damage (a span of the row) is all that is
// compared.
TEST(PictureCopy, ARowDrawnAfterItsEntriesWereWorkedOutIsLookedAtAgain) {
  Kernelish k;
  PictureCopy copy;
  copy.update(Frame{k.pixels.data(), 64, 48, k.palette, k.serial});
  copy.shown();
  copy.touch_entries(1u << 9);  // works out every row: none uses entry 9
  EXPECT_FALSE(copy.changed());
  graphics::Damage drawn;
  drawn.reset(64, 48);
  k.pixels[30 * 64 + 50] = 9;
  drawn.add(30, 48, 52);
  Frame f{k.pixels.data(), 64, 48, k.palette, ++k.serial};
  f.damage = &drawn;
  copy.update(f);
  EXPECT_EQ(copy.top(), 30);
  EXPECT_EQ((std::pair{copy.span(30).x0, copy.span(30).x1}), (std::pair{50, 50}));
  copy.shown();
  copy.touch_entries(1u << 9);
  EXPECT_EQ(copy.top(), 30) << "the row drawn in entry 9 was not looked at again";
  EXPECT_EQ(copy.bottom(), 30);
  EXPECT_EQ(copy.chunks(30), uint64_t{1} << 3);
}

// A frame's damage is all that is looked at: a pixel changed outside it
// (which the kernel never does) stays as the copy had it.
TEST(PictureCopy, OnlyTheFramesDamageIsCompared) {
  Kernelish k;
  PictureCopy copy;
  copy.update(Frame{k.pixels.data(), 64, 48, k.palette, k.serial});
  copy.shown();
  k.pixels[10 * 64 + 10] = 3;
  k.pixels[10 * 64 + 40] = 3;
  graphics::Damage drawn;
  drawn.reset(64, 48);
  drawn.add(10, 30, 45);
  Frame f{k.pixels.data(), 64, 48, k.palette, ++k.serial};
  f.damage = &drawn;
  copy.update(f);
  EXPECT_EQ(copy.row(10)[40], 3);
  EXPECT_EQ(copy.row(10)[10], 0);
  EXPECT_EQ((std::pair{copy.span(10).x0, copy.span(10).x1}), (std::pair{40, 40}));
}

// Whatever the kernel's damage holds beyond them, the changes kept are the
// pixels that differ, exactly: each row's first and last, each chunk's first
// and last, and the chunks that hold any; over presents, until shown.
TEST(PictureCopy, KeepsExactlyThePixelsThatDiffer) {
  constexpr int kW = 200, kH = 40;  // 13 chunks a row, the last one short
  std::vector<uint8_t> pixels(kW * kH, 0), shown = pixels;
  Rgb palette[kPaletteEntries] = {};
  PictureCopy copy;
  copy.update(Frame{pixels.data(), kW, kH, palette, 1});
  copy.shown();
  uint32_t seed = 17;
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>(seed >> 8) % n;
  };
  for (int round = 0; round < 60; ++round) {
    graphics::Damage drawn;
    drawn.reset(kW, kH);
    for (int k = 0; k < 1 + next(6); ++k) {
      const int y = next(kH), x0 = next(kW), x1 = std::min(kW - 1, x0 + next(60));
      for (int x = x0; x <= x1; ++x)
        if (next(3) == 0) pixels[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(next(16));
      drawn.add(y, std::max(0, x0 - next(20)), x1 + next(20));  // more than was drawn
    }
    Frame f{pixels.data(), kW, kH, palette, static_cast<uint64_t>(round + 2)};
    f.damage = &drawn;
    copy.update(f);
    if (next(3) != 0) continue;  // shown now and then: the changes gather meanwhile
    const graphics::Damage& d = copy.damage();
    for (int y = 0; y < kH; ++y) {
      int first = -1, last = -1;
      uint64_t chunks = 0;
      for (int x = 0; x < kW; ++x) {
        if (pixels[static_cast<size_t>(y) * kW + x] == shown[static_cast<size_t>(y) * kW + x])
          continue;
        if (first < 0) first = x;
        last = x;
        chunks |= uint64_t{1} << (x / 16);
      }
      ASSERT_EQ(d.chunks(y), chunks) << "round " << round << ", row " << y;
      if (first < 0) continue;
      ASSERT_EQ((std::pair{d.span(y).x0, d.span(y).x1}), (std::pair{first, last})) << y;
      for (int c = 0; c < 13; ++c) {
        if ((chunks >> c & 1) == 0) continue;
        int lo = -1, hi = -1;
        for (int x = c * 16; x < std::min(kW, c * 16 + 16); ++x)
          if (pixels[static_cast<size_t>(y) * kW + x] != shown[static_cast<size_t>(y) * kW + x]) {
            if (lo < 0) lo = x;
            hi = x;
          }
        ASSERT_EQ((std::pair{d.cell(y, c).x0, d.cell(y, c).x1}), (std::pair{lo, hi}))
            << "round " << round << ", row " << y << ", chunk " << c;
      }
    }
    ASSERT_EQ(std::vector<uint8_t>(copy.pixels(), copy.pixels() + kW * kH), pixels);
    copy.shown();
    shown = pixels;
  }
}

// A recolouring marks, in each chunk of each row, exactly the pixels of the
// entries recoloured, from the first to the last of them; a chunk without
// any stays unmarked; a row whose every pixel is recoloured is whole.
TEST(PictureCopy, ARecolouringMarksExactlyItsEntriesPixels) {
  constexpr int kW = 200, kH = 30;  // 13 chunks a row, the last one short
  std::vector<uint8_t> pixels(kW * kH);
  uint32_t seed = 9;
  for (size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Rows of few entries, so that chunks without the entries occur.
    pixels[i] = static_cast<uint8_t>((i / kW) % 4 * 3 + (seed >> 20) % 3);
  }
  Rgb palette[kPaletteEntries] = {};
  PictureCopy copy;
  copy.update(Frame{pixels.data(), kW, kH, palette, 1});
  copy.shown();
  for (unsigned entries : {1u << 4, 1u << 0 | 1u << 11, 0x0007u, 0xFFFFu}) {
    copy.touch_entries(entries);
    const graphics::Damage& d = copy.damage();
    for (int y = 0; y < kH; ++y)
      for (int c = 0; c < 13; ++c) {
        int lo = -1, hi = -1;
        for (int x = c * 16; x < std::min(kW, c * 16 + 16); ++x)
          if (entries >> pixels[static_cast<size_t>(y) * kW + x] & 1u) {
            if (lo < 0) lo = x;
            hi = x;
          }
        ASSERT_EQ((d.chunks(y) >> c & 1) != 0, lo >= 0)
            << "entries " << entries << ", row " << y << ", chunk " << c;
        if (lo < 0) continue;
        ASSERT_EQ((std::pair{d.cell(y, c).x0, d.cell(y, c).x1}), (std::pair{lo, hi}))
            << "entries " << entries << ", row " << y << ", chunk " << c;
      }
    copy.shown();
  }
}

}  // namespace
}  // namespace platform
