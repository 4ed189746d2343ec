// The public entry: checks the view and runs the pipeline on it.
#include <new>
#include <stdexcept>

#include "fenwire/engine.h"
#include "internal.h"

namespace fw {

uint8_t line_value(const LineVals& v) {
  bool b = false;
  if (v.mode == BW_COLOR)
    b = v.color == 0;
  else if (v.thinning == 1)
    b = v.color == 255 ? v.invert == 1 : v.color == 0 && v.invert == 0;
  return b ? 0 : 255;
}

namespace {

RunResult out_of_memory_result() {
  RunResult r;
  r.ok = false;
  r.out_of_memory = true;
  r.error = "not enough memory";
  return r;
}

}  // namespace

RunResult process(const ImageView& img, const Settings& s,
                  const RunOptions& opt) noexcept {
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
  call.preview = opt.preview;
  call.sink = opt.sink;
  call.exec.threads = thread_limit(opt.threads);
  call.cancel = opt.cancel;
  call.exec.cancel = opt.cancel;
  // The stages throw on this thread only (see parallel.h).
  try {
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
    res = RunResult{};
    res.ok = false;
    res.error = "the engine failed";
  }
  return res;
}

}  // namespace fw
