// Which display server the window starts SDL's video on: the one probe that
// both the window's start and `auto`'s choice go through, so that the two
// can never disagree on which servers answer.
#pragma once

#include <functional>
#include <string>

#include "platform/settings.h"

namespace platform {

// How a probe of the named display servers ended.
enum class ServerProbe {
  started,  // `start` took one of them
  failed,   // a server answered, but `start` failed on every one that did
  refused,  // no server named answers (or none is named): `why` says why
  silent,   // an X server takes the connection and never speaks: `why` says so
};

// Tries the servers that `servers` names, in order, each once it is known
// to answer and before anything would wait on it for ever: the driver that
// SDL_VIDEODRIVER names, else X11 at DISPLAY, then Wayland at
// WAYLAND_DISPLAY. `start` is handed the SDL driver's name and says whether
// it started on it. A silent X server ends the probe, since Xlib, and SDL
// through it, would wait for its greeting for ever.
ServerProbe probe_servers(const DisplayServers& servers,
                          const std::function<bool(const char* driver)>& start, std::string* why);

}  // namespace platform
