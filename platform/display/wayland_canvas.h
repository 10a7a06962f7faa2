// A Wayland surface's picture in shared-memory buffers of the program's own.
// The picture is drawn into a canvas in plain memory (which surfaces of the
// same size share); at each send only the rectangles that changed are
// copied into a free buffer and committed as its damage. A buffer that the compositor still reads
// is never written: the changes wait until it lets one go. Each buffer remembers, row by row, the
// columns that changed in the canvas since it was last written, so that
// bringing it up copies only those.
//
// The compositor is reached through a BufferLink, so that the canvas knows
// nothing of libwayland and a test can stand in for the compositor (one that
// holds its buffers as long as it likes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/picture_copy.h"
#include "platform/display/window_layout.h"

namespace platform {

// What the canvas asks of the compositor.
class BufferLink {
 public:
  virtual ~BufferLink() = default;
  // A buffer of `width` x `height` XRGB8888 pixels shared with the
  // compositor, `width` * 4 bytes a row: its pixels in `*data` and a handle
  // that names it to the link; null when none can be had.
  virtual void* make_buffer(int width, int height, uint32_t** data) = 0;
  virtual void drop_buffer(void* buffer) = 0;
  // Shows `buffer`, with these rectangles of it changed (`whole`: all of
  // it). The compositor may read the buffer until the link tells the canvas
  // that it was released.
  virtual void commit(void* buffer, const std::vector<PixelRect>& damage, bool whole) = 0;
  // Reads what the compositor answered meanwhile (releases), without waiting.
  virtual void take_answers() = 0;
};

class WaylandCanvas {
 public:
  // Buffers at most: one the compositor shows, one to draw in. A third
  // (for a compositor that lets a buffer go only after showing the next)
  // would cost a whole picture's memory for each output, for a picture that
  // is at most one present late without it.
  static constexpr size_t kMaxBuffers = 2;
  // Past this many rectangles waiting to be sent, their bounding box is sent.
  static constexpr size_t kMaxDamageRects = 256;

  explicit WaylandCanvas(BufferLink& link);
  ~WaylandCanvas();
  WaylandCanvas(const WaylandCanvas&) = delete;
  WaylandCanvas& operator=(const WaylandCanvas&) = delete;

  // Shows the canvas `pixels` (0x00RRGGBB, `width` a row, `height` rows),
  // which stays the caller's and must outlive its use here; null for none.
  // The buffers of the canvas before are let go.
  void attach(const uint32_t* pixels, int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  const uint32_t* pixels() const { return canvas_; }

  // Sends these rectangles of the canvas (`whole`: all of it). When no
  // buffer is free they are kept, and go with the next send or flush.
  void send(const std::vector<PixelRect>& rects, bool whole);
  // Takes the compositor's answers, and sends what was kept.
  void flush();
  // Whether changes wait for a free buffer.
  bool waiting() const { return unsent_all_ || !unsent_.empty(); }

  // The link's word that the compositor let `buffer` go.
  void released(void* buffer);

 private:
  struct Buffer {
    void* handle = nullptr;
    uint32_t* data = nullptr;
    bool busy = false;              // the compositor has it and has not let it go
    bool stale_all = true;          // nothing of it is up to date
    std::vector<ColumnSpan> stale;  // a row each: the columns changed since written
    int stale_top = 0, stale_bottom = -1;
    void mark(const PixelRect& r);
  };

  Buffer* free_buffer();
  void bring_up(Buffer& b);
  void copy_row(Buffer& b, int y, int x0, int x1) const;
  void commit();
  void drop_buffers();

  BufferLink& link_;
  int width_ = 0, height_ = 0;
  const uint32_t* canvas_ = nullptr;
  // Boxed, so that each stays put while the others come and go.
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::vector<PixelRect> unsent_;  // damage not sent yet
  bool unsent_all_ = false;
};

}  // namespace platform
