// Vector formats for plotters, cutters, CAD and print: HPGL, DXF, PDF and
// EPS, written stroke by stroke to a file descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fenwire/trace.h"
#include "paper.h"

enum class VectorFormat { kNone, kSvg, kHpgl, kDxf, kPdf, kEps };

// The vector format an extension (without the dot, any case) names.
VectorFormat vector_format_of_extension(const std::string& ext);
// The vector format OUTPUT's extension names.
VectorFormat vector_format_of_path(const std::string& path);
// "SVG", "HPGL", ...
const char* vector_format_name(VectorFormat f);
// Whether --stroke and --stroke-width mean anything in `f`.
bool has_line_style(VectorFormat f);

// The strokes to write, as curves, or as polylines (straight pieces) when
// no curves were fitted.
struct Strokes {
  const std::vector<fw::CurvePath>* curves = nullptr;
  const std::vector<fw::Path>* paths = nullptr;
  size_t size() const;
  // The i-th stroke, built in `scratch` when it must be.
  const fw::CurvePath& at(size_t i, fw::CurvePath& scratch) const;
};

struct PlotStyle {
  std::array<uint8_t, 3> rgb = {0, 0, 0};
  double stroke_px = 1;  // line width in pixel coordinates
  // Curves become polylines within this many pixels where the format has
  // no curves (HPGL).
  double flatness_px = 0.5;
};

// Writes `strokes` to `fd` in format `f` (not SVG), placed by `at`. False
// with `why` set, or with errno set and `why` empty for a system error.
bool write_plot(int fd, VectorFormat f, const Strokes& strokes, const Placement& at,
                const PlotStyle& style, std::string& why);

// What writing `points` points (path points, or curve pieces), `longest` of
// them in the longest stroke, to `f` takes in memory beyond the strokes
// themselves: a buffer and one stroke at a time for HPGL and DXF, the whole
// page for PDF and EPS (cairo records it before writing it). 0 for SVG,
// which svg_document builds whole. `longest` may be `points` when unknown.
uint64_t plot_memory_needed(VectorFormat f, uint64_t points, uint64_t longest);

// The polyline of a cubic from `p0` to `s.end`, without `p0`, within
// `flatness` of the curve; a straight piece gives just its end.
void flatten_segment(fw::Point p0, const fw::Segment& s, double flatness,
                     std::vector<fw::Point>& out);
