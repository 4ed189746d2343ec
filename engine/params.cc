/*
 * Holds the constant tables that name, describe and bound the settings, and finds an operator's
 * row by mode number or by name. The operator rows are copies of kOperatorTable, so they are the
 * same rows that table_is_sound checks at compile time. Both look-ups return a pointer into
 * kOperators, which lasts as long as the program, or null when no row matches, so callers must
 * test the result.
 */
#include "fenwire/params.h"

#include <cctype>

#include "operator_table.h"

namespace fw {

// Copied from the table the kernels are generated from.
const OperatorInfo kOperators[kOperatorCount] = {
    kOperatorTable[0], kOperatorTable[1], kOperatorTable[2], kOperatorTable[3],
    kOperatorTable[4], kOperatorTable[5], kOperatorTable[6],
};

// Compares modes instead of indexing, so a number outside the table, such as -1 or 7 from a stored
// record, gives null and not a read out of bounds.
const OperatorInfo* find_operator(int32_t mode) {
  for (const OperatorInfo& op : kOperators)
    if (op.mode == mode) return &op;
  return nullptr;
}

// Only `name` is lowered, so the table's own names must stay in lower case to be found. "SOBEL"
// finds mode 6; "sob" and an empty name find nothing.
const OperatorInfo* find_operator(std::string_view name) {
  for (const OperatorInfo& op : kOperators) {
    std::string_view n = op.name;
    // Equal lengths keep name[i] in range below and stop a prefix from matching.
    if (n.size() != name.size()) continue;
    bool same = true;
    // The cast is needed: std::tolower is undefined for negative values, which bytes above 127
    // become where char is signed.
    for (size_t i = 0; i < n.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) == n[i];
    if (same) return &op;
  }
  return nullptr;
}

// In the first seven rows the last number repeats the default LineVals gives the field of the same
// name, such as 1024 for steps; change both together.
const ParamInfo kParams[kParamCount] = {
    {"threshold", N_("_Threshold:"),
     N_("Threshold to convert the image into b/w color"), 0, 255, 0, 255, 128,
     "Threshold (0 <= threshold <= 255)"},
    {"amount", N_("_Amount:"), N_("Amount for edge detection"), 0, 255, 0, 255,
     128, "Amount fot Edge detect"},
    {"steps", N_("St_eps:"), N_("Iteration steps for thinning"), 0,
     2147483647, 0, 1024, 1024, "Number of Steps for thinning"},
    {"desaturate", N_("Desat_urate"),
     N_("If you disable this option this filter will be applied to each color"),
     0, 1, 0, 1, 1, "Desaturete all color channel"},
    {"invert", N_("I_nverted Image"),
     N_("If you enable this option the image will invert the color before "
        "thinning"),
     0, 1, 0, 1, 0, "Invert Image"},
    {"thinning", N_("T_hinning"),
     N_("If you disable this option the filter will not apply thinning effect"),
     0, 1, 0, 1, 1, "Apply Thinning filter"},
    {"isolation", N_("Remove Isolation Points (yet work)"), nullptr, 0, 1, 0, 1,
     0, "Remove isolation points"},
    {"despeckle", N_("Despec_kle:"),
     N_("Remove specks and fill holes smaller than this many pixels before "
        "thinning (0: off)"),
     0, 2147483647, 0, 100, 0},
    {"prune", N_("Spur prun_ing:"),
     N_("Remove end branches shorter than this many pixels after thinning "
        "(0: off)"),
     0, 2147483647, 0, 100, 0},
    {"auto-threshold", N_("Auto_matic threshold"),
     N_("Choose the threshold from the image (Otsu's method)"), 0, 1, 0, 1, 0},
    {"smooth", N_("S_moothing:"),
     N_("Blur the image before edge detection: sigma in tenths of a pixel "
        "(0: off)"),
     0, 100, 0, 100, 0},
    {"color-edges", N_("Co_lor edges"),
     N_("Detect edges in each color channel and keep the strongest (RGB, "
        "desaturated)"),
     0, 1, 0, 1, 0},
    {"nms", N_("Thin _edges"),
     N_("Keep an edge only where it is not weaker than its neighbours across "
        "it"),
     0, 1, 0, 1, 0},
    {"hysteresis", N_("H_ysteresis:"),
     N_("Looser threshold for pixels connected to pixels past the threshold "
        "(0: off)"),
     0, 255, 0, 255, 0},
    {"hysteresis-auto", N_("Automatic hysteresis"),
     N_("Derive the looser threshold from the threshold"), 0, 1, 0, 1, 0},
    {"min-length", N_("Minimum len_gth:"),
     N_("Remove line pieces of fewer pixels after thinning (0: off)"), 0,
     2147483647, 0, 100, 0},
    {"local-radius", N_("Local _radius:"),
     N_("The local threshold's window: pixels within this distance"), 1, 1000, 1, 200, 20},
};

// The values are the bytes 0 and 255, not positions, so a row has to be found by comparing its
// value.
const TargetInfo kTargets[2] = {
    {0, "black", N_("_Black"), N_("Black is used for thinning")},
    {255, "white", N_("_White"), N_("White is used for thinning")},
};

const ChoiceInfo kThresholdMethods[3] = {
    {0, "otsu", N_("Otsu"), N_("Otsu's method: the threshold that separates the values best")},
    {1, "edge", N_("Edge strength"),
     N_("A rule for edge strengths (edge modes; mode none uses Otsu)")},
    {2, "local", N_("Local"),
     N_("Each pixel against its neighbourhood, for uneven scans (mode none; "
        "edge modes use Otsu)")},
};

const ChoiceInfo kLineColors[3] = {
    {0, "classic", N_("As the target gives"),
     N_("The target color and the inversion decide the color of the lines")},
    {1, "white", N_("White"), N_("White lines on black")},
    {2, "black", N_("Black"), N_("Black lines on white")},
};

}  // namespace fw
