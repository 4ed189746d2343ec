// Internals shared by the engine's source files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"

namespace fw {

// Pixels per thread below which a stage does not split its work (the
// thinning asks for four times as many). Tests lower it to reach the
// threaded paths on small images.
extern size_t g_pixels_per_thread;

// True when every byte is 0 or 255.
bool only_black_white(const uint8_t* p, size_t n);

// Thinning of a 0/255 bordered buffer; same result and progress calls as
// the plain raster scan. Without `decode` the buffer is left in the working
// code: foreground is kThinForeground and above, everything else background.
constexpr uint8_t kThinForeground = 252;

// How one call may share out its work: at most `threads` workers, and a
// worker only for every `pixels_per_thread` pixels (the thinning asks for
// four times as many).
struct Exec {
  int threads = 1;
  size_t pixels_per_thread = 262144;
};

void thin_fast(uint8_t* buf, size_t width, size_t height, bool preview,
               const LineVals& vals, EngineSink* sink, const Exec& exec,
               bool decode = true);

}  // namespace fw
