// The window's pixels on X11, put by MIT-SHM from a small arena of the
// program's own instead of through SDL's window surface. SDL's surface is the
// window's whole size, and every changed rectangle is written into it at its
// place: at 4K that is 33 MB of memory, and the rows of a small rectangle
// fall on as many pages far apart. Here each rectangle's pixels are written
// one after the other into an arena of a few megabytes that stays in the
// cache, and put at their place in the window (the server copies them from
// there as it would from SDL's surface). Xlib kept apart, as in window_x11.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/display/pixel_format.h"

struct SDL_Window;

namespace platform {

class XShmPresenter {
 public:
  XShmPresenter();
  ~XShmPresenter();
  XShmPresenter(const XShmPresenter&) = delete;
  XShmPresenter& operator=(const XShmPresenter&) = delete;

  // Takes `window`'s X window; false, with nothing taken, when the window is
  // not on X11, its server shares no memory with this process (a server
  // elsewhere), its visual's pixels are not ones the program writes, or the
  // memory cannot be had: SDL's surface is then used instead.
  bool open(SDL_Window* window);
  // Lets the window go; before SDL destroys it.
  void close();
  bool is_open() const;

  // How the window's visual stores a pixel.
  const PixelFormat& format() const;

  // The most rows of `width` pixels that one put can take.
  int rows_for(int width) const;
  // Room for `width` x `rows` pixels (rows at most rows_for(width)), their
  // rows pitch() bytes apart; written before earlier puts are read, the
  // server is waited for first.
  uint8_t* reserve(int width, int rows);
  int pitch() const;
  // Puts the room last reserved at (x, y) of the window.
  void put(int x, int y);
  // Black over the window's pixels (x, y) to (x + w - 1, y + h - 1).
  void fill_black(int x, int y, int w, int h);
  // Waits until the server has read every put, at the end of a present, so
  // that what was sent is on the screen before the present returns, as
  // SDL's surface is.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
