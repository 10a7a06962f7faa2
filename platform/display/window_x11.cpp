#include "platform/display/window_x11.h"

#include <X11/Xlib.h>

#include "platform/exits.h"

namespace platform {

namespace {

int on_connection_lost(::Display*) { abandon(1); }

}  // namespace

void watch_x_connection() { XSetIOErrorHandler(on_connection_lost); }

}  // namespace platform
