// Plain versions of the clean-up stages and a pipeline that runs them at
// their places, written for clarity and checked against the engine bit for
// bit. Same buffer convention as the engine: (w + 2) x (h + 2) bytes, 0/255,
// only the interior counts and is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fenwire/settings.h"

namespace ref {

void despeckle(uint8_t* buf, size_t w, size_t h, int n);
void prune(uint8_t* buf, size_t w, size_t h, int n);
int otsu_threshold(const uint64_t hist[256]);

struct CleanupResult {
  int count = 0;  // thresholds chosen automatically, one per channel pass
  int thresholds[3] = {0, 0, 0};
};

// The whole filter on a packed w x h block with the clean-up stages:
// despeckle before thinning, pruning right after it, the automatic threshold
// in place of vals.threshold. Stages that cannot apply are skipped. Reports
// nothing.
CleanupResult apply_filter_cleanup(uint8_t* dest, size_t w, size_t h, int bpp,
                                   int bytes, bool d_is_gray, bool d_is_rgb,
                                   const LineVals& vals, int despeckle_n,
                                   int prune_n, bool auto_threshold);

}  // namespace ref
