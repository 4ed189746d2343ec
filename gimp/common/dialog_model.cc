#include "dialog_model.h"

#include <algorithm>

#include "fenwire/plan.h"

namespace fw::gimp {

Sensitivity sensitivity(const Settings& s, bool gray_drawable) {
  // Dialogs hold flags as 0/1 already; the plan reads them as the engine does.
  Settings n = s;
  n.vals.thinning = s.vals.thinning != 0 ? 1 : 0;
  const Plan p = make_plan(n, gray_drawable ? Layout::kGray : Layout::kRgb);
  Sensitivity r;
  r.steps = p.thinning;
  r.target = p.thinning;
  r.isolation = p.thinning;
  r.desaturate = !gray_drawable;
  r.threshold = !s.auto_threshold;
  r.despeckle = p.can_threshold_stages;
  r.auto_threshold = p.can_threshold_stages;
  r.prune = p.can_line_stages;
  r.smooth = p.can_smooth;
  r.color_edges = p.can_color_edges;
  r.nms = p.can_nms;
  r.hysteresis = p.can_threshold_stages && !s.hysteresis_auto;
  r.hysteresis_auto = p.can_threshold_stages;
  r.threshold_method = p.can_threshold_stages && s.auto_threshold && p.edge;
  r.min_length = p.can_line_stages;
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
