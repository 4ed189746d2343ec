// Inputs and helpers shared by the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fenwire/engine.h"

namespace fwbench {

struct Gray {
  size_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

// Reads a binary PGM (P5, maxval 255). Empty image on failure.
Gray read_pgm(const std::string& path);

// A photo mosaic of size n x n: the bench photo (FENWIRE_BENCH_PHOTO, a PGM
// written by scripts/bench) tiled with mirroring, or, when there is none, a
// generated stand-in with smooth shading, edges and texture.
Gray photo(size_t n);

// The bordered 0/255 channel buffer the thinning stage receives for `vals`
// (binarized, inversion A applied) from a gray image.
std::vector<uint8_t> thinning_input(const Gray& img, const LineVals& vals);

// Foreground pixels with a background edge neighbour.
size_t perimeter(const std::vector<uint8_t>& buf, size_t width, size_t height);

// Thread limit of the engine calls below; 0 = every core.
void set_threads(int n);

// fw::process on an n-channel block packed without gaps.
fw::RunResult run(uint8_t* px, size_t w, size_t h, fw::Layout layout,
                  const fw::Settings& settings, bool preview = false);
fw::RunResult run(uint8_t* px, size_t w, size_t h, fw::Layout layout,
                  const LineVals& vals, bool preview = false);

// The thinning stage alone on a bordered buffer (bordered sizes).
void thin(uint8_t* buf, size_t width, size_t height, const LineVals& vals);

}  // namespace fwbench
