// The engine's settings in the reference's own terms, field by field. The
// one place where both sides meet: the reference itself sees no engine
// header.
#pragma once

#include <stdexcept>

#include "fenwire/settings.h"
#include "reference.h"

namespace fwtest {

// A field added to fw::Settings changes its size: give it a line below (and
// the reference its stage), or the reference silently runs without it.
static_assert(sizeof(fw::Settings) == 92,
              "fw::Settings changed: translate the new field in ref_settings");

inline ref::Vals ref_vals(const LineVals& v) {
  ref::Vals r;
  r.mode = v.mode;
  r.threshold = v.threshold;
  r.amount = v.amount;
  r.steps = v.steps;
  r.desaturate = v.desaturate;
  r.invert = v.invert;
  r.thinning = v.thinning;
  r.isolation = v.isolation;
  r.color = v.color;
  return r;
}

inline ref::Settings ref_settings(const fw::Settings& s) {
  ref::Settings r;
  r.vals = ref_vals(s.vals);
  r.despeckle = s.despeckle;
  r.prune = s.prune;
  r.auto_threshold = s.auto_threshold;
  r.method = s.threshold_method == fw::ThresholdMethod::kEdge    ? ref::Method::kEdge
             : s.threshold_method == fw::ThresholdMethod::kLocal ? ref::Method::kLocal
                                                                 : ref::Method::kOtsu;
  r.local_radius = s.local_radius;
  r.given_count = s.given_threshold_count;
  for (int k = 0; k < 3; ++k) r.given[k] = s.given_thresholds[k];
  r.smooth = s.smooth;
  r.color_edges = s.color_edges;
  r.nms = s.nms;
  r.hysteresis = s.hysteresis;
  r.hysteresis_auto = s.hysteresis_auto;
  r.min_length = s.min_length;
  r.lines = s.lines == fw::LineColor::kWhite   ? ref::Lines::kWhite
            : s.lines == fw::LineColor::kBlack ? ref::Lines::kBlack
                                               : ref::Lines::kClassic;
  return r;
}

}  // namespace fwtest
