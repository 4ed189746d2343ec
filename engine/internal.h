// The engine's internal stages under their classic names, and what each
// call hands down to them. Hosts use fenwire/engine.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fenwire/engine.h"
#include "fenwire/plan.h"
#include "parallel.h"

namespace fw {

// How one call may share out its work: at most `threads` workers, and a
// worker only for every `pixels_per_thread` pixels (the thinning asks for
// four times as many).
struct Exec {
  int threads = 1;
  size_t pixels_per_thread = 262144;
  // The call's cancel flag, for stages with many passes to poll between
  // them; may be null.
  const std::atomic<bool>* cancel = nullptr;

  // Workers for a stage over `pixels` pixels: one per pixels_per_thread,
  // at least one, at most `threads`.
  int threads_for(size_t pixels) const {
    const size_t grain = pixels_per_thread > 0 ? pixels_per_thread : 1;
    const size_t most = static_cast<size_t>(threads > 1 ? threads : 1);
    const size_t want = pixels / grain;
    return static_cast<int>(want < 1 ? 1 : want < most ? want : most);
  }
};

// One call's settings and options as the stages see them.
struct Call {
  Settings settings;
  bool preview = false;
  Sink* sink = nullptr;  // may be null
  Exec exec;
  const std::atomic<bool>* cancel = nullptr;
  // Only the automatic thresholds are wanted: each pass stops once its
  // threshold is chosen.
  bool thresholds_only = false;
  // When set (w x h bytes), a traceable run writes its lines here, 1 for a
  // line pixel and 0 else, instead of into the block, which it only reads.
  uint8_t* line_mask = nullptr;

  const LineVals& vals() const { return settings.vals; }
  // Progress calls are made only outside previews.
  bool report() const { return !preview && sink != nullptr; }
  bool cancelled() const {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  }
  void guard(Guard g) const {
    if (sink != nullptr) sink->guard(g);
  }
};

// The automatic threshold of channel pass `pass`: the caller's, when it
// gave one, else `choose()`. Kept for the caller either way.
template <typename F>
int32_t pass_threshold(const Settings& s, int pass, RunResult* res, F&& choose) {
  const int32_t t = pass < s.given_threshold_count && pass < 3 ? s.given_thresholds[pass]
                                                               : static_cast<int32_t>(choose());
  if (res != nullptr && res->threshold_count < 3) res->thresholds[res->threshold_count++] = t;
  return t;
}

// The thread count a call asks for, at most the cores the process may use
// (0: all of them).
int thread_limit(int requested);

// Rows of a block in parallel, a thread for every quarter megapixel or so.
template <typename F>
void for_rows(size_t h, size_t w, const Exec& exec, F&& f) {
  const int nt = exec.threads_for(h * w);
  if (nt <= 1 || h < 16) {
    for (size_t y = 0; y < h; ++y) f(y);
    return;
  }
  parallel_items((h + 15) / 16, nt, [&](size_t k) {
    for (size_t y = 16 * k, e = std::min(h, y + 16); y < e; ++y) f(y);
  });
}

// Counts of the w x h values at `p` (rows `stride` apart, values `step`
// apart).
void value_histogram(const uint8_t* p, size_t stride, size_t step, size_t w, size_t h,
                     const Exec& exec, uint64_t hist[256]);

// Uninitialised bytes for a work buffer, to be freed with std::free; throws
// std::bad_alloc.
uint8_t* big_buffer(size_t n);

// Replicates the interior's edge into the one-pixel border of a bordered
// (w + 2) x (h + 2) buffer.
void fill_border(uint8_t* buf, size_t w, size_t h);

// The threshold step's luminance byte of three colour values.
int luminance_byte(int c0, int c1, int c2);

// The pipeline with the photo stages (smoothing, colour edges, edge
// thinning, hysteresis, the edge threshold rule, minimum length), for a
// gray or RGB block whose plan has one of them.
bool apply_photo(uint8_t* dest, size_t w, size_t h, size_t stride, int bpp,
                 int bytes, const Plan& plan, const Call& call,
                 RunResult* result);

// Filters the w x h block in place: rows `stride` bytes apart, `bpp` bytes a
// pixel of which the first `bytes` are colour channels. A block that is
// neither gray nor RGB gets the guard, no edge or thinning stage and no
// clean-up; the other stages run. Returns false when cancelled.
bool apply_filter(uint8_t* dest, size_t w, size_t h, size_t stride, int bpp,
                  int bytes, bool d_is_gray, bool d_is_rgb, const Call& call,
                  RunResult* result);

// Copies colour channel `channel` between the block and the bordered channel
// buffer ((w + 2) x (h + 2)). type 0: block -> buffer, border replicated;
// type 1: buffer interior -> block.
void store_data(uint8_t* dest, size_t stride, uint8_t* dest_channel,
                int channel, int bpp, size_t w, size_t h, int type);

// Edge operator of the call's mode on a bordered channel buffer of
// width x height (bordered sizes). Border cells are read, never written.
// Mode none gets the guard; unknown modes leave the buffer alone.
void edge_detect(uint8_t* dest_channel, size_t width, size_t height,
                 const Call& call);
void prewitt(uint8_t* dest_channel, size_t width, size_t height, const Call& call);
void gradient(uint8_t* dest_channel, size_t width, size_t height, const Call& call);
void roberts(uint8_t* dest_channel, size_t width, size_t height, const Call& call);
void differential(uint8_t* dest_channel, size_t width, size_t height,
                  const Call& call);
void laplace(uint8_t* dest_channel, size_t width, size_t height, const Call& call);
void sobel(uint8_t* dest_channel, size_t width, size_t height, const Call& call);

// Thins the 255-valued foreground of a bordered channel buffer; other
// values count as background.
void thinning(uint8_t* dest_channel, size_t width, size_t height,
              const Call& call);

// 8-connectivity number of a nine-slot neighbour ring (slot 8 repeats slot 0).
int cconc(const int ia[9]);

// True when every byte is 0 or 255.
bool only_black_white(const uint8_t* p, size_t n);

// Thinning of a 0/255 bordered buffer; same result and progress calls as
// the plain raster scan. Without `decode` the buffer is left in the working
// code: foreground is kThinForeground and above, everything else background.
// Polls exec.cancel between batches of passes: false when it stopped the
// thinning, the buffer then in the working code, part thinned.
constexpr uint8_t kThinForeground = 252;

bool thin_fast(uint8_t* buf, size_t width, size_t height, bool preview,
               const LineVals& vals, Sink* sink, const Exec& exec,
               bool decode = true);

}  // namespace fw
