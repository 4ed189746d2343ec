// Google Benchmark cases for each stage and the whole pipeline, on 8-bit
// gray photo mosaics (FENWIRE_BENCH_PHOTO, see scripts/bench) or generated
// stand-ins. Arguments: image side, then thread count.
//
//   FENWIRE_BENCH_PHOTO=photo.pgm fenwire_benchmarks --benchmark_filter=Sobel
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "fenwire/engine.h"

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

// The whole apply_filter on a gray block; the input is restored outside the
// timed part.
void run_pipeline(benchmark::State& state, int mode, bool thin) {
  const size_t n = static_cast<size_t>(state.range(0));
  fwbench::set_threads(static_cast<int>(state.range(1)));
  const fwbench::Gray& img = image(n);
  const LineVals v = settings(mode, thin);
  std::vector<uint8_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = img.px;
    state.ResumeTiming();
    apply_filter(work.data(), 0, n, 0, n, 1, 1, true, false, false, v, nullptr);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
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
    thinning(work.data(), n + 2, n + 2, true, v, nullptr);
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
  fwbench::set_threads(static_cast<int>(state.range(1)));
  const fwbench::Gray& g = image(n);
  std::vector<uint8_t> rgb(n * n * 3);
  for (size_t p = 0; p < n * n; ++p) {
    rgb[3 * p] = g.px[p];
    rgb[3 * p + 1] = static_cast<uint8_t>(255 - g.px[p]);
    rgb[3 * p + 2] = static_cast<uint8_t>(g.px[p] / 2 + 64);
  }
  LineVals v = settings(SOBEL, true);
  v.desaturate = 0;
  std::vector<uint8_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = rgb;
    state.ResumeTiming();
    apply_filter(work.data(), 0, n, 0, n, 3, 3, false, true, false, v, nullptr);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
}

// Sobel and thinning through the public call with a per-call thread limit.
// On big images the thinning's few long passes dominate a single thread's
// time, so the pair 1 / 15 threads shows whether they are shared out too.
void BM_ProcessSobelThinning(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const fwbench::Gray& img = image(n);
  fw::Settings s;
  s.vals = settings(SOBEL, true);
  fw::RunOptions opt;
  opt.threads = static_cast<int>(state.range(1));
  opt.preview = true;
  std::vector<uint8_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = img.px;
    state.ResumeTiming();
    const fw::RunResult r =
        fw::process(fw::ImageView{work.data(), n, n, n, fw::Layout::kGray}, s, opt);
    if (!r.ok) state.SkipWithError(r.error);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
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
BENCHMARK(BM_PipelineSobelRgb)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ProcessSobelThinning)
    ->ArgNames({"side", "threads"})
    ->Args({8192, 1})
    ->Args({8192, 4})
    ->Args({8192, 8})
    ->Args({8192, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
