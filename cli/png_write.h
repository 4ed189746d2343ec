// A PNG writer for 8-bit rasters that compresses row bands in parallel into
// one zlib stream, so that writing a large line image costs a fraction of
// its decode. The bytes do not depend on the number of threads.
#pragma once

#include <cstddef>
#include <string>

#include "image_io.h"

// How the pixels are compressed: the layout (channels, 8 bits, no palette)
// always stays that of the raster.
struct PngSettings {
  int level = 6;          // zlib level (libvips' default is 6)
  int strategy = 0;       // Z_DEFAULT_STRATEGY
  int filter = 0;         // PNG row filter of every row: 0 none, 2 up
  size_t band_bytes = 0;  // uncompressed bytes compressed as one piece
};

// The settings for `r`, chosen from its pixels alone.
PngSettings png_settings(const Raster& r);

// Writes `r` as a whole PNG file to `fd`, using up to `threads` threads
// (0 = all cores). Returns false with `error` set to the system's reason.
bool write_png(int fd, const Raster& r, const PngSettings& s, int threads,
               std::string& error);
