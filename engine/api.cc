// The public entry: checks the view and runs the pipeline on it.
#include <new>
#include <stdexcept>

#include "fenwire/engine.h"

#include <cstring>
#include <vector>

#include "fenwire/plan.h"
#include "internal.h"

namespace fw {

// Only the line values differ from default settings here, so the result comes from the same plan
// logic a real gray run uses.
uint8_t line_value(const LineVals& v) {
  Settings s;
  s.vals = v;
  return make_plan(s, Layout::kGray).line_value;
}

namespace {

// Sets the flag as well as the text, so callers can tell a lack of memory from other failures
// without parsing `error`.
RunResult out_of_memory_result() {
  RunResult r;
  r.ok = false;
  r.out_of_memory = true;
  r.error = "not enough memory";
  return r;
}

// Checks the view and runs the pipeline on it; with `mask`, a traceable
// run's lines go there instead of into the view.
RunResult run(const ImageView& img, const Settings& s, const RunOptions& opt,
              bool thresholds_only, uint8_t* mask = nullptr) noexcept {
  RunResult res;
  const Layout l = img.layout;
  if (l != Layout::kGray && l != Layout::kGrayAlpha && l != Layout::kRgb &&
      l != Layout::kRgba) {
    res.ok = false;
    res.error = "unsupported pixel layout: the engine takes gray, gray with "
                "alpha, RGB and RGBA";
    return res;
  }
  const int ch = channels(l);
  const size_t row = img.width * static_cast<size_t>(ch);
  // An empty image succeeds with nothing done, even with null data; this has to come before the
  // pointer check. An unsupported layout still fails first.
  if (img.width == 0 || img.height == 0) return res;
  // A stride equal to the row is accepted: RGB at width 100 needs 300 bytes, so 300 passes and 299
  // is refused.
  if (img.data == nullptr || img.stride < row) {
    res.ok = false;
    res.error = img.data == nullptr ? "image view without pixels"
                                    : "image view rows overlap (stride below "
                                      "width times channels)";
    return res;
  }
  const bool gray = is_gray(l);
  Call call;
  call.settings = s;
  call.preview = opt.preview || thresholds_only;
  call.sink = opt.sink;
  call.exec.threads = thread_limit(opt.threads);
  call.cancel = opt.cancel;
  call.exec.cancel = opt.cancel;
  call.thresholds_only = thresholds_only;
  call.line_mask = mask;
  // The stages throw on this thread only (see parallel.h).
  try {
    // A run cancelled before it starts never enters the filter. Alpha is left out of the second
    // channel count: RGBA passes 4, then 3.
    if (call.cancelled() ||
        !apply_filter(img.data, img.width, img.height, img.stride, ch,
                      gray ? 1 : 3, gray, !gray, call, &res))
      res.cancelled = true;
  } catch (const std::bad_alloc&) {
    res = out_of_memory_result();
  } catch (const std::length_error&) {
    // A working buffer longer than the address space.
    res = out_of_memory_result();
  } catch (...) {
    // Starts from a fresh result, so nothing a stage had already filled in survives the failure.
    res = RunResult{};
    res.ok = false;
    res.error = "the engine failed";
  }
  return res;
}

}  // namespace

RunResult process(const ImageView& img, const Settings& s,
                  const RunOptions& opt) noexcept {
  return run(img, s, opt, false);
}

RunResult choose_thresholds(const ImageView& img, const Settings& s,
                            const RunOptions& opt) noexcept {
  const Plan plan = make_plan(s, img.layout);
  // Without automatic thresholds no copy is made, and for empty or null views `run` gives the
  // answer.
  if (!plan.auto_threshold || img.width == 0 || img.height == 0 || img.data == nullptr)
    return run(img, s, opt, true);
  // The edge stage of separate channel passes writes into the block: work
  // on a copy.
  const size_t row = img.width * static_cast<size_t>(channels(img.layout));
  if (img.stride < row) return run(img, s, opt, true);
  std::vector<uint8_t> copy;
  // This function is noexcept, so an exception leaving it would end the process.
  try {
    copy.resize(row * img.height);
  } catch (const std::exception&) {
    return out_of_memory_result();
  }
  // Packs the rows without padding: with a row of 300 and a stride of 320, row 2 moves from offset
  // 640 to 600.
  for (size_t y = 0; y < img.height; ++y)
    std::memcpy(copy.data() + y * row, img.data + y * img.stride, row);
  ImageView v = img;
  v.data = copy.data();
  v.stride = row;
  return run(v, s, opt, true);
}

// Filters into a private mask, traces that, then joins and orders the paths. Each stage runs only
// if the one before succeeded, and `paths` is left empty when the filter, joining or ordering
// fails.
TraceRun trace(const ImageView& img, const Settings& s, const TraceOptions& t,
               const RunOptions& opt, std::vector<Path>& paths) noexcept {
  TraceRun r;
  paths.clear();
  if (!make_plan(s, img.layout).traceable) {
    r.traceable = false;
    r.filter.ok = false;
    r.filter.error = "the settings give no single set of thinned lines";
    return r;
  }
  std::vector<uint8_t> mask;
  try {
    mask.assign(img.width * img.height, 0);
  } catch (const std::exception&) {
    r.filter = out_of_memory_result();
    return r;
  }
  r.filter = run(img, s, opt, false, mask.data());
  if (!r.filter.ok || r.filter.cancelled) return r;
  TraceOptions to = t;
  // Zero inherits the run's thread count; a nonzero trace setting wins.
  if (to.threads == 0) to.threads = opt.threads;
  r.trace = trace_lines(mask.data(), img.width, img.height, img.width, to, paths);
  if (r.trace.ok && to.join && !join_paths(paths)) {
    // Swapping with an empty vector also releases the capacity, which clear() would keep; memory
    // has just run out.
    std::vector<Path>().swap(paths);
    r.trace.ok = false;
    r.trace.out_of_memory = true;
    r.trace.error = "not enough memory to join the paths";
  }
  // Ordering comes last because joining changes which paths there are; a failed join skips it.
  if (r.trace.ok && !order_paths(paths, {0, 0})) {
    std::vector<Path>().swap(paths);
    r.trace.ok = false;
    r.trace.out_of_memory = true;
    r.trace.error = "not enough memory to order the paths";
  }
  return r;
}

}  // namespace fw
