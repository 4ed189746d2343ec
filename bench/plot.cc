// The plotter writers on the lines of a 4096 x 4096 Sobel result: time per
// file and the memory plot_memory_needed plans for it, next to the trace
// that makes them (BM_TraceSobel in fenwire_benchmarks). Files go to
// /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fenwire/trace.h"
#include "plot.h"

namespace {

struct Lines {
  std::vector<fw::Path> paths;
  size_t points = 0, longest = 0;
};

const Lines& sobel_lines(size_t n, double simplify) {
  static std::vector<std::pair<double, Lines>> cache;
  for (auto& [t, l] : cache)
    if (t == simplify) return l;
  fwbench::Gray img = fwbench::photo(n);
  LineVals v;
  v.mode = SOBEL;
  fwbench::run(img.px.data(), n, n, fw::Layout::kGray, v);
  const uint8_t line = fw::line_value(v);
  for (uint8_t& m : img.px) m = m == line ? 1 : 0;
  fw::TraceOptions o;
  o.simplify = simplify;
  Lines l;
  l.paths = fw::trace_lines(img.px.data(), n, n, n, o);
  fw::order_paths(l.paths);
  for (const fw::Path& p : l.paths) {
    l.points += p.points.size();
    l.longest = std::max(l.longest, p.points.size());
  }
  cache.emplace_back(simplify, std::move(l));
  return cache.back().second;
}

// Arguments: format (1 HPGL, 2 DXF, 3 PDF, 4 EPS) and simplify in tenths.
void BM_WritePlot(benchmark::State& state) {
  const VectorFormat f = static_cast<VectorFormat>(state.range(0) + 1);
  const Lines& lines = sobel_lines(4096, static_cast<double>(state.range(1)) / 10);
  Strokes strokes;
  strokes.paths = &lines.paths;
  Placement at;
  at.mm_per_px = 25.4 / 96;
  at.sheet_w_mm = at.sheet_h_mm = 4096 * at.mm_per_px;
  const PlotStyle style;
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    std::string why;
    if (!write_plot(fd, f, strokes, at, style, why)) state.SkipWithError(why.c_str());
  }
  close(fd);
  state.SetLabel(vector_format_name(f));
  state.counters["strokes"] = static_cast<double>(lines.paths.size());
  state.counters["points"] = static_cast<double>(lines.points);
  state.counters["planned_MiB"] =
      static_cast<double>(plot_memory_needed(f, lines.points, lines.longest)) / (1 << 20);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.points));
}

BENCHMARK(BM_WritePlot)
    ->ArgNames({"format", "simplify"})
    ->ArgsProduct({{1, 2, 3, 4}, {0, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
