// What the window display asks of a Wayland compositor itself, before SDL
// does: libwayland kept apart from the rest of the display's code.
#pragma once

#include <string>

namespace platform {

// Whether a Wayland compositor that SDL's Wayland driver can start on
// answers at WAYLAND_DISPLAY (or wayland-0 in XDG_RUNTIME_DIR); when not,
// why. Asked on a connection of the probe's own, closed again before SDL
// starts: the socket is tried first, so that libwayland never prints its own
// complaint, and then the compositor's globals are listed, since SDL 2.26
// crashes (SIGSEGV in its mouse set-up) on a compositor without a seat, as
// weston's headless backend is. A compositor that does not list them within
// a few seconds does not answer.
bool wayland_answers(std::string* why);

}  // namespace platform
