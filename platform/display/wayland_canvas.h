// A Wayland surface's picture in shared-memory buffers of the program's own,
// drawn straight into them: no copy of the picture in plain memory. At each
// send a free buffer is brought up to the picture as it now is and committed
// with the rectangles that changed as its damage. A buffer that the
// compositor still reads is never written: the changes wait until it lets
// one go. Each buffer remembers, row by row, the columns that changed since
// it was last written; bringing it up copies those from the buffer last
// sent, which holds them, and draws only the new changes.
//
// The canvases of one size share a painter: the picture scaled to that size.
// Once one of them has drawn the picture as it now is, the others copy from
// its buffer (which is only read) instead of scaling the picture again.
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

// The picture drawn at one canvas size, for every canvas of that size. Its
// rectangles are the picture's; the pixels it draws are opaque (0xFF in the
// unused byte, which some compositors pass on as alpha).
class CanvasPainter {
 public:
  virtual ~CanvasPainter() = default;
  // The canvas pixels that rectangle `r` of the picture is drawn into (empty
  // when none).
  virtual PixelRect reach(const PixelRect& r) const = 0;
  // Draws rectangle `r` of the picture into `pixels` (the canvas's width a
  // row).
  virtual void paint(uint32_t* pixels, const PixelRect& r) = 0;
  // Draws all of it: the picture, and black round it.
  virtual void paint_whole(uint32_t* pixels) = 0;

  // A buffer of this size that shows the picture as it now is, drawn since
  // the picture last changed; null when none does.
  const uint32_t* current() const { return current_; }
  void set_current(const uint32_t* pixels) { current_ = pixels; }
  // The picture changed: no buffer shows it yet.
  void changed() { current_ = nullptr; }
  // `pixels` goes away.
  void forget(const uint32_t* pixels) {
    if (current_ == pixels) current_ = nullptr;
  }

 private:
  const uint32_t* current_ = nullptr;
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

  // Shows the picture that `painter` draws at `width` x `height` pixels;
  // null for none. The painter stays the caller's and must outlive its use
  // here. The buffers of the size before are let go.
  void attach(CanvasPainter* painter, int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // Sends these rectangles of the picture, which changed (`whole`: draws it
  // all). When no buffer is free they are kept, and go with the next send
  // or flush.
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
    void clean();
  };

  Buffer* free_buffer();
  void copy(Buffer& to, const uint32_t* from, const PixelRect& r) const;
  void copy_stale(Buffer& to, const uint32_t* from) const;
  void bring_up(Buffer& b, const std::vector<PixelRect>& damage);
  void commit();
  void drop_buffers();

  BufferLink& link_;
  CanvasPainter* painter_ = nullptr;
  int width_ = 0, height_ = 0;
  // Boxed, so that each stays put while the others come and go.
  std::vector<std::unique_ptr<Buffer>> buffers_;
  Buffer* last_ = nullptr;         // the buffer sent last: the picture as this canvas last sent it
  std::vector<PixelRect> unsent_;  // the picture's rectangles changed and not sent yet
  bool unsent_all_ = false;
};

}  // namespace platform
