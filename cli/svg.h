// Centerline output: the final lines of a filtered raster as SVG polylines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "image_io.h"
#include "fenwire/settings.h"

struct VectorOptions {
  bool on = false;  // this run writes SVG instead of pixels
  double simplify = 0.5;
  bool join = false;    // strokes go on through junctions
  bool curves = false;  // strokes as cubic Beziers within `simplify`
  std::string stroke = "#000000";
  std::string stroke_width = "1";
};

// Whether `path` ends in .svg (any case).
bool is_svg_path(const std::string& path);

// Why a raster with `bands` channels cannot be traced with `vals`, or an
// empty text when it can.
std::string vector_refusal(const LineVals& vals, int bands);

// Whether the strokes are drawn as curves: --curves with a bound above 0
// (at 0 they stay the polylines).
bool draws_curves(const VectorOptions& v);
// The simplification the tracer gets: curves are fitted to every pixel
// centre.
double trace_simplify(const VectorOptions& v);

// The lines of the w x h rectangle at (x, y) of `r`, filtered and traced
// in one engine call, as ordered paths in image coordinates, into `paths`
// (empty unless both succeed); `r` is left as it is. The engine gets
// `engine_threads`, the tracer `trace_threads`; with `join` the strokes go
// on through junctions. Never throws.
fw::TraceRun trace_raster(Raster& r, const fw::Settings& settings, size_t x,
                          size_t y, size_t w, size_t h, double simplify,
                          fw::Sink* sink, int engine_threads, int trace_threads,
                          std::vector<fw::Path>& paths, bool join = false);

// A width x height SVG document drawing `paths`.
std::string svg_document(const std::vector<fw::Path>& paths, size_t width,
                         size_t height, const VectorOptions& style);
// The same drawing with curved strokes: `C` pieces where they are cubic.
std::string svg_document(const std::vector<fw::CurvePath>& curves, size_t width,
                         size_t height, const VectorOptions& style);
