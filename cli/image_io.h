// Reading and writing 8-bit gray, gray+alpha, RGB and RGBA rasters through
// libvips, without colour management, premultiplication or resampling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Packed interleaved pixels, rows top to bottom; alpha (if any) last.
struct Raster {
  size_t width = 0;
  size_t height = 0;
  int bands = 0;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
  std::vector<uint8_t> pixels;
};

// Starts libvips. `quiet` drops libvips's own warnings.
bool image_io_init(const char* argv0, bool quiet, int threads);
void image_io_shutdown();

// Loads `path` into one of the four layouts. 16-bit samples are reduced to
// the nearest 8-bit value, CMYK and other colour spaces become RGB; each such
// change is added to `notes`. An image of more than `max_pixels` pixels is
// refused from its header, before anything is allocated or decoded. Returns
// false with `error` set to the reason.
bool load_raster(const std::string& path, uint64_t max_pixels, Raster& out,
                 std::string& error, std::vector<std::string>& notes);

// Whether `path`'s extension names a format libvips can save and that can
// hold `bands` channels. Returns false with `error` set to the reason.
bool check_output_format(const std::string& path, int bands,
                         std::string& error);

// Saves `r` to a temporary file in `path`'s folder and renames it over
// `path`: on failure nothing is left behind.
bool save_raster_atomic(const std::string& path, const Raster& r,
                        std::string& error);

// Writes `bytes` to `path` the same way: a temporary file in its folder,
// flushed to disk and renamed over it.
bool save_bytes_atomic(const std::string& path, const std::string& bytes,
                       std::string& error);
