// The photo stages, each on whole planes of one byte a pixel (w x h, rows
// packed) or on the bordered channel buffer; apply_photo runs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clones.h"
#include "internal.h"

namespace fw {

// Gaussian blur of sigma s / 10 (s = 1..100) of `in` into `out`.
void smooth_plane(const uint8_t* in, uint8_t* out, size_t w, size_t h, int32_t s,
                  const Exec& exec);

// The operator's result bytes of a plane into `mag` and, when `across` is
// not null, the direction across the edge at each pixel (an Across value).
void edge_plane(const uint8_t* p, size_t w, size_t h, int32_t mode, float amp,
                uint8_t* mag, uint8_t* across, const Exec& exec);
// Edge thinning of magnitudes with their directions into `out`.
void suppress(const uint8_t* mag, const uint8_t* across, size_t w, size_t h,
              uint8_t* out, const Exec& exec);
// edge_plane and suppress in one sweep, for a single source.
void edge_suppressed(const uint8_t* p, size_t w, size_t h, int32_t mode, float amp,
                     uint8_t* out, const Exec& exec);

// The automatic threshold for edge strengths from their histogram.
int edge_threshold(const uint64_t hist[256]);
// The hysteresis' looser bound derived from threshold t.
int hysteresis_low(int t, bool white);
// Threshold (with hysteresis when low > 0) and inversion A from compared
// values into the interior of a bordered buffer whose border is 0.
void threshold_into(const uint8_t* c, size_t w, size_t h, int t, int low, uint8_t xa,
                    uint8_t* cb, const Exec& exec);
// The local threshold of radius r, into the interior of a bordered buffer.
void local_threshold_into(const uint8_t* c, size_t w, size_t h, size_t r, uint8_t xa,
                          uint8_t* cb, const Exec& exec);

}  // namespace fw
