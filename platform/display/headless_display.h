// The headless display, the reference that tests use: the picture it was
// shown, taken through the damage of each present as every real display
// takes it.
#pragma once

#include "platform/display/display.h"
#include "platform/display/picture_copy.h"

namespace platform {

// The picture that `display` was last presented, when it is the headless
// display; null for any other.
const PictureCopy* headless_shown(const Display& display);

}  // namespace platform
