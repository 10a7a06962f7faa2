/*
 * Computes picture and window rectangles by plain arithmetic, keeping no state between calls.
 * scaled_layout() starts from the letterbox() rectangle, then replaces it or adds an intermediate
 * size; initial_window_size() uses letterbox() to shrink an oversized window. picture_targets()
 * works apart from these, choosing which parts of a window get a picture.
 */
#include "platform/display/window_layout.h"

#include <algorithm>
#include <cstdint>

#include "platform/display/picture_fit.h"

namespace platform {

PixelRect letterbox(int out_w, int out_h) {
  if (out_w <= 0 || out_h <= 0) return {};
  const AreaSize fit = fit_four_by_three(out_w, out_h, 1, 1, FitRounding::nearest);
  PixelRect r{0, 0, fit.w, fit.h};
  r.x = (out_w - r.w) / 2;
  r.y = (out_h - r.h) / 2;
  return r;
}

ScaledLayout scaled_layout(Scaling scaling, int mode_w, int mode_h, int out_w, int out_h) {
  ScaledLayout layout;
  layout.dest = letterbox(out_w, out_h);
  // The mode checks also keep the divisions below from dividing by zero.
  if (scaling == Scaling::nearest || mode_w <= 0 || mode_h <= 0 || layout.dest.w <= 0)
    return layout;
  // Rounds down: 320 x 200 in a 1440 x 1080 letterbox gives 4 and 5, so 1280 x 1000.
  const int kx = layout.dest.w / mode_w, ky = layout.dest.h / mode_h;
  if (scaling == Scaling::integer) {
    if (kx < 1 || ky < 1) return layout;
    const int w = mode_w * kx, h = mode_h * ky;
    layout.dest = {(out_w - w) / 2, (out_h - h) / 2, w, h};
    return layout;
  }
  // A factor is 0 when the letterbox is smaller than the mode; raising it to 1 avoids an empty
  // step.
  const PixelSize step{mode_w * std::max(kx, 1), mode_h * std::max(ky, 1)};
  if (step.w != layout.dest.w || step.h != layout.dest.h) layout.intermediate = step;
  return layout;
}

PixelSize initial_window_size(int mode_width, int max_w, int max_h) {
  PixelSize s{2 * mode_width, 2 * mode_width * 3 / 4};
  if (max_w > 0 && max_h > 0 && (s.w > max_w || s.h > max_h)) {
    PixelRect fit = letterbox(max_w, max_h);
    s = {fit.w, fit.h};
  }
  return s;
}

namespace {

bool holds(const PixelRect& outer, const PixelRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace

std::vector<PixelRect> picture_targets(int window_w, int window_h,
                                       const std::vector<PixelRect>& monitors) {
  const PixelRect window{0, 0, window_w, window_h};
  std::vector<PixelRect> inside;
  // Duplicates must go here: the container test below skips equal rectangles, so both copies would
  // survive and count as two monitors.
  for (const PixelRect& m : monitors)
    if (m.w > 0 && m.h > 0 && holds(window, m) &&
        std::find(inside.begin(), inside.end(), m) == inside.end())
      inside.push_back(m);
  std::vector<PixelRect> targets;
  for (const PixelRect& m : inside) {
    bool container = false;
    for (const PixelRect& other : inside) container = container || (other != m && holds(m, other));
    if (!container) targets.push_back(m);
  }
  if (targets.size() < 2) return {window};
  return targets;
}

}  // namespace platform
