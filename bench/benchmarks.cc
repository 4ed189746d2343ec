// Google Benchmark cases for each stage and the whole pipeline, on 8-bit
// gray photo mosaics (FENWIRE_BENCH_PHOTO, see scripts/bench) or generated
// stand-ins. Arguments: image side, then thread count.
//
//   FENWIRE_BENCH_PHOTO=photo.pgm fenwire_benchmarks --benchmark_filter=Sobel
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "cleanup.h"
#include "internal.h"
#if FENWIRE_BENCH_CLI
#include "options.h"
#endif

namespace {

const fwbench::Gray& image(size_t n) {
  static std::map<size_t, fwbench::Gray> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, fwbench::photo(n)).first;
  return it->second;
}

LineVals settings(int mode, bool thin) {
  LineVals v;
  v.mode = mode;
  v.threshold = 128;
  v.amount = 128;
  v.thinning = thin ? 1 : 0;
  v.color = 255;
  return v;
}

// The whole pipeline on an n x n block of `input`, restored outside the
// timed part, with the thread limit of argument 1.
void time_run(benchmark::State& state, const std::vector<uint8_t>& input,
              fw::Layout layout, const fw::Settings& s, bool preview = false) {
  const size_t n = static_cast<size_t>(state.range(0));
  fwbench::set_threads(static_cast<int>(state.range(1)));
  std::vector<uint8_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = input;
    state.ResumeTiming();
    const fw::RunResult r = fwbench::run(work.data(), n, n, layout, s, preview);
    if (!r.ok) state.SkipWithError(r.error);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}

fw::Settings pipeline(int mode, bool thin) {
  fw::Settings s;
  s.vals = settings(mode, thin);
  return s;
}

// The whole pipeline on a gray block.
void run_pipeline(benchmark::State& state, int mode, bool thin) {
  time_run(state, image(static_cast<size_t>(state.range(0))).px,
           fw::Layout::kGray, pipeline(mode, thin));
}

// The thinning stage alone on the binarized buffer the pipeline hands it.
void run_thinning(benchmark::State& state, int mode) {
  const size_t n = static_cast<size_t>(state.range(0));
  fwbench::set_threads(static_cast<int>(state.range(1)));
  const LineVals v = settings(mode, true);
  const std::vector<uint8_t> in = fwbench::thinning_input(image(n), v);
  std::vector<uint8_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = in;
    state.ResumeTiming();
    fwbench::thin(work.data(), n + 2, n + 2, v);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["perimeter"] =
      static_cast<double>(fwbench::perimeter(in, n + 2, n + 2));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}

// Edge stage: the operator with thinning off (gather, operator and scatter).
void BM_EdgeStage(benchmark::State& state) {
  run_pipeline(state, static_cast<int>(state.range(2)), false);
}
void BM_ThinningAfterSobel(benchmark::State& state) { run_thinning(state, SOBEL); }
void BM_ThinningThresholded(benchmark::State& state) { run_thinning(state, BW_COLOR); }
void BM_PipelineSobel(benchmark::State& state) { run_pipeline(state, SOBEL, true); }
void BM_PipelinePrewitt(benchmark::State& state) { run_pipeline(state, PREWITT, true); }
void BM_PipelineThresholded(benchmark::State& state) { run_pipeline(state, BW_COLOR, true); }
void BM_BinarizeOnly(benchmark::State& state) { run_pipeline(state, BW_COLOR, false); }

// RGB block, desaturate off: three channel passes of each stage.
void BM_PipelineSobelRgb(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const fwbench::Gray& g = image(n);
  std::vector<uint8_t> rgb(n * n * 3);
  for (size_t p = 0; p < n * n; ++p) {
    rgb[3 * p] = g.px[p];
    rgb[3 * p + 1] = static_cast<uint8_t>(255 - g.px[p]);
    rgb[3 * p + 2] = static_cast<uint8_t>(g.px[p] / 2 + 64);
  }
  fw::Settings s = pipeline(SOBEL, true);
  s.vals.desaturate = 0;
  time_run(state, rgb, fw::Layout::kRgb, s);
}

// Sobel with the clean-up stages: despeckle 10 before thinning, spur
// pruning 8 after it.
void BM_PipelineSobelCleanup(benchmark::State& state) {
  fw::Settings s = pipeline(SOBEL, true);
  s.despeckle = 10;
  s.prune = 8;
  time_run(state, image(static_cast<size_t>(state.range(0))).px,
           fw::Layout::kGray, s);
}

#if FENWIRE_BENCH_CLI
// The photo preset as the CLI sets it up (`fenwire --preset photo`): the
// settings come from the CLI's parser, so a change to the preset shows here
// without a change to this file. Compare with BM_PipelineSobel at the same
// size and thread count.
fw::Settings photo_preset() {
  const char* argv[] = {"fenwire", "--preset", "photo", "in.png", "out.png"};
  return parse_args(5, argv).settings;
}

void BM_PipelinePhoto(benchmark::State& state) {
  static const fw::Settings s = photo_preset();
  time_run(state, image(static_cast<size_t>(state.range(0))).px,
           fw::Layout::kGray, s);
  state.SetLabel("smooth=" + std::to_string(s.smooth) +
                 " nms=" + std::to_string(s.nms) +
                 " auto_threshold=" + std::to_string(s.auto_threshold) +
                 " hysteresis_auto=" + std::to_string(s.hysteresis_auto) +
                 " min_length=" + std::to_string(s.min_length) +
                 " amount=" + std::to_string(s.vals.amount));
}
#endif

// Sobel and thinning through the public call with a per-call thread limit.
// On big images the thinning's few long passes dominate a single thread's
// time, so the pair 1 / 15 threads shows whether they are shared out too.
void BM_ProcessSobelThinning(benchmark::State& state) {
  time_run(state, image(static_cast<size_t>(state.range(0))).px,
           fw::Layout::kGray, pipeline(SOBEL, true), true);
}

// Tracing the Sobel pipeline's lines into ordered, simplified paths, as
// the SVG output does; compare with BM_PipelineSobel at the same size.
// The Sobel pipeline's thinned lines on the n x n test image as a mask
// (1 = line pixel), the tracer's input; `count`, when given, gets the line
// pixels.
std::vector<uint8_t> sobel_line_mask(size_t n, int threads, size_t* count = nullptr) {
  fwbench::set_threads(threads);
  const LineVals v = settings(SOBEL, true);
  std::vector<uint8_t> mask = image(n).px;
  fwbench::run(mask.data(), n, n, fw::Layout::kGray, v);
  const uint8_t line = fw::line_value(v);
  size_t lines = 0;
  for (uint8_t& m : mask) {
    m = m == line ? 1 : 0;
    lines += m;
  }
  if (count) *count = lines;
  return mask;
}

void BM_TraceSobel(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  size_t count = 0;
  const std::vector<uint8_t> mask =
      sobel_line_mask(n, static_cast<int>(state.range(1)), &count);
  fw::TraceOptions o;
  o.simplify = static_cast<double>(state.range(2)) / 10;
  o.threads = static_cast<int>(state.range(1));
  size_t paths = 0, points = 0;
  for (auto _ : state) {
    std::vector<fw::Path> p = fw::trace_lines(mask.data(), n, n, n, o);
    fw::order_paths(p);
    paths = p.size();
    points = 0;
    for (const fw::Path& q : p) points += q.points.size();
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["line_pixels"] = static_cast<double>(count);
  state.counters["paths"] = static_cast<double>(paths);
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}

// The same lines as plotter strokes: traced at simplify 0, joined through
// junctions, ordered, and fitted with curves within the simplify distance,
// as --join --curves does; compare with BM_TraceSobel at simplify 0.5.
void BM_TraceSobelJoinCurves(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> mask = sobel_line_mask(n, static_cast<int>(state.range(1)));
  fw::TraceOptions o;
  o.simplify = 0;
  o.threads = static_cast<int>(state.range(1));
  fw::CurveOptions c;
  c.tolerance = static_cast<double>(state.range(2)) / 10;
  c.threads = o.threads;
  size_t paths = 0, segments = 0;
  for (auto _ : state) {
    std::vector<fw::Path> p = fw::trace_lines(mask.data(), n, n, n, o);
    if (!fw::join_paths(p) || !fw::order_paths(p)) state.SkipWithError("out of memory");
    std::vector<fw::CurvePath> curves;
    if (!fw::fit_curves(p, c, curves)) state.SkipWithError("out of memory");
    paths = curves.size();
    segments = 0;
    for (const fw::CurvePath& q : curves) segments += q.segments.size();
    benchmark::DoNotOptimize(curves.data());
  }
  state.counters["paths"] = static_cast<double>(paths);
  state.counters["segments"] = static_cast<double>(segments);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}

// Ordering the traced paths of a Sobel result alone (the copy it works on
// is made outside the timed part).
void BM_OrderPaths(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> mask = sobel_line_mask(n, 0);
  fw::TraceOptions o;
  o.simplify = 0.5;
  const std::vector<fw::Path> traced = fw::trace_lines(mask.data(), n, n, n, o);
  for (auto _ : state) {
    std::vector<fw::Path> p = traced;
    const auto t0 = std::chrono::steady_clock::now();
    fw::order_paths(p);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["paths"] = static_cast<double>(traced.size());
}

// The automatic threshold's histogram of an n x n gray block, with the
// thread limit of argument 1 (against OpenCV's THRESH_OTSU in scripts/bench).
void BM_OtsuHistogram(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const fwbench::Gray& img = image(n);
  fw::Exec exec;
  exec.threads = static_cast<int>(state.range(1));
  int t = 0;
  for (auto _ : state) {
    uint64_t hist[256];
    fw::value_histogram(img.px.data(), n, 1, n, n, exec, hist);
    t = fw::otsu_threshold(hist);
    benchmark::DoNotOptimize(t);
  }
  state.counters["threshold"] = t;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}

void TraceArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"side", "threads", "simplify_tenths"});
  for (int64_t n : {256, 1024, 4096}) b->Args({n, 1, 5});
  b->Args({4096, 1, 0});
  for (int64_t t : {2, 4, 8}) b->Args({4096, t, 5});
}

// The clean-up stages on a Sobel result, next to BM_PipelineSobel: despeckle
// (10) on the buffer the thinning receives, pruning (8) on the thinned one,
// or both. Only the stage calls are timed, not the copies that restore the
// input.
enum Cleanup { kDespeckle = 1, kPrune = 2 };

void run_cleanup(benchmark::State& state, int which) {
  const size_t n = static_cast<size_t>(state.range(0));
  fwbench::set_threads(static_cast<int>(state.range(1)));
  const LineVals v = settings(SOBEL, true);
  const std::vector<uint8_t> raw = fwbench::thinning_input(image(n), v);
  std::vector<uint8_t> cleaned = raw;
  fw::despeckle(cleaned.data(), n, n, 10);
  fwbench::thin(cleaned.data(), n + 2, n + 2, v);
  std::vector<uint8_t> work;
  for (auto _ : state) {
    work = which & kDespeckle ? raw : cleaned;
    const auto t0 = std::chrono::steady_clock::now();
    if (which & kDespeckle)
      fw::despeckle(work.data(), n, n, 10, static_cast<int>(state.range(1)));
    auto t1 = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    if (which & kDespeckle && which & kPrune) {
      // The thinning between the two is the pipeline's own cost.
      work = cleaned;
      t1 = std::chrono::steady_clock::now();
    }
    if (which & kPrune)
      fw::prune(work.data(), n, n, 8, static_cast<int>(state.range(1)));
    const auto t2 = std::chrono::steady_clock::now();
    if (which & kPrune) seconds += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(work.data());
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}

void BM_DespeckleAfterSobel(benchmark::State& state) { run_cleanup(state, kDespeckle); }
void BM_PruneAfterSobel(benchmark::State& state) { run_cleanup(state, kPrune); }
void BM_CleanupAfterSobel(benchmark::State& state) {
  run_cleanup(state, kDespeckle | kPrune);
}

void Sizes(benchmark::internal::Benchmark* b, std::vector<int64_t> extra = {}) {
  for (int64_t n : {256, 1024, 4096}) {
    std::vector<int64_t> args = {n, 1};
    args.insert(args.end(), extra.begin(), extra.end());
    b->Args(args);
  }
  for (int64_t t : {2, 4, 8}) {
    std::vector<int64_t> args = {4096, t};
    args.insert(args.end(), extra.begin(), extra.end());
    b->Args(args);
  }
}

void EdgeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"side", "threads", "mode"});
  for (int64_t mode : {PREWITT, GRADIENT, ROBERTS, DIFFERENTIAL, LAPLACE, SOBEL})
    b->Args({4096, 1, mode});
  // Time per pixel against size, and thread scaling, for Sobel and Prewitt.
  for (int64_t mode : {SOBEL, PREWITT}) {
    for (int64_t n : {256, 512, 1024, 2048, 8192}) b->Args({n, 1, mode});
    for (int64_t t : {2, 4, 8}) b->Args({4096, t, mode});
  }
}

void StageArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"side", "threads"});
  Sizes(b);
}

}  // namespace

BENCHMARK(BM_EdgeStage)->Apply(EdgeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThinningAfterSobel)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThinningThresholded)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineSobel)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelinePrewitt)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineThresholded)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BinarizeOnly)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DespeckleAfterSobel)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PruneAfterSobel)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CleanupAfterSobel)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PipelineSobelCleanup)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineSobelRgb)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
#if FENWIRE_BENCH_CLI
BENCHMARK(BM_PipelinePhoto)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_TraceSobel)->Apply(TraceArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrderPaths)->ArgName("side")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_OtsuHistogram)
    ->ArgNames({"side", "threads"})
    ->Args({4096, 1})
    ->Args({4096, 4})
    ->Args({4096, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TraceSobelJoinCurves)
    ->ArgNames({"side", "threads", "simplify_tenths"})
    ->Args({1024, 1, 5})
    ->Args({4096, 1, 5})
    ->Args({4096, 1, 10})
    ->Args({4096, 1, 20})
    ->Args({4096, 4, 5})
    ->Args({4096, 8, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProcessSobelThinning)
    ->ArgNames({"side", "threads"})
    ->Args({8192, 1})
    ->Args({8192, 4})
    ->Args({8192, 8})
    ->Args({8192, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
