// What the window display needs of Xlib itself, kept apart so that Xlib's
// macros never meet the rest of the display's code.
#pragma once

namespace platform {

// From now on, a broken connection to the X server, or an X error (the
// window destroyed by another client), ends the process at once with status
// 1 (see abandon in platform/exits.h) instead of through Xlib's own
// handlers, which would run the exit handlers against the dead connection or
// window and hang or free twice.
void watch_x_connection();

}  // namespace platform
