// The recording's LZW coder against giflib's: for pictures of every kind
// that a recording holds (noise that fills the table again and again, long
// runs, one value throughout, enlarged pictures, sparse changes, patterns),
// fed as runs in any pieces, its codes are giflib's own, bit for bit, and
// giflib's decoder reads the very pixels back.
#include "platform/gif_lzw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tests/support/gif_codes.h"

namespace {

using platform::GifLzw;

struct Image {
  int width = 0, height = 0, bits = 1;
  std::vector<uint8_t> pixels;
};

struct CoderCase {
  const char* name;
  std::function<Image(std::mt19937&)> make;
};

void PrintTo(const CoderCase& c, std::ostream* os) { *os << c.name; }

Image blank(int width, int height, int bits) {
  return {width, height, bits, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
}

Image noise(std::mt19937& rng, int width, int height, int bits) {
  Image im = blank(width, height, bits);
  for (auto& p : im.pixels) p = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
  return im;
}

// Runs of one value, of lengths up to `longest`.
Image runs(std::mt19937& rng, int width, int height, int bits, int longest) {
  Image im = blank(width, height, bits);
  for (size_t at = 0; at < im.pixels.size();) {
    const size_t n = std::min<size_t>(1 + rng() % longest, im.pixels.size() - at);
    std::fill_n(im.pixels.begin() + static_cast<long>(at), n,
                static_cast<uint8_t>(rng() & ((1u << bits) - 1)));
    at += n;
  }
  return im;
}

// A recording's frame: the value 16 (transparent) throughout, with a few
// scattered pixels and short strokes of colours below 16.
Image sparse(std::mt19937& rng, int width, int height, int scale) {
  Image small = blank(width / scale, height / scale, 5);
  std::fill(small.pixels.begin(), small.pixels.end(), 16);
  for (int i = 0; i < 300; ++i) {
    const size_t at = rng() % small.pixels.size();
    const size_t n = std::min<size_t>(1 + rng() % 6, small.pixels.size() - at);
    std::fill_n(small.pixels.begin() + static_cast<long>(at), n, static_cast<uint8_t>(rng() % 16));
  }
  Image im = blank(width, height, 5);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      im.pixels[static_cast<size_t>(y) * width + x] =
          small.pixels[static_cast<size_t>(y / scale) * small.width + x / scale];
  return im;
}

// The pixels as runs of one value each, the runs cut into pieces at random
// (or left whole with `whole`), into `coder`.
void feed(GifLzw& coder, const std::vector<uint8_t>& pixels, std::mt19937& rng, bool whole) {
  for (size_t at = 0; at < pixels.size();) {
    size_t end = at;
    while (end < pixels.size() && pixels[end] == pixels[at]) ++end;
    for (size_t i = at; i < end;) {
      const size_t n = whole ? end - i : std::min<size_t>(1 + rng() % 40, end - i);
      coder.put(pixels[at], n);
      i += n;
    }
    at = end;
  }
}

class CoderMatchesGiflib : public testing::TestWithParam<CoderCase> {};

TEST_P(CoderMatchesGiflib, CodesAndPixels) {
  std::mt19937 rng(20240611);
  const Image im = GetParam().make(rng);
  int code_size = 0;
  const std::vector<uint8_t> want =
      testsupport::giflib_codes(im.pixels, im.width, im.height, im.bits, &code_size);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(code_size, std::max(2, im.bits));
  GifLzw coder;
  for (bool whole : {true, false}) {
    coder.begin(code_size);
    feed(coder, im.pixels, rng, whole);
    const std::vector<uint8_t> got = coder.finish();
    ASSERT_EQ(got.size(), want.size()) << (whole ? "whole runs" : "runs in pieces");
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "byte " << i << (whole ? ", whole runs" : ", runs in pieces");
    std::vector<uint8_t> read;
    ASSERT_TRUE(testsupport::giflib_decode(got, code_size, im.width, im.height, im.bits, &read));
    ASSERT_EQ(read, im.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoderMatchesGiflib,
    testing::Values(
        CoderCase{"one_pixel", [](std::mt19937&) { return blank(1, 1, 1); }},
        CoderCase{"two_colours_noise", [](std::mt19937& rng) { return noise(rng, 640, 480, 1); }},
        CoderCase{"four_colours_noise", [](std::mt19937& rng) { return noise(rng, 320, 200, 2); }},
        CoderCase{"sixteen_colours_noise",
                  [](std::mt19937& rng) { return noise(rng, 640, 350, 4); }},
        CoderCase{"a_table_twice_as_large",
                  [](std::mt19937& rng) { return noise(rng, 640, 480, 5); }},
        CoderCase{"eight_bits_noise", [](std::mt19937& rng) { return noise(rng, 300, 200, 8); }},
        CoderCase{"short_runs", [](std::mt19937& rng) { return runs(rng, 640, 480, 4, 12); }},
        CoderCase{"long_runs", [](std::mt19937& rng) { return runs(rng, 1280, 960, 5, 3000); }},
        // Long enough for a run of one value to fill the table.
        CoderCase{"one_value_throughout", [](std::mt19937&) { return blank(4096, 2100, 4); }},
        CoderCase{"two_values_in_turn",
                  [](std::mt19937&) {
                    Image im = blank(2048, 2048, 2);
                    for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = (i / 5000) % 2;
                    return im;
                  }},
        CoderCase{"a_pattern",
                  [](std::mt19937&) {
                    Image im = blank(640, 480, 4);
                    for (int y = 0; y < 480; ++y)
                      for (int x = 0; x < 640; ++x)
                        im.pixels[static_cast<size_t>(y) * 640 + x] = ((x ^ y) & 3) ? 9 : 14;
                    return im;
                  }},
        CoderCase{"sparse_frame", [](std::mt19937& rng) { return sparse(rng, 640, 480, 1); }},
        CoderCase{"sparse_frame_at_scale_8",
                  [](std::mt19937& rng) { return sparse(rng, 5120, 3840, 8); }}),
    [](const testing::TestParamInfo<CoderCase>& info) { return info.param.name; });

}  // namespace
