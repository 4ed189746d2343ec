// What GIMP 2.10 keeps after an interactive run, for the GIMP session. The
// filter's settings under its procedure name: the nine fields of LineVals,
// each a little-endian 32-bit integer, 36 bytes, no header. The path
// procedure's own under its name: despeckle and prune as little-endian
// 32-bit integers, then simplify as a little-endian IEEE 754 double, 16
// bytes, no header. The filter's other settings under their own key
// (kExtrasKey): each a little-endian 32-bit integer in more-argument order
// (fw::gimp::more_value), no header; later stages append theirs.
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

// Where GIMP 2.10 keeps the filter's settings after the nine.
inline constexpr const char* kExtrasKey = "plug-in-fenwire-ex";
inline constexpr size_t FILTER_EXTRAS_SIZE = 4 * fw::gimp::kMoreArgCount;

void filter_extras_pack(const fw::Settings& s, uint8_t out[FILTER_EXTRAS_SIZE]);

// Reads the settings after the nine into `s` (the nine are left alone),
// normalised as a script's would be. A shorter record of whole fields, from
// before later stages were appended, sets what it has and leaves the rest
// off. Returns false (and leaves `s` alone) for any other size.
bool filter_extras_unpack(const void* data, size_t size, fw::Settings& s);
