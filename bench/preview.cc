// The GIMP dialogs' whole-selection preview: one settings change on a
// 24-megapixel selection (6000 x 4000 RGB), filtered at full size exactly as
// OK filters it and reduced to fit the 384 x 384 preview
// (fw::gimp::fitted_view), with all cores as the plug-ins run. The target
// is about half a second, for Sobel and for the photo preset.
//
//   fenwire_preview_benchmarks [--benchmark_filter=Photo]
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "fit_view.h"
#if FENWIRE_BENCH_CLI
#include "options.h"
#endif

namespace {

constexpr size_t kWidth = 6000, kHeight = 4000;

// The bench photo as RGB, its channels a little apart so desaturation has
// something to do.
const std::vector<uint8_t>& selection() {
  static const std::vector<uint8_t> px = [] {
    const fwbench::Gray g = fwbench::photo(kWidth);
    std::vector<uint8_t> out(kWidth * kHeight * 3);
    for (size_t y = 0; y < kHeight; ++y)
      for (size_t x = 0; x < kWidth; ++x) {
        const uint8_t v = g.px[y * g.w + x];
        uint8_t* p = out.data() + (y * kWidth + x) * 3;
        p[0] = v;
        p[1] = static_cast<uint8_t>(v > 8 ? v - 8 : 0);
        p[2] = static_cast<uint8_t>(v < 240 ? v + 15 : 255);
      }
    return out;
  }();
  return px;
}

void fitted(benchmark::State& state, const fw::Settings& s) {
  const std::vector<uint8_t>& px = selection();
  const fw::ImageView source{const_cast<uint8_t*>(px.data()), kWidth, kHeight,
                             kWidth * 3, fw::Layout::kRgb};
  const fw::gimp::FitSize f = fw::gimp::fit_size(kWidth, kHeight, 384, 384);
  std::vector<uint8_t> view(f.width * f.height * 3), scratch;
  const fw::ImageView dst{view.data(), f.width, f.height, f.width * 3,
                          fw::Layout::kRgb};
  fw::RunOptions opt;
  opt.preview = true;
  opt.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const fw::RunResult r = fw::gimp::fitted_view(source, s, scratch, dst, opt);
    if (!r.ok) state.SkipWithError("the preview failed");
    benchmark::DoNotOptimize(view.data());
  }
  state.SetLabel(std::to_string(kWidth) + "x" + std::to_string(kHeight) + " into " +
                 std::to_string(f.width) + "x" + std::to_string(f.height));
}

void BM_FittedPreviewSobel(benchmark::State& state) {
  fw::Settings s;
  s.vals.mode = SOBEL;
  s.vals.threshold = 100;
  fitted(state, s);
}

#if FENWIRE_BENCH_CLI
void BM_FittedPreviewPhoto(benchmark::State& state) {
  static const fw::Settings s = [] {
    const char* argv[] = {"fenwire", "--preset", "photo", "in.png", "out.png"};
    return parse_args(5, argv).settings;
  }();
  fitted(state, s);
}
#endif

// The reduction alone, for the share it takes.
void BM_ReduceOnly(benchmark::State& state) {
  const std::vector<uint8_t>& px = selection();
  const fw::ImageView source{const_cast<uint8_t*>(px.data()), kWidth, kHeight,
                             kWidth * 3, fw::Layout::kRgb};
  const fw::gimp::FitSize f = fw::gimp::fit_size(kWidth, kHeight, 384, 384);
  std::vector<uint8_t> view(f.width * f.height * 3);
  const fw::ImageView dst{view.data(), f.width, f.height, f.width * 3,
                          fw::Layout::kRgb};
  for (auto _ : state)
    fw::gimp::reduce_view(source, dst, fw::gimp::Reduction{true, 255});
}

}  // namespace

// Threads: 0 is every core, as the dialogs run.
BENCHMARK(BM_FittedPreviewSobel)->ArgName("threads")->Arg(0)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
#if FENWIRE_BENCH_CLI
BENCHMARK(BM_FittedPreviewPhoto)->ArgName("threads")->Arg(0)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_ReduceOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
