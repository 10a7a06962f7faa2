// What the window display asks of a Wayland compositor itself, before SDL
// does: libwayland kept apart from the rest of the display's code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings.h"

struct SDL_Rect;
struct SDL_Window;

namespace platform {

// Whether a Wayland compositor that SDL's Wayland driver can start on
// answers at `servers`' WAYLAND_DISPLAY (or wayland-0 in XDG_RUNTIME_DIR,
// or at once on the connection in WAYLAND_SOCKET); when not,
// why. Asked on a connection of the probe's own, closed again before SDL
// starts: the socket is tried first, so that libwayland never prints its own
// complaint, and then the compositor's globals are listed, since SDL 2.26
// crashes (SIGSEGV in its mouse set-up) on a compositor without a seat, as
// weston's headless backend is. A compositor that does not list them within
// a few seconds does not answer.
bool wayland_answers(const DisplayServers& servers, std::string* why);

// An SDL window's picture on Wayland, in shared-memory buffers of the
// program's own attached to the window's surface. SDL 2.26 has no window
// surface of its own there: SDL_GetWindowSurface would draw through a GL
// renderer, which copies and draws the whole window at every picture (on
// Mesa's software GL, most of a core). Here the picture is drawn into a
// canvas in plain memory, and only the rectangles that changed are copied
// into a free buffer and sent as its damage; the canvas has the window's
// size in pixels, so that on a scaled output the picture is drawn at the
// output's own pixels. Buffers that the compositor still reads are not
// written: their changes wait until it lets them go. Everything is called on
// the program's thread, and the compositor's answers come on a queue of the
// canvas's own, read when SDL reads its events.
class WaylandCanvas {
 public:
  WaylandCanvas();
  ~WaylandCanvas();
  WaylandCanvas(const WaylandCanvas&) = delete;
  WaylandCanvas& operator=(const WaylandCanvas&) = delete;

  // Takes the Wayland surface of `window`; false, with nothing taken, when
  // the window is not on Wayland or its compositor offers no shared memory.
  bool open(SDL_Window* window);
  // Lets the surface go; before SDL destroys the window.
  void close();
  bool is_open() const;

  // A black canvas of `width` x `height` pixels, XRGB8888; false when its
  // memory cannot be had.
  bool resize(int width, int height);
  int width() const;
  int height() const;
  uint8_t* pixels();
  int pitch() const;

  // Sends these rectangles of the canvas (`whole`: all of it). When no
  // buffer is free they are kept, and go with the next send or flush.
  void send(const std::vector<SDL_Rect>& rects, bool whole);
  // Takes the compositor's answers read since, and sends what was kept.
  void flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
