// Wayland surfaces' pictures in shared-memory buffers of the program's own,
// drawn straight into them: no copy of the picture in plain memory.
//
// The surfaces of one size (two outputs of 1920 x 1080, say) share a pool of
// buffers and show the same buffer: the picture is drawn into a free buffer
// once and that buffer is given to every surface of the pool, so that two
// buffers serve them all, the one they show and the one drawn in next. A
// buffer that the compositor still reads is never written: changes that find
// none free wait until the compositor lets one go. Each buffer remembers,
// row by row, the columns in which it lags behind the buffer brought up
// last; bringing it up copies those from that one (which is only read) and
// draws only the changes since.
//
// A compositor says once that it uses a buffer no more: some as soon as they
// have copied it, once for each surface it was given to, some when the last
// surface that shows it moves on. A buffer given to more than one surface
// is therefore free again only once the compositor has answered a fence sent
// after the last of them, and has let it go as often as it was given since,
// or once more after that answer. Only a surface stuck on an older buffer
// makes the pool grow past two, up to one buffer more than its surfaces.
//
// The compositor is reached through small links, so that this knows nothing
// of libwayland and a test can stand in for the compositor (one that holds
// its buffers as long as it likes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/picture_copy.h"
#include "platform/display/window_layout.h"

namespace platform {

// The compositor's shared memory, for a pool's buffers.
class BufferMaker {
 public:
  virtual ~BufferMaker() = default;
  // A buffer of `width` x `height` XRGB8888 pixels shared with the
  // compositor, `width` * 4 bytes a row: its pixels in `*data` and a handle
  // that names it to the maker; null when none can be had.
  virtual void* make_buffer(int width, int height, uint32_t** data) = 0;
  virtual void drop_buffer(void* buffer) = 0;
  // Reads what the compositor answered meanwhile (buffers let go, fences),
  // without waiting.
  virtual void take_answers() = 0;
  // Asks the compositor to answer once it has handled all that was sent
  // before; its answer goes to the pool's fenced(serial).
  virtual void fence(uint64_t serial) = 0;
};

// One surface, for its canvas.
class BufferLink {
 public:
  virtual ~BufferLink() = default;
  // Shows `buffer`, with these rectangles of it changed (`whole`: all of
  // it). The compositor may read the buffer until the pool hears that it was
  // let go.
  virtual void commit(void* buffer, const std::vector<PixelRect>& damage, bool whole) = 0;
};

// The picture drawn at one pool's size. Its rectangles are the picture's;
// the pixels it draws are opaque (0xFF in the unused byte, which some
// compositors pass on as alpha).
class CanvasPainter {
 public:
  virtual ~CanvasPainter() = default;
  // The pixels that rectangle `r` of the picture is drawn into (empty when
  // none).
  virtual PixelRect reach(const PixelRect& r) const = 0;
  // Draws rectangle `r` of the picture into `pixels` (the pool's width a
  // row).
  virtual void paint(uint32_t* pixels, const PixelRect& r) = 0;
  // Draws all of it: the picture, and black round it.
  virtual void paint_whole(uint32_t* pixels) = 0;
};

// Past this many rectangles changed and not sent, their bounding box stands
// for them.
inline constexpr size_t kMaxDamageRects = 256;

class BufferPool {
 public:
  BufferPool(BufferMaker& maker, CanvasPainter& painter, int width, int height);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  CanvasPainter& painter() const { return painter_; }
  // Buffers at most: one for each surface that uses the pool, and one; two
  // while no surface is stuck on an older one.
  size_t most() const { return users_ + 1; }
  static constexpr size_t kShared = 2;
  size_t size() const { return buffers_.size(); }

  // The picture changed in these rectangles.
  void changed(const std::vector<PixelRect>& rects);

  // A buffer that holds the picture as it now is, to be committed: the one
  // brought up last where nothing changed since (given to another surface),
  // else one that the compositor does not hold, brought up; null when none
  // is free and no more can be had.
  void* take();
  // `buffer` from take() was committed to a surface that showed `before`
  // (null: none).
  void sent(void* buffer, void* before);
  // The compositor let `buffer` go.
  void released(void* buffer);
  // The compositor answered fence `serial`, and every one before it.
  void fenced(uint64_t serial);

  // A canvas starts or stops using the pool; `shown` is the buffer it shows.
  void join() { ++users_; }
  void leave(void* shown);

 private:
  struct Buffer {
    void* handle = nullptr;
    uint32_t* data = nullptr;
    bool busy = false;              // the compositor has it and has not let it go
    int holders = 0;                // surfaces whose last commit it was
    int given = 0;                  // commits since it was last free
    int early = 0;                  // times let go before the fence was answered
    uint64_t fence = 0;             // the fence awaited after a second commit; 0: none
    bool stale_all = true;          // nothing of it is up to date
    std::vector<ColumnSpan> stale;  // a row each: the columns it lags behind in
    int stale_top = 0, stale_bottom = -1;
    void mark(const PixelRect& r);
    void clean();
  };

  Buffer* find(void* handle);
  Buffer* free_buffer();
  bool stuck() const;
  void set_free(Buffer& b);
  void copy(Buffer& to, const uint32_t* from, const PixelRect& r) const;
  void copy_stale(Buffer& to, const uint32_t* from) const;
  void bring_up(Buffer& b);
  void trim();

  BufferMaker& maker_;
  CanvasPainter& painter_;
  const int width_, height_;
  size_t users_ = 0;
  // Boxed, so that each stays put while the others come and go.
  std::vector<std::unique_ptr<Buffer>> buffers_;
  Buffer* current_ = nullptr;       // brought up last; the others lag behind it
  std::vector<PixelRect> changed_;  // the picture's changes since it was brought up
  uint64_t fences_ = 0;             // the last fence asked for
};

// A surface's picture, in buffers of the pool of its size.
class WaylandCanvas {
 public:
  explicit WaylandCanvas(BufferLink& link) : link_(link) {}
  ~WaylandCanvas() { attach(nullptr); }
  WaylandCanvas(const WaylandCanvas&) = delete;
  WaylandCanvas& operator=(const WaylandCanvas&) = delete;

  // Shows the pictures of `pool` from now on (null: none). The pool stays
  // the caller's and must outlive its use here.
  void attach(BufferPool* pool);
  BufferPool* pool() const { return pool_; }

  // Sends these rectangles of the picture, which changed since the last send
  // (`whole`: all of it, as for a surface just given a size). When no buffer
  // is free they are kept, and go with the next send or flush.
  void send(const std::vector<PixelRect>& rects, bool whole);
  // Sends what was kept, once the compositor lets a buffer go.
  void flush();
  // Whether changes wait for a free buffer.
  bool waiting() const { return unsent_all_ || !unsent_.empty(); }

 private:
  void commit();

  BufferLink& link_;
  BufferPool* pool_ = nullptr;
  void* shown_ = nullptr;          // the buffer committed last
  std::vector<PixelRect> unsent_;  // the picture's rectangles changed and not sent yet
  bool unsent_all_ = false;
};

}  // namespace platform
