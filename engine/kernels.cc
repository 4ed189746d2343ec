// Plain loops written for the auto-vectoriser; each hot loop is cloned for
// AVX2 and picked at load time. Every float and double step is the one the
// operators define (no contraction, IEEE per operation), so the vector code
// gives the same bytes as a scalar loop.
#include "kernels.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define FW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FW_CLONES
#endif

namespace fw {
namespace {

// r = the byte of sqrt(s) (s = p²·amp + q²·amp, in float). For s below 255²
// that is floor(sqrt(s)): the float root can only land one above the true
// floor (never below it), which the integer square check undoes. The double
// root of a float is never rounded up to a whole number, so this equals the
// truncated double root. Negative s (negative amount) gives 0, as its NaN
// root does.
inline __attribute__((always_inline)) uint8_t magnitude(int p, int q,
                                                        float amp) {
  float s = static_cast<float>(p * p) * amp + static_cast<float>(q * q) * amp;
  s = s > 0.0f ? s : 0.0f;
  s = s < 65025.0f ? s : 65025.0f;
  int k = static_cast<int>(__builtin_sqrtf(s));
  k -= static_cast<float>(k * k) > s ? 1 : 0;
  return static_cast<uint8_t>(k);
}

// r = v clamped to 0..255 and truncated; the same as truncating first and
// clamping after, but defined for every amount.
inline __attribute__((always_inline)) uint8_t scaled(int m, float amp) {
  float v = static_cast<float>(m) * amp;
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  return static_cast<uint8_t>(static_cast<int>(v));
}

}  // namespace

FW_CLONES void sobel_row(const uint8_t* __restrict up,
                         const uint8_t* __restrict mid,
                         const uint8_t* __restrict dn, uint8_t* __restrict out,
                         size_t n, float amp) {
  for (size_t x = 0; x < n; ++x) {
    const int a = up[x], b = up[x + 1], c = up[x + 2];
    const int d = mid[x], f = mid[x + 2];
    const int g = dn[x], h = dn[x + 1], i = dn[x + 2];
    const int p = (c + 2 * f + i) - (a + 2 * d + g);
    const int q = (g + 2 * h + i) - (a + 2 * b + c);
    out[x] = magnitude(p, q, amp);
  }
}

FW_CLONES void gradient_row(const uint8_t* __restrict, const uint8_t* __restrict mid,
                            const uint8_t* __restrict dn,
                            uint8_t* __restrict out, size_t n, float amp) {
  for (size_t x = 0; x < n; ++x) {
    const int e = mid[x + 1], f = mid[x + 2], h = dn[x + 1];
    out[x] = magnitude(4 * (e - f), 4 * (h - e), amp);
  }
}

FW_CLONES void roberts_row(const uint8_t* __restrict, const uint8_t* __restrict mid,
                           const uint8_t* __restrict dn,
                           uint8_t* __restrict out, size_t n, float amp) {
  for (size_t x = 0; x < n; ++x) {
    const int e = mid[x + 1], f = mid[x + 2], h = dn[x + 1], i = dn[x + 2];
    out[x] = magnitude(4 * (e - i), 4 * (f - h), amp);
  }
}

FW_CLONES void differential_row(const uint8_t* __restrict,
                                const uint8_t* __restrict mid,
                                const uint8_t* __restrict dn,
                                uint8_t* __restrict out, size_t n, float amp) {
  for (size_t x = 0; x < n; ++x) {
    const int e = mid[x + 1], f = mid[x + 2], h = dn[x + 1], i = dn[x + 2];
    out[x] = magnitude(2 * ((e + h) - (f + i)), 2 * ((h + i) - (e + f)), amp);
  }
}

FW_CLONES void laplace_row(const uint8_t* __restrict up,
                           const uint8_t* __restrict mid,
                           const uint8_t* __restrict dn,
                           uint8_t* __restrict out, size_t n, float amp) {
  for (size_t x = 0; x < n; ++x) {
    const int s = up[x] + up[x + 1] + up[x + 2] + mid[x] + mid[x + 2] + dn[x] +
                  dn[x + 1] + dn[x + 2];
    out[x] = scaled(s - 8 * mid[x + 1], amp);
  }
}

// The eight compass masks each weigh five neighbours +1, three neighbours
// that are consecutive around the ring -1, and the centre -2. So mask k
// gives S - 2e - 2·T_k (S the neighbour sum, T_k the k-th ring triple), and
// the largest response is S - 2e - 2·min T_k.
FW_CLONES void prewitt_row(const uint8_t* __restrict up,
                           const uint8_t* __restrict mid,
                           const uint8_t* __restrict dn,
                           uint8_t* __restrict out, size_t n, float amp) {
  for (size_t x = 0; x < n; ++x) {
    const int a = up[x], b = up[x + 1], c = up[x + 2];
    const int d = mid[x], e = mid[x + 1], f = mid[x + 2];
    const int g = dn[x], h = dn[x + 1], i = dn[x + 2];
    const int s = a + b + c + d + f + g + h + i;
    int t = a + b + c;
    const int t1 = b + c + f, t2 = c + f + i, t3 = f + i + h, t4 = i + h + g;
    const int t5 = h + g + d, t6 = g + d + a, t7 = d + a + b;
    t = t < t1 ? t : t1;
    t = t < t2 ? t : t2;
    t = t < t3 ? t : t3;
    t = t < t4 ? t : t4;
    t = t < t5 ? t : t5;
    t = t < t6 ? t : t6;
    t = t < t7 ? t : t7;
    int m = s - 2 * e - 2 * t;
    m = m > 0 ? m : 0;
    out[x] = scaled(m, amp);
  }
}

#if FW_HAVE_AVX2_KERNELS
namespace avx2 {
size_t sobel_row(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*,
                 size_t, float);
size_t prewitt_row(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*,
                   size_t, float);
}  // namespace avx2

namespace {
const bool kAvx2 = __builtin_cpu_supports("avx2");
}  // namespace
#endif

void edge_row(Op op, const uint8_t* up, const uint8_t* mid, const uint8_t* dn,
              uint8_t* out, size_t n, float amp) {
#if FW_HAVE_AVX2_KERNELS
  if (kAvx2 && (op == Op::kSobel || op == Op::kPrewitt)) {
    const size_t done = op == Op::kSobel
                            ? avx2::sobel_row(up, mid, dn, out, n, amp)
                            : avx2::prewitt_row(up, mid, dn, out, n, amp);
    up += done;
    mid += done;
    dn += done;
    out += done;
    n -= done;
  }
#endif
  switch (op) {
    case Op::kPrewitt: prewitt_row(up, mid, dn, out, n, amp); return;
    case Op::kGradient: gradient_row(up, mid, dn, out, n, amp); return;
    case Op::kRoberts: roberts_row(up, mid, dn, out, n, amp); return;
    case Op::kDifferential: differential_row(up, mid, dn, out, n, amp); return;
    case Op::kLaplace: laplace_row(up, mid, dn, out, n, amp); return;
    case Op::kSobel: sobel_row(up, mid, dn, out, n, amp); return;
  }
}

FW_CLONES void luminance_threshold_row(const uint8_t* __restrict px, size_t n,
                                       int bpp, uint8_t pre, int32_t threshold,
                                       uint8_t lo, uint8_t hi,
                                       uint8_t* __restrict out) {
  const size_t s = static_cast<size_t>(bpp);
  for (size_t x = 0; x < n; ++x) {
    const int c0 = px[x * s] ^ pre, c1 = px[x * s + 1] ^ pre,
              c2 = px[x * s + 2] ^ pre;
    const float g = static_cast<float>(
        (0.587 * c1 + 0.299 * c0) + 0.114 * c2);
    // g is never negative; 255 at most after narrowing.
    const int v = g > 255.0f ? 255 : static_cast<int>(g);
    out[x] = v < threshold ? lo : hi;
  }
}

void Lut::analyse() {
  identity = true;
  complement = true;
  for (int i = 0; i < 256; ++i) {
    identity = identity && v[i] == i;
    complement = complement && v[i] == 255 - i;
  }
  below = v[0];
  step = 256;
  for (int i = 1; i < 256; ++i) {
    if (v[i] != below) {
      step = i;
      break;
    }
  }
  above = step < 256 ? v[step] : below;
  is_step = true;
  for (int i = step; i < 256; ++i) is_step = is_step && v[i] == above;
}

namespace {

FW_CLONES void step_row(const uint8_t* __restrict in, uint8_t* __restrict out,
                        size_t n, int step, uint8_t below, uint8_t above) {
  for (size_t x = 0; x < n; ++x) out[x] = in[x] < step ? below : above;
}

FW_CLONES void step_gather(const uint8_t* __restrict in, size_t stride,
                           uint8_t* __restrict out, size_t n, int step,
                           uint8_t below, uint8_t above) {
  for (size_t x = 0; x < n; ++x)
    out[x] = in[x * stride] < step ? below : above;
}

FW_CLONES void step_scatter(const uint8_t* __restrict in,
                            uint8_t* __restrict out, size_t stride, size_t n,
                            int step, uint8_t below, uint8_t above) {
  for (size_t x = 0; x < n; ++x)
    out[x * stride] = in[x] < step ? below : above;
}

FW_CLONES void xor_row(const uint8_t* __restrict in, uint8_t* __restrict out,
                       size_t n, uint8_t mask) {
  for (size_t x = 0; x < n; ++x) out[x] = in[x] ^ mask;
}

FW_CLONES void xor_gather(const uint8_t* __restrict in, size_t stride,
                          uint8_t* __restrict out, size_t n, uint8_t mask) {
  for (size_t x = 0; x < n; ++x) out[x] = in[x * stride] ^ mask;
}

FW_CLONES void xor_scatter(const uint8_t* __restrict in,
                           uint8_t* __restrict out, size_t stride, size_t n,
                           uint8_t mask) {
  for (size_t x = 0; x < n; ++x) out[x * stride] = in[x] ^ mask;
}

}  // namespace

void map_row(const Lut& lut, const uint8_t* in, uint8_t* out, size_t n) {
  if (lut.identity) {
    if (in != out) std::memmove(out, in, n);
  } else if (lut.is_step) {
    step_row(in, out, n, lut.step, lut.below, lut.above);
  } else if (lut.complement) {
    xor_row(in, out, n, 255);
  } else {
    for (size_t x = 0; x < n; ++x) out[x] = lut.v[in[x]];
  }
}

void map_gather(const Lut& lut, const uint8_t* in, size_t stride, uint8_t* out,
                size_t n) {
  if (stride == 1) {
    map_row(lut, in, out, n);
  } else if (lut.identity || lut.complement) {
    xor_gather(in, stride, out, n, lut.identity ? 0 : 255);
  } else if (lut.is_step) {
    step_gather(in, stride, out, n, lut.step, lut.below, lut.above);
  } else {
    for (size_t x = 0; x < n; ++x) out[x] = lut.v[in[x * stride]];
  }
}

void map_scatter(const Lut& lut, const uint8_t* in, uint8_t* out,
                 size_t stride, size_t n) {
  if (stride == 1) {
    map_row(lut, in, out, n);
  } else if (lut.identity || lut.complement) {
    xor_scatter(in, out, stride, n, lut.identity ? 0 : 255);
  } else if (lut.is_step) {
    step_scatter(in, out, stride, n, lut.step, lut.below, lut.above);
  } else {
    for (size_t x = 0; x < n; ++x) out[x * stride] = lut.v[in[x]];
  }
}

}  // namespace fw
