/*
 * Turns the settings of the filter and of the path procedure into little-endian byte records and
 * back. Packing and unpacking use the same offsets through put_le and get_le, so the bytes do not
 * depend on the host's byte order. Each reader checks the size first and changes the caller's
 * settings only once nothing can fail any more.
 */
#include "record.h"

#include <bit>

namespace {

// The position here is the position in the record: field f sits at byte 4 * f, so threshold takes
// bytes 4 to 7. Another order would read records already stored into the wrong fields.
int32_t LineVals::*const kFields[9] = {
    &LineVals::mode,     &LineVals::threshold,  &LineVals::amount,
    &LineVals::steps,    &LineVals::desaturate, &LineVals::invert,
    &LineVals::thinning, &LineVals::isolation,  &LineVals::color,
};

void put_le(uint64_t v, int bytes, uint8_t* out) {
  for (int b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
}

uint64_t get_le(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int b = 0; b < bytes; ++b) v |= static_cast<uint64_t>(in[b]) << (8 * b);
  return v;
}

}  // namespace

void line_vals_pack(const LineVals& vals, uint8_t out[LINE_VALS_SIZE]) {
  for (int f = 0; f < 9; ++f)
    put_le(static_cast<uint32_t>(vals.*kFields[f]), 4, out + f * 4);
}

bool line_vals_unpack(const void* data, size_t size, LineVals& vals) {
  if (data == nullptr || size != LINE_VALS_SIZE) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  LineVals out;
  for (int f = 0; f < 9; ++f)
    out.*kFields[f] = static_cast<int32_t>(static_cast<uint32_t>(get_le(in + f * 4, 4)));
  vals = out;
  return true;
}

void path_extras_pack(const fw::gimp::PathSettings& p,
                      uint8_t out[PATH_EXTRAS_SIZE]) {
  put_le(static_cast<uint32_t>(p.s.despeckle), 4, out);
  put_le(static_cast<uint32_t>(p.s.prune), 4, out + 4);
  put_le(std::bit_cast<uint64_t>(p.simplify), 8, out + 8);
}

bool path_extras_unpack(const void* data, size_t size,
                        fw::gimp::PathSettings& p) {
  if (data == nullptr || size != PATH_EXTRAS_SIZE) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  // Decoded and checked before p is touched, so a NaN in the bytes cannot leave p half written.
  const double simplify = std::bit_cast<double>(get_le(in + 8, 8));
  if (!fw::gimp::simplify_valid(simplify)) return false;
  p.s.despeckle = static_cast<int32_t>(static_cast<uint32_t>(get_le(in, 4)));
  p.s.prune = static_cast<int32_t>(static_cast<uint32_t>(get_le(in + 4, 4)));
  p.simplify = simplify;
  return true;
}

void filter_extras_pack(const fw::Settings& s, uint8_t out[FILTER_EXTRAS_SIZE]) {
  for (int i = 0; i < fw::gimp::kMoreArgCount; ++i)
    put_le(static_cast<uint32_t>(fw::gimp::more_value(s, i)), 4, out + i * 4);
}

bool filter_extras_unpack(const void* data, size_t size, fw::Settings& s) {
  if (data == nullptr || size == 0 || size % 4 != 0 || size > FILTER_EXTRAS_SIZE)
    return false;
  const auto* in = static_cast<const uint8_t*>(data);
  fw::Settings more;
  more.vals = s.vals;
  // A 4-byte record sets argument 0 only; the others keep the values of a fresh Settings.
  for (size_t i = 0; i < size / 4; ++i)
    fw::gimp::set_more_value(
        more, static_cast<int>(i),
        static_cast<int32_t>(static_cast<uint32_t>(get_le(in + i * 4, 4))));
  // Anything may be stored there: held to what a script could pass, the
  // nine as they were.
  more = fw::gimp::normalise(more);
  // Put back because normalise works on the whole Settings and may have changed the nine.
  more.vals = s.vals;
  s = more;
  return true;
}
