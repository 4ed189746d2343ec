/*
 * Answers a dialog's questions about its controls without touching a widget or keeping state of
 * its own. sensitivity and chosen_threshold_text copy the settings, bring flags to 0 or 1 and ask
 * make_plan what a run would do, so the rules for combining settings stay in the plan. The two
 * mnemonic functions communicate only through the caller's `used` string: one dialog passes the
 * same string throughout, and calls keep_mnemonic first for labels whose key must stay put.
 */
#include "dialog_model.h"

#include <algorithm>
#include <cstdio>

#include "fenwire/plan.h"

namespace fw::gimp {

Sensitivity sensitivity(const Settings& s, bool gray_drawable) {
  // Dialogs hold flags as 0/1 already; the plan reads them as the engine does.
  Settings n = s;
  // A thinning value such as 5 becomes 1 in the copy, so the plan sees a plain flag; the caller's
  // settings stay as they were.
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
  // Only the manual control gives way to the derived values; hysteresis_auto stays usable so that
  // it can be switched off again.
  r.hysteresis = p.can_threshold_stages && !s.hysteresis_auto;
  r.hysteresis_auto = p.can_threshold_stages;
  // The edge rule suits edge modes, the local one mode none: with the
  // automatic threshold there is a choice in either.
  r.threshold_method = p.can_threshold_stages && s.auto_threshold && p.can_smooth;
  r.min_length = p.can_line_stages;
  // Taken from the plan's method, not from the setting, so the radius opens only when the local
  // rule would really run.
  r.local_radius = p.threshold_method == ThresholdMethod::kLocal;
  r.lines = p.thinning;
  return r;
}

namespace {

// Works on ASCII alone, whatever the locale, so the bytes of a UTF-8 letter pass through
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
bool ascii_key(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where the key's "_" is ("__" is a literal underscore); npos when none.
size_t mnemonic_at(const std::string& s) {
  // Stopping one short of the end means a found position always has a character after it, which
  // callers read as s[at + 1]. In "a__b_c" the pair at 1 is skipped and 4 is returned.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '_') continue;
    if (s[i + 1] != '_') return i;
    ++i;
  }
  return std::string::npos;
}

}  // namespace

void keep_mnemonic(const char* label, std::string& used) {
  const std::string s = label != nullptr ? label : "";
  const size_t at = mnemonic_at(s);
  if (at != std::string::npos && ascii_key(s[at + 1]))
    used += ascii_lower(s[at + 1]);
}

std::string free_mnemonic(const char* label, std::string& used) {
  std::string s = label != nullptr ? label : "";
  const size_t at = mnemonic_at(s);
  if (at == std::string::npos) return s;
  const char key = s[at + 1];
  // A key outside ASCII is neither moved nor recorded in `used`.
  if (!ascii_key(key)) return s;
  if (used.find(ascii_lower(key)) == std::string::npos) {
    used += ascii_lower(key);
    return s;
  }
  // The key is taken, so its mark goes and the search restarts at the label's first character.
  // With "s" used, "_Save" becomes "Save", S is passed over, and the result is "S_ave" with "a"
  // added to `used`.
  s.erase(at, 1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {  // a literal "__"
      ++i;
      continue;
    }
    if (ascii_key(s[i]) && used.find(ascii_lower(s[i])) == std::string::npos) {
      used += ascii_lower(s[i]);
      s.insert(i, 1, '_');
      return s;
    }
  }
  return s;
}

std::string dialog_title(const char* menu_label) {
  std::string out;
  const std::string s = menu_label != nullptr ? menu_label : "";
  for (size_t i = 0; i < s.size(); ++i) {
    // Drops the mark and copies the character after it unexamined, which is how "__" leaves one
    // underscore. A lone "_" at the very end is kept.
    if (s[i] == '_' && i + 1 < s.size()) ++i;  // "__" keeps one
    out += s[i];
  }
  if (out.size() >= 3 && out.compare(out.size() - 3, 3, "...") == 0) out.resize(out.size() - 3);
  return out;
}

int max_steps(int drawable_width, int drawable_height) {
  return static_cast<int>(std::min(drawable_width, drawable_height) * 1.2);
}

// Only exactly 255 counts as white; 0 and 255 survive the trip through both functions, while 128
// would come back as 0.
int color_white_from_color(int color) { return color == 255 ? 1 : 0; }

int color_from_white(int color_white) { return color_white ? 255 : 0; }

// A setting that comes to influence the automatic threshold must be added here, or two settings
// with different thresholds would pass as equal.
bool same_threshold_inputs(const Settings& a, const Settings& b) {
  return a.vals.mode == b.vals.mode && a.vals.amount == b.vals.amount &&
         a.vals.invert == b.vals.invert &&
         a.vals.desaturate == b.vals.desaturate &&
         a.vals.thinning == b.vals.thinning &&
         a.auto_threshold == b.auto_threshold &&
         a.threshold_method == b.threshold_method && a.smooth == b.smooth &&
         a.color_edges == b.color_edges && a.nms == b.nms &&
         a.local_radius == b.local_radius;
}

std::string chosen_threshold_text(const Settings& s, bool gray_drawable,
                                  const Thresholds& t,
                                  const char* (*translate)(const char*)) {
  Settings n = s;
  n.vals.thinning = s.vals.thinning != 0 ? 1 : 0;
  n.vals.desaturate = s.vals.desaturate != 0 ? 1 : 0;
  const Plan p = make_plan(n, gray_drawable ? Layout::kGray : Layout::kRgb);
  // Asks the plan, since the setting may be on while the run makes no use of it.
  if (!p.auto_threshold) return {};
  if (p.threshold_method == ThresholdMethod::kLocal)
    return translate(kTextLocalThreshold);
  char text[96];
  // The format comes from the catalogue, so a translation must keep the same %d conversions in
  // number and type; a text longer than the buffer is cut short.
  if (t.count == 1) {
    std::snprintf(text, sizeof text, translate(kTextChosenThreshold), t.values[0]);
    return text;
  }
  if (t.count == 3) {
    std::snprintf(text, sizeof text, translate(kTextChosenThresholds), t.values[0],
                  t.values[1], t.values[2]);
    return text;
  }
  return {};
}

// Relies on the table's order: black at 0, white at 1.
const TargetInfo& white_target() { return kTargets[1]; }
const TargetInfo& black_target() { return kTargets[0]; }

}  // namespace fw::gimp
