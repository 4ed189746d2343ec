#include "cleanup.h"

namespace fw {

// Placeholders until the stages land.
void despeckle(uint8_t*, size_t, size_t, int32_t) {}
void prune(uint8_t*, size_t, size_t, int32_t) {}
int otsu_threshold(const uint64_t*) { return 128; }

}  // namespace fw
