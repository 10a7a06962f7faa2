// What `auto` asks of a Wayland compositor before it picks the window: the
// compositor's probe, on a connection of its own.
#pragma once

#include <string>

#include "platform/settings.h"

namespace platform {

// Whether a Wayland compositor that the window can start on answers at
// `servers`' WAYLAND_DISPLAY (or wayland-0 in XDG_RUNTIME_DIR, or at once on
// the connection in WAYLAND_SOCKET); when not, why. Asked
// on a connection of the probe's own, closed again before the display
// starts: the socket is tried first, so that libwayland never prints its own
// complaint, and then the compositor's globals are listed, since a
// compositor without a seat (no keyboard, as weston's headless backend is)
// cannot be used by hand. A compositor that does not list them within a
// few seconds does not answer.
bool wayland_answers(const DisplayServers& servers, std::string* why);

// What a compositor without a seat lacks, after "the Wayland compositor at
// PATH ": the probe and the display say it alike.
inline constexpr const char* kNoSeatReason =
    "offers no seat (wl_seat), so there is no keyboard to take keys from";

}  // namespace platform
