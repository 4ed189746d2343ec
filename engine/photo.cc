// The pipeline with the photo stages. Each channel pass works on whole
// planes, one stage after the other: smoothing, the operator (on each
// colour channel for colour edges), edge thinning, the threshold with its
// hysteresis, then the clean-up and thinning of the classic pipeline and
// the minimum line length. Every step is integer arithmetic or the
// operators' own, so threads never change a byte.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "internal.h"
#include "kernels.h"
#include "operator_table.h"

namespace fw {
namespace {

using Buffer = std::unique_ptr<uint8_t[], void (*)(void*)>;

Buffer buffer(size_t n) { return Buffer(big_buffer(n), std::free); }

// round(2^32 exp(-50 / s^2)) for sigma s / 10, s = 1..100.
constexpr uint32_t kGaussQ[100] = {
    0u, 16006u, 16604001u, 188707693u, 581260615u, 1070959582u,
    1548111464u, 1966379316u, 2316737603u, 2605029347u, 2841183812u, 3035031243u,
    3194996374u, 3327901417u, 3439140958u, 3532943729u, 3612621046u, 3680773621u,
    3739454652u, 3790295335u, 3834600496u, 3873421232u, 3907610190u, 3937863768u,
    3964754518u, 3988756164u, 4010263041u, 4029605300u, 4047060879u, 4062864982u,
    4077217639u, 4090289770u, 4102228074u, 4113158998u, 4123191974u, 4132422076u,
    4140932200u, 4148794882u, 4156073803u, 4162825044u, 4169098149u, 4174937006u,
    4180380608u, 4185463685u, 4190217253u, 4194669076u, 4198844064u, 4202764622u,
    4206450938u, 4209921245u, 4213192043u, 4216278288u, 4219193568u, 4221950245u,
    4224559586u, 4227031879u, 4229376533u, 4231602162u, 4233716669u, 4235727313u,
    4237640773u, 4239463198u, 4241200260u, 4242857198u, 4244438855u, 4245949715u,
    4247393934u, 4248775366u, 4250097592u, 4251363944u, 4252577518u, 4253741205u,
    4254857696u, 4255929507u, 4256958985u, 4257948329u, 4258899594u, 4259814708u,
    4260695477u, 4261543595u, 4262360656u, 4263148156u, 4263907501u, 4264640016u,
    4265346950u, 4266029478u, 4266688709u, 4267325692u, 4267941415u, 4268536812u,
    4269112767u, 4269670118u, 4270209656u, 4270732131u, 4271238255u, 4271728703u,
    4272204114u, 4272665096u, 4273112228u, 4273546057u,
};

// Weights w[0..R] of the blur of sigma s / 10, summing to 2^14 over -R..R:
// g[k] ~ 2^32 q^(k^2) by the exact recurrence g[k] = g[k-1] u >> 32, where u
// runs through q, q^3, q^5 ...; then each weight is g[k] in 2^14ths of the
// sum, rounded, and the centre takes what the rounding left.
std::vector<uint32_t> gaussian_weights(int32_t s) {
  const int r = (3 * s + 9) / 10;
  using u128 = unsigned __int128;
  const uint64_t q = kGaussQ[s - 1];
  const uint64_t q2 = static_cast<uint64_t>((u128{q} * q) >> 32);
  std::vector<uint64_t> g(static_cast<size_t>(r) + 1);
  g[0] = uint64_t{1} << 32;
  uint64_t u = q;
  for (int k = 1; k <= r; ++k) {
    g[k] = static_cast<uint64_t>((u128{g[k - 1]} * u) >> 32);
    u = static_cast<uint64_t>((u128{u} * q2) >> 32);
  }
  uint64_t total = g[0];
  for (int k = 1; k <= r; ++k) total += 2 * g[k];
  std::vector<uint32_t> w(static_cast<size_t>(r) + 1);
  uint32_t side = 0;
  for (int k = 1; k <= r; ++k) {
    w[k] = static_cast<uint32_t>((u128{g[k]} * (1u << 14) + total / 2) / total);
    side += w[k];
  }
  w[0] = (1u << 14) - 2 * side;
  return w;
}

// Blurs a w x h plane in place: rows first into 8.8 fixed point, then
// columns back to bytes, the block's edge replicated.
void smooth_plane(uint8_t* p, size_t w, size_t h, int32_t s, const Exec& exec) {
  const std::vector<uint32_t> wt = gaussian_weights(s);
  const size_t r = wt.size() - 1;
  if (r == 0 || w == 0 || h == 0) return;
  std::vector<uint16_t> mid(w * h);
  for_rows(h, w, exec, [&](size_t y) {
    thread_local std::vector<uint32_t> pad, acc;
    pad.resize(w + 2 * r);
    acc.resize(w);
    const uint8_t* row = p + y * w;
    for (size_t i = 0; i < w + 2 * r; ++i) {
      const size_t x = i < r ? 0 : std::min(i - r, w - 1);
      pad[i] = row[x];
    }
    const uint32_t* c = pad.data() + r;
    for (size_t x = 0; x < w; ++x) acc[x] = wt[0] * c[x];
    for (size_t k = 1; k <= r; ++k) {
      const uint32_t wk = wt[k];
      const uint32_t* a = c - k;
      const uint32_t* b = c + k;
      for (size_t x = 0; x < w; ++x) acc[x] += wk * (a[x] + b[x]);
    }
    uint16_t* out = mid.data() + y * w;
    for (size_t x = 0; x < w; ++x) out[x] = static_cast<uint16_t>((acc[x] + 32) >> 6);
  });
  for_rows(h, w, exec, [&](size_t y) {
    thread_local std::vector<uint32_t> acc;
    acc.resize(w);
    const uint16_t* c = mid.data() + y * w;
    for (size_t x = 0; x < w; ++x) acc[x] = wt[0] * c[x];
    for (size_t k = 1; k <= r; ++k) {
      const uint32_t wk = wt[k];
      const uint16_t* a = mid.data() + (y >= k ? y - k : 0) * w;
      const uint16_t* b = mid.data() + std::min(y + k, h - 1) * w;
      for (size_t x = 0; x < w; ++x) acc[x] += wk * (uint32_t{a[x]} + b[x]);
    }
    uint8_t* out = p + y * w;
    for (size_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((acc[x] + (1u << 21)) >> 22);
  });
}

// Bordered copy of plane row `r` (0..h + 1, edges replicated) into w + 2 bytes.
void bordered_row(const uint8_t* p, size_t w, size_t h, size_t r, uint8_t* row) {
  const size_t y = r == 0 ? 0 : std::min(r - 1, h - 1);
  std::memcpy(row + 1, p + y * w, w);
  row[0] = row[1];
  row[w + 1] = row[w];
}

// Which neighbours lie across the edge at the cell mid[x + 1].
int8_t across_at(const OperatorInfo& op, const uint8_t* up, const uint8_t* mid,
                 const uint8_t* dn, size_t x) {
  const int n[9] = {up[x], up[x + 1], up[x + 2], mid[x], mid[x + 1], mid[x + 2],
                    dn[x], dn[x + 1], dn[x + 2]};
  auto response = [&](int m) {
    int v = 0;
    for (int i = 0; i < 9; ++i) v += op.masks[m][i] * n[i];
    return v;
  };
  if (op.kind == OperatorKind::kCompass) {
    int best = 0, best_v = response(0);
    for (int m = 1; m < op.mask_count; ++m) {
      const int v = response(m);
      if (v > best_v) best = m, best_v = v;
    }
    return op.mask_across[best];
  }
  const int64_t p = response(0), q = response(1);
  const int64_t gx = op.axes[0] * p + op.axes[1] * q;
  const int64_t gy = op.axes[2] * p + op.axes[3] * q;
  const int64_t a = gx < 0 ? -gx : gx, b = gy < 0 ? -gy : gy;
  // tan 22.5 and tan 67.5 degrees in 2^15ths.
  if (32768 * b < 13573 * a) return kAcrossH;
  if (32768 * b > 79109 * a) return kAcrossV;
  return gx * gy > 0 ? kAcrossD1 : kAcrossD2;
}

// The operator's result bytes of a plane into `mag` and, when `across` is
// not null, the direction across the edge at each pixel.
void edge_plane(const uint8_t* p, size_t w, size_t h, int32_t mode, float amp,
                uint8_t* mag, int8_t* across, const Exec& exec) {
  const RowKernel kernel = row_kernel(mode);
  const OperatorInfo& op = *find_operator(mode);
  for_rows(h, w, exec, [&](size_t y) {
    thread_local std::vector<uint8_t> rows;
    rows.resize(3 * (w + 2));
    uint8_t* up = rows.data();
    uint8_t* mid = up + w + 2;
    uint8_t* dn = mid + w + 2;
    bordered_row(p, w, h, y, up);
    bordered_row(p, w, h, y + 1, mid);
    bordered_row(p, w, h, y + 2, dn);
    kernel(up, mid, dn, mag + y * w, w, amp);
    if (across != nullptr)
      for (size_t x = 0; x < w; ++x) across[y * w + x] = across_at(op, up, mid, dn, x);
  });
}

// Keeps a magnitude only where it is not below either neighbour across the
// edge (the block's edge replicated).
void suppress(const uint8_t* mag, const int8_t* across, size_t w, size_t h,
              uint8_t* out, const Exec& exec) {
  for_rows(h, w, exec, [&](size_t y) {
    const size_t ya = y > 0 ? y - 1 : 0, yb = std::min(y + 1, h - 1);
    for (size_t x = 0; x < w; ++x) {
      const size_t xl = x > 0 ? x - 1 : 0, xr = std::min(x + 1, w - 1);
      size_t a, b;
      switch (across[y * w + x]) {
        case kAcrossH: a = y * w + xl, b = y * w + xr; break;
        case kAcrossV: a = ya * w + x, b = yb * w + x; break;
        case kAcrossD1: a = ya * w + xl, b = yb * w + xr; break;
        default: a = ya * w + xr, b = yb * w + xl; break;
      }
      const uint8_t m = mag[y * w + x];
      out[y * w + x] = m >= mag[a] && m >= mag[b] ? m : 0;
    }
  });
}

// The automatic threshold for gradient magnitudes: the lowest t with at
// most a tenth of the pixels at or above it.
int edge_threshold(const uint64_t hist[256]) {
  uint64_t n = 0;
  for (int v = 0; v < 256; ++v) n += hist[v];
  uint64_t above = n;  // pixels with a value >= t
  for (int t = 1; t < 256; ++t) {
    above -= hist[t - 1];
    if (above * 10 <= n) return t;
  }
  return 255;
}

// The looser bound of the hysteresis derived from the threshold.
inline constexpr int kLowNum = 2, kLowDen = 5;
int hysteresis_low(int t, bool white) {
  return white ? t * kLowNum / kLowDen : 256 - (256 - t) * kLowNum / kLowDen;
}

// Foreground 255 / background 0 into the interior of a bordered buffer
// (border 0) from the compared values: with hysteresis, the pieces of the
// looser class that hold a pixel of the strict one.
void threshold_into(const uint8_t* c, size_t w, size_t h, int t, int low,
                    uint8_t xa, uint8_t* cb, const Exec& exec) {
  const size_t bw = w + 2;
  auto fg = [xa](int v, int bound) { return ((v < bound ? 255 : 0) ^ xa) == 255; };
  if (low == 0) {
    for_rows(h, w, exec, [&](size_t y) {
      uint8_t* o = cb + (y + 1) * bw + 1;
      const uint8_t* s = c + y * w;
      for (size_t x = 0; x < w; ++x) o[x] = fg(s[x], t) ? 255 : 0;
    });
    return;
  }
  const int loose = xa == 255 ? std::min(low, t) : std::max(low, t);
  // 2: strict, 1: looser only, 0: neither.
  for_rows(h, w, exec, [&](size_t y) {
    uint8_t* o = cb + (y + 1) * bw + 1;
    const uint8_t* s = c + y * w;
    for (size_t x = 0; x < w; ++x)
      o[x] = fg(s[x], t) ? 2 : fg(s[x], loose) ? 1 : 0;
  });
  const ptrdiff_t step[8] = {-static_cast<ptrdiff_t>(bw) - 1, -static_cast<ptrdiff_t>(bw),
                             -static_cast<ptrdiff_t>(bw) + 1, -1, 1,
                             static_cast<ptrdiff_t>(bw) - 1, static_cast<ptrdiff_t>(bw),
                             static_cast<ptrdiff_t>(bw) + 1};
  std::vector<size_t> stack;
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x) {
      const size_t i0 = y * bw + x;
      if (cb[i0] != 2) continue;
      cb[i0] = 255;
      stack.push_back(i0);
      while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        for (ptrdiff_t d : step) {
          const size_t j = static_cast<size_t>(static_cast<ptrdiff_t>(i) + d);
          if (cb[j] == 1 || cb[j] == 2) {
            cb[j] = 255;
            stack.push_back(j);
          }
        }
      }
    }
  for_rows(h, w, exec, [&](size_t y) {
    uint8_t* o = cb + (y + 1) * bw + 1;
    for (size_t x = 0; x < w; ++x) o[x] = o[x] == 255 ? 255 : 0;
  });
}

// Every 8-connected piece of 255 in the interior with fewer than n pixels
// becomes 0; the border is never part of a piece.
void drop_short(uint8_t* cb, size_t w, size_t h, int32_t n) {
  const size_t bw = w + 2;
  std::vector<size_t> piece;
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x) {
      const size_t i0 = y * bw + x;
      if (cb[i0] != 255) continue;
      piece.clear();
      piece.push_back(i0);
      cb[i0] = 1;
      for (size_t k = 0; k < piece.size(); ++k) {
        const size_t i = piece[k];
        const size_t py = i / bw, px = i % bw;
        for (size_t ny = py - 1; ny <= py + 1; ++ny) {
          if (ny < 1 || ny > h) continue;
          for (size_t nx = px - 1; nx <= px + 1; ++nx) {
            if (nx < 1 || nx > w) continue;
            const size_t j = ny * bw + nx;
            if (cb[j] == 255) {
              cb[j] = 1;
              piece.push_back(j);
            }
          }
        }
      }
      const uint8_t v = piece.size() < static_cast<size_t>(n) ? 0 : 2;
      for (size_t i : piece) cb[i] = v;
    }
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x)
      if (cb[y * bw + x] == 2) cb[y * bw + x] = 255;
}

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

  Buffer plane = buffer(n);   // source plane, then the compared values
  Buffer mag = buffer(plan.edge ? n : 1);
  Buffer best = buffer(plan.edge && (sources > 1 || plan.nms) ? n : 1);
  std::vector<int8_t> across(need_across ? n : 0), best_across(need_across && sources > 1 ? n : 0);
  Buffer cb = buffer(plan.threshold ? bw * (h + 2) : 1);
  if (plan.threshold) std::memset(cb.get(), 0, bw * (h + 2));

  auto text_index = [&](int j) { return gray ? 0 : plan.one_pass ? 1 : 2 + j; };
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
    uint8_t* c = plane.get();
    if (plan.edge) {
      if (report && text_index(j) < 5) call.sink->stage(kEdgeTexts[text_index(j)]);
      uint8_t* m = sources > 1 || plan.nms ? best.get() : mag.get();
      for (int k = 0; k < sources; ++k) {
        gather(sources > 1 ? k : plan.one_pass ? 0 : j, plane.get());
        if (plan.smooth > 0) smooth_plane(plane.get(), w, h, plan.smooth, exec);
        if (call.cancelled()) return false;
        uint8_t* out = k == 0 ? m : mag.get();
        int8_t* dir = !need_across ? nullptr
                      : k == 0      ? across.data()
                                    : best_across.data();
        edge_plane(plane.get(), w, h, vals.mode, amp, out, dir, exec);
        if (k > 0) {
          // The largest magnitude, and the direction of the first channel
          // that has it.
          for_rows(h, w, exec, [&](size_t y) {
            for (size_t x = y * w; x < (y + 1) * w; ++x)
              if (out[x] > m[x]) {
                m[x] = out[x];
                if (dir != nullptr) across[x] = dir[x];
              }
          });
        }
        if (report) call.sink->progress(static_cast<double>(k + 1) / sources);
      }
      if (plan.nms) {
        suppress(m, across.data(), w, h, mag.get(), exec);
        m = mag.get();
      }
      if (!plan.thinning) {
        const uint8_t x = plan.xa ^ plan.xb;
        scatter(j, m, w, [x](uint8_t v) { return static_cast<uint8_t>(v ^ x); });
        continue;
      }
      for_rows(h, w, exec, [&](size_t y) {
        for (size_t x = y * w; x < (y + 1) * w; ++x)
          c[x] = static_cast<uint8_t>(plan.luminance ? luminance_byte(m[x], m[x], m[x]) : m[x]);
      });
    } else {
      if (plan.luminance) {
        for_rows(h, w, exec, [&](size_t y) {
          luminance_row(dest + y * stride, w, bpp, plan.pre, c + y * w);
        });
      } else {
        gather(j, c);
      }
      if (plan.smooth > 0) smooth_plane(c, w, h, plan.smooth, exec);
    }
    if (call.cancelled()) return false;

    int32_t t = vals.threshold;
    if (plan.auto_threshold) {
      uint64_t hist[256] = {};
      for (size_t i = 0; i < n; ++i) ++hist[c[i]];
      t = plan.threshold_method == ThresholdMethod::kEdge ? edge_threshold(hist)
                                                         : otsu_threshold(hist);
      if (res != nullptr && res->threshold_count < 3) res->thresholds[res->threshold_count++] = t;
    }
    const int low = plan.hysteresis_auto ? hysteresis_low(t, plan.xa == 255) : plan.hysteresis;
    threshold_into(c, w, h, t, low, plan.xa, cb.get(), exec);
    const int ct = exec.threads_for(n);
    if (plan.despeckle > 1) despeckle(cb.get(), w, h, plan.despeckle, ct);
    if (call.cancelled()) return false;
    if (plan.thinning) {
      if (report && text_index(j) < 5) call.sink->stage(kLineTexts[text_index(j)]);
      fill_border(cb.get(), w, h);
      thin_fast(cb.get(), bw, h + 2, call.preview, vals, call.sink, exec);
      if (plan.prune > 1) prune(cb.get(), w, h, plan.prune, ct);
      if (plan.min_length > 1) drop_short(cb.get(), w, h, plan.min_length);
    }
    if (call.cancelled()) return false;
    const uint8_t xb = plan.xb;
    scatter(j, cb.get() + bw + 1, bw,
            [xb](uint8_t v) { return static_cast<uint8_t>((v == 255 ? 255 : 0) ^ xb); });
    // The next pass starts from a clear border.
    if (j + 1 < plan.passes) std::memset(cb.get(), 0, bw * (h + 2));
  }
  return true;
}

}  // namespace fw
