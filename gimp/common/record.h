// The settings as GIMP 2.10 stores them under the procedure name after an
// interactive run: the nine fields of LineVals, each a little-endian 32-bit
// integer, 36 bytes, no header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fenwire/settings.h"

inline constexpr size_t LINE_VALS_SIZE = 36;

// Little-endian form of the stored record.
void line_vals_pack(const LineVals& vals, uint8_t out[LINE_VALS_SIZE]);

// Reads a stored record. Returns false (and leaves `vals` alone) unless the
// data is exactly one record long: anything may sit under the same key.
bool line_vals_unpack(const void* data, size_t size, LineVals& vals);
