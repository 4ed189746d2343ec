// The pipeline with the photo stages. Each channel pass works on whole
// planes, one stage after the other: smoothing, the operator (on each
// colour channel for colour edges), edge thinning, the threshold with its
// hysteresis, then the clean-up and thinning of the classic pipeline and
// the minimum line length. Every step is integer arithmetic or the
// operators' own, so threads never change a byte.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "internal.h"
#include "kernels.h"
#include "operator_table.h"
#include "photo_stages.h"

namespace fw {
namespace {

using Buffer = std::unique_ptr<uint8_t[], void (*)(void*)>;

// Releases with std::free, so big_buffer must hand out memory of the malloc family. The contents
// count as uninitialised: whoever needs zeros clears them.
Buffer buffer(size_t n) { return Buffer(big_buffer(n), std::free); }

// Every 8-connected piece of 255 in the interior with fewer than n pixels
// becomes 0. The border, which never counts, is cleared first.
void drop_short(uint8_t* cb, size_t w, size_t h, int32_t n) {
  // Marks in cb drive the search: 255 is not visited yet, 1 belongs to the piece being collected,
  // 2 is a piece that stays, 0 is background. The zeroed border stops the fill at the edges, so
  // the neighbour steps need no bounds checks.
  const size_t bw = w + 2;
  std::memset(cb, 0, bw);
  std::memset(cb + (h + 1) * bw, 0, bw);
  for (size_t y = 1; y <= h; ++y) cb[y * bw] = cb[y * bw + w + 1] = 0;
  const ptrdiff_t s = static_cast<ptrdiff_t>(bw);
  const ptrdiff_t step[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
  std::vector<size_t> piece;
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x) {
      // Searches columns x to w only, leaving out the right border. Pieces already judged hold 0
      // or 2, so each is collected once.
      const void* next = std::memchr(cb + y * bw + x, 255, w + 1 - x);
      if (next == nullptr) break;
      x = static_cast<size_t>(static_cast<const uint8_t*>(next) - cb) - y * bw;
      const size_t i0 = y * bw + x;
      piece.clear();
      piece.push_back(i0);
      cb[i0] = 1;
      // `piece` is list and queue in one and grows while it is walked; an index survives the
      // reallocation that would break an iterator. Marking a pixel before it is pushed keeps it
      // from being queued twice.
      for (size_t k = 0; k < piece.size(); ++k)
        for (ptrdiff_t d : step) {
          const size_t j = static_cast<size_t>(static_cast<ptrdiff_t>(piece[k]) + d);
          if (cb[j] == 255) {
            cb[j] = 1;
            piece.push_back(j);
          }
        }
      // With n = 3, a piece of 2 pixels becomes 0 and one of 3 becomes 2. Writing 255 here would
      // let the scan collect the same piece again.
      const uint8_t v = piece.size() < static_cast<size_t>(n) ? 0 : 2;
      for (size_t i : piece) cb[i] = v;
    }
  for (size_t y = 1; y <= h; ++y) {
    uint8_t* row = cb + y * bw + 1;
    for (size_t x = 0; x < w; ++x) row[x] = row[x] == 2 ? 255 : row[x];
  }
}

// In the order text_index counts: gray, one pass for all channels, then 2 + j for channel j.
const char* const kEdgeTexts[5] = {
    N_("Edge Detecting (Gray)..."),  N_("Edge Detecting (Desaturated)..."),
    N_("Edge Detecting (Red)..."),   N_("Edge Detecting (Green)..."),
    N_("Edge Detecting (Blue)..."),
};
const char* const kLineTexts[5] = {
    N_("Line Detecting (Gray)..."),  N_("Line Detecting (Desaturated)..."),
    N_("Line Detecting (Red)..."),   N_("Line Detecting (Green)..."),
    N_("Line Detecting (Blue)..."),
};

}  // namespace

// Works in place: each pass reads its values from dest, takes them through the planes and writes
// back only the channels it owns. `bpp` is the step between pixels and `bytes` the number of
// colour channels, so with 4 and 3 the fourth byte is never written. Returns false once cancelled;
// earlier passes may have changed dest by then.
bool apply_photo(uint8_t* dest, size_t w, size_t h, size_t stride, int bpp,
                 int bytes, const Plan& plan, const Call& call, RunResult* res) {
  const LineVals& vals = call.vals();
  const Exec& exec = call.exec;
  const bool gray = bytes == 1;
  const size_t ps = static_cast<size_t>(bpp);
  const size_t n = w * h;
  const size_t bw = w + 2;
  const bool report = call.report();
  const float amp = plan.edge ? operator_amp(vals.mode, vals.amount) : 0.0f;
  const int sources = plan.color_edges ? 3 : 1;
  const bool need_across = plan.nms;

  // Two planes take turns as source, blurred source, magnitudes and
  // compared values; colour edges keep their running maximum apart.
  Buffer plane_a = buffer(n);
  Buffer plane_b = buffer(n);
  // Buffers the plan has no use for shrink to one byte.
  Buffer best_buf = buffer(plan.edge && sources > 1 ? n : 1);
  Buffer across_buf = buffer(need_across && sources > 1 ? n : 1);
  Buffer across2_buf = buffer(need_across && sources > 1 ? n : 1);
  uint8_t* const pa = plane_a.get();
  uint8_t* const pb = plane_b.get();
  uint8_t* const across = across_buf.get();
  Buffer cb = buffer(plan.threshold ? bw * (h + 2) : 1);
  if (plan.threshold) std::memset(cb.get(), 0, bw * (h + 2));

  auto text_index = [&](int j) { return gray ? 0 : plan.one_pass ? 1 : 2 + j; };
  // The XOR applies the inversion: with plan.pre 255 a value of 200 becomes 55, with 0 it stays.
  auto gather = [&](int c, uint8_t* out) {
    for_rows(h, w, exec, [&](size_t y) {
      const uint8_t* px = dest + y * stride + static_cast<size_t>(c);
      uint8_t* o = out + y * w;
      for (size_t x = 0; x < w; ++x) o[x] = px[x * ps] ^ plan.pre;
    });
  };
  // Writes f(value) of a plane (or of a bordered buffer's interior, rows
  // `pitch` apart) into the colour channels the pass owns.
  auto scatter = [&](int j, const uint8_t* src, size_t pitch, auto f) {
    const int c0 = plan.one_pass ? 0 : j, c1 = plan.one_pass ? bytes - 1 : j;
    for_rows(h, w, exec, [&](size_t y) {
      uint8_t* px = dest + y * stride;
      const uint8_t* s = src + y * pitch;
      for (size_t x = 0; x < w; ++x) {
        const uint8_t v = f(s[x]);
        for (int c = c0; c <= c1; ++c) px[x * ps + static_cast<size_t>(c)] = v;
      }
    });
  };

  for (int j = 0; j < plan.passes; ++j) {
    if (call.cancelled()) return false;
    uint8_t* c = pa;  // the compared values
    if (plan.edge) {
      if (report && text_index(j) < 5) call.sink->stage(kEdgeTexts[text_index(j)]);
      uint8_t* m = nullptr;  // magnitudes (the largest so far)
      uint8_t* free_plane = nullptr;
      for (int k = 0; k < sources; ++k) {
        gather(sources > 1 ? k : plan.one_pass ? 0 : j, pa);
        uint8_t* src = pa;
        uint8_t* spare = pb;
        if (plan.smooth > 0) {
          smooth_plane(pa, pb, w, h, plan.smooth, exec);
          src = pb;
          spare = pa;
        }
        if (call.cancelled()) return false;
        // With several sources the first result needs a plane of its own, because pa and pb are
        // both overwritten for the next channel. Later results go to the spare plane and are
        // merged into m.
        uint8_t* out = sources > 1 && k == 0 ? best_buf.get() : spare;
        free_plane = src;
        // One source needs no merging, so suppression can run along with the operator and no
        // direction plane is kept.
        if (sources == 1 && plan.nms) {
          edge_suppressed(src, w, h, vals.mode, amp, out, exec);
          m = out;
          break;
        }
        uint8_t* dir = !need_across ? nullptr : k == 0 ? across : across2_buf.get();
        edge_plane(src, w, h, vals.mode, amp, out, dir, exec);
        if (k == 0) {
          m = out;
        } else {
          // The largest magnitude, and the direction of the first channel
          // that has it.
          for_rows(h, w, exec, [&](size_t y) {
            // Strictly greater, so ties keep the earlier channel: magnitudes 90, 120, 120 give 120
            // with the second channel's direction.
            for (size_t x = y * w; x < (y + 1) * w; ++x)
              if (out[x] > m[x]) {
                m[x] = out[x];
                if (dir != nullptr) across[x] = dir[x];
              }
          });
        }
        if (report) call.sink->progress(static_cast<double>(k + 1) / sources);
      }
      // Has to wait for the maximum over all channels, as neighbours are compared by their merged
      // magnitudes. The last source plane is no longer needed and takes the output.
      if (plan.nms && sources > 1) {
        suppress(m, across, w, h, free_plane, exec);
        m = free_plane;
      }
      if (!plan.thinning) {
        // No threshold follows, so both inversions fold into one XOR; two of 255 cancel out.
        const uint8_t x = plan.xa ^ plan.xb;
        scatter(j, m, w, [x](uint8_t v) { return static_cast<uint8_t>(v ^ x); });
        continue;
      }
      c = m;
      if (plan.luminance) {
        // All three arguments are the same value, so the result depends on it alone and 256
        // entries serve the whole plane.
        uint8_t lum[256];
        for (int v = 0; v < 256; ++v) lum[v] = static_cast<uint8_t>(luminance_byte(v, v, v));
        for_rows(h, w, exec, [&](size_t y) {
          for (size_t x = y * w; x < (y + 1) * w; ++x) c[x] = lum[c[x]];
        });
      }
    } else {
      if (plan.luminance) {
        for_rows(h, w, exec, [&](size_t y) {
          luminance_row(dest + y * stride, w, bpp, plan.pre, pa + y * w);
        });
      } else {
        gather(j, pa);
      }
      if (plan.smooth > 0) {
        smooth_plane(pa, pb, w, h, plan.smooth, exec);
        c = pb;
      }
    }
    if (call.cancelled()) return false;

    int32_t t = vals.threshold;
    if (plan.auto_threshold && plan.threshold_method != ThresholdMethod::kLocal) {
      // The histogram is built inside the callable, so it costs nothing unless pass_threshold
      // calls it. It counts the values after smoothing and edge thinning, the same ones that are
      // compared below.
      t = pass_threshold(call.settings, j, res, [&] {
        uint64_t hist[256];
        value_histogram(c, w, 1, w, h, exec, hist);
        return plan.threshold_method == ThresholdMethod::kEdge ? edge_threshold(hist)
                                                               : otsu_threshold(hist);
      });
    }
    if (call.thresholds_only) continue;
    // Must come after t is final, since the automatic limit is derived from it.
    const int low = plan.hysteresis_auto ? hysteresis_low(t, plan.xa == 255) : plan.hysteresis;
    if (plan.threshold_method == ThresholdMethod::kLocal)
      local_threshold_into(c, w, h, static_cast<size_t>(plan.local_radius), plan.xa, cb.get(), exec);
    else
      threshold_into(c, w, h, t, low, plan.xa, cb.get(), exec);
    const int ct = exec.threads_for(n);
    // No speck has fewer than one pixel, so 1 does as little as 0; 2 is the first size with an
    // effect.
    if (plan.despeckle > 1) despeckle(cb.get(), w, h, plan.despeckle, ct, call.cancel);
    if (call.cancelled()) return false;
    if (plan.thinning) {
      if (report && text_index(j) < 5) call.sink->stage(kLineTexts[text_index(j)]);
      fill_border(cb.get(), w, h);
      thin_fast(cb.get(), bw, h + 2, call.preview, vals, call.sink, exec);
      if (plan.prune > 1) prune(cb.get(), w, h, plan.prune, ct, call.cancel);
      // Runs last because thinning and pruning both take pixels away: a piece is measured by what
      // is left of it.
      if (plan.min_length > 1) drop_short(cb.get(), w, h, plan.min_length);
    }
    // Pruning is handed call.cancel too, so this check comes before its buffer can reach the
    // output.
    if (call.cancelled()) return false;
    // The mask has no border and holds 1 for a line pixel, 0 otherwise; dest stays as it was.
    if (call.line_mask != nullptr) {
      for_rows(h, w, exec, [&](size_t y) {
        const uint8_t* s = cb.get() + (y + 1) * bw + 1;
        uint8_t* o = call.line_mask + y * w;
        for (size_t x = 0; x < w; ++x) o[x] = s[x] == 255 ? 1 : 0;
      });
      continue;
    }
    // Anything but 255 counts as background, so the output has two values: with xb 255, lines
    // become 0 and the rest 255.
    const uint8_t xb = plan.xb;
    scatter(j, cb.get() + bw + 1, bw,
            [xb](uint8_t v) { return static_cast<uint8_t>((v == 255 ? 255 : 0) ^ xb); });
    // The next pass starts from a clear border.
    if (j + 1 < plan.passes) std::memset(cb.get(), 0, bw * (h + 2));
  }
  return true;
}

}  // namespace fw
