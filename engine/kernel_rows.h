// Row kernels generated from the operator table, one per mode, in plain
// loops for the auto-vectoriser. Included by each kernel source file, which
// builds them for its own instruction set (hence the unnamed namespace).
// Every float and double step is the one the operators define (no
// contraction, IEEE per operation), so vector code gives the scalar bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "operator_table.h"

namespace fw {
namespace {

template <int M>
inline constexpr const OperatorInfo& kOp = kOperatorTable[M];

// A compass operator as a shared mask plus per-mask differences that share
// one factor: response k = base . n + factor * (diff k . n). The largest
// response then needs the largest (or, for a negative factor, the smallest)
// difference sum only. Base weight per cell: the commonest among the masks.
struct Compass {
  int8_t base[9] = {};
  int8_t diff[kMaxMasks][9] = {};
  int factor = 1;
};

constexpr Compass factor_compass(const OperatorInfo& op) {
  Compass c;
  for (int i = 0; i < 9; ++i) {
    int best = 0, best_count = -1;
    for (int m = 0; m < op.mask_count; ++m) {
      int count = 0;
      for (int k = 0; k < op.mask_count; ++k)
        count += op.masks[k][i] == op.masks[m][i];
      if (count > best_count) best = op.masks[m][i], best_count = count;
    }
    c.base[i] = static_cast<int8_t>(best);
  }
  int common = 0;
  bool same = true;
  for (int m = 0; m < op.mask_count; ++m)
    for (int i = 0; i < 9; ++i) {
      const int d = op.masks[m][i] - c.base[i];
      if (d == 0) continue;
      if (common == 0) common = d;
      same = same && d == common;
    }
  c.factor = same && common != 0 ? common : 1;
  for (int m = 0; m < op.mask_count; ++m)
    for (int i = 0; i < 9; ++i)
      c.diff[m][i] = static_cast<int8_t>((op.masks[m][i] - c.base[i]) / c.factor);
  return c;
}

template <int M>
inline constexpr Compass kCompass = factor_compass(kOp<M>);

// Responses stay within 16 bits for the vector kernels.
constexpr bool compass_fits(const OperatorInfo& op) {
  if (op.kind != OperatorKind::kCompass) return true;
  const Compass c = factor_compass(op);
  int b = 0;
  for (int i = 0; i < 9; ++i) b += c.base[i] < 0 ? -c.base[i] : c.base[i];
  for (int m = 0; m < op.mask_count; ++m) {
    int d = 0;
    for (int i = 0; i < 9; ++i) d += c.diff[m][i] < 0 ? -c.diff[m][i] : c.diff[m][i];
    const int f = c.factor < 0 ? -c.factor : c.factor;
    if (255 * (b + f * d) > 32767) return false;
  }
  return true;
}

// Weight i of a mask of operator M: S = 0..7 its masks, kBase and
// kDiff + k the parts of a compass operator.
inline constexpr int kBase = 100;
inline constexpr int kDiff = 101;
template <int M, int S>
constexpr int weight(size_t i) {
  if constexpr (S == kBase)
    return kCompass<M>.base[i];
  else if constexpr (S >= kDiff)
    return kCompass<M>.diff[S - kDiff][i];
  else
    return kOp<M>.masks[S][i];
}

// Weighted sum of the nine neighbours a..i with constant weights.
template <int M, int S, size_t... I>
inline __attribute__((always_inline)) int dot(const int (&v)[9],
                                              std::index_sequence<I...>) {
  return (0 + ... + (weight<M, S>(I) * v[I]));
}
template <int M, int S>
inline __attribute__((always_inline)) int dot(const int (&v)[9]) {
  return dot<M, S>(v, std::make_index_sequence<9>{});
}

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

template <int M, size_t... K>
inline __attribute__((always_inline)) int compass_response(
    const int (&v)[9], std::index_sequence<K...>) {
  constexpr const Compass& c = kCompass<M>;
  int t = dot<M, kDiff>(v);
  if constexpr (c.factor < 0)
    ((t = t < dot<M, kDiff + 1 + K>(v) ? t : dot<M, kDiff + 1 + K>(v)), ...);
  else
    ((t = t > dot<M, kDiff + 1 + K>(v) ? t : dot<M, kDiff + 1 + K>(v)), ...);
  const int m = dot<M, kBase>(v) + c.factor * t;
  return m > 0 ? m : 0;
}

template <int M>
inline __attribute__((always_inline)) uint8_t pixel(const int (&v)[9],
                                                    float amp) {
  constexpr const OperatorInfo& op = kOp<M>;
  if constexpr (op.kind == OperatorKind::kMagnitude) {
    return magnitude(dot<M, 0>(v), dot<M, 1>(v), amp);
  } else if constexpr (op.kind == OperatorKind::kScaled) {
    return scaled(dot<M, 0>(v), amp);
  } else {
    static_assert(op.kind == OperatorKind::kCompass);
    return scaled(compass_response<M>(
                      v, std::make_index_sequence<op.mask_count - 1>{}),
                  amp);
  }
}

// Reads three bordered rows (n + 2 bytes each) and writes n results; out[x]
// belongs to the cell mid[x + 1].
template <int M>
void plain_row(const uint8_t* __restrict up, const uint8_t* __restrict mid,
               const uint8_t* __restrict dn, uint8_t* __restrict out, size_t n,
               float amp) {
  for (size_t x = 0; x < n; ++x) {
    const int v[9] = {up[x],  up[x + 1],  up[x + 2], mid[x], mid[x + 1],
                      mid[x + 2], dn[x], dn[x + 1], dn[x + 2]};
    out[x] = pixel<M>(v, amp);
  }
}

}  // namespace
}  // namespace fw
