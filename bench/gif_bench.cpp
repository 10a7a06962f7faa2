// A recording's frames packed, side by side in one run: the arcs screen's
// pictures (a dozen new arcs over hundreds drawn before, the frame a
// picture of the pace's makes) worked out and packed by the recording
// (GifFrame's plan and GifLzw), against giflib's EGifPutLine packing the
// very pixels of the same frame, handed over ready at the file's size; and
// a picture of noise, where no run is longer than a pixel, both ways.
//
//   build/noctavel_bench --benchmark_filter='Gif'
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <random>
#include <vector>

#include "platform/gif_frame.h"
#include "platform/gif_lzw.h"
#include "platform/kernel/raster.h"
#include "tests/support/gif_codes.h"

namespace {

using platform::GifFrame;
using platform::GifLzw;
using platform::RowChange;

constexpr int kWidth = 640, kHeight = 480;
constexpr int kFrames = 16;

// The arcs screen's pictures: `kFrames` + 1 of them, each with 13 more arcs.
struct ArcPictures {
  std::vector<std::vector<uint8_t>> pictures;

  ArcPictures() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0);
    graphics::detail::Canvas canvas;
    canvas.pixels = pixels.data();
    canvas.width = kWidth;
    canvas.height = kHeight;
    canvas.clip = graphics::detail::Rect{1, 13, kWidth - 2, kHeight - 14};
    std::mt19937 rng(1987);
    const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto arcs = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const int r = 5 + below(90), start = below(360);
        graphics::detail::draw_ellipse_arc(canvas, below(kWidth), below(kHeight), r, r, start,
                                           start + below(360), static_cast<uint8_t>(1 + below(15)),
                                           1);
      }
    };
    arcs(600);
    for (int f = 0; f <= kFrames; ++f) {
      pictures.push_back(pixels);
      arcs(13);
    }
  }
};

const ArcPictures& arc_pictures() {
  static const ArcPictures p;
  return p;
}

std::vector<int> rows_at(int scale) {
  std::vector<int> first(kHeight + 1);
  for (int y = 0; y <= kHeight; ++y) first[y] = y * scale;
  return first;
}

// Planning and packing frame k (picture k to k + 1), as the recording
// does: with the columns of each row that the picture changed, which the
// recording finds as each picture comes.
struct Framer {
  GifFrame frame;
  std::vector<std::vector<RowChange>> changes;
  bool recolour[graphics::kPaletteEntries] = {};

  explicit Framer(int scale) {
    frame.configure(kWidth, kHeight, scale, rows_at(scale));
    const auto& p = arc_pictures().pictures;
    for (int k = 0; k < kFrames; ++k) {
      changes.emplace_back(kHeight);
      for (int y = 0; y < kHeight; ++y)
        changes.back()[y] = platform::differing_columns(p[k + 1].data() + y * kWidth,
                                                        p[k].data() + y * kWidth, 0, kWidth - 1);
    }
  }
  bool plan(int k) {
    const auto& p = arc_pictures().pictures;
    return frame.plan(p[k].data(), p[k + 1].data(), recolour, false,
                      changes[static_cast<size_t>(k)].data(), 0, kHeight - 1, true);
  }
};

// The codes of frame k at `scale`, as the recording makes them.
const std::vector<uint8_t>& recording_codes(Framer& f, GifLzw& coder, int k) {
  f.plan(k);
  coder.begin(5);
  f.frame.pack(coder, 16);
  return coder.finish();
}

// The pixels of frame k at the file's size, as the recording packs them,
// read back from its codes.
std::vector<uint8_t> file_pixels(int scale, int k, int* width, int* height) {
  Framer f(scale);
  GifLzw coder;
  const std::vector<uint8_t> codes = recording_codes(f, coder, k);
  *width = (f.frame.right() - f.frame.left() + 1) * scale;
  *height = (f.frame.bottom() - f.frame.top() + 1) * scale;
  std::vector<uint8_t> pixels;
  testsupport::giflib_decode(codes, 5, *width, *height, 5, &pixels);
  return pixels;
}

int count_out(GifFileType* gif, const GifByteType*, int size) {
  *static_cast<size_t*>(gif->UserData) += static_cast<size_t>(size);
  return size;
}

// giflib's packing of `pixels` (width x height, a 32-entry table): its bytes.
size_t giflib_pack(std::vector<GifPixelType>& pixels, int width, int height) {
  size_t bytes = 0;
  int status = 0;
  GifFileType* gif = EGifOpen(&bytes, count_out, &status);
  ColorMapObject* map = GifMakeMapObject(32, nullptr);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  EGifPutLine(gif, pixels.data(), static_cast<int>(pixels.size()));
  GifFreeMapObject(map);
  EGifCloseFile(gif, nullptr);
  return bytes;
}

void BM_GifRecordingArcs(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  Framer f(scale);
  GifLzw coder;
  size_t bytes = 0;
  int k = 0;
  for (auto _ : state) {
    bytes += recording_codes(f, coder, k).size();
    k = (k + 1) % kFrames;
  }
  state.counters["bytes/frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GifRecordingArcs)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_GiflibArcs(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  std::vector<std::vector<GifPixelType>> frames;
  std::vector<std::pair<int, int>> sizes;
  for (int k = 0; k < kFrames; ++k) {
    int w = 0, h = 0;
    const std::vector<uint8_t> p = file_pixels(scale, k, &w, &h);
    frames.emplace_back(p.begin(), p.end());
    sizes.emplace_back(w, h);
  }
  size_t bytes = 0;
  int k = 0;
  for (auto _ : state) {
    bytes += giflib_pack(frames[static_cast<size_t>(k)], sizes[static_cast<size_t>(k)].first,
                         sizes[static_cast<size_t>(k)].second);
    k = (k + 1) % kFrames;
  }
  state.counters["bytes/frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GiflibArcs)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// Noise: a new index every pixel, the coder's worst case.
std::vector<uint8_t> noise() {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight);
  std::mt19937 rng(5);
  for (auto& v : p) v = static_cast<uint8_t>(rng() % 16);
  return p;
}

void BM_GifLzwNoise(benchmark::State& state) {
  const std::vector<uint8_t> p = noise();
  GifLzw coder;
  for (auto _ : state) {
    coder.begin(4);
    for (uint8_t v : p) coder.put(v, 1);
    benchmark::DoNotOptimize(coder.finish().data());
  }
}
BENCHMARK(BM_GifLzwNoise)->Unit(benchmark::kMicrosecond);

void BM_GiflibNoise(benchmark::State& state) {
  const std::vector<uint8_t> p = noise();
  std::vector<GifPixelType> pixels(p.begin(), p.end());
  for (auto _ : state) benchmark::DoNotOptimize(giflib_pack(pixels, kWidth, kHeight));
}
BENCHMARK(BM_GiflibNoise)->Unit(benchmark::kMicrosecond);

}  // namespace
