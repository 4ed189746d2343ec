// Running the engine on a raster, whole or within a rectangle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fenwire/engine.h"
#include "image_io.h"

// A rectangle as given on the command line; may reach outside the image.
struct Region {
  bool set = false;
  int64_t x = 0, y = 0, w = 0, h = 0;
};

// The part of `region` inside a width x height image (the whole image when
// no region is set). Returns false when nothing overlaps.
bool clip_region(const Region& region, size_t width, size_t height, size_t& x,
                 size_t& y, size_t& w, size_t& h);

// How many of `limit` threads the engine gets for a w x h block: one per
// megapixel, so that a thread's share pays for waking it (each stage takes
// fewer still when its work is small). The result never depends on the
// count.
int engine_threads(size_t w, size_t h, int limit);

// Filters the w x h rectangle at (x, y) as a block of its own, as GIMP
// filters a selection's bounding box. Gray layouts take the engine's gray
// path, RGB layouts the RGB path. `threads` 0 means all cores.
fw::RunResult filter_raster(Raster& r, const fw::Settings& settings, size_t x,
                            size_t y, size_t w, size_t h, fw::Sink* sink,
                            int threads = 0);

// Stage text and percentage on a terminal line; guard messages to stderr.
struct TerminalSink : fw::Sink {
  TerminalSink(std::string label, bool show_progress);
  ~TerminalSink() override;
  void stage(const char* text) override;
  void progress(double fraction) override;
  void guard(fw::Guard g) override;
  // Clears the progress line, if one is shown.
  void finish();

 private:
  void draw();
  std::string label_;
  std::string stage_;
  bool show_;
  bool drawn_ = false;
  int percent_ = -1;
};
