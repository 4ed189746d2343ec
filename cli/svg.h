// Centerline output: the final lines of a filtered raster as SVG polylines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "image_io.h"
#include "fenwire/settings.h"
#include "paper.h"
#include "plot.h"

struct VectorOptions {
  bool on = false;  // this run writes SVG instead of pixels
  double simplify = 0.5;
  bool join = false;    // strokes go on through junctions
  bool curves = false;  // strokes as cubic Beziers within `simplify`
  std::string stroke = "#000000";
  std::string stroke_width = "1";
  // The format by OUTPUT's extension (or --output-format), and its sheet.
  VectorFormat format = VectorFormat::kSvg;
  Paper paper;
  std::array<uint8_t, 3> stroke_rgb = {0, 0, 0};
  // --stroke-width in pixels, or a width on paper when stroke_mm > 0.
  double stroke_px = 1;
  double stroke_mm = 0;
  // Where this drawing lies on its sheet; set for each file.
  Placement placement;
};

// Whether `path` ends in .svg (any case).
bool is_svg_path(const std::string& path);

// Whether the strokes are drawn as curves: --curves with a bound above 0
// (at 0 they stay the polylines).
bool draws_curves(const VectorOptions& v);
// The simplification the tracer gets: curves are fitted to every pixel
// centre.
double trace_simplify(const VectorOptions& v);

// Why a raster with `bands` channels cannot be traced with `vals`, or an
// empty text when it can.
std::string vector_refusal(const LineVals& vals, int bands);

// The lines of the w x h rectangle at (x, y) of `r`, filtered and traced
// in one engine call, as ordered paths in image coordinates, into `paths`
// (empty unless both succeed); `r` is left as it is. The engine gets
// `engine_threads`, the tracer `trace_threads`; with `join` the strokes go
// on through junctions; `admit` is asked before the tracer's memory is
// taken (see fw::TraceOptions). Never throws.
fw::TraceRun trace_raster(Raster& r, const fw::Settings& settings, size_t x,
                          size_t y, size_t w, size_t h, double simplify,
                          fw::Sink* sink, int engine_threads, int trace_threads,
                          std::vector<fw::Path>& paths, bool join = false,
                          std::function<bool(const fw::TraceNeed&)> admit = {});

// librsvg loads at most this many XML elements, so no file has more. Up to
// it every path is a <path> element of its own; past it consecutive short
// paths become subpaths of one element, in the same order (see the README).
inline constexpr size_t kSvgMaxElements = 1000000;

// A width x height SVG document drawing `paths`.
std::string svg_document(const std::vector<fw::Path>& paths, size_t width,
                         size_t height, const VectorOptions& style);
// The same drawing with curved strokes: `C` pieces where they are cubic.
std::string svg_document(const std::vector<fw::CurvePath>& curves, size_t width,
                         size_t height, const VectorOptions& style);

// The same document written to `fd` as it is made, through a small buffer;
// false with errno set when a write fails.
bool write_svg(int fd, const std::vector<fw::Path>& paths, size_t width, size_t height,
               const VectorOptions& style);
bool write_svg(int fd, const std::vector<fw::CurvePath>& curves, size_t width, size_t height,
               const VectorOptions& style);

// What write_svg holds besides the paths, for `paths` paths of `points`
// points together.
uint64_t svg_writer_memory(uint64_t paths, uint64_t points);

// What the run's vector writer holds besides the paths: each format gives
// its own estimate here, which the tracer's memory question adds.
uint64_t vector_writer_memory(const VectorOptions& style, uint64_t paths, uint64_t points);
