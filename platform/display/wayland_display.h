// The window display on a Wayland compositor, the program's own (without
// SDL): see wayland_display.cpp. The window display's constructor hands over
// to it when the desktop is Wayland's.
#pragma once

#include <memory>

#include "platform/display/display.h"

namespace platform {

// The surfaces follow `options.role`: an xdg-shell toplevel by hand, a
// layer-shell surface on the overlay layer of every output for the saver,
// and on the background layer for the background. Role::hosted is X11's.
std::unique_ptr<Display> make_wayland_display(const DisplayOptions& options);

}  // namespace platform
