// The preview's whole-selection view, free of libgimp and a toolkit: the
// selection filtered at full resolution exactly as OK filters it, then
// reduced to fit the preview area. Both GIMP dialogs use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/settings.h"

namespace fw::gimp {

// A width x height selection fitted into max_width x max_height: the aspect
// kept (rounded to nearest), never enlarged, at least 1 x 1. A zero-sized
// selection or area gives 0 x 0.
struct FitSize {
  size_t width = 0;
  size_t height = 0;
};
FitSize fit_size(size_t width, size_t height, size_t max_width,
                 size_t max_height);

// How cells are reduced. Where the result is a thinned line image, a line
// pixel anywhere in a cell wins over the background, channel by channel, so
// one-pixel lines stay visible; otherwise each cell is averaged.
struct Reduction {
  bool line_wins = false;
  uint8_t line_value = 255;  // fw::line_value: a thinned line pixel's value
};
Reduction reduction_for(const Settings& s, Layout layout);

// Reduces `src` into `dst` (same layout, dst no larger than src either
// way). Output pixel (x, y) is the cell of source columns
// [x * W / w, (x + 1) * W / w) and rows [y * H / h, (y + 1) * H / h), so
// every source pixel lies in exactly one cell.
//  - Averaging: each channel's mean, rounded to nearest; with alpha the
//    colour is weighted by alpha (hidden colour under alpha 0 does not
//    bleed; an all-transparent cell takes the plain mean) and the alpha is
//    the plain mean.
//  - Line wins: a colour channel is line_value where any pixel of the cell
//    has that value there and is not fully transparent; the alpha is then
//    the largest alpha of those pixels. Elsewhere the cell is averaged.
// False (dst untouched) when the views do not fit together. `threads`
// as fw::RunOptions has it (0: every core); the result never depends on it.
bool reduce_view(const ImageView& src, const ImageView& dst,
                 const Reduction& how, int threads = 0);

// The whole-selection view: copies `source` (the selection as read, left
// alone) into `scratch`, filters the copy as the run over the selection
// would, and reduces it into `dst`. The result's thresholds (the automatic
// ones the selection gave) come back with it. Not ok when the engine failed
// or the views do not fit; `dst` is then untouched.
fw::RunResult fitted_view(const ImageView& source, const Settings& s,
                          std::vector<uint8_t>& scratch, const ImageView& dst,
                          const RunOptions& opt = {});

}  // namespace fw::gimp
