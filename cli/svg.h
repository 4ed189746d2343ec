// Centerline output: the final lines of a filtered raster as SVG polylines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fenwire/trace.h"
#include "image_io.h"
#include "fenwire/settings.h"

struct VectorOptions {
  bool on = false;  // this run writes SVG instead of pixels
  double simplify = 0.5;
  std::string stroke = "#000000";
  std::string stroke_width = "1";
};

// Whether `path` ends in .svg (any case).
bool is_svg_path(const std::string& path);

// Why a raster with `bands` channels cannot be traced with `vals`, or an
// empty text when it can.
std::string vector_refusal(const LineVals& vals, int bands);

// The line pixels of the filtered w x h rectangle at (x, y) of `r` as
// ordered paths in image coordinates, traced with `threads` threads, into
// `paths` (empty unless the result is ok). Never throws.
fw::TraceResult trace_raster(const Raster& r, const LineVals& vals, size_t x,
                             size_t y, size_t w, size_t h, double simplify,
                             int threads, std::vector<fw::Path>& paths);

// A width x height SVG document drawing `paths`.
std::string svg_document(const std::vector<fw::Path>& paths, size_t width,
                         size_t height, const VectorOptions& style);
