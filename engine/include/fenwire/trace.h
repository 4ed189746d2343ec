// Centerline tracing: turns one-pixel lines into ordered polylines for
// plotters, cutters and path tools. No host dependency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace fw {

// A point in image coordinates; pixel (x, y) is the point (x + 0.5, y + 0.5).
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A polyline. A closed path returns from its last point to its first (its
// first point is not repeated at the end). A lone pixel is an open path of
// two equal points.
struct Path {
  std::vector<Point> points;
  bool closed = false;
};

// What a trace is about to hold, told to its host before it takes it (see
// TraceOptions::admit). Bounds, never less than what is taken.
struct TraceNeed {
  uint64_t line_pixels = 0;
  // The paths the trace can give and their points together: what a writer
  // plans its own memory from. 0 until the paths are counted.
  uint64_t paths = 0;
  uint64_t points = 0;
  // Bytes the trace holds at the call, and the most it holds from then on
  // until the next call or its end (its working memory, the paths it
  // gives and their ordering, not the mask).
  uint64_t held = 0;
  uint64_t peak = 0;
};

struct TraceOptions {
  // Points are dropped while every pixel centre of a path stays within this
  // many pixels of it; 0 keeps every pixel centre.
  double simplify = 0.5;
  // Added to every pixel position: where the mask's top-left pixel sits in
  // the image.
  int64_t origin_x = 0;
  int64_t origin_y = 0;
  // Worker threads for this call; 0 = all cores. Results never depend on it.
  int threads = 0;
  // Continue strokes through junctions (see join_paths) before ordering.
  bool join = false;
  // Asked on the calling thread before the memory that grows with the
  // lines is taken: once the line pixels are counted, again once each
  // pixel's edges are known and once the paths are walked, each time with
  // a tighter bound. Returning false ends the trace as out of memory with
  // nothing more taken. fw::trace reads its image no more by the first call.
  std::function<bool(const TraceNeed&)> admit;
};

// Traces a width x height mask (rows `stride` bytes apart, non-zero = line
// pixel). Lines are 8-connected. At simplify 0 every step of a path goes to
// an 8-neighbour and the paths together visit every line pixel and no other.
//
// A junction is an 8-connected cluster of line pixels with three or more
// line neighbours each; it is drawn along a spanning tree of its pixels, and
// a pixel beside it joins it once, so no small triangles are drawn. Paths
// end only at line ends and junctions, or close on themselves; a loop
// without a junction starts at its first pixel in raster order. Paths that
// meet share their meeting point. Junction pixels and path ends survive
// simplification. Paths come in tracing order: see order_paths.
//
// This form throws std::bad_alloc when memory runs out, and
// std::length_error past 4294967294 line pixels, always on the calling
// thread; hosts use the form below, which never throws.
std::vector<Path> trace_lines(const uint8_t* mask, size_t width,
                              size_t height, size_t stride,
                              const TraceOptions& options = {});

// How a trace ended.
struct TraceResult {
  bool ok = true;
  // The tracer's working memory could not be had.
  bool out_of_memory = false;
  // More than 4294967294 line pixels: more than the tracer can number.
  bool too_many_pixels = false;
  // Untranslated, for a log: why ok is false.
  const char* error = nullptr;
};

// The same trace into `paths`, which is empty unless ok.
TraceResult trace_lines(const uint8_t* mask, size_t width, size_t height,
                        size_t stride, const TraceOptions& options,
                        std::vector<Path>& paths) noexcept;

// Reorders (and reverses open paths where that helps) to shorten the
// pen-up travel: from `start`, repeatedly the path with the nearest end.
// False when its working memory could not be had: `paths` is then as it
// was. Never throws.
bool order_paths(std::vector<Path>& paths, Point start = {0, 0}) noexcept;

// Continues strokes through junctions along the arm that turns least, so
// connected lines take as few strokes as their branching allows. Every line
// pixel stays drawn once except the junction points strokes share. False
// when its working memory could not be had: `paths` is then as it was.
//
// Path ends on the same point are paired there, the pair whose arms (their
// directions 4 px along them) turn least first; on a tie the pair whose
// first end comes first wins, ends taken in input order (path k's first
// point is end 2k, its last 2k + 1). A stroke that closes on itself while
// it shares a point with another is spliced into that one. A connected
// drawing thus takes half as many strokes as it has points with an odd
// number of ends, or one. Dots, and paths alone at their ends, stay as
// they are; the result is independent of everything but the input.
bool join_paths(std::vector<Path>& paths) noexcept;

// One piece of a curved stroke: a straight line or a cubic Bezier with
// control points c1 and c2, from the previous piece's end (or the stroke's
// start) to `end`. A straight piece ignores c1 and c2.
struct Segment {
  Point c1;
  Point c2;
  Point end;
  bool cubic = false;
};

// A stroke as curves. A closed stroke's last piece ends at `start`.
struct CurvePath {
  Point start;
  std::vector<Segment> segments;
  bool closed = false;
};

struct CurveOptions {
  // Every point of the input polyline stays within this many pixels of the
  // curve; 0 keeps the polyline as straight pieces.
  double tolerance = 0.5;
  int threads = 0;
};

// Fits each path with cubic Beziers, corners kept where the line turns
// sharply, ends and shared points kept exactly. False when its working
// memory could not be had: `curves` is then empty. Never throws.
//
// Anchors are points of the path: its ends, the points met more than once
// among all paths (junctions), and corners, where the path turns by more
// than 60 degrees between the chords to the first points 3 px before and
// after (the sharpest of its neighbours). Pieces meet with one tangent
// elsewhere. Every point of a path lies within `tolerance` of its curve;
// handles lie on a 0.001 px grid. Results do not depend on `threads`.
bool fit_curves(const std::vector<Path>& paths, const CurveOptions& options,
                std::vector<CurvePath>& curves) noexcept;

// Length of the moves with the pen up: from `start` to the first path, and
// from the end of each path (a closed path ends where it starts) to the
// start of the next.
double pen_up_travel(const std::vector<Path>& paths, Point start = {0, 0});

}  // namespace fw
