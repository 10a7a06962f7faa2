#include "platform/display/window_x11.h"

#include <X11/Xlib.h>

#include "platform/session.h"

namespace platform {

namespace {

int on_connection_lost(::Display*) { abandon_display(1); }

}  // namespace

void watch_x_connection() { XSetIOErrorHandler(on_connection_lost); }

}  // namespace platform
