// Whether an X server listens but never speaks, asked on a bare socket of
// the probe's own: Xlib, and SDL through it, would wait for its greeting for
// ever, holding the start and, with it, the keys, which would land in the
// shell.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// How long the X server that DISPLAY names has to answer.
constexpr int64_t kXAnswerWaitUs = 2000000;

// True only when the X server that `display` names (":N", "unix:N",
// "host:N") takes the connection and then says nothing within `wait_us`:
// a server answers even a connection that it refuses. False when there is
// nothing to connect to, which Xlib finds out quickly by itself.
bool x_server_silent(const std::string& display, int64_t wait_us);

// The reason line's text for a silent server at `display`.
std::string x_server_silent_reason(const std::string& display);

}  // namespace platform
