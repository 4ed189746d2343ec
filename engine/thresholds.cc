// The photo stages' thresholds: the rule for edge strengths, hysteresis
// and the local threshold of scans.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "photo_stages.h"

namespace fw {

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
void threshold_into(const uint8_t* c, size_t w, size_t h, int t, int low,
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

namespace {

// floor(sqrt(v)), exactly.
uint64_t isqrt(unsigned __int128 v) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<unsigned __int128>(r) * r > v) --r;
  while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

}  // namespace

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
  parallel_items(bands, nt, [&](size_t band) {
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
}

}  // namespace fw
