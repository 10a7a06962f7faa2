#include "platform/display/window_x11.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>

#include "platform/exits.h"

namespace platform {

namespace {

int on_connection_lost(::Display*) { abandon(1); }

// Xlib's own handler prints the error and calls exit, whose handlers would
// then tear the window down against the same error again. An error means
// that the window is no longer the program's to draw in (another client
// destroyed it, or the server refused it a resource): the program ends as
// when the window is closed, with nothing left there to give back. Only an
// error that a destroyed window does not explain is named, in one line.
int on_x_error(::Display*, XErrorEvent* e) {
  const bool window_gone = e->error_code == BadWindow || e->error_code == BadDrawable ||
                           e->error_code == BadMatch || e->error_code >= FirstExtensionError;
  if (!window_gone)
    std::fprintf(stderr, "noctavel: window display: X error %d on request %d.%d\n", e->error_code,
                 e->request_code, e->minor_code);
  abandon(1);
}

}  // namespace

void watch_x_connection() {
  XSetIOErrorHandler(on_connection_lost);
  XSetErrorHandler(on_x_error);
}

}  // namespace platform
