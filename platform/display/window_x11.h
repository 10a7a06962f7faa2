// What the window display needs of Xlib itself, kept apart so that Xlib's
// macros never meet the rest of the display's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/window_layout.h"

struct SDL_SysWMmsg;
struct SDL_Window;
struct _XDisplay;

namespace platform {

// Installs the program's X error and I/O handlers, before SDL opens its
// connection (SDL chains its own handler in front of the one it finds), so
// that no X error ever reaches Xlib's own handlers, which print raw text
// and call exit against the broken connection:
// - the connection lost (the server gone, the client killed): the process
//   ends at once with status 1, printing nothing (abandon in exits.h);
// - BadWindow or BadDrawable about the watched window: the window is gone,
//   the same silent ending;
// - BadWindow or BadDrawable about any other window (SDL telling a window
//   that has since vanished, as under xsecurelock): nothing to do;
// - the host refusing to share its window's button presses: expected;
// - any other error: one line that names it, then status 1.
// Xlib calls the handlers on the thread that made the failing request; only
// the program's thread makes X requests (the window has no other thread),
// so ending from the handler writes the call log from its own thread.
void install_x_handlers();

// The window whose loss ends the program silently (0: none yet).
void watch_window(uint64_t id);

// Whether an X server answers at `display` (DISPLAY's text), on a connection
// of the probe's own that is closed again before SDL starts; when not, why.
bool x_server_answers(const std::string& display, std::string* why);

// The X window of the host to draw into on the X server at `display`:
// `id`, or the screen's root window for 0. 0 and the reason when that window does not exist, cannot
// be drawn in (an InputOnly window), or no X server answers; asked on a connection of its own, so
// that a wrong id never reaches SDL.
uint64_t find_host_window(const std::string& display, uint64_t id, std::string* why);

// Narrows what the X server reports of the adopted `window` to its size,
// exposure and destruction: the host owns its keys, pointer and focus.
void take_only_structure_events(SDL_Window* window);

// Whether the X event that SDL passed on says that the watched window is gone.
bool watched_window_destroyed(const SDL_SysWMmsg& msg);

// The X id of an SDL window on X11, or 0.
uint64_t x_window_of(SDL_Window* window);

// Whether SDL's own window framebuffer knows the pixels of `window`'s
// visual: not those of 30 bits, which only SDL's GL framebuffer draws.
bool sdl_framebuffer_knows(SDL_Window* window);

// What the window watches on an X connection of its own: the screen's
// monitors (RandR 1.5's) and their changes, since SDL passes on no RandR
// event of the root window, so that a monitor plugged in, removed or
// resized would go unseen; and for the saver the keyboard and the pointer,
// grabbed here because SDL lets go of a grab of its connection at the
// first change of focus. Errors and the connection's loss there are
// handled as on SDL's.
class XWatch {
 public:
  XWatch() = default;
  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;
  ~XWatch() { close(); }

  // Connects to the X server at `display`; false (nothing watched, no
  // monitors told, nothing grabbed) when it cannot be reached.
  bool open(const std::string& display);
  void close();
  bool is_open() const { return dpy_ != nullptr; }

  // The screen's size (its root window's) now; {0, 0} when not open.
  PixelSize screen_size();
  // The monitors in the coordinates of X window `window`, whatever of them
  // lies off it included; none when not open or the server has no RandR
  // 1.5.
  std::vector<PixelRect> monitors_of(uint64_t window);

  // How much a window manager's frame adds on each side of a window.
  struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
  };
  // The frame that the window manager gives X window `window` (which need
  // not be mapped yet), asked of it and waited for at most `wait_us`, as
  // EWMH's _NET_REQUEST_FRAME_EXTENTS has it; none (all 0) without a
  // window manager that tells.
  FrameExtents frame_extents(uint64_t window, int64_t wait_us);

  // Takes the keyboard and the pointer for X window `window`, trying for up
  // to `patience_us` (a window just mapped, a menu that is let go): true
  // once the keyboard is taken, with `pointer` telling whether the pointer
  // is too; false, with why, when another client keeps the keyboard, whose
  // keys would otherwise go past the saver to the window under it.
  bool grab(uint64_t window, int64_t patience_us, bool* pointer, std::string* why);
  // Where the pointer is on the screen, when it can be told.
  bool pointer(int* x, int* y);

  // What the server sent since the last look, taken without waiting.
  struct Seen {
    bool screen = false;   // the screen or its monitors changed
    bool pressed = false;  // a key or a button pressed (while grabbed)
    bool moved = false;    // the pointer moved (while grabbed), last to (x, y)
    int x = 0, y = 0;
  };
  Seen take();

 private:
  _XDisplay* dpy_ = nullptr;
  int randr_events_ = -1;  // RandR's first event number on this connection, -1 without 1.5
  bool grabbed_ = false;
};

}  // namespace platform
