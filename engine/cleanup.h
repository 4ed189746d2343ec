// Clean-up stages on a bordered binary channel buffer: (w + 2) x (h + 2)
// bytes, 255 marking the regions the thinning thins (or, after it, the
// lines) and 0 the rest. Only the w x h interior is read and written; the
// replicated border never counts as line or as component.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fw {

// Every 8-connected component of 255 with fewer than n pixels becomes 0;
// then every 4-connected component of 0 with fewer than n pixels that does
// not touch the block's edge becomes 255. n <= 1 changes nothing. Up to
// `threads` workers share the rows; the result never depends on it.
// `cancel` (may be null) is polled before each of the two sweeps; false
// when it stopped the stage, the buffer then holding specks, holes or both.
// Throws std::bad_alloc on the calling thread only.
bool despeckle(uint8_t* buf, size_t w, size_t h, int32_t n, int threads,
               const std::atomic<bool>* cancel);
void despeckle(uint8_t* buf, size_t w, size_t h, int32_t n, int threads);
void despeckle(uint8_t* buf, size_t w, size_t h, int32_t n);

// Removes end branches shorter than n pixels from one-pixel lines,
// repeatedly, shortest first, while their junction keeps two other arms.
// Up to `threads` workers share the per-pixel work; the result never
// depends on it. `cancel` (may be null) is polled before each branch
// length's round; false when it stopped the stage, the buffer then holding
// lines with some of the short branches gone (the border always restored).
// Throws std::bad_alloc on the calling thread only.
bool prune(uint8_t* buf, size_t w, size_t h, int32_t n, int threads,
           const std::atomic<bool>* cancel);
void prune(uint8_t* buf, size_t w, size_t h, int32_t n, int threads);
void prune(uint8_t* buf, size_t w, size_t h, int32_t n);

// Otsu's threshold t in 1..255 for a histogram of the values compared with
// the threshold (values below t become 255): the t maximising
// (N*S0 - n0*S)^2 / (n0 * (N - n0)), compared exactly, ties to the lowest
// t; 128 when no t splits the values into two non-empty classes.
int otsu_threshold(const uint64_t hist[256]);

}  // namespace fw
