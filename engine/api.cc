// The public entry: checks the view and runs the pipeline on it.
#include <cstring>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine.h"
#include "fenwire/engine.h"

namespace fw {

namespace {

// Bridges the pipeline's reporting to the public sink.
struct SinkBridge : EngineSink {
  explicit SinkBridge(Sink* s) : sink(s) {}
  void progress_init(const char* text) override { sink->stage(text); }
  void progress_update(double fraction) override { sink->progress(fraction); }
  void message(const char* text, bool) override {
    sink->guard(std::strcmp(text, "Oh?") == 0 ? Guard::kNoOperator
                                              : Guard::kNoDrawableKind);
  }
  Sink* sink;
};

}  // namespace

uint8_t line_value(const LineVals& v) {
  bool b = false;
  if (v.mode == BW_COLOR)
    b = v.color == 0;
  else if (v.thinning == 1)
    b = v.color == 255 ? v.invert == 1 : v.color == 0 && v.invert == 0;
  return b ? 0 : 255;
}

RunResult process(const ImageView& img, const Settings& s,
                  const RunOptions& opt) {
  RunResult res;
  const int ch = channels(img.layout);
  if (ch < 1 || ch > 4) {
    res.ok = false;
    res.error = "unknown pixel layout";
    return res;
  }
  const size_t row = img.width * static_cast<size_t>(ch);
  if (img.width == 0 || img.height == 0) return res;
  if (img.data == nullptr || img.stride < row) {
    res.ok = false;
    res.error = "bad image view";
    return res;
  }
  const bool gray = is_gray(img.layout);
  const int bytes = gray ? 1 : 3;
  SinkBridge bridge(opt.sink);
  EngineSink* sink = opt.sink != nullptr ? &bridge : nullptr;
  // TODO(engine): clean-up stages, cancellation, a per-call thread limit
  // that is not an ICV of the calling thread.
#ifdef _OPENMP
  const int saved = omp_get_max_threads();
  if (opt.threads > 0) omp_set_num_threads(opt.threads);
  struct Restore {
    int n;
    ~Restore() { omp_set_num_threads(n); }
  } restore{saved};
#endif
  if (img.stride == row) {
    apply_filter(img.data, 0, img.width, 0, img.height, ch, bytes, gray, !gray,
                 opt.preview, s.vals, sink);
    return res;
  }
  std::vector<uint8_t> block(row * img.height);
  for (size_t y = 0; y < img.height; ++y)
    std::memcpy(block.data() + y * row, img.data + y * img.stride, row);
  apply_filter(block.data(), 0, img.width, 0, img.height, ch, bytes, gray,
               !gray, opt.preview, s.vals, sink);
  for (size_t y = 0; y < img.height; ++y)
    std::memcpy(img.data + y * img.stride, block.data() + y * row, row);
  return res;
}

}  // namespace fw
