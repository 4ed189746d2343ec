// Otsu's threshold, compared exactly.
#include "cleanup.h"

#include <array>
#include <cstdint>

namespace fw {

namespace {

// Unsigned integer of 8 x 64 bits: enough for the comparison's products
// whenever the histogram's total count fits 64 bits (at most 400 bits).
struct U512 {
  std::array<uint64_t, 8> v{};

  static U512 of(unsigned __int128 x) {
    U512 r;
    r.v[0] = static_cast<uint64_t>(x);
    r.v[1] = static_cast<uint64_t>(x >> 64);
    return r;
  }
  friend U512 operator*(const U512& a, const U512& b) {
    U512 r;
    for (int i = 0; i < 8; ++i) {
      if (a.v[i] == 0) continue;
      unsigned __int128 carry = 0;
      for (int k = 0; i + k < 8; ++k) {
        const unsigned __int128 t =
            static_cast<unsigned __int128>(a.v[i]) * b.v[k] + r.v[i + k] +
            carry;
        r.v[i + k] = static_cast<uint64_t>(t);
        carry = t >> 64;
      }
    }
    return r;
  }
  // a - b for a >= b.
  friend U512 operator-(const U512& a, const U512& b) {
    U512 r;
    uint64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
      const uint64_t d = a.v[i] - b.v[i];
      const uint64_t d2 = d - borrow;
      borrow = (a.v[i] < b.v[i]) || (d < borrow);
      r.v[i] = d2;
    }
    return r;
  }
  friend int cmp(const U512& a, const U512& b) {
    for (int i = 7; i >= 0; --i)
      if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
    return 0;
  }
};

}  // namespace

int otsu_threshold(const uint64_t hist[256]) {
  uint64_t total = 0;
  unsigned __int128 sum = 0;
  for (int v = 0; v < 256; ++v) {
    total += hist[v];
    sum += static_cast<unsigned __int128>(hist[v]) * static_cast<unsigned>(v);
  }
  int best = 128;
  bool found = false;
  U512 best_num, best_den;  // best score as a fraction
  uint64_t n0 = 0;
  unsigned __int128 s0 = 0;
  for (int t = 1; t <= 255; ++t) {
    n0 += hist[t - 1];
    s0 += static_cast<unsigned __int128>(hist[t - 1]) *
          static_cast<unsigned>(t - 1);
    const uint64_t n1 = total - n0;
    if (n0 == 0 || n1 == 0) continue;
    // N*S0 - n0*S = n1*S0 - n0*S1, kept non-negative: it is squared.
    const U512 a = U512::of(n1) * U512::of(s0);
    const U512 b = U512::of(n0) * U512::of(sum - s0);
    const U512 d = cmp(a, b) >= 0 ? a - b : b - a;
    const U512 num = d * d;
    const U512 den = U512::of(n0) * U512::of(n1);
    // Strictly greater only: ties keep the lowest t.
    if (!found || cmp(num * best_den, best_num * den) > 0) {
      found = true;
      best = t;
      best_num = num;
      best_den = den;
    }
  }
  return best;
}

}  // namespace fw
