// AVX2 versions of the hottest row kernels, 16 pixels a step in 16-bit
// lanes, with the same float steps as the plain loops. Built with -mavx2
// and called only on processors that have it. Returns how many pixels were
// done; the caller finishes the tail.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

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
  // p² and q² are below 2^24, so the float products are exact.
  __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(pf, pf), amp),
                           _mm256_mul_ps(_mm256_mul_ps(qf, qf), amp));
  s = _mm256_max_ps(s, _mm256_setzero_ps());
  s = _mm256_min_ps(s, _mm256_set1_ps(65025.0f));
  const __m256i k = _mm256_cvttps_epi32(_mm256_sqrt_ps(s));
  const __m256 kf = _mm256_cvtepi32_ps(k);
  const __m256 over = _mm256_cmp_ps(_mm256_mul_ps(kf, kf), s, _CMP_GT_OQ);
  return _mm256_add_epi32(k, _mm256_castps_si256(over));  // -1 where over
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

// Sobel's two responses for 16 pixels, in 16-bit lanes (|p|, |q| <= 1020).
inline void sobel_pq(const uint8_t* up, const uint8_t* mid, const uint8_t* dn,
                     __m256i& p, __m256i& q) {
  const __m256i a = load16(up), b = load16(up + 1), c = load16(up + 2);
  const __m256i d = load16(mid), f = load16(mid + 2);
  const __m256i g = load16(dn), h = load16(dn + 1), i = load16(dn + 2);
  const __m256i ag = _mm256_add_epi16(a, g), ci = _mm256_add_epi16(c, i);
  const __m256i ac = _mm256_add_epi16(a, c), gi = _mm256_add_epi16(g, i);
  p = _mm256_sub_epi16(_mm256_add_epi16(ci, _mm256_add_epi16(f, f)),
                       _mm256_add_epi16(ag, _mm256_add_epi16(d, d)));
  q = _mm256_sub_epi16(_mm256_add_epi16(gi, _mm256_add_epi16(h, h)),
                       _mm256_add_epi16(ac, _mm256_add_epi16(b, b)));
}

}  // namespace

// amp = 1: s = p² + q² is a whole number below 2^24, so one multiply-add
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

size_t sobel_row(const uint8_t* up, const uint8_t* mid, const uint8_t* dn,
                 uint8_t* out, size_t n, float amp_s) {
  const __m256 amp = _mm256_set1_ps(amp_s);
  size_t x = 0;
  if (amp_s == 1.0f) {
    for (; x + 16 <= n; x += 16) {
      __m256i p, q;
      sobel_pq(up + x, mid + x, dn + x, p, q);
      // Unpacking works within each 128-bit half, so packing the two
      // results back gives the pixels in order.
      const __m256i w = _mm256_packs_epi32(magnitude_unit8(p, q, false),
                                           magnitude_unit8(p, q, true));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_packus_epi16(_mm256_castsi256_si128(w),
                                        _mm256_extracti128_si256(w, 1)));
    }
    return x;
  }
  for (; x + 16 <= n; x += 16) {
    __m256i p, q;
    sobel_pq(up + x, mid + x, dn + x, p, q);
    store_bytes(out + x, magnitude8(lo32(p), lo32(q), amp),
                magnitude8(hi32(p), hi32(q), amp));
  }
  return x;
}

size_t prewitt_row(const uint8_t* up, const uint8_t* mid, const uint8_t* dn,
                   uint8_t* out, size_t n, float amp_s) {
  const __m256 amp = _mm256_set1_ps(amp_s);
  size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i a = load16(up + x), b = load16(up + x + 1), c = load16(up + x + 2);
    const __m256i d = load16(mid + x), e = load16(mid + x + 1), f = load16(mid + x + 2);
    const __m256i g = load16(dn + x), h = load16(dn + x + 1), i = load16(dn + x + 2);
    // Ring a b c f i h g d; each compass mask takes away one ring triple.
    const __m256i ab = _mm256_add_epi16(a, b), bc = _mm256_add_epi16(b, c);
    const __m256i cf = _mm256_add_epi16(c, f), fi = _mm256_add_epi16(f, i);
    const __m256i ih = _mm256_add_epi16(i, h), hg = _mm256_add_epi16(h, g);
    const __m256i gd = _mm256_add_epi16(g, d), da = _mm256_add_epi16(d, a);
    const __m256i s = _mm256_add_epi16(_mm256_add_epi16(ab, cf), _mm256_add_epi16(ih, gd));
    __m256i t = _mm256_min_epi16(_mm256_add_epi16(ab, c), _mm256_add_epi16(bc, f));
    t = _mm256_min_epi16(t, _mm256_add_epi16(cf, i));
    t = _mm256_min_epi16(t, _mm256_add_epi16(fi, h));
    t = _mm256_min_epi16(t, _mm256_add_epi16(ih, g));
    t = _mm256_min_epi16(t, _mm256_add_epi16(hg, d));
    t = _mm256_min_epi16(t, _mm256_add_epi16(gd, a));
    t = _mm256_min_epi16(t, _mm256_add_epi16(da, b));
    __m256i m = _mm256_sub_epi16(s, _mm256_add_epi16(_mm256_add_epi16(e, e),
                                                     _mm256_add_epi16(t, t)));
    m = _mm256_max_epi16(m, _mm256_setzero_si256());
    store_bytes(out + x, scaled8(lo32(m), amp), scaled8(hi32(m), amp));
  }
  return x;
}

}  // namespace avx2
}  // namespace fw
