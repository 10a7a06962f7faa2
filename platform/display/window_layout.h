// Where the picture goes on the desktop. Every graphics mode filled the 4:3
// face of the monitors of its time, whatever its pixel count, so the picture
// is always shown at 4:3: 640 x 350 and 720 x 348 are stretched, not squashed.
#pragma once

#include <vector>

#include "platform/settings.h"

namespace platform {

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

struct PixelSize {
  int w = 0, h = 0;
  bool operator==(const PixelSize&) const = default;
};

// The largest 4:3 rectangle centred in an output of `out_w` x `out_h`
// pixels; the rest of the output stays black.
PixelRect letterbox(int out_w, int out_h);

// Where a picture of `mode_w` x `mode_h` goes in an output of `out_w` x
// `out_h`, and through which intermediate size.
struct ScaledLayout {
  PixelRect dest;
  // Sharp scaling: the picture enlarged by whole factors with nearest
  // neighbour sampling, then smoothed to `dest`; {0, 0} when the picture goes
  // to `dest` by nearest neighbour sampling alone.
  PixelSize intermediate;
  bool operator==(const ScaledLayout&) const = default;
};

// nearest: the letterbox, nearest neighbour all the way. sharp: the
// letterbox, through each axis's largest whole factor that fits it (at
// least 1), unless that is the letterbox already. integer: each axis by its
// largest whole factor that fits the letterbox, centred, the rest black (the
// letterbox, by nearest neighbour, when the output is smaller than the mode).
ScaledLayout scaled_layout(Scaling scaling, int mode_w, int mode_h, int out_w, int out_h);

// The window's first size when not full screen: twice the mode's width at
// 4:3, shrunk (keeping 4:3) to fit within `max_w` x `max_h` when given
// (values <= 0 mean no limit).
PixelSize initial_window_size(int mode_width, int max_w, int max_h);

// Where the picture goes in a window of `window_w` x `window_h` that may span
// several monitors (`monitors`, in the window's coordinates): once in each
// monitor that the window covers whole, so that no picture lies across a
// seam. A monitor that holds another whole (an output's own monitor that
// user monitors split) is left out, and the same rectangle twice counts
// once. With fewer than two monitors left, the whole window: a window within
// one monitor, or across a seam by hand, is one picture as before.
std::vector<PixelRect> picture_targets(int window_w, int window_h,
                                       const std::vector<PixelRect>& monitors);

}  // namespace platform
