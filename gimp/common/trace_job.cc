/*
 * Runs the path procedure apart from any GIMP library. run_path picks the settings by run mode,
 * checks them, has the host trace the selection and hands it the strokes. trace_block does the
 * tracing: it reads the pixels, runs the filter and the tracer, and fits curves as trace_plan
 * divides the tolerance. stroke_points then gives a stroke's control points. Messages leave the
 * helpers as untranslated ids, and run_path translates them through the host.
 */
#include "trace_job.h"

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "fenwire/plan.h"
#include "procedure.h"

namespace fw::gimp {

const char* no_thinning_message() {
  return N_("Fenwire to Path traces the thinned lines: turn Thinning on");
}

const char* no_desaturate_message() {
  return N_("Fenwire to Path traces one set of lines: on an RGB image, "
            "turn Desaturate on");
}

const char* bad_simplify_message() {
  return N_("Fenwire to Path: simplify must be a number from 0 to 1000000");
}

const char* no_lines_message() {
  return N_("Fenwire to Path: no lines found, no path added");
}

const char* no_pixels_message() {
  return N_("Fenwire to Path: the selection does not meet the layer, no "
            "path added");
}

const char* too_many_lines_message() {
  return N_("Fenwire to Path: too many line pixels to trace (more than "
            "4294967294); select a smaller part");
}

// Asks make_plan rather than repeating its rules. A plan without thinning gives the thinning
// message even when desaturate is off as well, so the user hears of one thing at a time.
const char* path_refusal(const LineVals& vals, bool rgb) {
  // Any non-zero flag is on, as the stored record reads it.
  Settings s;
  s.vals = vals;
  s.vals.thinning = vals.thinning != 0 ? 1 : 0;
  s.vals.desaturate = vals.desaturate != 0 ? 1 : 0;
  const Plan plan = make_plan(s, rgb ? Layout::kRgb : Layout::kGray);
  if (plan.traceable) return nullptr;
  return plan.thinning ? no_desaturate_message() : no_thinning_message();
}

bool simplify_valid(double simplify) {
  return std::isfinite(simplify) && simplify >= 0 && simplify <= kSimplifyMax;
}

bool trace_block(const TraceJob& job, PixelIo& io, const Settings& s,
                 Sink* sink, const char* no_memory_format,
                 std::vector<CurvePath>& strokes, std::string& message) {
  strokes.clear();
  const BlockJob& b = job.block;
  // An empty block succeeds with no strokes; run_path treats an empty result as no lines found,
  // not as an error.
  if (b.width == 0 || b.height == 0) return true;
  std::vector<Path> paths;
  auto no_memory = [&] {
    // Swapping with an empty vector gives the memory back, which clear() would not, before the
    // message is built and needs some itself.
    std::vector<Path>().swap(paths);
    std::vector<CurvePath>().swap(strokes);
    message = no_memory_message(b, no_memory_format);
    return false;
  };
  Block block;
  if (!read_block(b, io, s, no_memory_format, block, message)) return false;
  const TracePlan plan = trace_plan(job.simplify, job.curves, job.join);
  TraceOptions o = plan.trace;
  o.origin_x = job.origin_x;
  o.origin_y = job.origin_y;
  RunOptions opt;
  opt.sink = sink;
  const TraceRun run = trace(block.view, s, o, opt, paths);
  // The pixels are of no use once the paths exist; letting them go leaves more room for the curve
  // fitting.
  block.data.reset();
  // Tested ahead of the two ok flags, so that a lack of memory is told in the host's format and
  // not with the engine's text.
  if (run.filter.out_of_memory || run.trace.out_of_memory) return no_memory();
  if (!run.filter.ok) {
    message = run.filter.error != nullptr ? run.filter.error : "";
    return false;
  }
  if (!run.trace.ok) {
    message = run.trace.too_many_pixels ? too_many_lines_message()
                                        : run.trace.error != nullptr ? run.trace.error : "";
    return false;
  }
  if (!fit_curves(paths, plan.curves, strokes)) return no_memory();
  return true;
}

TracePlan trace_plan(double simplify, bool curves, bool join) {
  // The tolerance is spent once. With curves and simplify 0.5 the tracer gets 0 and the fit 0.5;
  // without curves the tracer gets 0.5 and the fit 0.
  const bool fit = curves && simplify > 0;
  TracePlan p;
  p.trace.simplify = fit ? 0 : simplify;
  p.trace.join = join;
  p.curves.tolerance = fit ? simplify : 0;
  return p;
}

std::vector<double> stroke_points(const Path& p) {
  std::vector<double> out;
  out.reserve(p.points.size() * 6);
  for (const Point& q : p.points)
    for (int k = 0; k < 3; ++k) {
      out.push_back(q.x);
      out.push_back(q.y);
    }
  return out;
}

std::vector<double> stroke_points(const CurvePath& c) {
  std::vector<double> out;
  const size_t n = c.segments.size();
  // A closed stroke's last piece ends at its start: no anchor of its own.
  const size_t anchors = c.closed && n > 0 ? n : n + 1;
  out.reserve(anchors * 6);
  auto put = [&out](const Point& p) {
    out.push_back(p.x);
    out.push_back(p.y);
  };
  // Anchor k lies between segments k - 1 and k. Four segments give anchors 0 to 3 when closed and
  // 0 to 4 when open.
  for (size_t k = 0; k < anchors; ++k) {
    const Point& at = k == 0 ? c.start : c.segments[k - 1].end;
    // The first anchor of a closed stroke takes its handle in from the last segment, which ends
    // there. An open stroke has no piece before it, so the handle falls on the anchor.
    const Segment* in = k > 0 ? &c.segments[k - 1] : c.closed && n > 0 ? &c.segments[n - 1] : nullptr;
    const Segment* next = k < n ? &c.segments[k] : nullptr;
    put(in != nullptr && in->cubic ? in->c2 : at);
    put(at);
    put(next != nullptr && next->cubic ? next->c1 : at);
  }
  return out;
}

RunResult run_path(RunMode mode, const PathSettings* args, PathHost& host) {
  RunResult r;
  // Writes to r besides returning it: traceable drops the returned copy and reads the failure from
  // r.status.
  auto fail = [&](Status st, const char* msgid) {
    r.status = st;
    r.message = msgid != nullptr ? host.translate(msgid) : "";
    return r;
  };
  const bool rgb = host.is_rgb();
  if (!rgb && !host.is_gray()) return fail(Status::kExecutionError, nullptr);

  const bool script = mode == RunMode::kNonInteractive;
  const bool interactive = mode == RunMode::kInteractive;
  PathSettings p;
  if (script) {
    if (args == nullptr) return fail(Status::kCallingError, nullptr);
    p = *args;
  } else {
    host.restore(p);
    // The dialog offers neither: the path needs both on.
    p.s.vals.thinning = 1;
    if (rgb) p.s.vals.desaturate = 1;
  }
  // Normalises the settings and refuses what cannot be traced: a simplify
  // out of range is the caller's mistake, lines that are not one thinned
  // set an execution error. A script hears of both whatever it selected.
  auto traceable = [&] {
    p.s = normalise(p.s);
    if (!simplify_valid(p.simplify))
      fail(Status::kCallingError, bad_simplify_message());
    else if (const char* why = path_refusal(p.s.vals, rgb))
      fail(Status::kExecutionError, why);
    return r.status == Status::kSuccess;
  };
  if (!traceable()) return r;

  if (!host.selection_meets()) {
    if (interactive) host.message(host.translate(no_pixels_message()));
    return r;
  }
  if (interactive) {
    if (!host.display_available())
      return fail(Status::kExecutionError, no_display_message());
    if (!host.dialog(p)) {
      r.status = Status::kCancelled;
      return r;
    }
    // The dialog may have changed anything, so the settings are normalised and checked again;
    // refused ones are not stored for the next run.
    if (!traceable()) return r;
    host.store(p);
  }

  std::vector<CurvePath> paths;
  std::string message;
  if (!host.trace(p, paths, message)) {
    r.status = Status::kExecutionError;
    r.message = host.translate(message.c_str());
    return r;
  }
  if (paths.empty()) {
    if (interactive) host.message(host.translate(no_lines_message()));
    return r;
  }
  host.add_path(paths);
  if (!script) host.flush_displays();
  return r;
}

}  // namespace fw::gimp
