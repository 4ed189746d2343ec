// AVX2 row kernels, 16 pixels a step in 16-bit lanes, generated per kind
// from the operator table with the same float steps as the plain loops.
// Built with -mavx2 and called only on processors that have it; the tail
// of a row goes through the plain loop, built here for AVX2 as well.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernel_rows.h"
#include "kernels.h"

namespace fw {
namespace avx2 {
namespace {

inline __m256i load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Bytes of the 16 int32 results (0..255) in a and b (pixels 0..7, 8..15).
inline void store_bytes(uint8_t* out, __m256i a, __m256i b) {
  const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm256_castsi256_si128(w),
                                    _mm256_extracti128_si256(w, 1)));
}

// floor(sqrt(s)) for s clamped to 0..65025, as the scalar magnitude.
inline __m256i magnitude8(__m256i p, __m256i q, __m256 amp) {
  const __m256 pf = _mm256_cvtepi32_ps(p);
  const __m256 qf = _mm256_cvtepi32_ps(q);
  __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(pf, pf), amp),
                           _mm256_mul_ps(_mm256_mul_ps(qf, qf), amp));
  s = _mm256_max_ps(s, _mm256_setzero_ps());
  s = _mm256_min_ps(s, _mm256_set1_ps(65025.0f));
  const __m256i k = _mm256_cvttps_epi32(_mm256_sqrt_ps(s));
  const __m256 kf = _mm256_cvtepi32_ps(k);
  const __m256 over = _mm256_cmp_ps(_mm256_mul_ps(kf, kf), s, _CMP_GT_OQ);
  return _mm256_add_epi32(k, _mm256_castps_si256(over));  // -1 where over
}

// amp = 1: s = p² + q² is a whole number below 2^31, so one multiply-add
// of the 16-bit pairs gives it exactly.
inline __m256i magnitude_unit8(__m256i p, __m256i q, bool high) {
  const __m256i pq = high ? _mm256_unpackhi_epi16(p, q) : _mm256_unpacklo_epi16(p, q);
  const __m256i s = _mm256_min_epi32(_mm256_madd_epi16(pq, pq), _mm256_set1_epi32(65025));
  const __m256 sf = _mm256_cvtepi32_ps(s);
  const __m256i k = _mm256_cvttps_epi32(_mm256_sqrt_ps(sf));
  const __m256 kf = _mm256_cvtepi32_ps(k);
  const __m256 over = _mm256_cmp_ps(_mm256_mul_ps(kf, kf), sf, _CMP_GT_OQ);
  return _mm256_add_epi32(k, _mm256_castps_si256(over));
}

// v·amp clamped to 0..255 and truncated, as the scalar scaled().
inline __m256i scaled8(__m256i m, __m256 amp) {
  __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(m), amp);
  v = _mm256_max_ps(v, _mm256_setzero_ps());
  v = _mm256_min_ps(v, _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(v);
}

inline __m256i lo32(__m256i v) { return _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)); }
inline __m256i hi32(__m256i v) { return _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)); }

// k·v for a constant k, without a multiply where an add does.
template <int K>
inline __attribute__((always_inline)) __m256i times(__m256i v) {
  if constexpr (K == 1)
    return v;
  else if constexpr (K == 2)
    return _mm256_add_epi16(v, v);
  else if constexpr (K == -1)
    return _mm256_sub_epi16(_mm256_setzero_si256(), v);
  else
    return _mm256_mullo_epi16(v, _mm256_set1_epi16(K));
}

template <bool B>
inline __attribute__((always_inline)) __m256i add_if(__m256i acc, __m256i v) {
  if constexpr (B)
    return _mm256_add_epi16(acc, v);
  else
    return acc;
}

constexpr int magnitude_of(int w) { return w < 0 ? -w : w; }

// The cells weighted +K, less those weighted -K, times K.
template <int M, int S, int K, size_t... I>
inline __attribute__((always_inline)) __m256i group(const __m256i (&v)[9],
                                                    std::index_sequence<I...>) {
  __m256i pos = _mm256_setzero_si256(), neg = _mm256_setzero_si256();
  ((pos = add_if<weight<M, S>(I) == K>(pos, v[I])), ...);
  ((neg = add_if<weight<M, S>(I) == -K>(neg, v[I])), ...);
  return times<K>(_mm256_sub_epi16(pos, neg));
}

// True for the first cell of mask S whose weight has magnitude |w_J|.
template <int M, int S, size_t J>
constexpr bool first_of_magnitude() {
  const int k = magnitude_of(weight<M, S>(J));
  if (k == 0) return false;
  for (size_t i = 0; i < J; ++i)
    if (magnitude_of(weight<M, S>(i)) == k) return false;
  return true;
}

// The mask's response, summed per weight magnitude: one multiply (or
// none) per magnitude instead of one per cell.
template <int M, int S, size_t... J>
inline __attribute__((always_inline)) __m256i vdot(const __m256i (&v)[9],
                                                   std::index_sequence<J...>) {
  __m256i acc = _mm256_setzero_si256();
  (
      [&] {
        if constexpr (first_of_magnitude<M, S, J>())
          acc = _mm256_add_epi16(
              acc, group<M, S, magnitude_of(weight<M, S>(J))>(
                       v, std::make_index_sequence<9>{}));
      }(),
      ...);
  return acc;
}
template <int M, int S>
inline __attribute__((always_inline)) __m256i vdot(const __m256i (&v)[9]) {
  return vdot<M, S>(v, std::make_index_sequence<9>{});
}

template <int M, size_t... K>
inline __attribute__((always_inline)) __m256i compass16(
    const __m256i (&v)[9], std::index_sequence<K...>) {
  constexpr const Compass& c = kCompass<M>;
  static_assert(compass_fits(kOp<M>));
  __m256i t = vdot<M, kDiff>(v);
  if constexpr (c.factor < 0)
    ((t = _mm256_min_epi16(t, vdot<M, kDiff + 1 + K>(v))), ...);
  else
    ((t = _mm256_max_epi16(t, vdot<M, kDiff + 1 + K>(v))), ...);
  const __m256i b = vdot<M, kBase>(v);
  __m256i m;
  if constexpr (c.factor < 0)
    m = _mm256_sub_epi16(b, times<-c.factor>(t));
  else
    m = _mm256_add_epi16(b, times<c.factor>(t));
  return _mm256_max_epi16(m, _mm256_setzero_si256());
}

template <int M>
void row(const uint8_t* up, const uint8_t* mid, const uint8_t* dn,
         uint8_t* out, size_t n, float amp_s) {
  constexpr const OperatorInfo& op = kOp<M>;
  const __m256 amp = _mm256_set1_ps(amp_s);
  const bool unit = amp_s == 1.0f;
  size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i v[9] = {load16(up + x),  load16(up + x + 1),  load16(up + x + 2),
                          load16(mid + x), load16(mid + x + 1), load16(mid + x + 2),
                          load16(dn + x),  load16(dn + x + 1),  load16(dn + x + 2)};
    if constexpr (op.kind == OperatorKind::kMagnitude) {
      const __m256i p = vdot<M, 0>(v), q = vdot<M, 1>(v);
      if (unit) {
        // Unpacking works within each 128-bit half, so packing the two
        // results back gives the pixels in order.
        const __m256i w = _mm256_packs_epi32(magnitude_unit8(p, q, false),
                                             magnitude_unit8(p, q, true));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(w),
                                          _mm256_extracti128_si256(w, 1)));
      } else {
        store_bytes(out + x, magnitude8(lo32(p), lo32(q), amp),
                    magnitude8(hi32(p), hi32(q), amp));
      }
    } else {
      __m256i m;
      if constexpr (op.kind == OperatorKind::kScaled)
        m = vdot<M, 0>(v);
      else
        m = compass16<M>(v, std::make_index_sequence<op.mask_count - 1>{});
      store_bytes(out + x, scaled8(lo32(m), amp), scaled8(hi32(m), amp));
    }
  }
  plain_row<M>(up + x, mid + x, dn + x, out + x, n - x, amp_s);
}

template <size_t M>
constexpr RowKernel kernel_of() {
  if constexpr (kOp<M>.kind == OperatorKind::kNone)
    return nullptr;
  else
    return &row<M>;
}

template <size_t... M>
constexpr RowKernel pick(int32_t mode, std::index_sequence<M...>) {
  RowKernel k = nullptr;
  ((k = static_cast<int32_t>(M) == mode ? kernel_of<M>() : k), ...);
  return k;
}

}  // namespace

RowKernel row_kernel(int32_t mode) {
  return pick(mode, std::make_index_sequence<kOperatorCount>{});
}

}  // namespace avx2
}  // namespace fw
