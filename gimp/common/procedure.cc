#include "procedure.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace fw::gimp {

const LeadArg kLeadArgs[kLeadArgCount] = {
    {"run_mode", "Interactive, non-interactive"},
    {"image", "Input image (unused)"},
    {"drawable", "Input drawable"},
};

namespace {

const char* name_of(ParamId id) { return kParams[id].name; }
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

const ExtraArg kExtraArgs[kExtraArgCount] = {
    {kParamDespeckle, "Despeckle", false},
    {kParamPrune, "Prune", false},
    {kParamAutoThreshold, "Automatic threshold", true},
};

const char* arg_name(const ExtraArg& a) { return name_of(a.param); }
const char* arg_blurb(const ExtraArg& a) { return blurb_of(a.param); }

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
  return s;
}

RunResult run(RunMode mode, const Settings* args, RunHost& host, Settings& s) {
  RunResult r;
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
      if (args == nullptr) return fail(Status::kCallingError);
      s = normalise(*args);
      break;
    case RunMode::kWithLastVals:
      host.restore(s);
      break;
    case RunMode::kInteractive:
      host.restore(s);
      // Nothing selected: no dialog, nothing to do. A cancelled dialog
      // changes and stores nothing and still succeeds.
      if (host.selection_empty()) return r;
      if (!host.display_available())
        return fail(Status::kExecutionError,
                    host.translate(no_display_message()));
      if (!host.dialog(s)) return r;
      break;
    default:
      break;
  }

  std::string message;
  if (!host.process(s, message))
    return fail(Status::kExecutionError, std::move(message));

  if (mode != RunMode::kNonInteractive) host.flush_displays();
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

std::string out_of_memory_message(const char* format, long width,
                                  long height) {
  char text[256];
  std::snprintf(text, sizeof text, format, width, height);
  return text;
}

}  // namespace fw::gimp
