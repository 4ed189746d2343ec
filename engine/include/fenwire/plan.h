// Which stages a run makes of its settings, decided once: the engine runs
// from it, and hosts ask it which options apply (usage errors, the dialogs'
// greyed controls, the vector outputs' refusals).
#pragma once

#include <cstdint>

#include "fenwire/engine.h"
#include "fenwire/settings.h"

namespace fw {

struct Plan {
  // The block is gray or RGB: the operators, thinning and every optional
  // stage need one of the two.
  bool known_kind = false;
  bool edge = false;       // an edge operator stage (mode not none)
  bool threshold = false;  // the threshold step (mode none, or thinning on)
  bool thinning = false;
  bool one_pass = false;   // one channel pass: gray, or RGB desaturated
  bool luminance = false;  // the threshold compares the luminance (RGB, desaturated)
  int passes = 0;          // channel passes of the edge and thinning stages
  uint8_t pre = 0;         // pre-inversion, as an xor mask
  uint8_t xa = 0;          // inversion A (after the threshold)
  uint8_t xb = 0;          // inversion B (at the end)
  // The value a thinned line pixel has in every colour channel of the
  // result; meaningful when thinning is on.
  uint8_t line_value = 255;
  // The result is one line mask the tracer can follow: thinning in one pass.
  bool traceable = false;

  // What each optional stage could do on this block with these settings,
  // whether or not it is asked for.
  bool can_smooth = false;       // a known mode on a known kind
  bool can_color_edges = false;  // RGB, desaturated, an operator
  bool can_nms = false;          // an operator with a direction
  bool can_threshold_stages = false;  // automatic threshold, hysteresis, despeckle
  bool can_line_stages = false;       // prune, minimum length

  // The optional stages as they run: 0 or false where off or where they
  // cannot apply.
  bool auto_threshold = false;
  ThresholdMethod threshold_method = ThresholdMethod::kOtsu;
  int32_t local_radius = 20;  // clamped to 1..1000
  int32_t despeckle = 0;  // sizes below 2 change nothing and count as off
  int32_t prune = 0;
  int32_t smooth = 0;
  bool color_edges = false;
  bool nms = false;
  int32_t hysteresis = 0;
  bool hysteresis_auto = false;
  int32_t min_length = 0;
  // A photo stage runs (smoothing, colour edges, edge thinning, hysteresis,
  // the edge or local threshold rule, minimum length).
  bool photo = false;
};

Plan make_plan(const Settings& settings, Layout layout);

}  // namespace fw
