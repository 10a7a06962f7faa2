#include "platform/display/picture_fit.h"

#include <algorithm>

namespace platform {

namespace {

// num / den (den > 0) in whole units, rounded as asked.
int rounded(int64_t num, int64_t den, FitRounding rounding) {
  return static_cast<int>(rounding == FitRounding::nearest ? (2 * num + den) / (2 * den)
                                                           : num / den);
}

}  // namespace

AreaSize fit_four_by_three(int w, int h, int64_t unit_w, int64_t unit_h, FitRounding rounding) {
  // h rows are h * unit_h high, and 4:3 makes them 4 h unit_h / 3 wide.
  const int cols = rounded(4 * int64_t{h} * unit_h, 3 * unit_w, rounding);
  if (cols <= w) return {cols, h};
  return {w, std::min(h, rounded(3 * int64_t{w} * unit_w, 4 * unit_h, rounding))};
}

}  // namespace platform
