// The public entry: checks the view and runs the pipeline on it.
#include "fenwire/engine.h"

#include <cstring>
#include <vector>

#include "fenwire/plan.h"
#include "internal.h"

namespace fw {

uint8_t line_value(const LineVals& v) {
  Settings s;
  s.vals = v;
  return make_plan(s, Layout::kGray).line_value;
}

namespace {

// Checks the view and runs the pipeline on it.
RunResult run(const ImageView& img, const Settings& s, const RunOptions& opt,
              bool thresholds_only) {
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
  if (img.width == 0 || img.height == 0) return res;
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
  if (call.cancelled() ||
      !apply_filter(img.data, img.width, img.height, img.stride, ch,
                    gray ? 1 : 3, gray, !gray, call, &res))
    res.cancelled = true;
  return res;
}

}  // namespace

RunResult process(const ImageView& img, const Settings& s, const RunOptions& opt) {
  return run(img, s, opt, false);
}

RunResult choose_thresholds(const ImageView& img, const Settings& s,
                            const RunOptions& opt) {
  const Plan plan = make_plan(s, img.layout);
  if (!plan.auto_threshold || img.width == 0 || img.height == 0 || img.data == nullptr)
    return run(img, s, opt, true);
  // The edge stage of separate channel passes writes into the block: work
  // on a copy.
  const size_t row = img.width * static_cast<size_t>(channels(img.layout));
  if (img.stride < row) return run(img, s, opt, true);
  std::vector<uint8_t> copy(row * img.height);
  for (size_t y = 0; y < img.height; ++y)
    std::memcpy(copy.data() + y * row, img.data + y * img.stride, row);
  ImageView v = img;
  v.data = copy.data();
  v.stride = row;
  return run(v, s, opt, true);
}

}  // namespace fw
