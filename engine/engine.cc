// The channel pipeline: pre-inversion, edge stage, threshold, inversion A,
// clean-up, thinning and inversion B, fused where the stages allow it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#include "cleanup.h"
#include "fenwire/plan.h"
#include "internal.h"
#include "kernels.h"
#include "parallel.h"

namespace fw {
namespace {

// Stage texts, indexed by case: gray, desaturated, red, green, blue.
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

// The edge operator over rows 1..rows of a bordered image (cols + 2 wide),
// one band of rows per thread. `load(r, row)` fills bordered source row r
// (0..rows + 1); `store(y, out)` takes the cols results of row y. A result
// row may overwrite its source: every band keeps its source rows in a ring,
// and the rows just outside each band are copied before any band starts.
// Without a kernel the rows are stored as loaded. Progress goes out in
// order after each group of rows, as the plain scan reports it: after rows
// 10, 20, ... with (y - 1) / rows. Returns false when cancelled.
template <typename Load, typename Store>
bool run_rows(size_t rows, size_t cols, RowKernel kernel, float amp,
              const Call& call, Load&& load, Store&& store) {
  if (rows == 0) return true;
  const size_t bw = cols + 2;
  const int nt = std::max(1, call.exec.threads);
  const size_t group = std::max<size_t>(1024, 256 * static_cast<size_t>(nt));
  const bool report = call.report() && kernel != nullptr;
  std::vector<uint8_t> edges;
  std::vector<size_t> starts;
  // Source of the last row of the previous group, which that group has
  // overwritten by now.
  std::vector<uint8_t> carry(cols > 0 ? bw : 0);
  for (size_t g0 = 1; g0 <= rows; g0 += group) {
    if (call.cancelled()) return false;
    const size_t g1 = std::min(rows + 1, g0 + group);  // rows g0..g1-1
    if (cols > 0) {
      const size_t n = g1 - g0;
      // A thread only pays off for a quarter megapixel or so. Four bands a
      // thread, handed out as threads come free, so a thread that loses its
      // processor to another program holds up little.
      const size_t threads = static_cast<size_t>(call.exec.threads_for(n * cols));
      size_t bands = threads > 1 ? 4 * threads : 1;
      bands = std::min(bands, std::max<size_t>(1, n / 8));
      starts.assign(bands + 1, 0);
      for (size_t b = 0; b <= bands; ++b) starts[b] = g0 + n * b / bands;
      edges.resize(2 * bands * bw);
      for (size_t b = 0; b < bands; ++b) {
        if (b == 0 && g0 > 1)
          std::memcpy(edges.data(), carry.data(), bw);
        else
          load(starts[b] - 1, edges.data() + 2 * b * bw);
        load(starts[b + 1], edges.data() + (2 * b + 1) * bw);
      }
      if (g1 <= rows) load(g1 - 1, carry.data());
      parallel_items(bands, static_cast<int>(threads), [&](size_t b) {
        std::vector<uint8_t> ring(4 * bw);
        uint8_t* slot[3] = {ring.data(), ring.data() + bw, ring.data() + 2 * bw};
        uint8_t* out = ring.data() + 3 * bw;
        const size_t s = starts[b], e = starts[b + 1];
        const uint8_t* top = edges.data() + 2 * b * bw;
        const uint8_t* bottom = edges.data() + (2 * b + 1) * bw;
        const uint8_t* prev = top;
        load(s, slot[0]);
        const uint8_t* cur = slot[0];
        int next_slot = 1;
        for (size_t y = s; y < e; ++y) {
          const uint8_t* next;
          if (y + 1 == e) {
            next = bottom;
          } else {
            load(y + 1, slot[next_slot]);
            next = slot[next_slot];
            next_slot = (next_slot + 1) % 3;
          }
          if (kernel != nullptr) {
            kernel(prev, cur, next, out, cols, amp);
            store(y, static_cast<const uint8_t*>(out));
          } else {
            store(y, cur + 1);
          }
          prev = cur;
          cur = next;
        }
      });
    }
    if (report) {
      for (size_t y = g0; y < g1; ++y)
        if (y % 10 == 0)
          call.sink->progress(static_cast<double>(y - 1) /
                              static_cast<double>(rows));
    }
  }
  return true;
}

// Table of v -> f(v), analysed for the fast row mappings.
template <typename F>
Lut lut_of(F&& f) {
  Lut l;
  for (int v = 0; v < 256; ++v) l.v[v] = static_cast<uint8_t>(f(v));
  l.analyse();
  return l;
}

// Threshold step: 255 below the threshold, then inversion A.
uint8_t binarize(int v, int32_t threshold, uint8_t xa) {
  return static_cast<uint8_t>((v < threshold ? 255 : 0) ^ xa);
}

// The automatic threshold of the w x h values at `p` (rows `stride` apart,
// values `step` apart, each mapped through `lut`): the values are counted
// as they are and the counts mapped after.
int otsu_of(const uint8_t* p, size_t stride, size_t step, size_t w, size_t h,
            const Lut& lut, const Exec& exec) {
  uint64_t raw[256], hist[256] = {};
  value_histogram(p, stride, step, w, h, exec, raw);
  for (int v = 0; v < 256; ++v) hist[lut.v[v]] += raw[v];
  return otsu_threshold(hist);
}

// Blocks that are neither gray nor RGB: no channel passes, so no edge
// stage, thinning or clean-up; the threshold (with or without the
// automatic choice, per channel), and the inversions run.
bool apply_unknown_kind(uint8_t* dest, size_t w, size_t h, size_t stride,
                        int bpp, int bytes, const Plan& plan, const Call& call,
                        RunResult* res) {
  const LineVals& vals = call.vals();
  if (plan.edge) call.guard(Guard::kNoDrawableKind);
  const bool bin = plan.threshold;
  const uint8_t pre = plan.pre;
  const uint8_t x = static_cast<uint8_t>(plan.xa ^ plan.xb);
  const size_t ps = static_cast<size_t>(bpp);
  for (int c = 0; c < bytes; ++c) {
    if (call.cancelled()) return false;
    int32_t t = vals.threshold;
    if (plan.auto_threshold) {
      t = pass_threshold(call.settings, c, res, [&] {
        return otsu_of(dest + c, stride, ps, w, h, lut_of([&](int v) { return v ^ pre; }),
                       call.exec);
      });
      if (call.thresholds_only) continue;
    }
    const Lut l = lut_of([&](int v) {
      return bin ? binarize(v ^ pre, t, x) : (v ^ pre ^ x);
    });
    const Lut same = lut_of([](int v) { return v; });
    for_rows(h, w, call.exec, [&](size_t y) {
      uint8_t* px = dest + y * stride + static_cast<size_t>(c);
      thread_local std::vector<uint8_t> row;
      row.resize(w);
      map_gather(l, px, ps, row.data(), w);
      map_scatter(same, row.data(), px, ps, w);
    });
  }
  return true;
}

}  // namespace

// Uninitialised bytes for a work buffer, to be freed with std::free. A big
// one asks for huge pages where the system gives them on request: a fault
// per 4 KiB page costs more than the edge stage at 8192 x 8192.
uint8_t* big_buffer(size_t n) {
  constexpr size_t kHuge = size_t{2} << 20;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= 4 * kHuge) {
    const size_t rounded = (n + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(p);
  }
#endif
  void* p = std::malloc(n > 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

void fill_border(uint8_t* buf, size_t w, size_t h) {
  const size_t bw = w + 2;
  if (w > 0 && h > 0) {
    std::memcpy(buf + 1, buf + bw + 1, w);
    std::memcpy(buf + (h + 1) * bw + 1, buf + h * bw + 1, w);
  }
  for (size_t r = 0; r <= h + 1; ++r) {
    buf[r * bw] = buf[r * bw + 1];
    buf[r * bw + w + 1] = buf[r * bw + w];
  }
}

int luminance_byte(int c0, int c1, int c2) {
  const float g = static_cast<float>((0.587 * c1 + 0.299 * c0) + 0.114 * c2);
  return g > 255.0f ? 255 : g < 0.0f ? 0 : static_cast<int>(g);
}

namespace {

// Counts of rows [y0, y1) added to `out`. Four interleaved tables, so that
// runs of one value do not wait on their own increments; 32-bit counters
// flushed before they can overflow.
void count_rows(const uint8_t* p, size_t stride, size_t step, size_t w, size_t y0,
                size_t y1, uint64_t out[256]) {
  alignas(64) uint32_t t[4][256] = {};
  size_t since = 0;
  auto flush = [&] {
    for (int v = 0; v < 256; ++v) {
      out[v] += uint64_t{t[0][v]} + t[1][v] + t[2][v] + t[3][v];
      t[0][v] = t[1][v] = t[2][v] = t[3][v] = 0;
    }
    since = 0;
  };
  for (size_t y = y0; y < y1; ++y) {
    if (since + w > (uint32_t{1} << 31)) flush();
    const uint8_t* r = p + y * stride;
    size_t x = 0;
    if (step == 1) {
      for (; x + 8 <= w; x += 8) {
        uint64_t b;
        std::memcpy(&b, r + x, 8);
        ++t[0][b & 255];
        ++t[1][(b >> 8) & 255];
        ++t[2][(b >> 16) & 255];
        ++t[3][(b >> 24) & 255];
        ++t[0][(b >> 32) & 255];
        ++t[1][(b >> 40) & 255];
        ++t[2][(b >> 48) & 255];
        ++t[3][b >> 56];
      }
    } else {
      for (; x + 4 <= w; x += 4) {
        ++t[0][r[x * step]];
        ++t[1][r[(x + 1) * step]];
        ++t[2][r[(x + 2) * step]];
        ++t[3][r[(x + 3) * step]];
      }
    }
    for (; x < w; ++x) ++t[0][r[x * step]];
    since += w;
  }
  flush();
}

}  // namespace

void value_histogram(const uint8_t* p, size_t stride, size_t step, size_t w, size_t h,
                     const Exec& exec, uint64_t hist[256]) {
  for (int v = 0; v < 256; ++v) hist[v] = 0;
  if (w == 0 || h == 0) return;
  // Bands of rows counted apart and added up: sums do not depend on the
  // order, so neither does the threshold.
  const int nt = exec.threads_for(w * h);
  const size_t bands = nt > 1 ? std::min(h, 4 * static_cast<size_t>(nt)) : 1;
  if (bands == 1) {
    count_rows(p, stride, step, w, 0, h, hist);
    return;
  }
  std::vector<std::array<uint64_t, 256>> part(bands);
  parallel_items(bands, nt, [&](size_t b) {
    part[b].fill(0);
    count_rows(p, stride, step, w, h * b / bands, h * (b + 1) / bands, part[b].data());
  });
  for (const auto& q : part)
    for (int v = 0; v < 256; ++v) hist[v] += q[static_cast<size_t>(v)];
}

int thread_limit(int requested) {
  const int cores = usable_cores();
  return requested > 0 && requested < cores ? requested : cores;
}

namespace {

// One call of the classic pipeline, fused: pre-inversion, gather, operator,
// threshold and inversion A run in one pass over the rows; clean-up and
// thinning work on the channel buffer, and its scatter applies inversion B.
// Progress calls are those of the stages run one after another, in the
// same order. Each stage returns false when cancelled.
struct ClassicRun {
  uint8_t* dest;
  size_t w, h, stride;
  int bpp, bytes;
  bool gray;
  const Plan& plan;
  const Call& call;
  RunResult* res;

  const LineVals& vals = call.vals();
  const size_t ps = static_cast<size_t>(bpp);
  const size_t bw = w + 2;
  const RowKernel kernel = plan.edge ? row_kernel(vals.mode) : nullptr;
  const float amp = kernel != nullptr ? operator_amp(vals.mode, vals.amount) : 0.0f;
  const int nch = plan.one_pass ? 1 : bytes;
  // The channel buffer carries a pass from the threshold to the scatter.
  const bool use_buf = plan.thinning || (plan.threshold && (plan.despeckle > 1 || plan.auto_threshold));
  std::unique_ptr<uint8_t[], void (*)(void*)> buf{nullptr, std::free};
  uint8_t* cb = nullptr;

  // The value the threshold step compares, from an edge result.
  const Lut compared = lut_of([&](int v) { return plan.luminance ? luminance_byte(v, v, v) : v; });
  const Lut identity = lut_of([](int v) { return v; });
  const Lut pre_lut = lut_of([&](int v) { return v ^ plan.pre; });

  int text_index(int j) const { return gray ? 0 : plan.one_pass ? 1 : 2 + j; }

  // Channels written by a pass that reads channel j.
  void targets(int j, int* first, int* last) const {
    if (plan.one_pass && !gray) {
      *first = 0;
      *last = bytes - 1;
    } else {
      *first = *last = j;
    }
  }

  bool run() {
    if (use_buf) {
      // Zeroed by rows on the run's threads: on a big image the first touch
      // of the fresh pages costs more than the edge stage, too much for one
      // thread.
      buf.reset(big_buffer(bw * (h + 2)));
      uint8_t* const b = buf.get();
      const size_t row = bw;
      for_rows(h + 2, bw, call.exec, [b, row](size_t y) { std::memset(b + y * row, 0, row); });
      cb = buf.get();
    }
    if (plan.edge) {
      if (!edge_stage()) return false;
    } else if (use_buf && plan.one_pass) {
      threshold_into_buffer();
    } else if (!use_buf) {
      if (!call.thresholds_only) threshold_in_place();
      return !call.cancelled();
    }
    if (!use_buf) return !call.cancelled();
    if (call.thresholds_only && plan.one_pass) return !call.cancelled();
    return line_stage();
  }

  // Threshold and inversion A on the interior of the channel buffer, which
  // holds the compared values; the automatic threshold is chosen first.
  void threshold_buffer() {
    int32_t t = vals.threshold;
    if (plan.auto_threshold) {
      t = pass_threshold(call.settings, 0, res,
                         [&] { return otsu_of(cb + bw + 1, bw, 1, w, h, identity, call.exec); });
      if (call.thresholds_only) return;
    }
    const Lut l = lut_of([&](int v) { return binarize(v, t, plan.xa); });
    for_rows(h, w, call.exec, [&](size_t y) {
      uint8_t* row = cb + (y + 1) * bw + 1;
      map_row(l, row, row, w);
    });
  }

  // The operator on each channel pass, with the threshold (of the
  // luminance of equal channels when desaturating) and inversion A, or,
  // without thinning, inversions A and B together. With the automatic
  // threshold the compared values go on, and the threshold follows once
  // they are all known.
  bool edge_stage() {
    const bool thin = plan.thinning, one = plan.one_pass, autot = plan.auto_threshold;
    const uint8_t xa = plan.xa, xb = plan.xb;
    const Lut post = !thin     ? lut_of([&](int v) { return v ^ xa ^ xb; })
                     : autot   ? compared
                               : lut_of([&](int v) {
                                   return binarize(compared.v[v], vals.threshold, xa);
                                 });
    for (int j = 0; j < nch; ++j) {
      if (call.cancelled()) return false;
      if (call.report() && text_index(j) < 5) call.sink->stage(kEdgeTexts[text_index(j)]);
      int t0, t1;
      targets(j, &t0, &t1);
      const size_t cj = static_cast<size_t>(j);
      auto load = [&](size_t r, uint8_t* row) {
        const size_t y = r == 0 ? 0 : r > h ? h - 1 : r - 1;
        map_gather(pre_lut, dest + y * stride + cj, ps, row + 1, w);
        row[0] = row[1];
        row[w + 1] = row[w];
      };
      bool done;
      if (thin && one) {
        done = run_rows(h, w, kernel, amp, call, load,
                        [&](size_t y, const uint8_t* out) {
                          map_row(post, out, cb + y * bw + 1, w);
                        });
      } else {
        done = run_rows(h, w, kernel, amp, call, load,
                        [&](size_t y, const uint8_t* out) {
                          uint8_t* px = dest + (y - 1) * stride;
                          for (int c = t0; c <= t1; ++c)
                            map_scatter(post, out, px + c, ps, w);
                        });
      }
      if (!done) return false;
    }
    if (thin && one && autot) threshold_buffer();
    return true;
  }

  // Mode none in one pass: the (luminance) threshold into the buffer.
  void threshold_into_buffer() {
    const uint8_t pre = plan.pre, xa = plan.xa;
    const bool autot = plan.auto_threshold, lum = plan.luminance;
    const Lut direct = lut_of([&](int v) { return binarize(v ^ pre, vals.threshold, xa); });
    for_rows(h, w, call.exec, [&](size_t y) {
      const uint8_t* px = dest + y * stride;
      uint8_t* out = cb + (y + 1) * bw + 1;
      if (autot) {
        if (lum)
          luminance_row(px, w, bpp, pre, out);
        else
          map_gather(pre_lut, px, ps, out, w);
      } else if (lum) {
        luminance_threshold_row(px, w, bpp, pre, vals.threshold,
                                static_cast<uint8_t>(255 ^ xa), xa, out);
      } else {
        map_gather(direct, px, ps, out, w);
      }
    });
    if (autot) threshold_buffer();
  }

  // Mode none without a buffer: the threshold with inversions A and B
  // folded in, straight on the block.
  void threshold_in_place() {
    const uint8_t pre = plan.pre;
    const uint8_t x = static_cast<uint8_t>(plan.xa ^ plan.xb);
    const Lut bin_lut = lut_of([&](int v) { return binarize(v ^ pre, vals.threshold, x); });
    for_rows(h, w, call.exec, [&](size_t y) {
      uint8_t* px = dest + y * stride;
      thread_local std::vector<uint8_t> row;
      row.resize(w);
      if (plan.luminance) {
        luminance_threshold_row(px, w, bpp, pre, vals.threshold,
                                static_cast<uint8_t>(255 ^ x), x, row.data());
        for (int c = 0; c < bytes; ++c) map_scatter(identity, row.data(), px + c, ps, w);
      } else {
        for (int c = 0; c < bytes; ++c) {
          map_gather(bin_lut, px + c, ps, row.data(), w);
          map_scatter(identity, row.data(), px + c, ps, w);
        }
      }
    });
  }

  // Clean-up and thinning of each pass. Without the spur pruning the
  // scatter reads the thinning's working code, which spares a sweep over
  // the buffer.
  bool line_stage() {
    const bool edge = plan.edge, thin = plan.thinning, one = plan.one_pass,
               autot = plan.auto_threshold;
    const uint8_t pre = plan.pre, xa = plan.xa, xb = plan.xb;
    const int32_t speck = plan.despeckle, spur = plan.prune;
    const Lut out_lut = lut_of([&](int v) { return (v >= kThinForeground ? 255 : 0) ^ xb; });
    for (int j = 0; j < nch; ++j) {
      if (call.cancelled()) return false;
      if (thin && call.report() && text_index(j) < 5) call.sink->stage(kLineTexts[text_index(j)]);
      const size_t cj = static_cast<size_t>(j);
      if (!one) {
        // Channel j, thresholded by the edge stage or thresholded here.
        const Lut source = edge ? (autot ? compared : identity) : pre_lut;
        int32_t t = vals.threshold;
        if (autot) {
          t = pass_threshold(call.settings, j, res,
                             [&] { return otsu_of(dest + cj, stride, ps, w, h, source, call.exec); });
          if (call.thresholds_only) continue;
        }
        const Lut in_lut = !edge   ? lut_of([&](int v) { return binarize(v ^ pre, t, xa); })
                           : autot ? lut_of([&](int v) { return binarize(v, t, xa); })
                                   : identity;
        for_rows(h, w, call.exec, [&](size_t y) {
          map_gather(in_lut, dest + y * stride + cj, ps, cb + (y + 1) * bw + 1, w);
        });
      }
      // The clean-up stages share out bands of rows, as many as for_rows.
      const int ct = call.exec.threads_for(h * w);
      if (speck > 1) despeckle(cb, w, h, speck, ct, call.cancel);
      if (call.cancelled()) return false;
      if (thin) {
        fill_border(cb, w, h);
        thin_fast(cb, bw, h + 2, call.preview, vals, call.sink, call.exec,
                  spur > 1);
        if (spur > 1) prune(cb, w, h, spur, ct, call.cancel);
      }
      if (call.cancelled()) return false;
      if (call.line_mask != nullptr) {
        const Lut on = lut_of([](int v) { return v >= kThinForeground ? 1 : 0; });
        for_rows(h, w, call.exec, [&](size_t y) {
          map_row(on, cb + (y + 1) * bw + 1, call.line_mask + y * w, w);
        });
        continue;
      }
      int t0, t1;
      targets(j, &t0, &t1);
      for_rows(h, w, call.exec, [&](size_t y) {
        uint8_t* px = dest + y * stride;
        for (int c = t0; c <= t1; ++c)
          map_scatter(out_lut, cb + (y + 1) * bw + 1, px + c, ps, w);
      });
    }
    return true;
  }
};

}  // namespace

bool apply_filter(uint8_t* dest, size_t w, size_t h, size_t stride, int bpp,
                  int bytes, bool d_is_gray, bool d_is_rgb, const Call& call,
                  RunResult* res) {
  if (res != nullptr) res->threshold_count = 0;
  const Layout layout = d_is_gray ? (bytes == bpp ? Layout::kGray : Layout::kGrayAlpha)
                        : d_is_rgb ? (bytes == bpp ? Layout::kRgb : Layout::kRgba)
                                   : Layout{};
  const Plan plan = make_plan(call.settings, layout);
  if (!d_is_gray && !d_is_rgb)
    return apply_unknown_kind(dest, w, h, stride, bpp, bytes, plan, call, res);
  if (plan.photo) return apply_photo(dest, w, h, stride, bpp, bytes, plan, call, res);
  ClassicRun run{dest, w, h, stride, bpp, bytes, d_is_gray, plan, call, res};
  return run.run();
}

void store_data(uint8_t* dest, size_t stride, uint8_t* dest_channel,
                int channel, int bpp, size_t w, size_t h, int type) {
  const size_t bw = w + 2;
  const size_t ps = static_cast<size_t>(bpp);
  const size_t c = static_cast<size_t>(channel);
  if (type == 0) {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        dest_channel[(y + 1) * bw + x + 1] = dest[y * stride + x * ps + c];
    fill_border(dest_channel, w, h);
  } else {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        dest[y * stride + x * ps + c] = dest_channel[(y + 1) * bw + x + 1];
  }
}

namespace {

// The call's operator on a bordered buffer in place.
void bordered(int32_t mode, uint8_t* buf, size_t width, size_t height,
              const Call& call) {
  if (height < 3) return;
  const RowKernel kernel = row_kernel(mode);
  if (kernel == nullptr) return;
  const size_t rows = height - 2;
  const size_t cols = width > 2 ? width - 2 : 0;
  run_rows(rows, cols, kernel, operator_amp(mode, call.vals().amount), call,
           [&](size_t r, uint8_t* row) { std::memcpy(row, buf + r * width, width); },
           [&](size_t y, const uint8_t* out) {
             std::memcpy(buf + y * width + 1, out, cols);
           });
}

}  // namespace

void prewitt(uint8_t* b, size_t w, size_t h, const Call& c) { bordered(PREWITT, b, w, h, c); }
void gradient(uint8_t* b, size_t w, size_t h, const Call& c) { bordered(GRADIENT, b, w, h, c); }
void roberts(uint8_t* b, size_t w, size_t h, const Call& c) { bordered(ROBERTS, b, w, h, c); }
void differential(uint8_t* b, size_t w, size_t h, const Call& c) { bordered(DIFFERENTIAL, b, w, h, c); }
void laplace(uint8_t* b, size_t w, size_t h, const Call& c) { bordered(LAPLACE, b, w, h, c); }
void sobel(uint8_t* b, size_t w, size_t h, const Call& c) { bordered(SOBEL, b, w, h, c); }

void edge_detect(uint8_t* buf, size_t width, size_t height, const Call& call) {
  if (call.vals().mode == BW_COLOR) {
    call.guard(Guard::kNoOperator);
    return;
  }
  bordered(call.vals().mode, buf, width, height, call);
}

int cconc(const int ia[9]) {
  int n = 0;
  for (int i = 0; i < 8; i += 2)
    if (ia[i] == 0 && (ia[i + 1] == 255 || ia[i + 2] == 255)) ++n;
  return n;
}

void thinning(uint8_t* buf, size_t width, size_t height, const Call& call) {
  // Any value but 255 is background in every pass (no pass marker can
  // equal it), so it can be made 0 first.
  const size_t n = width * height;
  if (!only_black_white(buf, n))
    for (size_t k = 0; k < n; ++k) buf[k] = buf[k] == 255 ? 255 : 0;
  thin_fast(buf, width, height, call.preview, call.vals(), call.sink, call.exec);
}

}  // namespace fw
