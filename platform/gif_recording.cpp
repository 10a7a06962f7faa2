// The writer of recordings: pictures in, GIF frames out. giflib writes the
// file around the frames; each frame is worked out from the changed area
// (gif_frame) and packed once by the recording's own LZW coder (gif_lzw),
// whose codes are giflib's, made in a fraction of giflib's time.
#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/display/pixel_format.h"
#include "platform/gif_frame.h"
#include "platform/gif_lzw.h"
#include "platform/output_file.h"
#include "platform/quote.h"
#include "platform/record.h"

namespace platform {

namespace {

constexpr int64_t kUsPerCs = 10000;
// The longest delay a GIF frame holds; a longer picture goes on in empty
// frames.
constexpr int64_t kLongestDelayCs = 65535;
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

// The code size byte of a frame drawn with a table of `size` entries: the
// table's bits, at least 2, as giflib writes it.
int code_size(int size) {
  int bits = 1;
  while ((1 << bits) < size) ++bits;
  return std::max(bits, 2);
}

// A colour table of `size` entries, the first `entries` of them `palette`.
ColorMapObject* colour_table(const Rgb* palette, int entries, int size) {
  uint32_t rgb[kPaletteEntries];
  palette_pixels(palette, pixel_format::rgb, rgb);
  GifColorType colours[256] = {};
  for (int i = 0; i < entries; ++i)
    colours[i] = {static_cast<GifByteType>(rgb[i]), static_cast<GifByteType>(rgb[i] >> 8),
                  static_cast<GifByteType>(rgb[i] >> 16)};
  return GifMakeMapObject(size, colours);
}

// The columns of row y where `now` and `was` differ, looked for only in
// the chunks that `damage` (null: the whole row) holds changes in, each run
// of changed chunks from its first change to its last.
RowChange changed_columns(const uint8_t* now, const uint8_t* was, int y, int width,
                          const graphics::Damage* damage) {
  if (damage == nullptr) return differing_columns(now, was, 0, width - 1);
  RowChange c;
  for (uint64_t left = damage->chunks(y); left != 0;) {
    const int first = std::countr_zero(left);
    const int last = first + std::countr_one(left >> first) - 1;
    const RowChange d =
        differing_columns(now, was, damage->cell(y, first).x0, damage->cell(y, last).x1);
    if (!d.empty()) c = {std::min(c.x0, d.x0), std::max(c.x1, d.x1)};
    left = last >= 63 ? 0 : left & ~((uint64_t{2} << last) - 1);
  }
  return c;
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
  // next picture comes. Only rows dirty_top to dirty_bottom, each within
  // its dirty columns, may differ from the canvas's indices.
  std::vector<uint8_t> pending;
  Rgb pending_palette[kPaletteEntries] = {};
  std::vector<RowChange> dirty;
  std::vector<RowChange> changes;  // a picture's rows against the pending one, in add()
  int dirty_top = 0, dirty_bottom = -1;
  int64_t origin_us = 0;
  int64_t pending_cs = 0;  // when the pending picture starts, in hundredths since the origin

  // The frame being written, its codes, and one sub-block of them.
  GifFrame frame;
  GifLzw lzw;
  GifByteType block[256] = {};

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

  // The frame's codes after its image descriptor, in sub-blocks of up to
  // 255 bytes: giflib has written the code size byte, from the colour table
  // in force, and the codes were made for that size (code_size()).
  bool put_codes(const std::vector<uint8_t>& codes) {
    for (size_t at = 0; at < codes.size(); at += 255) {
      const size_t n = std::min<size_t>(255, codes.size() - at);
      block[0] = static_cast<GifByteType>(n);
      std::memcpy(block + 1, codes.data() + at, n);
      if ((at == 0 ? EGifPutCode(gif, 0, block) : EGifPutCodeNext(gif, block)) != GIF_OK)
        return false;
    }
    return EGifPutCodeNext(gif, nullptr) == GIF_OK;
  }

  // A frame that changes nothing, to carry time: one transparent pixel.
  bool put_empty(int64_t delay_cs) {
    lzw.begin(code_size(table));
    lzw.put(0, 1);
    return put_control(delay_cs, 0) && put_image(gif, 0, 0, 1, 1, nullptr) &&
           put_codes(lzw.finish());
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
  w->dirty.assign(static_cast<size_t>(first.height), RowChange{0, first.width - 1});
  w->changes.assign(static_cast<size_t>(first.height), RowChange{});
  w->dirty_top = 0;
  w->dirty_bottom = first.height - 1;
  w->frame.configure(first.width, first.height, scale.factor, w->row_first);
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
  // Only what the damage holds may differ from the picture before, which
  // the pending one is or was merged into.
  const graphics::Damage* damage = picture.damage;
  if (damage != nullptr && (damage->width() != w.width || damage->height() != w.height))
    damage = nullptr;
  int top = std::max(picture.changed_top, 0);
  int bottom = std::min(picture.changed_bottom, w.height - 1);
  if (damage != nullptr) {
    top = std::max(top, damage->top());
    bottom = std::min(bottom, damage->bottom());
  }
  // The columns of each row that came out different from the pending picture.
  const size_t width = static_cast<size_t>(w.width);
  int first_row = -1, last_row = -1;
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* now = picture.pixels + y * width;
    const uint8_t* was = w.pending.data() + y * width;
    const RowChange c = changed_columns(now, was, y, w.width, damage);
    w.changes[static_cast<size_t>(y)] = c;
    if (c.empty()) continue;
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
  for (int y = first_row; y >= 0 && y <= last_row; ++y) {
    const RowChange& c = w.changes[static_cast<size_t>(y)];
    if (c.empty()) continue;
    std::memcpy(w.pending.data() + y * width + c.x0, picture.pixels + y * width + c.x0,
                static_cast<size_t>(c.x1 - c.x0 + 1));
    RowChange& d = w.dirty[static_cast<size_t>(y)];
    d = {std::min(d.x0, c.x0), std::max(d.x1, c.x1)};
  }
  if (first_row >= 0) {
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
  const int64_t first_delay = std::min(delay_cs, kLongestDelayCs);
  GifFrame& f = w.frame;
  if (!f.plan(w.canvas.data(), w.pending.data(), recolour, any_recolour, w.dirty.data(),
              w.dirty_top, w.dirty_bottom, w.anything_written)) {
    if (!w.put_empty(first_delay)) return false;
  } else {
    // Pixels that stay as they were may go in as a transparent index: one
    // that no written pixel uses, or else one past the palette in a table
    // twice as large.
    int table = w.table, transparent = NO_TRANSPARENT_COLOR;
    if (f.way() != StayingPixels::as_themselves) {
      transparent = 0;
      while (transparent < w.table && f.uses(transparent)) ++transparent;
      if (transparent == w.table) table *= 2;
    }
    ColorMapObject* local = nullptr;
    if (table != w.table || !same_palette(w.pending_palette, w.global, w.entries)) {
      local = colour_table(w.pending_palette, w.entries, table);
      if (local == nullptr) return false;
    }
    const int left = f.left() * w.factor, top = w.row_first[f.top()];
    const int cols = (f.right() - f.left() + 1) * w.factor;
    const int rows = w.row_first[f.bottom() + 1] - top;
    w.lzw.begin(code_size(table));
    f.pack(w.lzw, transparent);
    const bool ok = w.put_control(first_delay, transparent) &&
                    put_image(w.gif, left, top, cols, rows, local) && w.put_codes(w.lzw.finish());
    GifFreeMapObject(local);
    if (!ok) return false;
    f.apply(w.canvas.data(), w.pending.data());
  }
  for (int y = std::max(w.dirty_top, 0); y <= w.dirty_bottom; ++y)
    w.dirty[static_cast<size_t>(y)] = RowChange{};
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
