#include "record.h"

namespace {

int32_t LineVals::*const kFields[9] = {
    &LineVals::mode,     &LineVals::threshold,  &LineVals::amount,
    &LineVals::steps,    &LineVals::desaturate, &LineVals::invert,
    &LineVals::thinning, &LineVals::isolation,  &LineVals::color,
};

}  // namespace

void line_vals_pack(const LineVals& vals, uint8_t out[LINE_VALS_SIZE]) {
  for (int f = 0; f < 9; ++f) {
    const uint32_t v = static_cast<uint32_t>(vals.*kFields[f]);
    for (int b = 0; b < 4; ++b) out[f * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

bool line_vals_unpack(const void* data, size_t size, LineVals& vals) {
  if (data == nullptr || size != LINE_VALS_SIZE) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  LineVals out;
  for (int f = 0; f < 9; ++f) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(in[f * 4 + b]) << (8 * b);
    out.*kFields[f] = static_cast<int32_t>(v);
  }
  vals = out;
  return true;
}
