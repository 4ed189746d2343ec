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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define FW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FW_CLONES
#endif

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

// acc[x] = sum of w[|k|] c[x + k] over k = -r..r.
template <typename T>
FW_CLONES void blur_row(const T* const* src, const uint32_t* wt, size_t r,
                        uint32_t* acc, size_t n) {
  const T* c = src[r];
  for (size_t x = 0; x < n; ++x) acc[x] = wt[0] * c[x];
  for (size_t k = 1; k <= r; ++k) {
    const uint32_t wk = wt[k];
    const T* a = src[r - k];
    const T* b = src[r + k];
    for (size_t x = 0; x < n; ++x) acc[x] += wk * (uint32_t{a[x]} + b[x]);
  }
}

FW_CLONES void narrow16(const uint32_t* acc, uint16_t* out, size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] = static_cast<uint16_t>((acc[x] + 32) >> 6);
}

FW_CLONES void narrow8(const uint32_t* acc, uint8_t* out, size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] = static_cast<uint8_t>((acc[x] + (1u << 21)) >> 22);
}

// Blurs a w x h plane into `out`: rows into 8.8 fixed point, then columns
// back to bytes, the block's edge replicated. Bands of rows go to the
// threads, each keeping only the 2r + 1 blurred rows its columns need.
void smooth_plane(const uint8_t* in, uint8_t* out, size_t w, size_t h, int32_t s,
                  const Exec& exec) {
  const std::vector<uint32_t> wt = gaussian_weights(s);
  const size_t r = wt.size() - 1;
  if (w == 0 || h == 0) return;
  if (r == 0) {
    std::memcpy(out, in, w * h);
    return;
  }
  const size_t span = 2 * r + 1;
  const int nt = exec.threads_for(w * h);
  const size_t bands = nt > 1 ? std::min<size_t>(h, 4 * static_cast<size_t>(nt)) : 1;
  RegionErrors errors;
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (nt > 1)
  for (size_t band = 0; band < bands; ++band) errors.run([&] {
    const size_t y0 = h * band / bands, y1 = h * (band + 1) / bands;
    std::vector<uint16_t> ring(span * w);
    std::vector<uint8_t> pad(w + 2 * r);
    std::vector<uint32_t> acc(w);
    std::vector<const uint8_t*> htaps(span);
    std::vector<const uint16_t*> vtaps(span);
    for (size_t k = 0; k < span; ++k) htaps[k] = pad.data() + k;
    // Blurred row of logical row q (y0 - r .. y1 - 1 + r, clamped to the
    // block) into its ring slot.
    auto horizontal = [&](size_t q) {
      const ptrdiff_t yy = static_cast<ptrdiff_t>(q) - static_cast<ptrdiff_t>(r);
      const size_t src = yy < 0 ? 0 : std::min(static_cast<size_t>(yy), h - 1);
      const uint8_t* row = in + src * w;
      std::memset(pad.data(), row[0], r);
      std::memcpy(pad.data() + r, row, w);
      std::memset(pad.data() + r + w, row[w - 1], r);
      blur_row(htaps.data(), wt.data(), r, acc.data(), w);
      narrow16(acc.data(), ring.data() + (q % span) * w, w);
    };
    // Logical rows are offset by r so that they never go below zero.
    for (size_t q = y0; q < y0 + 2 * r; ++q) horizontal(q);
    for (size_t y = y0; y < y1; ++y) {
      horizontal(y + 2 * r);
      for (size_t k = 0; k < span; ++k) vtaps[k] = ring.data() + ((y + k) % span) * w;
      blur_row(vtaps.data(), wt.data(), r, acc.data(), w);
      narrow8(acc.data(), out + y * w, w);
    }
  });
  errors.rethrow();
}

// Bordered copy of plane row `r` (0..h + 1, edges replicated) into w + 2 bytes.
void bordered_row(const uint8_t* p, size_t w, size_t h, size_t r, uint8_t* row) {
  const size_t y = r == 0 ? 0 : std::min(r - 1, h - 1);
  std::memcpy(row + 1, p + y * w, w);
  row[0] = row[1];
  row[w + 1] = row[w];
}

// The response of 3x3 weights `m` at every cell of a bordered row triple.
FW_CLONES void response_row(const int8_t* m, const uint8_t* up, const uint8_t* mid,
                            const uint8_t* dn, int32_t* out, size_t n) {
  const uint8_t* rows[3] = {up, mid, dn};
  for (size_t x = 0; x < n; ++x) out[x] = 0;
  for (int i = 0; i < 9; ++i) {
    const int32_t wi = m[i];
    if (wi == 0) continue;
    const uint8_t* src = rows[i / 3] + i % 3;
    for (size_t x = 0; x < n; ++x) out[x] += wi * src[x];
  }
}

// Two-mask operators: the direction from the gradient in image axes,
// quantised by tan 22.5 and tan 67.5 degrees in 2^15ths.
FW_CLONES void across_row2(const int8_t* axes, const int32_t* p, const int32_t* q,
                           uint8_t* out, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const int64_t gx = int64_t{axes[0]} * p[x] + int64_t{axes[1]} * q[x];
    const int64_t gy = int64_t{axes[2]} * p[x] + int64_t{axes[3]} * q[x];
    const int64_t a = gx < 0 ? -gx : gx, b = gy < 0 ? -gy : gy;
    const uint8_t diag = (gx > 0) == (gy > 0) && gx != 0 && gy != 0 ? kAcrossD1 : kAcrossD2;
    out[x] = 32768 * b < 13573 * a ? kAcrossH : 32768 * b > 79109 * a ? kAcrossV : diag;
  }
}

// The direction across the edge at each cell of a bordered row triple.
void across_row(const OperatorInfo& op, const uint8_t* up, const uint8_t* mid,
                const uint8_t* dn, uint8_t* out, size_t n) {
  thread_local std::vector<int32_t> a, b, best;
  thread_local std::vector<uint8_t> win;
  a.resize(n);
  b.resize(n);
  if (op.kind == OperatorKind::kCompass) {
    // The first mask with the largest response wins.
    best.resize(n);
    win.resize(n);
    response_row(op.masks[0], up, mid, dn, best.data(), n);
    std::fill(win.begin(), win.end(), 0);
    for (int m = 1; m < op.mask_count; ++m) {
      response_row(op.masks[m], up, mid, dn, a.data(), n);
      for (size_t x = 0; x < n; ++x)
        if (a[x] > best[x]) best[x] = a[x], win[x] = static_cast<uint8_t>(m);
    }
    for (size_t x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(op.mask_across[win[x]]);
    return;
  }
  response_row(op.masks[0], up, mid, dn, a.data(), n);
  response_row(op.masks[1], up, mid, dn, b.data(), n);
  across_row2(op.axes, a.data(), b.data(), out, n);
}

// The operator's result bytes of a plane into `mag` and, when `across` is
// not null, the direction across the edge at each pixel.
void edge_plane(const uint8_t* p, size_t w, size_t h, int32_t mode, float amp,
                uint8_t* mag, uint8_t* across, const Exec& exec) {
  const RowKernel kernel = row_kernel(mode);
  const OperatorInfo& op = *find_operator(mode);
  for_rows(h, w, exec, [&](size_t y) {
    // The kernels may write past n results: they get a row of their own.
    thread_local std::vector<uint8_t> rows;
    rows.resize(4 * (w + 2) + 64);
    uint8_t* up = rows.data();
    uint8_t* mid = up + w + 2;
    uint8_t* dn = mid + w + 2;
    uint8_t* out = dn + w + 2;
    bordered_row(p, w, h, y, up);
    bordered_row(p, w, h, y + 1, mid);
    bordered_row(p, w, h, y + 2, dn);
    kernel(up, mid, dn, out, w, amp);
    std::memcpy(mag + y * w, out, w);
    if (across != nullptr) across_row(op, up, mid, dn, across + y * w, w);
  });
}

// One row of the suppression; a, m, b are the rows above, at and below
// (replicated at the block's edge), and the first and last cells are done
// by the caller.
FW_CLONES void suppress_row(const uint8_t* a, const uint8_t* m, const uint8_t* b,
                            const uint8_t* across, uint8_t* out, size_t x0, size_t x1) {
  for (size_t x = x0; x < x1; ++x) {
    const uint8_t hn = std::max(m[x - 1], m[x + 1]);
    const uint8_t vn = std::max(a[x], b[x]);
    const uint8_t d1 = std::max(a[x - 1], b[x + 1]);
    const uint8_t d2 = std::max(a[x + 1], b[x - 1]);
    const uint8_t k = across[x];
    const uint8_t nb = k == kAcrossH ? hn : k == kAcrossV ? vn : k == kAcrossD1 ? d1 : d2;
    out[x] = m[x] >= nb ? m[x] : 0;
  }
}

// A whole row: the first and last cells with their neighbours clamped to
// the row, the rest by suppress_row.
void suppress_full_row(const uint8_t* a, const uint8_t* m, const uint8_t* b,
                       const uint8_t* k, uint8_t* o, size_t w) {
  auto one = [&](size_t x) {
    const size_t xl = x > 0 ? x - 1 : 0, xr = std::min(x + 1, w - 1);
    uint8_t nb;
    switch (k[x]) {
      case kAcrossH: nb = std::max(m[xl], m[xr]); break;
      case kAcrossV: nb = std::max(a[x], b[x]); break;
      case kAcrossD1: nb = std::max(a[xl], b[xr]); break;
      default: nb = std::max(a[xr], b[xl]); break;
    }
    o[x] = m[x] >= nb ? m[x] : 0;
  };
  one(0);
  if (w > 2) suppress_row(a, m, b, k, o, 1, w - 1);
  if (w > 1) one(w - 1);
}

// Keeps a magnitude only where it is not below either neighbour across the
// edge (the block's edge replicated).
void suppress(const uint8_t* mag, const uint8_t* across, size_t w, size_t h,
              uint8_t* out, const Exec& exec) {
  for_rows(h, w, exec, [&](size_t y) {
    const uint8_t* a = mag + (y > 0 ? y - 1 : 0) * w;
    const uint8_t* m = mag + y * w;
    const uint8_t* b = mag + std::min(y + 1, h - 1) * w;
    const uint8_t* k = across + y * w;
    uint8_t* o = out + y * w;
    suppress_full_row(a, m, b, k, o, w);
  });
}

// The operator and the suppression in one sweep, for a single source: each
// band of rows keeps the magnitudes of three rows and the directions of
// one, so neither plane is ever stored.
void edge_suppressed(const uint8_t* p, size_t w, size_t h, int32_t mode, float amp,
                     uint8_t* out, const Exec& exec) {
  const RowKernel kernel = row_kernel(mode);
  const OperatorInfo& op = *find_operator(mode);
  const int nt = exec.threads_for(w * h);
  const size_t bands = nt > 1 ? std::min<size_t>(h, 4 * static_cast<size_t>(nt)) : 1;
  RegionErrors errors;
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (nt > 1)
  for (size_t band = 0; band < bands; ++band) errors.run([&] {
    const size_t y0 = h * band / bands, y1 = h * (band + 1) / bands;
    std::vector<uint8_t> rows(4 * (w + 2) + 64), mags(3 * w), dir(w);
    uint8_t* up = rows.data();
    uint8_t* mid = up + w + 2;
    uint8_t* dn = mid + w + 2;
    uint8_t* res = dn + w + 2;
    // Magnitudes of image row q in ring slot q % 3; `have` is one past the
    // last row computed.
    size_t have = 0, first = 0;
    auto magnitudes = [&](size_t q, bool direction) {
      bordered_row(p, w, h, q, up);
      bordered_row(p, w, h, q + 1, mid);
      bordered_row(p, w, h, q + 2, dn);
      kernel(up, mid, dn, res, w, amp);
      std::memcpy(mags.data() + (q % 3) * w, res, w);
      if (direction) across_row(op, up, mid, dn, dir.data(), w);
    };
    first = y0 > 0 ? y0 - 1 : 0;
    for (size_t q = first; q < y0; ++q) magnitudes(q, false);
    have = y0;
    for (size_t y = y0; y < y1; ++y) {
      // Row y with its direction, then row y + 1 for the comparison.
      if (have <= y) {
        magnitudes(y, true);
        have = y + 1;
      } else {
        bordered_row(p, w, h, y, up);
        bordered_row(p, w, h, y + 1, mid);
        bordered_row(p, w, h, y + 2, dn);
        across_row(op, up, mid, dn, dir.data(), w);
      }
      if (y + 1 < h && have <= y + 1) {
        magnitudes(y + 1, false);
        have = y + 2;
      }
      const uint8_t* a = mags.data() + ((y > 0 ? y - 1 : 0) % 3) * w;
      const uint8_t* m = mags.data() + (y % 3) * w;
      const uint8_t* b = mags.data() + ((y + 1 < h ? y + 1 : y) % 3) * w;
      uint8_t* o = out + y * w;
      const uint8_t* k = dir.data();
      suppress_full_row(a, m, b, k, o, w);
    }
  });
  errors.rethrow();
}

// The automatic threshold for gradient magnitudes: mean + k sd of the
// edge values above 0 (k = kEdgeK / 10), rounded up, within 1..255. With n,
// S1 and S2 their count, sum and sum of squares, t is the lowest value with
// t n - S1 >= 0 and 100 (t n - S1)^2 >= kEdgeK^2 (n S2 - S1^2), exactly.
// No edge values at all give 255.
inline constexpr int kEdgeK = 12;
int edge_threshold(const uint64_t hist[256]) {
  using u128 = unsigned __int128;
  uint64_t n = 0;
  u128 s1 = 0, s2 = 0;
  for (int v = 1; v < 256; ++v) {
    n += hist[v];
    s1 += u128{hist[v]} * v;
    s2 += u128{hist[v]} * v * v;
  }
  if (n == 0) return 255;
  const u128 d = u128{n} * s2 - s1 * s1;
  const u128 k2 = u128{kEdgeK} * kEdgeK;
  for (int t = 1; t < 256; ++t) {
    const u128 tn = u128{n} * static_cast<uint64_t>(t);
    if (tn < s1) continue;
    const u128 e = tn - s1;  // at most 255 n: the square fits
    if (u128{100} * e * e >= k2 * d) return t;
  }
  return 255;
}

// The looser bound of the hysteresis derived from the threshold.
inline constexpr int kLowNum = 1, kLowDen = 2;
// Kept within 1..255: a bound of 0 (or 256) would make every pixel a
// candidate and flood each piece that holds a seed.
int hysteresis_low(int t, bool white) {
  const int low = white ? t * kLowNum / kLowDen : 256 - (256 - t) * kLowNum / kLowDen;
  return std::clamp(low, 1, 255);
}

// Foreground 255 / background 0 into the interior of a bordered buffer
// (border 0) from the compared values: with hysteresis, the pieces of the
// looser class that hold a pixel of the strict one.
__attribute__((noinline)) void threshold_into(const uint8_t* c, size_t w, size_t h, int t, int low,
                    uint8_t xa, uint8_t* cb, const Exec& exec) {
  const size_t bw = w + 2;
  auto fg = [xa](int v, int bound) { return ((v < bound ? 255 : 0) ^ xa) == 255; };
  if (low == 0) {
    uint8_t bin[256];
    for (int v = 0; v < 256; ++v) bin[v] = fg(v, t) ? 255 : 0;
    for_rows(h, w, exec, [&](size_t y) {
      uint8_t* o = cb + (y + 1) * bw + 1;
      const uint8_t* s = c + y * w;
      for (size_t x = 0; x < w; ++x) o[x] = bin[s[x]];
    });
    return;
  }
  const int loose = xa == 255 ? std::min(low, t) : std::max(low, t);
  // 2: strict, 1: looser only, 0: neither.
  uint8_t cls[256];
  for (int v = 0; v < 256; ++v) cls[v] = fg(v, t) ? 2 : fg(v, loose) ? 1 : 0;
  for_rows(h, w, exec, [&](size_t y) {
    uint8_t* o = cb + (y + 1) * bw + 1;
    const uint8_t* s = c + y * w;
    for (size_t x = 0; x < w; ++x) o[x] = cls[s[x]];
  });
  const ptrdiff_t step[8] = {-static_cast<ptrdiff_t>(bw) - 1, -static_cast<ptrdiff_t>(bw),
                             -static_cast<ptrdiff_t>(bw) + 1, -1, 1,
                             static_cast<ptrdiff_t>(bw) - 1, static_cast<ptrdiff_t>(bw),
                             static_cast<ptrdiff_t>(bw) + 1};
  std::vector<size_t> stack;
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x) {
      // Seeds are rare: skip to the next one.
      const void* next = std::memchr(cb + y * bw + x, 2, w + 1 - x);
      if (next == nullptr) break;
      x = static_cast<size_t>(static_cast<const uint8_t*>(next) - cb) - y * bw;
      const size_t i0 = y * bw + x;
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
// becomes 0. The border, which never counts, is cleared first.
__attribute__((noinline)) void drop_short(uint8_t* cb, size_t w, size_t h, int32_t n) {
  const size_t bw = w + 2;
  std::memset(cb, 0, bw);
  std::memset(cb + (h + 1) * bw, 0, bw);
  for (size_t y = 1; y <= h; ++y) cb[y * bw] = cb[y * bw + w + 1] = 0;
  const ptrdiff_t s = static_cast<ptrdiff_t>(bw);
  const ptrdiff_t step[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
  std::vector<size_t> piece;
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x) {
      const void* next = std::memchr(cb + y * bw + x, 255, w + 1 - x);
      if (next == nullptr) break;
      x = static_cast<size_t>(static_cast<const uint8_t*>(next) - cb) - y * bw;
      const size_t i0 = y * bw + x;
      piece.clear();
      piece.push_back(i0);
      cb[i0] = 1;
      for (size_t k = 0; k < piece.size(); ++k)
        for (ptrdiff_t d : step) {
          const size_t j = static_cast<size_t>(static_cast<ptrdiff_t>(piece[k]) + d);
          if (cb[j] == 255) {
            cb[j] = 1;
            piece.push_back(j);
          }
        }
      const uint8_t v = piece.size() < static_cast<size_t>(n) ? 0 : 2;
      for (size_t i : piece) cb[i] = v;
    }
  for (size_t y = 1; y <= h; ++y) {
    uint8_t* row = cb + y * bw + 1;
    for (size_t x = 0; x < w; ++x) row[x] = row[x] == 2 ? 255 : row[x];
  }
}

// floor(sqrt(v)), exactly.
uint64_t isqrt(unsigned __int128 v) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<unsigned __int128>(r) * r > v) --r;
  while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Sauvola's local threshold, exactly: with n, S1 and S2 the count, sum and
// sum of squares of the values in the pixel's window (the square of radius
// r, cut to the block), m = S1 / n, s = isqrt(n S2 - S1^2) / n, and
// T = m (1 + 0.2 (s / 128 - 1)) = S1 (512 n + q) / (640 n^2) with
// q = isqrt(n S2 - S1^2). A pixel is below its threshold when
// 640 n^2 v < S1 (512 n + q), then foreground as the threshold step makes
// it. Window sums slide by rows and columns, so the cost does not depend
// on r.
void local_threshold_into(const uint8_t* c, size_t w, size_t h, size_t r, uint8_t xa,
                          uint8_t* cb, const Exec& exec) {
  using u128 = unsigned __int128;
  const size_t bw = w + 2;
  const int nt = exec.threads_for(w * h);
  const size_t bands = nt > 1 ? std::min<size_t>(h, 4 * static_cast<size_t>(nt)) : 1;
  RegionErrors errors;
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (nt > 1)
  for (size_t band = 0; band < bands; ++band) errors.run([&] {
    const size_t y0 = h * band / bands, y1 = h * (band + 1) / bands;
    // Column sums over the window's rows.
    std::vector<uint64_t> c1(w, 0), c2(w, 0);
    size_t top = y0 > r ? y0 - r : 0, bottom = top;  // rows [top, bottom)
    for (size_t y = y0; y < y1; ++y) {
      const size_t want_top = y > r ? y - r : 0, want_bottom = std::min(h, y + r + 1);
      for (; bottom < want_bottom; ++bottom) {
        const uint8_t* row = c + bottom * w;
        for (size_t x = 0; x < w; ++x) c1[x] += row[x], c2[x] += uint64_t{row[x]} * row[x];
      }
      for (; top < want_top; ++top) {
        const uint8_t* row = c + top * w;
        for (size_t x = 0; x < w; ++x) c1[x] -= row[x], c2[x] -= uint64_t{row[x]} * row[x];
      }
      const uint64_t rows = bottom - top;
      uint64_t s1 = 0, s2 = 0;
      size_t left = 0, right = 0;  // columns [left, right)
      const uint8_t* v = c + y * w;
      uint8_t* o = cb + (y + 1) * bw + 1;
      for (size_t x = 0; x < w; ++x) {
        const size_t want_left = x > r ? x - r : 0, want_right = std::min(w, x + r + 1);
        for (; right < want_right; ++right) s1 += c1[right], s2 += c2[right];
        for (; left < want_left; ++left) s1 -= c1[left], s2 -= c2[left];
        const uint64_t n = rows * (right - left);
        const u128 var = u128{n} * s2 - u128{s1} * s1;
        const uint64_t q = isqrt(var);
        const bool below = u128{640} * n * n * v[x] < u128{s1} * (u128{512} * n + q);
        o[x] = static_cast<uint8_t>((below ? 255 : 0) ^ xa);
      }
    }
  });
  errors.rethrow();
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

  // Two planes take turns as source, blurred source, magnitudes and
  // compared values; colour edges keep their running maximum apart.
  Buffer plane_a = buffer(n);
  Buffer plane_b = buffer(n);
  Buffer best_buf = buffer(plan.edge && sources > 1 ? n : 1);
  Buffer across_buf = buffer(need_across && sources > 1 ? n : 1);
  Buffer across2_buf = buffer(need_across && sources > 1 ? n : 1);
  uint8_t* const pa = plane_a.get();
  uint8_t* const pb = plane_b.get();
  uint8_t* const across = across_buf.get();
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
        uint8_t* out = sources > 1 && k == 0 ? best_buf.get() : spare;
        free_plane = src;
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
            for (size_t x = y * w; x < (y + 1) * w; ++x)
              if (out[x] > m[x]) {
                m[x] = out[x];
                if (dir != nullptr) across[x] = dir[x];
              }
          });
        }
        if (report) call.sink->progress(static_cast<double>(k + 1) / sources);
      }
      if (plan.nms && sources > 1) {
        suppress(m, across, w, h, free_plane, exec);
        m = free_plane;
      }
      if (!plan.thinning) {
        const uint8_t x = plan.xa ^ plan.xb;
        scatter(j, m, w, [x](uint8_t v) { return static_cast<uint8_t>(v ^ x); });
        continue;
      }
      c = m;
      if (plan.luminance) {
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
      t = pass_threshold(call.settings, j, res, [&] {
        uint64_t hist[256] = {};
        for (size_t i = 0; i < n; ++i) ++hist[c[i]];
        return plan.threshold_method == ThresholdMethod::kEdge ? edge_threshold(hist)
                                                               : otsu_threshold(hist);
      });
    }
    if (call.thresholds_only) continue;
    const int low = plan.hysteresis_auto ? hysteresis_low(t, plan.xa == 255) : plan.hysteresis;
    if (plan.threshold_method == ThresholdMethod::kLocal)
      local_threshold_into(c, w, h, static_cast<size_t>(plan.local_radius), plan.xa, cb.get(), exec);
    else
      threshold_into(c, w, h, t, low, plan.xa, cb.get(), exec);
    const int ct = exec.threads_for(n);
    if (plan.despeckle > 1) despeckle(cb.get(), w, h, plan.despeckle, ct, call.cancel);
    if (call.cancelled()) return false;
    if (plan.thinning) {
      if (report && text_index(j) < 5) call.sink->stage(kLineTexts[text_index(j)]);
      fill_border(cb.get(), w, h);
      thin_fast(cb.get(), bw, h + 2, call.preview, vals, call.sink, exec);
      if (plan.prune > 1) prune(cb.get(), w, h, plan.prune, ct, call.cancel);
      if (plan.min_length > 1) drop_short(cb.get(), w, h, plan.min_length);
    }
    if (call.cancelled()) return false;
    if (call.line_mask != nullptr) {
      for_rows(h, w, exec, [&](size_t y) {
        const uint8_t* s = cb.get() + (y + 1) * bw + 1;
        uint8_t* o = call.line_mask + y * w;
        for (size_t x = 0; x < w; ++x) o[x] = s[x] == 255 ? 1 : 0;
      });
      continue;
    }
    const uint8_t xb = plan.xb;
    scatter(j, cb.get() + bw + 1, bw,
            [xb](uint8_t v) { return static_cast<uint8_t>((v == 255 ? 255 : 0) ^ xb); });
    // The next pass starts from a clear border.
    if (j + 1 < plan.passes) std::memset(cb.get(), 0, bw * (h + 2));
  }
  return true;
}

}  // namespace fw
