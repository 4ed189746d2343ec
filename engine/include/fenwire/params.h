// What every host shows and parses: the edge operators and the settings,
// with their names, labels, tips and ranges. Texts are message ids.
#pragma once

#include <cstdint>
#include <string_view>

#ifndef N_
#define N_(s) s
#endif

namespace fw {

// Texts every host shows of the filter itself, and the message catalogue
// all hosts translate through.
inline constexpr const char* kTextDomain = "-std-plug-ins";
inline constexpr const char* kTitle = N_("Fenwire");
inline constexpr const char* kBlurb = "Convert image into fenwire image";

// How an operator turns its 3x3 mask responses into a result byte.
enum class OperatorKind : uint8_t {
  kNone,       // no operator: the channel goes straight to the threshold
  kMagnitude,  // two masks p, q: sqrt(p^2 * amp + q^2 * amp)
  kCompass,    // up to eight masks: the largest of 0 and the responses, * amp
  kScaled,     // one mask: response * amp
};

inline constexpr int kMaxMasks = 8;

struct OperatorInfo {
  int32_t mode;       // PDB mode number (EdgeMode)
  const char* name;   // CLI and GEGL nick
  const char* label;  // dialog label, with mnemonic
  const char* tip;    // dialog tip
  OperatorKind kind = OperatorKind::kNone;
  int32_t mask_count = 0;
  // 3x3 weights, rows top to bottom, columns left to right.
  int8_t masks[kMaxMasks][9] = {};
  // Scale: amp = amount / 128 + amount_offset, narrowed to float.
  double amount_offset = 0.0;
  // Direction across the edge, for edge thinning. Two-mask operators: the
  // gradient in image axes from the responses p (mask 0) and q (mask 1),
  // gx = axes[0] p + axes[1] q and gy = axes[2] p + axes[3] q. Compass
  // operators: the neighbours the winning mask compares (an Across value).
  int8_t axes[4] = {};
  int8_t mask_across[kMaxMasks] = {};
};

// Which two neighbours lie across an edge.
enum Across : int8_t {
  kAcrossH = 0,   // left and right
  kAcrossV = 1,   // above and below
  kAcrossD1 = 2,  // upper left and lower right
  kAcrossD2 = 3,  // upper right and lower left
};

// Indexed by mode, 0 (none) to 6.
inline constexpr int kOperatorCount = 7;
extern const OperatorInfo kOperators[kOperatorCount];

// nullptr when the mode has no entry.
const OperatorInfo* find_operator(int32_t mode);
// By name, ignoring case; nullptr when unknown.
const OperatorInfo* find_operator(std::string_view name);

// A numeric or boolean setting. The valid range may be wider than the range
// a slider offers.
struct ParamInfo {
  const char* name;   // CLI long option and GEGL property name
  const char* label;  // dialog label, with mnemonic
  const char* tip;
  int64_t min, max;         // valid range
  int64_t ui_min, ui_max;   // slider range
  int64_t def;
  // One-line description for scripting interfaces (GIMP's procedure
  // arguments); nullptr: the tip says it.
  const char* blurb = nullptr;
};

enum ParamId {
  kParamThreshold,
  kParamAmount,
  kParamSteps,
  kParamDesaturate,
  kParamInvert,
  kParamThinning,
  kParamIsolation,
  kParamDespeckle,
  kParamPrune,
  kParamAutoThreshold,
  kParamSmooth,
  kParamColorEdges,
  kParamNms,
  kParamHysteresis,
  kParamHysteresisAuto,
  kParamMinLength,
  kParamLocalRadius,
  kParamCount
};
extern const ParamInfo kParams[kParamCount];

// Texts of the target-colour choice: index 0 black (color 0), 1 white (255).
struct TargetInfo {
  int32_t color;
  const char* name;
  const char* label;
  const char* tip;
};
extern const TargetInfo kTargets[2];

// One item of a choice setting: its enum value, its nick (CLI, GEGL,
// scripts), label and tip.
struct ChoiceInfo {
  int32_t value;
  const char* name;
  const char* label;
  const char* tip;
};

// The automatic threshold's rules, indexed by ThresholdMethod.
extern const ChoiceInfo kThresholdMethods[3];
inline constexpr const char* kThresholdMethodLabel = N_("Threshold rule:");

// The line-colour choice, indexed by LineColor.
extern const ChoiceInfo kLineColors[3];
inline constexpr const char* kLineColorLabel = N_("Line color:");

// Labels and tips of the two choices themselves, for hosts that show each
// setting with a label of its own (the dialogs frame their radio groups).
inline constexpr const char* kModeLabel = N_("Edge Detect Algorithm");
inline constexpr const char* kModeTip = N_("Edge detect mode");
inline constexpr const char* kTargetLabel = N_("Target Color:");
inline constexpr const char* kTargetTip = N_("Color mode for line detection");

}  // namespace fw
