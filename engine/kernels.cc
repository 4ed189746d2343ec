// Plain loops written for the auto-vectoriser; the pixel-mapping loops are
// cloned for AVX2 and picked at load time, the edge rows come from
// kernel_rows.h (and kernels_avx2.cc where the processor has AVX2).
#include "kernels.h"

#include "clones.h"
#include "kernel_rows.h"

#include <cstring>

namespace fw {

#if FW_HAVE_AVX2_KERNELS
namespace avx2 {
RowKernel row_kernel(int32_t mode);
}  // namespace avx2
#endif

namespace {

template <size_t M>
constexpr RowKernel plain_kernel() {
  // The test has to be if constexpr: a table row of kind kNone must never instantiate plain_row,
  // because pixel() would fail its static_assert for that kind.
  if constexpr (kOp<M>.kind == OperatorKind::kNone)
    return nullptr;
  else
    return &plain_row<M>;
}

// Folds over all table indices, so every plain kernel is instantiated and mode is compared with
// each index in turn. A negative mode, or one at or past the table's end, matches nothing and
// leaves k at nullptr.
template <size_t... M>
constexpr RowKernel pick(int32_t mode, std::index_sequence<M...>) {
  RowKernel k = nullptr;
  ((k = static_cast<int32_t>(M) == mode ? plain_kernel<M>() : k), ...);
  return k;
}

}  // namespace

RowKernel row_kernel(int32_t mode) {
#if FW_HAVE_AVX2_KERNELS
  // A function-local static, so the processor is queried on the first call only and concurrent
  // first calls are synchronised by the language.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return avx2::row_kernel(mode);
#endif
  return pick(mode, std::make_index_sequence<kOperatorCount>{});
}

RowKernel plain_row_kernel(int32_t mode) {
  return pick(mode, std::make_index_sequence<kOperatorCount>{});
}

// The scale is amount / 128 plus the table's offset, worked out in double and rounded to float
// once. With offset 0, amount 128 gives exactly 1.0, the value for which the AVX2 magnitude row
// takes its integer path; amount 64 gives 0.5. A mode that find_operator does not know counts as
// offset 0.
float operator_amp(int32_t mode, int32_t amount) {
  const OperatorInfo* op = find_operator(mode);
  const double offset = op != nullptr ? op->amount_offset : 0.0;
  return static_cast<float>(static_cast<double>(amount) * 0.0078125 + offset);
}

namespace {
// Luminance byte of the first three channels at p, each XORed with pre.
// The sum is never negative; it is 255 at most after narrowing.
inline int pixel_luminance(const uint8_t* p, uint8_t pre) {
  const int c0 = p[0] ^ pre, c1 = p[1] ^ pre, c2 = p[2] ^ pre;
  // The grouping of the additions is part of the result: another order can change the last bit of
  // the double and so the truncated byte. Channels 100, 50, 200 with pre 0 give 29.35 + 29.9 +
  // 22.8 = 82.05, hence 82.
  const float g = static_cast<float>((0.587 * c1 + 0.299 * c0) + 0.114 * c2);
  return g > 255.0f ? 255 : static_cast<int>(g);
}
}  // namespace

// Three channels are read at every pixel, so bpp must be at least 3 and px must hold (n - 1) * bpp
// + 3 bytes.
FW_CLONES void luminance_threshold_row(const uint8_t* __restrict px, size_t n,
                                       int bpp, uint8_t pre, int32_t threshold,
                                       uint8_t lo, uint8_t hi,
                                       uint8_t* __restrict out) {
  const size_t s = static_cast<size_t>(bpp);
  for (size_t x = 0; x < n; ++x) {
    const int v = pixel_luminance(px + x * s, pre);
    // v lies in 0..255, so a threshold of 0 or less writes hi everywhere and one above 255 writes
    // lo everywhere.
    out[x] = v < threshold ? lo : hi;
  }
}

FW_CLONES void luminance_row(const uint8_t* __restrict px, size_t n, int bpp,
                             uint8_t pre, uint8_t* __restrict out) {
  const size_t s = static_cast<size_t>(bpp);
  for (size_t x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(pixel_luminance(px + x * s, pre));
}

// Run this again after any change to v, since the map functions trust the flags and would go on
// using the old shape. Before the first run all flags are false and they fall back to the plain
// lookup.
void Lut::analyse() {
  identity = true;
  complement = true;
  for (int i = 0; i < 256; ++i) {
    identity = identity && v[i] == i;
    complement = complement && v[i] == 255 - i;
  }
  below = v[0];
  // 256 stands for "no change found": with a constant table every byte is then below step and maps
  // to below.
  step = 256;
  for (int i = 1; i < 256; ++i) {
    if (v[i] != below) {
      step = i;
      break;
    }
  }
  above = step < 256 ? v[step] : below;
  is_step = true;
  // A second change after step clears the flag. Zeros up to 99 and 255 from 100 on give step 100,
  // below 0, above 255 and is_step true; the identity table has step 1 but fails at v[2].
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

// The flags pick the cheapest loop that gives the same bytes as the lookup. The lookup itself is
// left for tables with more than one change, as its indexed loads vectorise poorly.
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
    // One loop serves both cases: XOR with 0 copies the byte, and XOR with 255 equals 255 - v for
    // a byte.
    xor_gather(in, stride, out, n, lut.identity ? 0 : 255);
  } else if (lut.is_step) {
    step_gather(in, stride, out, n, lut.step, lut.below, lut.above);
  } else {
    for (size_t x = 0; x < n; ++x) out[x] = lut.v[in[x * stride]];
  }
}

// Only every stride-th byte of out is written, so the other channels keep their values: stride 4
// and n 3 touch out[0], out[4] and out[8].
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
