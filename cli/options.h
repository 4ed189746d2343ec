// Command-line options of fenwire, parsed apart from running them so that
// the parser can be driven on its own (the CLI fuzz target does).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fenwire/settings.h"
#include "process.h"
#include "svg.h"

// Enough for a 32768 x 32768 scan (4 GiB of RGBA), far below what a forged
// header can declare.
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;

struct UsageError {
  std::string text;
};

struct Options {
  fw::Settings settings;  // what the engine gets
  Region region;
  VectorOptions vector;
  std::string output_dir;
  std::string output_format;  // extension for every output of a batch
  std::vector<std::string> files;
  uint64_t max_pixels = kDefaultMaxPixels;
  uint64_t max_memory = 0;  // bytes; 0: only the process's own limits
  bool untrusted = false;
  // Composite over this colour before filtering (#rgb, #rrggbb, white,
  // black); the result keeps its alpha only with keep_alpha.
  bool flatten = false;
  std::array<uint8_t, 3> background = {255, 255, 255};
  bool keep_alpha = false;
  int threads = 0;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Throws UsageError with a one-line reason on any misuse.
Options parse_args(int argc, const char* const* argv);

// One option of the tool as the completions offer it: its names (short
// first), whether it takes a value, and the words or folders that value may be.
struct OptionEntry {
  std::vector<std::string> names;
  bool takes_value = false;
  std::vector<std::string> words;
  bool directory = false;
};

// Every option the parser takes, in the order it declares them.
std::vector<OptionEntry> option_table();

std::string usage_text();
extern const char kMore[];
