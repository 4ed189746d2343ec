// The edge operators, one row per mode: the texts every host shows and the
// masks the engine's kernels are generated from. Adding an operator means
// adding a row here (and raising kOperatorCount).
#pragma once

#include "fenwire/params.h"

namespace fw {

inline constexpr OperatorInfo kOperatorTable[] = {
    {0, "none", N_("N_one (B/W Color)"),
     N_("Black/White value is formed using threshold")},
    {1, "prewitt", N_("_Prewitt"), N_("Apply Prewitt edge detection algorithm"),
     OperatorKind::kCompass, 8,
     {{1, 1, 1, 1, -2, 1, -1, -1, -1},
      {1, 1, 1, 1, -2, -1, 1, -1, -1},
      {1, 1, -1, 1, -2, -1, 1, 1, -1},
      {1, -1, -1, 1, -2, -1, 1, 1, 1},
      {-1, -1, -1, 1, -2, 1, 1, 1, 1},
      {-1, -1, 1, -1, -2, 1, 1, 1, 1},
      {-1, 1, 1, -1, -2, 1, -1, 1, 1},
      {1, 1, 1, -1, -2, 1, -1, -1, 1}},
     0.5,
     {},
     // Mask k compares across the direction it faces: 0 and 4 face up and
     // down, 2 and 6 sideways, 1 and 5 the upper left, 3 and 7 the lower left.
     {kAcrossV, kAcrossD1, kAcrossH, kAcrossD2, kAcrossV, kAcrossD1, kAcrossH,
      kAcrossD2}},
    {2, "gradient", N_("_Gradient"),
     N_("Apply Gradient edge detection algorithm"), OperatorKind::kMagnitude, 2,
     {{0, 0, 0, 0, 4, -4, 0, 0, 0}, {0, 0, 0, 0, -4, 0, 0, 4, 0}},
     0.0,
     {-1, 0, 0, 1}},
    {3, "roberts", N_("_Roberts"), N_("Apply Roberts edge detection algorithm"),
     OperatorKind::kMagnitude, 2,
     {{0, 0, 0, 0, 4, 0, 0, 0, -4}, {0, 0, 0, 0, 0, 4, 0, -4, 0}},
     0.0,
     // Diagonal differences, turned back into the image's axes.
     {-1, 1, -1, -1}},
    {4, "differential", N_("_Differential"),
     N_("Apply Liner Differential edge detection algorithm"),
     OperatorKind::kMagnitude, 2,
     {{0, 0, 0, 0, 2, -2, 0, 2, -2}, {0, 0, 0, 0, -2, -2, 0, 2, 2}},
     0.0,
     {-1, 0, 0, 1}},
    {5, "laplace", N_("_Laplace"), N_("Apply Laplace edge detection algorithm"),
     OperatorKind::kScaled, 1,
     {{1, 1, 1, 1, -8, 1, 1, 1, 1}},
     0.5},
    {6, "sobel", N_("_Sobel"), N_("Apply Sobel edge detection algorithm"),
     OperatorKind::kMagnitude, 2,
     {{-1, 0, 1, -2, 0, 2, -1, 0, 1}, {-1, -2, -1, 0, 0, 0, 1, 2, 1}},
     0.0,
     {1, 0, 0, 1}},
};

static_assert(sizeof kOperatorTable / sizeof kOperatorTable[0] == kOperatorCount);

// Row k has mode k, and the masks keep every response within 16 bits (the
// vector kernels count on it): 255 times the sum of absolute weights.
constexpr bool table_is_sound() {
  for (int k = 0; k < kOperatorCount; ++k) {
    const OperatorInfo& op = kOperatorTable[k];
    if (op.mode != k) return false;
    const bool none = op.kind == OperatorKind::kNone;
    if (none != (op.mask_count == 0)) return false;
    if (op.kind == OperatorKind::kMagnitude && op.mask_count != 2) return false;
    if (op.kind == OperatorKind::kScaled && op.mask_count != 1) return false;
    if (op.mask_count < 0 || op.mask_count > kMaxMasks) return false;
    for (int m = 0; m < op.mask_count; ++m) {
      int sum = 0;
      for (int i = 0; i < 9; ++i) sum += op.masks[m][i] < 0 ? -op.masks[m][i] : op.masks[m][i];
      if (255 * sum > 32767) return false;
    }
  }
  return true;
}
static_assert(table_is_sound());

}  // namespace fw
