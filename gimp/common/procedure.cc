/*
 * Maps procedure arguments to Settings by position and carries out a run through a RunHost. The
 * argument tables give names, types and blurbs, while switch functions read and write the matching
 * fields, so a table's order and its case numbers must change together. The more_* functions join
 * three tables into one row of indices and hand each index to the table that owns it. A
 * non-interactive run normalises its script values first; the other modes start from what the host
 * restores. All of them then go through the host's process call.
 */
#include "procedure.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace fw::gimp {

const LeadArg kLeadArgs[kLeadArgCount] = {
    {"run_mode", "Interactive, non-interactive"},
    {"image", "Input image (unused)"},
    {"drawable", "Input drawable"},
};

namespace {

const char* name_of(ParamId id) { return kParams[id].name; }
// A parameter without a blurb of its own falls back to its tip.
const char* blurb_of(ParamId id) {
  return kParams[id].blurb != nullptr ? kParams[id].blurb : kParams[id].tip;
}

}  // namespace

// Mode and colour have no row in the settings table: an operator and a
// target are chosen from lists of their own.
const SettingArg kSettingArgs[kSettingArgCount] = {
    {"mode", "Mode", "Edge detect mode", &LineVals::mode},
    {name_of(kParamThreshold), "Threshold", blurb_of(kParamThreshold),
     &LineVals::threshold},
    {name_of(kParamAmount), "Amount", blurb_of(kParamAmount), &LineVals::amount},
    {name_of(kParamSteps), "Steps", blurb_of(kParamSteps), &LineVals::steps},
    {name_of(kParamDesaturate), "Desaturate", blurb_of(kParamDesaturate),
     &LineVals::desaturate},
    {name_of(kParamInvert), "Invert", blurb_of(kParamInvert), &LineVals::invert},
    {name_of(kParamThinning), "Thinning", blurb_of(kParamThinning),
     &LineVals::thinning},
    {name_of(kParamIsolation), "Isolation", blurb_of(kParamIsolation),
     &LineVals::isolation},
    {"color", "Color", "Color mode for line detection (0 or 255)",
     &LineVals::color},
};

// The order is fixed by cases 0 to 2 of more_value and set_more_value, which name the fields
// directly instead of looking them up here.
const ExtraArg kExtraArgs[kExtraArgCount] = {
    {kParamDespeckle, "Despeckle", false},
    {kParamPrune, "Prune", false},
    {kParamAutoThreshold, "Automatic threshold", true},
};

const char* arg_name(const ExtraArg& a) { return name_of(a.param); }
const char* arg_blurb(const ExtraArg& a) { return blurb_of(a.param); }

// In the order the fenwire tool lists them; the threshold rule sits with
// hysteresis, which it shapes, rather than at the end.
const PhotoArg kPhotoArgs[kPhotoArgCount] = {
    {name_of(kParamSmooth), "Smoothing", ArgType::kInt, kParamSmooth},
    {name_of(kParamColorEdges), "Color edges", ArgType::kBool, kParamColorEdges},
    {name_of(kParamNms), "Thin edges", ArgType::kBool, kParamNms},
    {name_of(kParamHysteresis), "Hysteresis", ArgType::kInt, kParamHysteresis},
    {name_of(kParamHysteresisAuto), "Automatic hysteresis", ArgType::kBool,
     kParamHysteresisAuto},
    {kThresholdMethodName, "Threshold rule", ArgType::kChoice, kParamCount},
    {name_of(kParamMinLength), "Minimum length", ArgType::kInt, kParamMinLength},
};

// Indices here match the cases of late_value and set_late_value. In the joined row they follow the
// photo arguments, at 10 and 11.
const PhotoArg kLateArgs[kLateArgCount] = {
    {kLinesName, "Line color", ArgType::kChoice, kParamCount},
    {name_of(kParamLocalRadius), "Local radius", ArgType::kInt, kParamLocalRadius},
};

// Both choice branches must return before blurb_of, because a choice's param is kParamCount and
// not a real entry. The second branch takes every choice other than the line colour to be the
// threshold rule, so a new choice argument needs a branch of its own here, in choice_count and in
// choice_item.
const char* arg_blurb(const PhotoArg& a) {
  if (a.type == ArgType::kChoice && std::string_view(a.name) == kLinesName)
    return "The color of the thinned lines: classic (as the target color and "
           "invert give it), white or black (with thinning only)";
  if (a.type == ArgType::kChoice)
    return "How the automatic threshold is chosen: otsu, edge for a rule "
           "made for edge strengths (edge modes; mode none uses otsu), or "
           "local for a threshold of each pixel's own from its neighbourhood "
           "(mode none; edge modes use otsu)";
  return blurb_of(a.param);
}

int choice_count(const PhotoArg& a) {
  if (a.type != ArgType::kChoice) return 0;
  if (std::string_view(a.name) == kLinesName) return static_cast<int>(std::size(kLineColors));
  return static_cast<int>(std::size(kThresholdMethods));
}

// Neither the type nor `k` is checked: call this only for a choice argument, with `k` from 0 to
// choice_count(a) - 1.
ChoiceItem choice_item(const PhotoArg& a, int k) {
  const ChoiceInfo& c =
      std::string_view(a.name) == kLinesName ? kLineColors[k] : kThresholdMethods[k];
  return {c.value, c.name, c.label, c.tip};
}

int32_t photo_value(const Settings& s, int i) {
  switch (i) {
    case 0: return s.smooth;
    case 1: return s.color_edges ? 1 : 0;
    case 2: return s.nms ? 1 : 0;
    case 3: return s.hysteresis;
    case 4: return s.hysteresis_auto ? 1 : 0;
    case 5: return static_cast<int32_t>(s.threshold_method);
    case 6: return s.min_length;
    default: return 0;
  }
}

void set_photo_value(Settings& s, int i, int32_t v) {
  switch (i) {
    case 0: s.smooth = v; break;
    case 1: s.color_edges = v != 0; break;
    case 2: s.nms = v != 0; break;
    case 3: s.hysteresis = v; break;
    case 4: s.hysteresis_auto = v != 0; break;
    case 5:
      // Only known enum values are stored, so any other number from a script becomes Otsu's rule
      // here, before normalise sees it.
      s.threshold_method = v == static_cast<int32_t>(ThresholdMethod::kEdge)    ? ThresholdMethod::kEdge
                           : v == static_cast<int32_t>(ThresholdMethod::kLocal) ? ThresholdMethod::kLocal
                                                                                : ThresholdMethod::kOtsu;
      break;
    case 6: s.min_length = v; break;
    default: break;
  }
}

int32_t late_value(const Settings& s, int i) {
  switch (i) {
    case 0: return static_cast<int32_t>(s.lines);
    case 1: return s.local_radius;
    default: return 0;
  }
}

void set_late_value(Settings& s, int i, int32_t v) {
  switch (i) {
    case 0:
      // As with the threshold rule, a number that matches no known colour becomes the classic one.
      s.lines = v == static_cast<int32_t>(LineColor::kWhite)   ? LineColor::kWhite
                : v == static_cast<int32_t>(LineColor::kBlack) ? LineColor::kBlack
                                                               : LineColor::kClassic;
      break;
    case 1: s.local_radius = v; break;
    default: break;
  }
}

// Indices 0 to 2 are the extra arguments, 3 to 9 the photo ones and 10 to 11 the late ones. For
// example, 8 becomes photo index 5, the threshold rule, and 11 becomes late index 1, the local
// radius. The index is not checked against kMoreArgCount.
const char* more_arg_name(int i) {
  if (i < kExtraArgCount) return arg_name(kExtraArgs[i]);
  i -= kExtraArgCount;
  if (i < kPhotoArgCount) return kPhotoArgs[i].name;
  return kLateArgs[i - kPhotoArgCount].name;
}

ArgType more_arg_type(int i) {
  if (i < kExtraArgCount) return kExtraArgs[i].boolean ? ArgType::kBool : ArgType::kInt;
  i -= kExtraArgCount;
  if (i < kPhotoArgCount) return kPhotoArgs[i].type;
  return kLateArgs[i - kPhotoArgCount].type;
}

const char* more_arg_number_blurb(int i) {
  // Each text is built on first use and kept for the life of the process, so the returned pointer
  // stays valid after the call. An empty string marks one not built yet.
  static std::string blurbs[kMoreArgCount];
  std::string& b = blurbs[i];
  if (!b.empty()) return b.c_str();
  if (i < kExtraArgCount) {
    b = arg_blurb(kExtraArgs[i]);
  } else {
    const int k = i - kExtraArgCount;
    const PhotoArg& a = k < kPhotoArgCount ? kPhotoArgs[k] : kLateArgs[k - kPhotoArgCount];
    b = arg_blurb(a);
    // Callers of this form pass choices as plain numbers, so each item's value is listed before
    // its nick.
    if (a.type == ArgType::kChoice) {
      b += " (";
      for (int c = 0; c < choice_count(a); ++c) {
        const ChoiceItem item = choice_item(a, c);
        if (c > 0) b += ", ";
        b += std::to_string(item.id) + " " + item.nick;
      }
      b += ")";
    }
  }
  if (more_arg_type(i) == ArgType::kBool) b += " (0 or 1)";
  return b.c_str();
}

int32_t more_value(const Settings& s, int i) {
  switch (i) {
    case 0: return s.despeckle;
    case 1: return s.prune;
    case 2: return s.auto_threshold ? 1 : 0;
    default: break;
  }
  // The first three indices have already returned, so what is left counts from the start of the
  // photo table.
  i -= kExtraArgCount;
  if (i < kPhotoArgCount) return photo_value(s, i);
  return late_value(s, i - kPhotoArgCount);
}

// Numbers are stored as given, without a range check; flags become true for any non-zero value.
// Holding sizes and radii to their ranges is left to normalise.
void set_more_value(Settings& s, int i, int32_t v) {
  switch (i) {
    case 0: s.despeckle = v; return;
    case 1: s.prune = v; return;
    case 2: s.auto_threshold = v != 0; return;
    default: break;
  }
  i -= kExtraArgCount;
  if (i < kPhotoArgCount) return set_photo_value(s, i, v);
  set_late_value(s, i - kPhotoArgCount, v);
}

// `more` must hold kMoreArgCount values, since every one is read. The result is not normalised
// here; run does that for a non-interactive call.
Settings with_more(const LineVals& vals, const int32_t* more) {
  Settings s;
  s.vals = vals;
  for (int i = 0; i < kMoreArgCount; ++i) set_more_value(s, i, more[i]);
  return s;
}

// Works on a copy, so the caller's values stay as they were. For example, a threshold of 300
// becomes 255, a colour of 7 becomes 255 and a prune of -4 becomes 0.
Settings normalise(const Settings& in) {
  Settings s = in;
  LineVals& v = s.vals;
  v.threshold = std::clamp<int32_t>(v.threshold, 0, 255);
  v.desaturate = v.desaturate != 0;
  v.invert = v.invert != 0;
  v.thinning = v.thinning != 0;
  v.isolation = v.isolation != 0;
  v.color = v.color != 0 ? 255 : 0;
  s.despeckle = std::max<int32_t>(s.despeckle, 0);
  s.prune = std::max<int32_t>(s.prune, 0);
  s.smooth = std::clamp<int32_t>(s.smooth, 0, 100);
  s.hysteresis = std::clamp<int32_t>(s.hysteresis, 0, 255);
  s.min_length = std::max<int32_t>(s.min_length, 0);
  if (s.threshold_method != ThresholdMethod::kEdge &&
      s.threshold_method != ThresholdMethod::kLocal)
    s.threshold_method = ThresholdMethod::kOtsu;
  // The bounds come from the parameter table, so a changed radius range there takes effect here
  // too.
  const ParamInfo& r = kParams[kParamLocalRadius];
  s.local_radius = std::clamp<int32_t>(s.local_radius, static_cast<int32_t>(r.min),
                                       static_cast<int32_t>(r.max));
  if (s.lines != LineColor::kWhite && s.lines != LineColor::kBlack)
    s.lines = LineColor::kClassic;
  return s;
}

RunResult run(RunMode mode, const Settings* args, RunHost& host, Settings& s) {
  RunResult r;
  // Sets the status and message in the shared result and returns a copy, so each refusal below is
  // a single return statement.
  auto fail = [&r](Status st, std::string msg = {}) {
    r.status = st;
    r.message = std::move(msg);
    return r;
  };
  if (!host.is_rgb_or_gray()) return fail(Status::kExecutionError);
  // GIMP refuses to merge into a layer group or locked pixels; say so
  // rather than report a change that never happened.
  if (!host.pixels_writable()) return fail(Status::kExecutionError);

  switch (mode) {
    case RunMode::kNonInteractive:
      // Null means that the script did not pass every value; guessing the rest would filter with
      // settings nobody chose.
      if (args == nullptr) return fail(Status::kCallingError);
      s = normalise(*args);
      break;
    case RunMode::kWithLastVals:
      // When nothing is stored, restore leaves `s` alone and the run uses the settings it was
      // called with.
      host.restore(s);
      break;
    case RunMode::kInteractive:
      host.restore(s);
      // Nothing selected: no dialog, nothing to do. A cancelled dialog
      // changes and stores nothing and still succeeds.
      if (host.selection_empty()) return r;
      // Checked after the empty selection, so a run with nothing to edit succeeds even without a
      // display.
      if (!host.display_available())
        return fail(Status::kExecutionError,
                    host.translate(no_display_message()));
      if (!host.dialog(s)) return r;
      break;
    default:
      break;
  }

  std::string message;
  // The early returns above skip this call, so refused and cancelled runs never reach the pixels.
  if (!host.process(s, message))
    return fail(Status::kExecutionError, std::move(message));

  if (mode != RunMode::kNonInteractive) host.flush_displays();
  // Stored only after processing succeeded, so a failed run does not replace the last values.
  // Scripted and repeated runs leave them alone as well.
  if (mode == RunMode::kInteractive) host.store(s);
  return r;
}

const char* no_display_message() {
  return N_("Fenwire: no display to show the dialog on; run the filter "
            "non-interactively or with the last values instead");
}

const char* out_of_memory_format() {
  return N_("Fenwire: not enough memory to filter a %ld x %ld pixel "
            "selection; select a smaller part");
}

// `format` must take exactly two long values, width then height, and a translation must keep both
// conversions in that order. Text beyond 255 bytes is cut off, not written past the buffer.
std::string out_of_memory_message(const char* format, long width,
                                  long height) {
  char text[256];
  std::snprintf(text, sizeof text, format, width, height);
  return text;
}

}  // namespace fw::gimp
