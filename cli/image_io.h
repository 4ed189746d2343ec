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

// Whether OUTPUT's extension names JPEG, a lossy format for line art.
bool writes_jpeg(const std::string& path);

// Whether `path`'s extension names a format libvips can save and that can
// hold `bands` channels. Returns false with `error` set to the reason.
bool check_output_format(const std::string& path, int bands,
                         std::string& error);

// Saves `r` to a temporary file in `path`'s folder and renames it over
// `path`: on failure nothing is left behind. PNG is compressed on up to
// `threads` threads (0 = all cores); the bytes do not depend on it.
bool save_raster_atomic(const std::string& path, const Raster& r,
                        std::string& error, int threads = 0);

// Writes `bytes` to `path` the same way: a temporary file in its folder,
// flushed to disk and renamed over it.
bool save_bytes_atomic(const std::string& path, const std::string& bytes,
                       std::string& error);

// Lets libvips's untrusted loaders (ImageMagick, SVG, PDF, ...) read files.
void image_io_allow_untrusted();

// Every image is refused from its header when decoding and filtering it
// would need more than the room left under `max_memory` (0: none) and the
// process's own limits. `region_copy`: a region copy is made besides.
// `reserve`: bytes the worker threads will take besides.
void image_io_plan_memory(uint64_t max_memory, bool region_copy, uint64_t reserve);

// Several files are read and written at once: libvips' warnings cannot be
// told apart by file then, so they are not printed, only counted.
void image_io_set_shared(bool on);
// libvips runs each pipeline on one worker thread from now on.
void image_io_one_worker();
// How many libvips warnings and GLib complaints have come so far.
uint64_t image_io_trouble();

// What a file's header declares, read without decoding and without any
// message; false when the file cannot be read or is not a format read.
struct ImageHeader {
  uint64_t width = 0, height = 0;
  int bands = 0;
  int sample_bytes = 1;
  bool turned = false;  // its orientation tag makes the decoder hold a copy
  uint64_t need = 0;    // what decoding and filtering it take, as the load checks
};
bool read_header(const std::string& path, ImageHeader& h);
