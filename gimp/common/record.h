// What GIMP 2.10 keeps after an interactive run, for the GIMP session. The
// filter's settings under its procedure name: the nine fields of LineVals,
// each a little-endian 32-bit integer, 36 bytes, no header. The path
// procedure's own under its name: despeckle and prune as little-endian
// 32-bit integers, then simplify as a little-endian IEEE 754 double, 16
// bytes, no header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fenwire/settings.h"
#include "trace_job.h"

inline constexpr size_t LINE_VALS_SIZE = 36;

// Little-endian form of the stored record.
void line_vals_pack(const LineVals& vals, uint8_t out[LINE_VALS_SIZE]);

// Reads a stored record. Returns false (and leaves `vals` alone) unless the
// data is exactly one record long: anything may sit under the same key.
bool line_vals_unpack(const void* data, size_t size, LineVals& vals);

inline constexpr size_t PATH_EXTRAS_SIZE = 16;

// The path procedure's record from p.s.despeckle, p.s.prune and p.simplify.
void path_extras_pack(const fw::gimp::PathSettings& p,
                      uint8_t out[PATH_EXTRAS_SIZE]);

// Reads the path procedure's record into those three. Returns false (and
// leaves `p` alone) unless the data is exactly one record long and its
// simplify is one a script could pass.
bool path_extras_unpack(const void* data, size_t size,
                        fw::gimp::PathSettings& p);
