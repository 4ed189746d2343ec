// Settings of one run: the nine stored settings of the GIMP procedure plus
// the clean-up stages, which are off by default so that a run without them
// gives exactly the classic result.
#pragma once

#include <cstddef>
#include <cstdint>

// Edge mode. Values are part of the procedure's scripting interface.
enum EdgeMode : unsigned {
  BW_COLOR = 0,
  PREWITT = 1,
  GRADIENT = 2,
  ROBERTS = 3,
  DIFFERENTIAL = 4,
  LAPLACE = 5,
  SOBEL = 6,
};

// Nine 32-bit fields in this order; the GIMP 2.10 host stores the raw
// record, so the layout is a file format.
struct LineVals {
  int32_t mode = PREWITT;
  int32_t threshold = 128;
  int32_t amount = 128;
  int32_t steps = 1024;
  int32_t desaturate = 1;
  int32_t invert = 0;
  int32_t thinning = 1;
  int32_t isolation = 0;
  int32_t color = 255;
};

static_assert(sizeof(LineVals) == 36, "the stored record is 36 bytes");

namespace fw {

// The colour thinned lines get in the result: as the classic settings give
// it (the target colour and inversion decide), or white or black whatever
// they say.
enum class LineColor : uint8_t { kClassic = 0, kWhite = 1, kBlack = 2 };

// How the automatic threshold chooses: Otsu's method, the rule for
// gradient magnitudes (edge modes only; mode none falls back to Otsu), or
// a threshold of each pixel's own from its neighbourhood, for uneven scans
// (mode none only; edge modes fall back to Otsu).
enum class ThresholdMethod : uint8_t { kOtsu = 0, kEdge = 1, kLocal = 2 };

struct Settings {
  LineVals vals;
  // Components smaller than this many pixels are removed (specks) or
  // filled (holes) before thinning; 0 = off.
  int32_t despeckle = 0;
  // End branches shorter than this many pixels are pruned after thinning;
  // 0 = off.
  int32_t prune = 0;
  // An automatic threshold per thresholded channel instead of
  // vals.threshold, chosen by threshold_method.
  bool auto_threshold = false;
  ThresholdMethod threshold_method = ThresholdMethod::kOtsu;
  // The local threshold's window: the pixels within this many pixels in x
  // and y (a square of 2r + 1), 1..1000.
  int32_t local_radius = 20;
  // Automatic thresholds chosen before (fw::choose_thresholds on a larger
  // block), one per thresholded channel pass, used instead of choosing
  // them again: a preview window then gets the whole selection's.
  int32_t given_threshold_count = 0;
  int32_t given_thresholds[3] = {0, 0, 0};

  // The photo stages, each off by default.
  // Gaussian blur before the edge operator (mode none: before the
  // threshold), sigma in tenths of a pixel, 0..100; 0 = off.
  int32_t smooth = 0;
  // RGB with desaturate: the operator on each colour channel, the largest
  // magnitude kept.
  bool color_edges = false;
  // Non-maximum suppression across the edge (operators with a direction).
  bool nms = false;
  // Two-level threshold: the looser bound, 1..255; 0 = off.
  int32_t hysteresis = 0;
  // The looser bound derived from the threshold (wins over hysteresis).
  bool hysteresis_auto = false;
  // After thinning and pruning, line pieces of fewer pixels go; 0 = off.
  int32_t min_length = 0;
  // The colour of the line pixels in the result (with thinning only).
  LineColor lines = LineColor::kClassic;
};

}  // namespace fw
