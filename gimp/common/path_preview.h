// The path dialogs' preview, free of libgimp and a toolkit: the selection's
// lines traced as OK would trace them, drawn over the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fenwire/engine.h"
#include "trace_job.h"

namespace fw::gimp {

// The settings a path dialog's values trace with: normalised, thinning on,
// desaturate on for RGB, as run_path takes them. False (nothing traced)
// when they cannot be traced.
bool path_preview_settings(const PathSettings& in, bool rgb, PathSettings& out);

// Traces `source` (the whole selection, left alone) with `p` into `paths`,
// in selection coordinates (pixel (x, y) is the point (x + 0.5, y + 0.5)).
// False when the engine or the tracer failed or the settings cannot be
// traced; `paths` is then empty.
bool preview_trace(const ImageView& source, const PathSettings& p, bool rgb,
                   std::vector<Path>& paths);

// Draws the paths as one-pixel polylines into a width x height RGB frame
// (rows `stride` bytes apart) in `colour`: a point (x, y) lands on pixel
// (floor((x - x0) * sx), floor((y - y0) * sy)); parts outside the frame
// are clipped.
void draw_paths(const std::vector<Path>& paths, double x0, double y0,
                double sx, double sy, uint8_t* rgb, int width, int height,
                size_t stride, const uint8_t colour[3]);

// Halves the contrast of an RGB frame (v becomes 64 + v / 2) so the lines
// drawn over it stand out on any picture.
void fade_under_lines(uint8_t* rgb, int width, int height, size_t stride);

// The colour the previews draw traced lines in; never a faded value.
inline constexpr uint8_t kPathPreviewColour[3] = {255, 0, 64};

}  // namespace fw::gimp
