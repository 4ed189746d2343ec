// The line-extraction engine's public interface: one call that turns an
// 8-bit gray or RGB image (with or without alpha) into a line image in place.
// No host dependency: settings in, progress and guard events out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fenwire/settings.h"
#include "fenwire/trace.h"

// Marks a text for translation; the sink's owner translates it.
#ifndef N_
#define N_(s) s
#endif

namespace fw {

// Pixel layouts the engine takes; the value is the channel count. Colour
// channels come first, alpha last; alpha is never touched.
enum class Layout : uint8_t { kGray = 1, kGrayAlpha = 2, kRgb = 3, kRgba = 4 };

inline constexpr int channels(Layout l) { return static_cast<int>(l); }
inline constexpr bool is_gray(Layout l) {
  return l == Layout::kGray || l == Layout::kGrayAlpha;
}

// A block of interleaved 8-bit pixels; rows `stride` bytes apart
// (stride >= width * channels).
struct ImageView {
  uint8_t* data = nullptr;
  size_t width = 0;
  size_t height = 0;
  size_t stride = 0;
  Layout layout = Layout::kGray;
};

// Events the engine cannot word itself; hosts word them (GIMP's classic
// texts are "Error!" and "Oh?").
enum class Guard {
  kNoDrawableKind,  // edge stage on a block that is neither gray nor RGB
  kNoOperator,      // edge operator asked for in mode none
};

// Where a run reports. Called from the calling thread only.
struct Sink {
  virtual ~Sink() = default;
  // A channel pass of a stage starts; `text` is an untranslated message id
  // such as "Edge Detecting (Gray)...".
  virtual void stage(const char* text) = 0;
  // Fraction of the current pass done, 0..1, at the classic pacing: edge
  // operators after every tenth row, thinning after every tenth pass.
  virtual void progress(double fraction) = 0;
  virtual void guard(Guard) {}
};

struct RunOptions {
  // Worker threads for this call; 0 = all cores. Results never depend on it.
  int threads = 0;
  // A preview run reports no progress.
  bool preview = false;
  Sink* sink = nullptr;
  // Polled between stages and passes: between groups of rows in the edge
  // stage, between batches of at most 16 thinning passes, between the two
  // despeckle sweeps and between the branch lengths of the pruning. When it
  // becomes true the run stops early with cancelled set (ok stays true),
  // and the block's content is unspecified.
  const std::atomic<bool>* cancel = nullptr;
};

struct RunResult {
  // False: the view was refused, or the run failed (see error). The block's
  // content is then unspecified unless the view was refused.
  bool ok = true;
  bool cancelled = false;
  // Working memory could not be had (ok is false): the run stopped part way.
  bool out_of_memory = false;
  // Untranslated, for a log; hosts word out_of_memory themselves.
  const char* error = nullptr;
  // The thresholds the automatic threshold chose, one per thresholded
  // channel pass (1 for gray or desaturated RGB, 3 for RGB without).
  int threshold_count = 0;
  int thresholds[3] = {0, 0, 0};
};

// Filters the whole view in place. Never throws: a failed allocation on any
// of its threads ends the run with out_of_memory, never the process.
RunResult process(const ImageView& image, const Settings& settings,
                  const RunOptions& options = {}) noexcept;

// The automatic thresholds `process` would choose for the view, without
// the stages after the threshold; the view is left as it is. Empty unless
// the settings ask for an automatic threshold where the threshold step runs.
RunResult choose_thresholds(const ImageView& image, const Settings& settings,
                            const RunOptions& options = {}) noexcept;

// How a trace of an image went: the pipeline's result, then the tracer's.
struct TraceRun {
  // False (with filter.ok false) when the settings give no single set of
  // thinned lines: thinning off, or colour channels thinned apart.
  bool traceable = true;
  RunResult filter;
  TraceResult trace;  // meaningful once filter.ok
};

// Runs the pipeline on the view and traces its lines straight from the
// engine's own line buffer into `paths`, ordered for the pen (see
// order_paths); the view is left as it is. Empty paths unless both
// succeed. Never throws.
TraceRun trace(const ImageView& image, const Settings& settings,
               const TraceOptions& trace_options, const RunOptions& options,
               std::vector<Path>& paths) noexcept;

// The value a thinned line pixel has in every colour channel of the result
// (the final inversion may make lines black); meaningful when thinning is on.
uint8_t line_value(const LineVals& vals);

}  // namespace fw
