// Row kernels of the fast engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw {

// Reads three bordered source rows (n + 2 bytes each) and writes n result
// bytes; out[x] is the result for the cell below up[x + 1], at mid[x + 1].
using RowKernel = void (*)(const uint8_t* up, const uint8_t* mid,
                           const uint8_t* dn, uint8_t* out, size_t n,
                           float amp);

// The row kernel of an operator mode, the fastest this processor runs;
// nullptr for mode none and for modes without a table row.
RowKernel row_kernel(int32_t mode);

// The plain-loop kernel, whatever the processor (for tests).
RowKernel plain_row_kernel(int32_t mode);

// The operator's scale for an amount, as the table's offset asks.
float operator_amp(int32_t mode, int32_t amount);

// Luminance byte of n interleaved pixels (channels 0..2 at stride `bpp`),
// each channel first mapped through `pre` (identity or complement, given as
// an xor mask), then thresholded and mapped: out = v < threshold ? lo : hi.
void luminance_threshold_row(const uint8_t* px, size_t n, int bpp,
                             uint8_t pre, int32_t threshold, uint8_t lo,
                             uint8_t hi, uint8_t* out);

// The luminance byte alone, for the automatic threshold.
void luminance_row(const uint8_t* px, size_t n, int bpp, uint8_t pre,
                   uint8_t* out);

// out[x] = lut[in[x]]; fast when the table is a single step, as every
// table of the pipeline is.
struct Lut {
  uint8_t v[256];
  // Filled by analyse(): the table is `below` for values < `step` and
  // `above` from there on.
  bool is_step = false;
  int step = 0;
  uint8_t below = 0, above = 0;
  bool identity = false;
  bool complement = false;
  void analyse();
};
void map_row(const Lut& lut, const uint8_t* in, uint8_t* out, size_t n);
// Gather: out[x] = lut[in[x * stride]].
void map_gather(const Lut& lut, const uint8_t* in, size_t stride, uint8_t* out,
                size_t n);
// Scatter: out[x * stride] = lut[in[x]].
void map_scatter(const Lut& lut, const uint8_t* in, uint8_t* out,
                 size_t stride, size_t n);

}  // namespace fw
