// What the window display needs of Xlib itself, kept apart so that Xlib's
// macros never meet the rest of the display's code.
#pragma once

namespace platform {

// From now on, a broken connection to the X server ends the process at once
// with status 1 (see abandon in platform/exits.h) instead of through Xlib's own handler,
// which would run the exit handlers against the dead connection and hang.
void watch_x_connection();

}  // namespace platform
