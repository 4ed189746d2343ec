#include "dialog_model.h"

#include <algorithm>

namespace fw::gimp {

Sensitivity sensitivity(const Settings& s, bool gray_drawable) {
  const bool thin = s.vals.thinning != 0;
  const bool thresholded = s.vals.mode == BW_COLOR || thin;
  Sensitivity r;
  r.steps = thin;
  r.target = thin;
  r.isolation = thin;
  r.desaturate = !gray_drawable;
  r.threshold = !s.auto_threshold;
  r.despeckle = thresholded;
  r.auto_threshold = thresholded;
  r.prune = thin;
  return r;
}

int max_steps(int drawable_width, int drawable_height) {
  return static_cast<int>(std::min(drawable_width, drawable_height) * 1.2);
}

int color_white_from_color(int color) { return color == 255 ? 1 : 0; }

int color_from_white(int color_white) { return color_white ? 255 : 0; }

const TargetInfo& white_target() { return kTargets[1]; }
const TargetInfo& black_target() { return kTargets[0]; }

}  // namespace fw::gimp
