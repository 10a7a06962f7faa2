// Where the picture goes on the desktop. Every graphics mode filled the 4:3
// face of the monitors of its time, whatever its pixel count, so the picture
// is always shown at 4:3: 640 x 350 and 720 x 348 are stretched, not squashed.
#pragma once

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

// The window's first size when not full screen: twice the mode's width at
// 4:3, shrunk (keeping 4:3) to fit within `max_w` x `max_h` when given
// (values <= 0 mean no limit).
PixelSize initial_window_size(int mode_width, int max_w, int max_h);

}  // namespace platform
