// The straightforward engine: every stage written out plainly, one pixel at a
// time, with no attempt at speed. Tests and the fuzzer check the real engine
// against it bit for bit, benchmarks use it as the baseline.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include "cleanup.h"
#include "fenwire/settings.h"

#ifndef N_
#define N_(s) s
#endif

namespace ref {

// Where the reference reports, in the classic calls and words: a stage
// text, a fraction, and the guard messages "Error!" (translatable) and
// "Oh?".
struct Sink {
  virtual ~Sink() = default;
  virtual void progress_init(const char* text) = 0;
  virtual void progress_update(double fraction) = 0;
  virtual void message(const char* text, bool translatable) = 0;
};

// The clean-up stages as the reference pipeline runs them. The stage
// bodies default to the engine's (their own tests check those); the
// pipeline around them is the reference's.
struct Cleanup {
  int32_t despeckle = 0;
  int32_t prune = 0;
  bool auto_threshold = false;
  void (*despeckle_fn)(uint8_t*, size_t, size_t, int32_t) = fw::despeckle;
  void (*prune_fn)(uint8_t*, size_t, size_t, int32_t) = fw::prune;
  int (*otsu_fn)(const uint64_t*) = fw::otsu_threshold;
};

// With clean-up: `thresholds` receives the automatic threshold of each
// thresholded channel pass.
void apply_filter(uint8_t* dest, size_t w, size_t h, int bpp, int bytes,
                  bool d_is_gray, bool d_is_rgb, bool preview,
                  const LineVals& vals, Sink* sink,
                  const Cleanup& cleanup, std::vector<int>* thresholds);

void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const LineVals& vals, Sink* sink);

void store_data(uint8_t* dest, uint8_t* dest_channel, int channel, int bpp,
                size_t x1, size_t x2, size_t y1, size_t y2, int type);

void edge_detect(uint8_t* dest_channel, size_t width, size_t height,
                 bool preview, const LineVals& vals, Sink* sink);
void prewitt(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, Sink* sink);
void gradient(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const LineVals& vals, Sink* sink);
void roberts(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, Sink* sink);
void differential(uint8_t* dest_channel, size_t width, size_t height,
                  bool preview, const LineVals& vals, Sink* sink);
void laplace(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, Sink* sink);
void sobel(uint8_t* dest_channel, size_t width, size_t height, bool preview,
           const LineVals& vals, Sink* sink);

// Thinning with `steps` as the only bound on the number of passes. Expects a
// 0/255 buffer.
void thinning(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const LineVals& vals, Sink* sink);

// The classic form that writes each pass's marker as a byte (100, 101, ...).
// In the pass whose marker is 255 every foreground pixel looks like a fresh
// deletion, nothing is deleted and the loop ends, so no more than 155 passes
// can delete. Kept to check that the unbounded form agrees with it wherever
// it finishes within those passes.
void thinning_byte_markers(uint8_t* dest_channel, size_t width, size_t height,
                           bool preview, const LineVals& vals,
                           Sink* sink);

int cconc(const int ia[9]);

// Luminance byte of an RGB triple, as the binarize stage computes it.
int luminance(int c0, int c1, int c2);

}  // namespace ref
