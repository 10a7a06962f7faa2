// The window display on a Wayland compositor, the program's own (without
// SDL): see wayland_display.cpp. The window display's constructor hands over
// to it when the desktop is Wayland's.
#pragma once

#include <memory>

#include "platform/display/display.h"

namespace platform {

// What the surfaces are: a window by hand (an xdg-shell toplevel, full
// screen or not), a screen saver (a layer-shell surface on the overlay
// layer of every output, with the keyboard, ended by the first input), or a
// live wallpaper (one on the background layer of every output, never ended
// by input).
enum class WaylandRole { window, saver, background };

std::unique_ptr<Display> make_wayland_display(const DisplayOptions& options, WaylandRole role);

}  // namespace platform
