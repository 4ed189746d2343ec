// The photo stages' Gaussian blur, in exact integers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "photo_stages.h"

namespace fw {
namespace {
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

}  // namespace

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
  parallel_items(bands, nt, [&](size_t band) {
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
}

}  // namespace fw
