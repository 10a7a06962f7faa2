// When input ends the saver. A key press or a button press ends it at once;
// pointer motion only once a short grace after the surface appears is over
// (window systems send a motion as a surface comes up under the pointer,
// and compositors as the pointer enters it) and only once the pointer has
// gone more than a few pixels from where it was, so that a mouse that
// jitters on the desk does not end it. Every display that is a saver uses
// this one rule.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace platform {

class SaverDismissal {
 public:
  // How long after the surface appears motion is not counted.
  static constexpr int64_t kGraceUs = 500000;
  // How far the pointer moves before its motion counts, in pixels either way.
  static constexpr int kStillPixels = 10;

  // The surface appeared at `now_us`; where the pointer is, when known.
  void shown(int64_t now_us) {
    shown_us_ = now_us;
    placed_ = false;
  }
  void pointer_at(int x, int y) {
    x_ = x;
    y_ = y;
    placed_ = true;
  }

  // Whether a motion to (x, y) at `now_us` ends the saver. A motion in the
  // grace, or the first one whose starting point is unknown, only tells
  // where the pointer is.
  bool motion(int64_t now_us, int x, int y) {
    if (now_us - shown_us_ < kGraceUs || !placed_) {
      pointer_at(x, y);
      return false;
    }
    return std::abs(x - x_) > kStillPixels || std::abs(y - y_) > kStillPixels;
  }

 private:
  int64_t shown_us_ = 0;
  bool placed_ = false;
  int x_ = 0, y_ = 0;
};

}  // namespace platform
