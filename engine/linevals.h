// Settings record shared by the engine, the GIMP plug-in and the CLI.
#pragma once

#include <cstddef>
#include <cstdint>

// Edge mode. Values are part of the procedure's scripting interface.
enum EdgeMode : unsigned {
  BW_COLOR = 0,
  PREWITT = 1,
  GRADIENT = 2,
  ROBERTS = 3,
  DIFFERENTIAL = 4,
  LAPLACE = 5,
  SOBEL = 6,
};

// Nine 32-bit fields in this order; the host stores the raw record, so the
// layout is a file format.
struct LineVals {
  int32_t mode = PREWITT;
  int32_t threshold = 128;
  int32_t amount = 128;
  int32_t steps = 1024;
  int32_t desaturate = 1;
  int32_t invert = 0;
  int32_t thinning = 1;
  int32_t isolation = 0;
  int32_t color = 255;
};

static_assert(sizeof(LineVals) == 36, "the stored record is 36 bytes");

inline constexpr size_t LINE_VALS_SIZE = 36;

// Little-endian form of the stored record.
void line_vals_pack(const LineVals& vals, uint8_t out[LINE_VALS_SIZE]);

// Reads a stored record. Returns false (and leaves `vals` alone) unless the
// data is exactly one record long: anything may sit under the same key.
bool line_vals_unpack(const void* data, size_t size, LineVals& vals);
