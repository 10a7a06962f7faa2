// The writer of recordings: pictures in, GIF frames out, through giflib.
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/output_file.h"
#include "platform/quote.h"
#include "platform/record.h"

namespace platform {

namespace {

constexpr int64_t kUsPerCs = 10000;
// The longest delay a GIF frame holds; a longer picture goes on in empty
// frames.
constexpr int64_t kLongestDelayCs = 65535;
// Pixels that stay as they were go in as transparent in runs at least this
// long: shorter runs of transparency break up the patterns around them,
// which LZW packs better whole. Measured on whole runs of the program.
constexpr size_t kShortestClearRun = 8;

// The file under its temporary name, and the error of the write that failed.
struct Sink {
  std::FILE* fp = nullptr;
  int write_errno = 0;
};

// giflib's output: the first failed write is kept, and every write after it
// fails too, so that giflib gives up.
int write_out(GifFileType* gif, const GifByteType* data, int size) {
  auto* sink = static_cast<Sink*>(gif->UserData);
  if (sink->write_errno != 0) return 0;
  errno = 0;
  const size_t n = std::fwrite(data, 1, static_cast<size_t>(size), sink->fp);
  if (n != static_cast<size_t>(size)) sink->write_errno = errno != 0 ? errno : EIO;
  return static_cast<int>(n);
}

bool same_colour(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

bool same_palette(const Rgb* a, const Rgb* b, int entries) {
  for (int i = 0; i < entries; ++i)
    if (!same_colour(a[i], b[i])) return false;
  return true;
}

// The smallest colour table that GIF allows for `entries` colours: a power
// of two, at least 2.
int table_size(int entries) {
  int size = 2;
  while (size < entries) size *= 2;
  return size;
}

// A colour table of `size` entries, the first `entries` of them `palette`.
ColorMapObject* colour_table(const Rgb* palette, int entries, int size) {
  GifColorType colours[256] = {};
  for (int i = 0; i < entries; ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
  return GifMakeMapObject(size, colours);
}

// giflib's output when only the size counts.
int count_out(GifFileType* gif, const GifByteType*, int size) {
  *static_cast<size_t*>(gif->UserData) += static_cast<size_t>(size);
  return size;
}

// The bytes that giflib's LZW makes of `values`, with a colour table of
// `table` entries.
size_t packed_size(const std::vector<GifPixelType>& values, int cols, int rows, int table) {
  size_t bytes = 0;
  int status = 0;
  GifFileType* gif = EGifOpen(&bytes, count_out, &status);
  if (gif == nullptr) return SIZE_MAX;
  ColorMapObject* map = GifMakeMapObject(table, nullptr);
  const bool ok = map != nullptr && EGifPutScreenDesc(gif, cols, rows, 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, cols, rows, false, nullptr) == GIF_OK &&
                  EGifPutLine(gif, const_cast<GifPixelType*>(values.data()),
                              static_cast<int>(values.size())) == GIF_OK;
  GifFreeMapObject(map);
  EGifCloseFile(gif, nullptr);
  return ok ? bytes : SIZE_MAX;
}

// Starts a frame's image; `local` is its own colour table, or null for the
// file's. giflib 5.2 drops, without freeing, the frame before's own table
// when a frame has none, so it is freed here first.
bool put_image(GifFileType* gif, int left, int top, int width, int height, ColorMapObject* local) {
  if (local == nullptr && gif->Image.ColorMap != nullptr) {
    GifFreeMapObject(gif->Image.ColorMap);
    gif->Image.ColorMap = nullptr;
  }
  return EGifPutImageDesc(gif, left, top, width, height, false, local) == GIF_OK;
}

// The rectangle of a frame in the picture's pixels, inclusive.
struct Area {
  int x0, y0, x1, y1;
  bool empty() const { return x1 < x0; }
};

}  // namespace

struct GifRecording::Writer {
  std::string path;
  OutputFile file;
  Sink sink;
  GifFileType* gif = nullptr;

  int width = 0, height = 0;          // the picture's
  int out_width = 0, out_height = 0;  // the file's
  int factor = 1;
  // The file's first row for each of the picture's rows, and one past the last.
  std::vector<int> row_first;
  int entries = 0, table = 0;
  Rgb global[kPaletteEntries] = {};

  // What a viewer of the file shows once the frames written so far are
  // drawn: their indices, every pixel in the colours of the last frame's
  // table (a frame rewrites every pixel whose colour it changes).
  std::vector<uint8_t> canvas;
  Rgb canvas_palette[kPaletteEntries] = {};
  bool anything_written = false;
  // The newest picture, not written yet: its delay is known only when the
  // next picture comes. Only rows dirty_top to dirty_bottom may differ from
  // the canvas's indices.
  std::vector<uint8_t> pending;
  Rgb pending_palette[kPaletteEntries] = {};
  int dirty_top = 0, dirty_bottom = -1;
  int64_t origin_us = 0;
  int64_t pending_cs = 0;  // when the pending picture starts, in hundredths since the origin

  // A frame at the file's size: whether each pixel stays as it was, its own
  // value, a way of writing it, and the smallest way found.
  std::vector<uint8_t> stays;
  std::vector<GifPixelType> own, trial, values;

  ~Writer() {
    if (gif != nullptr) EGifCloseFile(gif, nullptr);
  }

  // Why giflib failed, the failed write's own error first.
  std::string why() const {
    if (sink.write_errno != 0) return std::strerror(sink.write_errno);
    const char* text = gif != nullptr ? GifErrorString(gif->Error) : nullptr;
    return text != nullptr ? text : "giflib failed";
  }

  bool put_loop_forever() {
    static const GifByteType kName[] = "NETSCAPE2.0";
    static const GifByteType kLoops[] = {1, 0, 0};  // sub-block 1: no end to the repeats
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, kName) == GIF_OK &&
           EGifPutExtensionBlock(gif, 3, kLoops) == GIF_OK &&
           EGifPutExtensionTrailer(gif) == GIF_OK;
  }

  bool put_control(int64_t delay_cs, int transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = static_cast<int>(delay_cs);
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
  }

  // A frame that changes nothing, to carry time: one transparent pixel.
  bool put_empty(int64_t delay_cs) {
    GifPixelType pixel = 0;
    return put_control(delay_cs, 0) && put_image(gif, 0, 0, 1, 1, nullptr) &&
           EGifPutLine(gif, &pixel, 1) == GIF_OK;
  }

  // The pixels of the pending picture that must be written: those whose
  // index changed and those whose entry's colour `recolour` says changed.
  // Marks the indices they use in `used`.
  Area changed_area(const bool* recolour, bool any_recolour, bool* used) const {
    Area a{width, height, -1, -1};
    const size_t w = static_cast<size_t>(width);
    const int top = any_recolour ? 0 : dirty_top;
    const int bottom = any_recolour ? height - 1 : dirty_bottom;
    for (int y = top; y <= bottom; ++y) {
      const uint8_t* now = pending.data() + y * w;
      const uint8_t* was = canvas.data() + y * w;
      int from = 0, to = width - 1;
      if (!any_recolour) {
        while (from <= to && now[from] == was[from]) ++from;
        while (to >= from && now[to] == was[to]) --to;
      }
      bool row = false;
      for (int x = from; x <= to; ++x) {
        if (now[x] == was[x] && !recolour[now[x]]) continue;
        used[now[x]] = true;
        a.x0 = std::min(a.x0, x);
        a.x1 = std::max(a.x1, x);
        row = true;
      }
      if (row) {
        a.y0 = std::min(a.y0, y);
        a.y1 = y;
      }
    }
    return a;
  }

  // The frame over `a` at the file's size, in the order LZW reads it: each
  // pixel's own value and whether it stays. The canvas takes the pending
  // picture's pixels.
  void frame_pixels(const Area& a, const bool* recolour) {
    const int cols = (a.x1 - a.x0 + 1) * factor;
    const size_t area = static_cast<size_t>(cols) * (row_first[a.y1 + 1] - row_first[a.y0]);
    stays.resize(area);
    own.resize(area);
    uint8_t* s = stays.data();
    GifPixelType* v = own.data();
    const size_t w = static_cast<size_t>(width);
    for (int y = a.y0; y <= a.y1; ++y) {
      uint8_t* now = pending.data() + y * w;
      uint8_t* was = canvas.data() + y * w;
      const uint8_t* s_row = s;
      const GifPixelType* v_row = v;
      for (int x = a.x0; x <= a.x1; ++x) {
        const uint8_t same = anything_written && now[x] == was[x] && !recolour[now[x]];
        for (int f = 0; f < factor; ++f) {
          *s++ = same;
          *v++ = now[x];
        }
      }
      for (int r = row_first[y] + 1; r < row_first[y + 1]; ++r) {
        s = std::copy(s_row, s_row + cols, s);
        v = std::copy(v_row, v_row + cols, v);
      }
      std::memcpy(was + a.x0, now + a.x0, static_cast<size_t>(a.x1 - a.x0 + 1));
    }
  }

  // The own values into `trial`, with each run of at least `shortest`
  // pixels that stay as `transparent`; with `joining`, not a run of one
  // colour beside a written pixel of that colour, which goes on that
  // pixel's run rather than breaking it.
  void clear_runs(size_t shortest, bool joining, int transparent) {
    trial = own;
    const size_t area = trial.size();
    for (size_t i = 0; i < area;) {
      if (!stays[i]) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < area && stays[end]) ++end;
      const GifPixelType c = trial[i];
      const bool joins =
          joining && std::all_of(&trial[i], &trial[0] + end, [c](uint8_t p) { return p == c; }) &&
          ((i > 0 && trial[i - 1] == c) || (end < area && trial[end] == c));
      if (end - i >= shortest && !joins)
        std::fill(&trial[i], &trial[0] + end, static_cast<GifPixelType>(transparent));
      i = end;
    }
  }

  // Into `values`, the frame's pixels in the way that giflib packs smallest
  // of three: every pixel as itself, the long runs that stay as
  // `transparent`, or every pixel that stays so.
  void choose_values(int cols, int rows, int table, int transparent) {
    values = own;
    if (transparent == NO_TRANSPARENT_COLOR) return;
    size_t best = packed_size(values, cols, rows, table);
    for (const auto& [shortest, joining] :
         {std::pair{kShortestClearRun, true}, {size_t{1}, false}}) {
      clear_runs(shortest, joining, transparent);
      const size_t size = packed_size(trial, cols, rows, table);
      if (size < best) {
        best = size;
        values.swap(trial);
      }
    }
  }
};

GifRecording::GifRecording() = default;
GifRecording::~GifRecording() = default;

bool GifRecording::fail() {
  error_ = "cannot write " + quoted(writer_->path) + ": " + writer_->why();
  writer_.reset();
  return false;
}

bool GifRecording::start(const std::string& path, const RecordScale& scale, int entries,
                         const Frame& first, int64_t at_us) {
  writer_.reset();
  error_.clear();
  auto w = std::make_unique<Writer>();
  w->path = path;
  w->width = first.width;
  w->height = first.height;
  w->factor = scale.factor;
  w->out_width = first.width * scale.factor;
  w->out_height = first.height * scale.factor;
  if (scale.four_by_three) w->out_height = std::max(w->out_height, (w->out_width * 3 + 2) / 4);
  w->row_first.resize(static_cast<size_t>(first.height) + 1);
  for (int y = 0; y <= first.height; ++y)
    w->row_first[y] =
        static_cast<int>((int64_t{y} * w->out_height + first.height - 1) / first.height);
  w->entries = std::clamp(entries, 1, kPaletteEntries);
  w->table = table_size(w->entries);
  std::copy(first.palette, first.palette + kPaletteEntries, w->global);
  const size_t area = static_cast<size_t>(first.width) * first.height;
  w->canvas.assign(area, 0);
  w->pending.assign(first.pixels, first.pixels + area);
  std::copy(first.palette, first.palette + kPaletteEntries, w->pending_palette);
  w->dirty_top = 0;
  w->dirty_bottom = first.height - 1;
  w->origin_us = at_us;

  // Written whole under a name of its own beside the file, then renamed: a
  // full disk or a killed process never leaves a partial file under its name.
  if (!w->file.open(path, OutputWay::whole, &error_)) return false;
  w->sink.fp = w->file.stream();
  int status = 0;
  w->gif = EGifOpen(&w->sink, write_out, &status);
  writer_ = std::move(w);
  Writer& v = *writer_;
  if (v.gif == nullptr) return fail();
  EGifSetGifVersion(v.gif, true);
  ColorMapObject* map = colour_table(v.global, v.entries, v.table);
  const bool ok = map != nullptr &&
                  EGifPutScreenDesc(v.gif, v.out_width, v.out_height, 8, 0, map) == GIF_OK &&
                  v.put_loop_forever();
  GifFreeMapObject(map);
  return ok || fail();
}

bool GifRecording::add(const Frame& picture, int64_t at_us) {
  if (!writer_) return false;
  Writer& w = *writer_;
  const int top = std::max(picture.changed_top, 0);
  const int bottom = std::min(picture.changed_bottom, w.height - 1);
  int first_row = -1, last_row = -1;
  const size_t width = static_cast<size_t>(w.width);
  for (int y = top; y <= bottom; ++y) {
    if (std::memcmp(picture.pixels + y * width, w.pending.data() + y * width, width) == 0) continue;
    if (first_row < 0) first_row = y;
    last_row = y;
  }
  const bool recoloured = !same_palette(picture.palette, w.pending_palette, w.entries);
  if (first_row < 0 && !recoloured) return true;  // nothing new to show

  // The pending picture was shown long enough to be a frame of its own;
  // otherwise this one takes its place and its start.
  const int64_t cs = std::max(w.pending_cs, (at_us - w.origin_us) / kUsPerCs);
  if (cs - w.pending_cs >= kShortestDelayCs) {
    if (!write_pending(cs - w.pending_cs)) return fail();
    w.pending_cs = cs;
  }
  if (first_row >= 0) {
    std::memcpy(w.pending.data() + first_row * width, picture.pixels + first_row * width,
                (last_row - first_row + 1) * width);
    const bool clean = w.dirty_top > w.dirty_bottom;
    w.dirty_top = clean ? first_row : std::min(w.dirty_top, first_row);
    w.dirty_bottom = clean ? last_row : std::max(w.dirty_bottom, last_row);
  }
  std::copy(picture.palette, picture.palette + kPaletteEntries, w.pending_palette);
  return true;
}

bool GifRecording::write_pending(int64_t delay_cs) {
  Writer& w = *writer_;
  // The entries whose colour changed: every pixel of theirs is written again.
  bool recolour[kPaletteEntries] = {};
  bool any_recolour = false;
  for (int e = 0; e < w.entries; ++e) {
    recolour[e] = !w.anything_written || !same_colour(w.pending_palette[e], w.canvas_palette[e]);
    any_recolour |= recolour[e];
  }
  bool used[2 * kPaletteEntries] = {};
  const Area a = w.changed_area(recolour, any_recolour, used);
  const int64_t first_delay = std::min(delay_cs, kLongestDelayCs);
  if (a.empty()) {
    if (!w.put_empty(first_delay)) return false;
  } else {
    // Pixels that stay as they were may go in as a transparent index: one
    // that no written pixel uses, or else one past the palette in a table
    // twice as large. The first frame has none.
    int table = w.table, transparent = NO_TRANSPARENT_COLOR;
    if (w.anything_written) {
      transparent = static_cast<int>(std::find(used, used + w.table, false) - used);
      if (transparent == w.table) table *= 2;
    }
    ColorMapObject* local = nullptr;
    if (table != w.table || !same_palette(w.pending_palette, w.global, w.entries)) {
      local = colour_table(w.pending_palette, w.entries, table);
      if (local == nullptr) return false;
    }
    const int left = a.x0 * w.factor, top = w.row_first[a.y0];
    const int cols = (a.x1 - a.x0 + 1) * w.factor, rows = w.row_first[a.y1 + 1] - top;
    w.frame_pixels(a, recolour);
    w.choose_values(cols, rows, table, transparent);
    const bool ok =
        w.put_control(first_delay, transparent) && put_image(w.gif, left, top, cols, rows, local) &&
        EGifPutLine(w.gif, w.values.data(), static_cast<int>(w.values.size())) == GIF_OK;
    GifFreeMapObject(local);
    if (!ok) return false;
  }
  std::copy(w.pending_palette, w.pending_palette + kPaletteEntries, w.canvas_palette);
  w.anything_written = true;
  w.dirty_top = 0;
  w.dirty_bottom = -1;
  for (int64_t left = delay_cs - first_delay; left > 0; left -= kLongestDelayCs)
    if (!w.put_empty(std::min(left, kLongestDelayCs))) return false;
  return true;
}

bool GifRecording::finish(int64_t at_us) {
  if (!writer_) return false;
  Writer& w = *writer_;
  const int64_t cs = std::max(w.pending_cs, (at_us - w.origin_us) / kUsPerCs);
  if (!write_pending(std::max<int64_t>(cs - w.pending_cs, kShortestDelayCs))) return fail();
  const bool closed = EGifCloseFile(w.gif, nullptr) == GIF_OK;
  w.gif = nullptr;
  if (!closed) {
    if (w.sink.write_errno == 0) w.sink.write_errno = EIO;
    return fail();
  }
  w.sink.fp = nullptr;
  if (!w.file.commit()) {
    w.sink.write_errno = errno != 0 ? errno : EIO;
    return fail();
  }
  writer_.reset();
  return true;
}

}  // namespace platform
