// The dialog's rules, shared by the GTK 2 and GTK 3 dialogs: which controls
// a setting governs, slider ranges, the target-colour pair and the texts
// (message ids: translate with _()).
#pragma once

#include <string>

#include "dialog_texts.h"
#include "processing.h"
#include "fenwire/params.h"
#include "fenwire/settings.h"

namespace fw::gimp {

// Which controls can be used for the settings as they stand.
struct Sensitivity {
  bool steps;        // the steps row
  bool target;       // "Target Color:" and its White/Black pair
  bool isolation;    // the reserved flag (never shown)
  bool desaturate;   // no meaning on a gray drawable
  bool threshold;    // unused while the automatic threshold chooses it
  bool despeckle;    // needs the threshold step: mode none or thinning on
  bool auto_threshold;
  bool prune;        // needs thinning
  bool smooth;
  bool color_edges;  // RGB, desaturated, an edge mode
  bool nms;          // an operator with a direction
  bool hysteresis;   // the threshold step, unless derived automatically
  bool hysteresis_auto;
  bool threshold_method;  // the automatic threshold, where a rule can apply
  bool min_length;   // needs thinning
  bool local_radius;  // the local rule as it runs: mode none, automatic threshold
  bool lines;        // the line colour needs thinning
};
Sensitivity sensitivity(const Settings& s, bool gray_drawable);

// Upper end of the thinning steps slider: min(width, height) * 1.2
// truncated, from the whole drawable's size.
int max_steps(int drawable_width, int drawable_height);

// The White/Black radio pair mirrors the colour setting.
int color_white_from_color(int color);
int color_from_white(int color_white);

// Texts of a setting, an operator and a target.
inline const char* label(ParamId p) { return kParams[p].label; }
inline const char* tip(ParamId p) { return kParams[p].tip; }
// Upper end of a setting's slider.
inline int slider_max(ParamId p) { return static_cast<int>(kParams[p].ui_max); }
// Page step of the threshold and amount sliders.
inline constexpr int kLevelPage = 10;
const TargetInfo& white_target();
const TargetInfo& black_target();

// A dialog's title from its menu label: "Fenwire to _Path..." gives
// "Fenwire to Path".
std::string dialog_title(const char* menu_label);

// Keeps a dialog's Alt keys apart: GTK only moves the focus between
// controls that share one, so the later control would stop toggling the
// earlier. Returns `label` (translated, "_" before the key) with its key
// moved to the first letter or digit of it not in `used`, or with no key
// when none is left, and adds the key to `used` (lower case ASCII; keys
// outside ASCII are kept as they are). keep_mnemonic records a label's key
// without moving it, for the controls that had theirs first.
std::string free_mnemonic(const char* label, std::string& used);
void keep_mnemonic(const char* label, std::string& used);

// Whether two settings give the same automatic thresholds: only the
// settings before the threshold step decide them.
bool same_threshold_inputs(const Settings& a, const Settings& b);

// What the threshold's place shows for the settings and the thresholds the
// whole selection gave: the chosen value (kTextChosenThreshold), one per
// channel (kTextChosenThresholds), the local rule's text, or empty when the
// automatic threshold does not choose (the slider's own value then shows).
// `translate` looks the formats up in the catalogue.
std::string chosen_threshold_text(const Settings& s, bool gray_drawable,
                                  const Thresholds& t,
                                  const char* (*translate)(const char*));

}  // namespace fw::gimp
