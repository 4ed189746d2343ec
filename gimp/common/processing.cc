/*
 * Moves a selection's pixels between the host and the engine and passes the engine's reports on to
 * GIMP. process_block reads everything into one block through read_block, filters it in place and
 * writes it back only if the engine succeeded. Previews use automatic_thresholds on the selection
 * and then filter_window on the visible part, so both are cut at the same levels. Sizes are
 * checked for overflow before memory is asked for.
 */
#include "processing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "procedure.h"

namespace fw::gimp {

const char* guard_text(Guard g, bool* translatable) {
  if (g == Guard::kNoOperator) {
    *translatable = false;
    return "Oh?";
  }
  *translatable = true;
  return N_("Error!");
}

void ProgressSink::stage(const char* text) {
  out_.start(translate_(text));
  // No real fraction is negative, so the first report of a new stage gets through even when it
  // equals the last one of the stage before.
  last_ = -1.0;
}

void ProgressSink::progress(double fraction) {
  if (fraction == last_) return;
  last_ = fraction;
  out_.update(fraction);
}

void ProgressSink::guard(Guard g) {
  bool translatable = false;
  const char* text = guard_text(g, &translatable);
  out_.message(translatable ? translate_(text) : text);
}

namespace {

// Dividing the maximum by `a` finds an overflow before the multiplication can wrap; the zero test
// avoids dividing by zero. `out` is left unset on failure.
bool product(size_t a, size_t b, size_t* out) {
  if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return false;
  *out = a * b;
  return true;
}


}  // namespace

Thresholds automatic_thresholds(const ImageView& scratch, const Settings& s) {
  Thresholds t;
  if (!s.auto_threshold) return t;
  RunOptions opt;
  opt.preview = true;
  const fw::RunResult r = fw::choose_thresholds(scratch, s, opt);
  // The count is held to 0 to 3 because `values` has room for three.
  t.count = std::min(std::max(r.threshold_count, 0), 3);
  for (int i = 0; i < t.count; ++i) t.values[i] = r.thresholds[i];
  return t;
}

bool filter_window(const ImageView& window, const Settings& s,
                   const Thresholds& t, const RunOptions& opt) {
  // The thresholds go into a copy, so the caller's settings do not keep one selection's values.
  Settings given = s;
  given.given_threshold_count = t.count;
  for (int i = 0; i < t.count; ++i) given.given_thresholds[i] = t.values[i];
  return fw::process(window, given, opt).ok;
}

bool engine_memory_available(size_t width, size_t height, const Settings& s) {
  // The bordered channel buffer with room for the thinning's bookkeeping,
  // and component labels for the clean-up stages when they run; the photo
  // stages' second plane and piece lists fit in the same room.
  const bool photo = s.smooth > 0 || s.color_edges || s.nms ||
                     s.hysteresis > 0 || s.hysteresis_auto || s.min_length > 0;
  // A 1000 x 1000 selection has 1002 x 1002 bordered cells: about 2 MB at two bytes each, or 10 MB
  // at ten.
  const size_t per_cell = s.despeckle > 0 || s.prune > 0 || photo ? 10 : 2;
  size_t cells = 0, bytes = 0;
  if (width > std::numeric_limits<size_t>::max() - 2 ||
      height > std::numeric_limits<size_t>::max() - 2 ||
      !product(width + 2, height + 2, &cells) ||
      !product(cells, per_cell, &bytes))
    return false;
  void* probe = std::malloc(bytes);
  if (probe == nullptr) return false;
  std::free(probe);
  return true;
}

std::string no_memory_message(const BlockJob& job,
                              const char* no_memory_format) {
  return out_of_memory_message(no_memory_format, static_cast<long>(job.width),
                               static_cast<long>(job.height));
}

bool read_block(const BlockJob& job, PixelIo& io, const Settings& s,
                const char* no_memory_format, Block& block, std::string& message) {
  const size_t bpp = static_cast<size_t>(channels(job.layout));
  size_t size = 0;
  block.row_bytes = 0;
  block.data.reset();
  // An overflowing size leaves the block null and is reported as lack of memory. At least one byte
  // is requested because malloc(0) may return null, which would look like a failure.
  if (product(job.width, bpp, &block.row_bytes) && product(block.row_bytes, job.height, &size))
    block.data.reset(static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1)));
  // The engine's memory is probed while the block is still held, since both are needed at the same
  // time.
  if (!block.data || !engine_memory_available(job.width, job.height, s)) {
    block.data.reset();
    message = no_memory_message(job, no_memory_format);
    return false;
  }
  uint8_t* data = block.data.get();
  const size_t row_bytes = block.row_bytes;
  in_bands(job.height, row_bytes, job.max_band_bytes, [&](size_t y, size_t n) {
    io.read(data + y * row_bytes, y, n);
  });
  // The view points into the block's own memory, so it must not be used after `block` is freed or
  // read again.
  block.view = {data, job.width, job.height, row_bytes, job.layout};
  return true;
}

bool process_block(const BlockJob& job, PixelIo& io, const Settings& s,
                   Sink* sink, const char* no_memory_format,
                   std::string& message) {
  if (job.width == 0 || job.height == 0) return true;
  Block block;
  if (!read_block(job, io, s, no_memory_format, block, message)) return false;
  RunOptions opt;
  opt.sink = sink;
  // A failed run leaves the block half done: none of it goes back.
  const fw::RunResult r = fw::process(block.view, s, opt);
  // Tested before the general failure so that running out part way gives the same sized message as
  // running out at the start.
  if (r.out_of_memory) {
    message = no_memory_message(job, no_memory_format);
    return false;
  }
  if (!r.ok) {
    message = r.error != nullptr ? r.error : "";
    return false;
  }
  uint8_t* data = block.data.get();
  const size_t row_bytes = block.row_bytes;
  in_bands(job.height, row_bytes, job.max_band_bytes, [&](size_t y, size_t n) {
    io.write(data + y * row_bytes, y, n);
  });
  return true;
}

}  // namespace fw::gimp
