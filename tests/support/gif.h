// Playing a recording back as a viewer does: the frames of an animated GIF
// read one by one with giflib and drawn over the ones before, keeping both
// the palette indices and the colours that each pixel shows. Header-only;
// include as "tests/support/gif.h".
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/png.h"

namespace testsupport {

// One frame as the file gives it.
struct GifFrameInfo {
  int delay_cs = 0;
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  int left = 0, top = 0, width = 0, height = 0;
  bool own_table = false;       // a local colour table
  std::vector<RgbEntry> table;  // the colour table it is drawn with
  int64_t start_cs = 0;         // the sum of the delays before it
};

class GifPlayer {
 public:
  GifPlayer() = default;
  GifPlayer(const GifPlayer&) = delete;
  GifPlayer& operator=(const GifPlayer&) = delete;
  ~GifPlayer() {
    if (gif_ != nullptr) DGifCloseFile(gif_, nullptr);
  }

  // Opens the file and reads its screen; false with error() when it is not
  // a GIF.
  bool open(const std::string& path) {
    int status = 0;
    gif_ = DGifOpenFileName(path.c_str(), &status);
    if (gif_ == nullptr) return fail(status);
    width_ = gif_->SWidth;
    height_ = gif_->SHeight;
    indices_.assign(static_cast<size_t>(width_) * height_, 0);
    colours_.assign(indices_.size(), RgbEntry{});
    return true;
  }

  // Reads the next frame and draws it: false at the file's end (ended()
  // true) or at an error (error() says which).
  bool next() {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return fail(gif_->Error);
      if (type == TERMINATE_RECORD_TYPE) {
        ended_ = true;
        return false;
      }
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR) return fail(gif_->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr)
          DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        if (code == APPLICATION_EXT_FUNC_CODE && ext != nullptr && ext[0] == 11 &&
            std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0)
          loops_ = true;
        while (ext != nullptr)
          if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR) return fail(gif_->Error);
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail(gif_->Error);
      return draw(gcb);
    }
  }

  int width() const { return width_; }
  int height() const { return height_; }
  bool loops() const { return loops_; }
  bool ended() const { return ended_; }
  const std::string& error() const { return error_; }
  // The frames read so far; the last one is the one drawn last.
  const std::vector<GifFrameInfo>& frames() const { return frames_; }
  const GifFrameInfo& frame() const { return frames_.back(); }
  int64_t total_cs() const {
    return frames_.empty() ? 0 : frames_.back().start_cs + frames_.back().delay_cs;
  }
  // What the screen shows: each pixel's index, and its colour.
  const std::vector<uint8_t>& indices() const { return indices_; }
  const std::vector<RgbEntry>& colours() const { return colours_; }

 private:
  bool fail(int status) {
    const char* text = GifErrorString(status);
    error_ = text != nullptr ? text : "giflib error";
    return false;
  }

  bool draw(const GraphicsControlBlock& gcb) {
    const GifImageDesc& d = gif_->Image;
    GifFrameInfo f;
    f.delay_cs = gcb.DelayTime;
    f.disposal = gcb.DisposalMode;
    f.transparent = gcb.TransparentColor;
    f.left = d.Left;
    f.top = d.Top;
    f.width = d.Width;
    f.height = d.Height;
    f.own_table = d.ColorMap != nullptr;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif_->SColorMap;
    if (map == nullptr) {
      error_ = "a frame without a colour table";
      return false;
    }
    for (int i = 0; i < map->ColorCount; ++i)
      f.table.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    f.start_cs = total_cs();
    if (d.Interlace || d.Left < 0 || d.Top < 0 || d.Left + d.Width > width_ ||
        d.Top + d.Height > height_) {
      error_ = "a frame interlaced or outside the screen";
      return false;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    for (int y = 0; y < d.Height; ++y) {
      if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR) return fail(gif_->Error);
      for (int x = 0; x < d.Width; ++x) {
        const int v = line[x];
        if (v == f.transparent) continue;
        if (v >= map->ColorCount) {
          error_ = "a pixel beyond its colour table";
          return false;
        }
        const size_t at = static_cast<size_t>(d.Top + y) * width_ + d.Left + x;
        indices_[at] = static_cast<uint8_t>(v);
        colours_[at] = f.table[v];
      }
    }
    frames_.push_back(std::move(f));
    return true;
  }

  GifFileType* gif_ = nullptr;
  int width_ = 0, height_ = 0;
  bool loops_ = false, ended_ = false;
  std::string error_;
  std::vector<GifFrameInfo> frames_;
  std::vector<uint8_t> indices_;
  std::vector<RgbEntry> colours_;
};

// Reads a whole file: its frames, and whether it ended properly. The
// screen after the last frame stays in `player`.
inline bool play_to_end(const std::string& path, GifPlayer* player) {
  if (!player->open(path)) return false;
  while (player->next()) {
  }
  return player->ended();
}

// Checks a recording of a real-time run that was ended by ESC at the
// scatter's pause, `elapsed_cs` hundredths after it started: a whole file of
// `width` x `height`, the scatter's pictures at the pace, and no more time
// than the run took. The player keeps the last picture, for more checks.
inline void expect_scatter_recording(const std::string& path, int width, int height,
                                     int64_t elapsed_cs, GifPlayer* player) {
  ASSERT_TRUE(play_to_end(path, player)) << player->error();
  EXPECT_EQ(player->width(), width);
  EXPECT_EQ(player->height(), height);
  EXPECT_GT(player->frames().size(), 20u) << "the scatter's pictures at the pace";
  EXPECT_GT(player->total_cs(), 100) << "the scatter takes over a second";
  EXPECT_LE(player->total_cs(), elapsed_cs + 200);
}

}  // namespace testsupport
