#include "fenwire/plan.h"

#include "fenwire/params.h"

namespace fw {
namespace {

// Inversion B, from the mode, thinning and target colour (raw values: only
// 1 counts as on, only 0 and 255 as colours).
bool inversion_b(const LineVals& v) {
  if (v.mode == BW_COLOR) return v.color == 0;
  if (v.thinning == 1) {
    if (v.color == 255) return v.invert == 1;
    if (v.color == 0) return v.invert == 0;
  } else if (v.thinning == 0) {
    if (v.color == 255) return v.invert == 0;
    if (v.color == 0) return v.invert == 1;
  }
  return false;
}

bool has_direction(int32_t mode) {
  const OperatorInfo* op = find_operator(mode);
  return op != nullptr && (op->kind == OperatorKind::kMagnitude ||
                           op->kind == OperatorKind::kCompass);
}

}  // namespace

Plan make_plan(const Settings& s, Layout layout) {
  const LineVals& v = s.vals;
  Plan p;
  p.known_kind = layout == Layout::kGray || layout == Layout::kGrayAlpha ||
                 layout == Layout::kRgb || layout == Layout::kRgba;
  const bool gray = is_gray(layout);
  p.edge = v.mode != BW_COLOR;
  p.threshold = !p.edge || v.thinning == 1;
  p.thinning = p.known_kind && v.thinning == 1;
  p.one_pass = gray || v.desaturate == 1;
  p.luminance = !gray && v.desaturate == 1;
  p.passes = p.known_kind ? (p.one_pass ? 1 : 3) : 0;
  p.pre = v.invert == 1 ? 255 : 0;
  p.xa = v.color == 255 ? 255 : 0;
  p.xb = inversion_b(v) ? 255 : 0;
  // Asked-for line colours replace the final inversion: thinned lines are
  // the 255 of the buffer, so white lines need none and black ones all.
  if (p.thinning && s.lines != LineColor::kClassic) p.xb = s.lines == LineColor::kBlack ? 255 : 0;
  p.line_value = p.xb != 0 ? 0 : 255;
  p.traceable = p.thinning && p.one_pass;

  const bool known_mode = find_operator(v.mode) != nullptr;
  p.can_smooth = p.known_kind && known_mode;
  p.can_color_edges = p.can_smooth && !gray && v.desaturate == 1 && p.edge;
  p.can_nms = p.can_smooth && has_direction(v.mode);
  p.can_threshold_stages = p.threshold;
  p.can_line_stages = p.thinning;

  // The automatic threshold also reaches blocks of unknown kind, which are
  // thresholded channel by channel.
  p.auto_threshold = p.threshold && s.auto_threshold;
  // Each rule where it suits: the edge rule for gradient magnitudes, the
  // local one for plain values; Otsu elsewhere.
  p.threshold_method = ThresholdMethod::kOtsu;
  if (p.auto_threshold && p.can_smooth) {
    if (s.threshold_method == ThresholdMethod::kEdge && p.edge) p.threshold_method = s.threshold_method;
    if (s.threshold_method == ThresholdMethod::kLocal && !p.edge) p.threshold_method = s.threshold_method;
  }
  p.local_radius = s.local_radius < 1 ? 1 : s.local_radius > 1000 ? 1000 : s.local_radius;
  p.despeckle = p.known_kind && p.threshold && s.despeckle > 1 ? s.despeckle : 0;
  p.prune = p.thinning && s.prune > 1 ? s.prune : 0;

  const bool photo_ok = p.can_smooth;
  p.smooth = photo_ok && s.smooth > 0 ? (s.smooth > 100 ? 100 : s.smooth) : 0;
  p.color_edges = p.can_color_edges && s.color_edges;
  p.nms = p.can_nms && s.nms;
  p.hysteresis_auto = photo_ok && p.threshold && s.hysteresis_auto;
  p.hysteresis = photo_ok && p.threshold && !p.hysteresis_auto && s.hysteresis > 0
                     ? (s.hysteresis > 255 ? 255 : s.hysteresis)
                     : 0;
  // A threshold of each pixel's own has no looser twin.
  if (p.threshold_method == ThresholdMethod::kLocal) p.hysteresis = 0, p.hysteresis_auto = false;
  p.min_length = photo_ok && p.thinning && s.min_length > 1 ? s.min_length : 0;
  p.photo = p.smooth > 0 || p.color_edges || p.nms || p.hysteresis > 0 ||
            p.hysteresis_auto || p.min_length > 0 ||
            p.threshold_method != ThresholdMethod::kOtsu;
  return p;
}

}  // namespace fw
