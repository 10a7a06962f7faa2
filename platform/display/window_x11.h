// What the window display needs of Xlib itself, kept apart so that Xlib's
// macros never meet the rest of the display's code.
#pragma once

#include <cstdint>

struct SDL_SysWMmsg;
struct SDL_Window;

namespace platform {

// From now on, a broken connection to the X server, or an X error (the
// window destroyed by another client), ends the process at once with status
// 1 (see abandon in platform/exits.h) instead of through Xlib's own
// handlers, which would run the exit handlers against the dead connection or
// window and hang or free twice.
void watch_x_connection();

// ---- Under a screen-saver host, which owns the window the picture goes into.

// The X window to draw into: `id`, or the screen's root window for 0. 0 when
// that window does not exist or no X server answers; asked on a connection
// of its own, so that a wrong id never reaches SDL's error handling.
uint64_t find_host_window(uint64_t id);

// From now on, an X error about the host's window `id` means that the host
// destroyed it: the process ends at once with status 1, printing nothing.
// The refusal to share the window's button presses with the host is
// expected and ignored; other errors go to the handler installed before.
void watch_host_window(uint64_t id);

// Narrows what the X server reports of the adopted `window` to its size,
// exposure and destruction: the host owns its keys, pointer and focus.
void take_only_structure_events(SDL_Window* window);

// Whether the X event that SDL passed on says that the host's window is gone.
bool host_window_destroyed(const SDL_SysWMmsg& msg);

}  // namespace platform
