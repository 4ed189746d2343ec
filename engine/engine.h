// The engine's former interface, kept as thin wrappers over fw::process's
// pipeline for hosts that have not moved to fenwire/engine.h yet. New code
// uses fenwire/engine.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fenwire/settings.h"

// Marks a text for translation; the sink's owner translates it.
#ifndef N_
#define N_(s) s
#endif

// Where the engine reports. Never called when `preview` is true (except the
// guard messages, which no caller should trigger).
struct EngineSink {
  virtual ~EngineSink() = default;
  // A stage starts; `text` is an untranslated message id such as
  // "Edge Detecting (Gray)...".
  virtual void progress_init(const char* text) = 0;
  // Fraction of the current stage done, 0..1.
  virtual void progress_update(double fraction) = 0;
  // Guard message; `translatable` says whether the text is a message id.
  virtual void message(const char* text, bool translatable) = 0;
};

// Processes the W x H block (W = x2 - x1, H = y2 - y1; callers pass x1 = y1 = 0)
// in place. `bpp` bytes per pixel, the first `bytes` of them colour channels.
// `sink` may be null; it is called from the calling thread only. Big blocks
// are shared out over up to omp_get_max_threads() OpenMP threads (set it, or
// OMP_NUM_THREADS, to limit them); the result never depends on the count.
// Layouts other than gray or RGB, with or without alpha, are left alone.
void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const LineVals& vals, EngineSink* sink);

// Copies colour channel `channel` between the block and the bordered channel
// buffer ((W + 2) x (H + 2)). type 0: block -> buffer, border replicated;
// type 1: buffer interior -> block.
void store_data(uint8_t* dest, uint8_t* dest_channel, int channel, int bpp,
                size_t x1, size_t x2, size_t y1, size_t y2, int type);

// Edge operator on a bordered channel buffer of width x height (bordered
// sizes). Border cells are read, never written.
void edge_detect(uint8_t* dest_channel, size_t width, size_t height,
                 bool preview, const LineVals& vals, EngineSink* sink);
void prewitt(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink);
void gradient(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const LineVals& vals, EngineSink* sink);
void roberts(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink);
void differential(uint8_t* dest_channel, size_t width, size_t height,
                  bool preview, const LineVals& vals, EngineSink* sink);
void laplace(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink);
void sobel(uint8_t* dest_channel, size_t width, size_t height, bool preview,
           const LineVals& vals, EngineSink* sink);

// Thins the 255-valued foreground of a 0/255 bordered channel buffer.
void thinning(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const LineVals& vals, EngineSink* sink);

// 8-connectivity number of a nine-slot neighbour ring (slot 8 repeats slot 0).
int cconc(const int ia[9]);
