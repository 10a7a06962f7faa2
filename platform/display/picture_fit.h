// Every graphics mode filled the 4:3 face of the monitors of its time,
// whatever its pixel count, so every display shows the picture at 4:3: 640 x
// 350 and 720 x 348 are stretched, not squashed.
#pragma once

#include <cstdint>

namespace platform {

struct AreaSize {
  int w = 0, h = 0;
};

// How the side that does not fill the area is rounded to whole units.
enum class FitRounding { nearest, down };

// The largest 4:3 area within `w` x `h` units that are each `unit_w` wide
// and `unit_h` high (any scale; both above 0): all `h` rows and the columns
// that they need at 4:3, or, when those are more than `w`, all `w` columns
// and the rows that they need.
AreaSize fit_four_by_three(int w, int h, int64_t unit_w, int64_t unit_h, FitRounding rounding);

}  // namespace platform
