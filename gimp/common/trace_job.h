// "Fenwire to Path...": the procedure both GIMP plug-ins register beside the
// filter, and the tracing of a selection's lines, free of libgimp. The
// lines are found exactly as the fenwire tool's SVG output finds them, so
// the path's anchors are that drawing's points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "procedure.h"
#include "processing.h"

namespace fw::gimp {

// Dashes in both GIMP versions; 2.10 scripts know it by this name too.
inline constexpr const char* kPathProcedure = "plug-in-fenwire-path";
inline constexpr const char* kPathMenuLabel = N_("Fenwire to Path...");
inline constexpr const char* kPathBlurb =
    "Trace the lines Fenwire finds into a path";
inline constexpr const char* kPathHelp =
    "Runs the Fenwire filter on a copy of the selection's pixels, leaving the "
    "layer as it is, and adds the centerlines of the thinned lines to the "
    "image as one path, one stroke per line: for plotters, cutters and path "
    "tools.";
inline constexpr const char* kPathName = N_("Fenwire lines");

// The arguments after the filter's twelve (2.10) or its named ones (3).
inline constexpr const char* kSimplifyName = "simplify";
inline constexpr const char* kSimplifyNick = N_("Simplify");
inline constexpr const char* kSimplifyLabel = N_("Si_mplify:");
inline constexpr const char* kSimplifyBlurb =
    "Drop points while every line pixel stays within this many pixels of "
    "the path (0 keeps every pixel)";
inline constexpr double kSimplifyDefault = 0.5;
inline constexpr double kSimplifyMax = 1e6;
// The dialogs' slider; the spin takes any valid value.
inline constexpr double kSimplifySliderMax = 10;
// After simplify: strokes as Bezier curves, then strokes joined through
// junctions; both off by default.
inline constexpr const char* kCurvesName = "curves";
inline constexpr const char* kCurvesNick = N_("Curves");
inline constexpr const char* kCurvesBlurb =
    "Fit each stroke with Bezier curves that stay within the simplify "
    "distance of every line pixel, keeping corners, junctions and ends "
    "(with simplify 0 the strokes stay polygons)";
// The dialogs' labels of the two.
inline constexpr const char* kCurvesLabel = N_("C_urves");
inline constexpr const char* kJoinLabel = N_("_Join at junctions");
inline constexpr const char* kJoinName = "join";
inline constexpr const char* kJoinNick = N_("Join at junctions");
inline constexpr const char* kJoinBlurb =
    "Continue strokes through junctions along the line that turns least, "
    "so connected lines take as few strokes as their branching allows";

// Message ids.
const char* no_thinning_message();
const char* no_desaturate_message();
const char* bad_simplify_message();
const char* no_lines_message();
const char* no_pixels_message();
const char* too_many_lines_message();

// Why these settings cannot be traced on a drawable of this kind (null
// when they can): the path follows the thinned lines, and an RGB image
// only has one set of them when it is desaturated.
const char* path_refusal(const LineVals& vals, bool rgb);
// Simplify from a script: a finite number in 0..kSimplifyMax.
bool simplify_valid(double simplify);

struct TraceJob {
  BlockJob block;
  // Where the block's top-left pixel sits in the image.
  int64_t origin_x = 0, origin_y = 0;
  double simplify = kSimplifyDefault;
  bool curves = false;
  bool join = false;
};

// Reads the block, filters a copy of it and traces the line pixels into
// `strokes`, in image coordinates and ordered from the image's top-left
// corner as the fenwire tool orders its SVG (joined and curved as the job
// says, as the tool's --join and --curves do). Nothing is written back.
// False, with a message (for the host's catalogue), when memory, the
// engine or the tracer's limits fail.
bool trace_block(const TraceJob& job, PixelIo& io, const Settings& s,
                 Sink* sink, const char* no_memory_format,
                 std::vector<CurvePath>& strokes, std::string& message);

// How trace_block traces and fits for a simplify, curves and join: curves
// are fitted to every pixel centre, and at simplify 0 the strokes stay the
// polygons. The previews trace with the same.
struct TracePlan {
  TraceOptions trace;
  CurveOptions curves;
};
TracePlan trace_plan(double simplify, bool curves, bool join);

// A path as the control points of a polygonal Bézier stroke: each point is
// an anchor with both handles on it, x and y interleaved.
std::vector<double> stroke_points(const Path& p);
// A stroke as GIMP's Bézier control points: per anchor its handle in, the
// anchor and its handle out (on the anchor beside a straight piece), x and
// y interleaved; a straight stroke gives what the polygon above gives.
std::vector<double> stroke_points(const CurvePath& c);

// What the path procedure runs with: the filter's settings and how far the
// path may stray from the line pixels.
struct PathSettings {
  Settings s;
  double simplify = kSimplifyDefault;
  bool curves = false;
  bool join = false;
};

// What a path run needs from its host, for the one drawable it was called
// on.
struct PathHost {
  virtual ~PathHost() = default;
  virtual bool is_rgb() = 0;
  virtual bool is_gray() = 0;
  // Last values stored by an interactive run; leaves `p` alone when none.
  virtual void restore(PathSettings& p) = 0;
  virtual void store(const PathSettings& p) = 0;
  // The selection meets the drawable: there are pixels to trace.
  virtual bool selection_meets() = 0;
  virtual bool display_available() = 0;
  // True when the dialog ended with OK; edits `p` either way.
  virtual bool dialog(PathSettings& p) = 0;
  // Traces the selection with trace_block. False, with a message id or a
  // message built from the translated memory format, when it could not.
  virtual bool trace(const PathSettings& p, std::vector<CurvePath>& strokes,
                     std::string& message) = 0;
  // Adds the strokes to the image as one path, in one undo step.
  virtual void add_path(const std::vector<CurvePath>& strokes) = 0;
  virtual void flush_displays() = 0;
  // A message for the user (already translated).
  virtual void message(const char* text) = 0;
  virtual const char* translate(const char* msgid) { return msgid; }
};

// The path procedure's rules, common to both hosts. `args` holds the
// script's values (non-interactive), or is null when the call did not bring
// all of them. Last values and the dialog's values are normalised as the
// script's are; thinning is always on outside scripts, and so is desaturate
// on RGB. A cancelled dialog ends in Status::kCancelled.
RunResult run_path(RunMode mode, const PathSettings* args, PathHost& host);

}  // namespace fw::gimp
