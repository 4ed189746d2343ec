// Whole-selection processing as both GIMP plug-ins do it, free of libgimp:
// the engine's reports worded for GIMP, a checked pixel block, transfers in
// bands of rows, and the engine call.
#pragma once

#include <cstdlib>
#include <memory>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fenwire/engine.h"

namespace fw::gimp {

// GIMP's progress bar and message console.
struct ProgressOut {
  virtual ~ProgressOut() = default;
  virtual void start(const char* text) = 0;  // translated
  virtual void update(double fraction) = 0;
  virtual void message(const char* text) = 0;  // translated where it can be
};

// The classic plug-in's wording of the engine's guard events: "Error!" is a
// message id, "Oh?" is shown as it stands.
const char* guard_text(Guard g, bool* translatable);

// The engine's sink onto GIMP's progress bar. The engine paces its reports
// as GIMP 2.10 plug-ins always did (every tenth row, every tenth pass);
// this passes them on with the stage texts translated and drops a report
// that would not move the bar.
class ProgressSink final : public Sink {
 public:
  using Translate = const char* (*)(const char*);
  ProgressSink(ProgressOut& out, Translate translate)
      : out_(out), translate_(translate) {}
  void stage(const char* text) override;
  void progress(double fraction) override;
  void guard(Guard g) override;

 private:
  ProgressOut& out_;
  Translate translate_;
  double last_ = -1.0;
};

// Calls transfer(first_row, row_count) over rows 0..height-1 in bands of
// whole rows, each at most max_band_bytes long (at least one row).
template <typename Transfer>
void in_bands(size_t height, size_t row_bytes, size_t max_band_bytes,
              Transfer&& transfer) {
  const size_t band =
      row_bytes == 0 || row_bytes > max_band_bytes ? 1
                                                   : max_band_bytes / row_bytes;
  for (size_t y = 0; y < height; y += band)
    transfer(y, height - y < band ? height - y : band);
}

// The pixel rows of the selection in the host's 8-bit layout.
struct PixelIo {
  virtual ~PixelIo() = default;
  // Rows [y, y + n) of the selection, relative to its top.
  virtual void read(uint8_t* rows, size_t y, size_t n) = 0;
  virtual void write(const uint8_t* rows, size_t y, size_t n) = 0;
};

struct BlockJob {
  size_t width = 0, height = 0;
  Layout layout = Layout::kGray;
  // Longest transfer the host's calls can take in one go.
  size_t max_band_bytes = 0;
};

// The message built from `no_memory_format` (see out_of_memory_format) for
// the job's block.
std::string no_memory_message(const BlockJob& job, const char* no_memory_format);

// A selection's pixels in one block of memory.
struct FreeBlock {
  void operator()(uint8_t* p) const { std::free(p); }
};
struct Block {
  std::unique_ptr<uint8_t, FreeBlock> data;
  size_t row_bytes = 0;
  ImageView view;
};

// Reads the selection into `block`. False, with a message built from
// `no_memory_format`, when the block or the engine's working memory cannot
// be had.
bool read_block(const BlockJob& job, PixelIo& io, const Settings& s,
                const char* no_memory_format, Block& block, std::string& message);

// Reads the selection into one block, filters it and writes it back. False,
// with a message built from `no_memory_format` (see out_of_memory_format),
// when the block or the engine's working memory cannot be had, at the
// start or part way (the engine's out_of_memory); the selection is then
// left alone: nothing is written back.
bool process_block(const BlockJob& job, PixelIo& io, const Settings& s,
                   Sink* sink, const char* no_memory_format,
                   std::string& message);

// The automatic thresholds of a block, one per thresholded channel pass, as
// fw::process chooses them; none unless the settings ask for them and the
// threshold step runs.
struct Thresholds {
  int count = 0;
  int values[3] = {0, 0, 0};
};
Thresholds automatic_thresholds(const ImageView& scratch, const Settings& s);

// Filters a preview window as the run over the whole selection would,
// with the thresholds the selection gives (`t`, from automatic_thresholds)
// instead of the window's own, in one run. False when the engine ran out
// of memory: the window's content is then unspecified, and the caller
// shows the unfiltered pixels instead.
bool filter_window(const ImageView& window, const Settings& s,
                   const Thresholds& t, const RunOptions& opt);

// Whether the engine's working memory for a width x height block with these
// settings is likely to be there: asked for once and given back, so a
// process under an address-space limit refuses instead of dying part way.
bool engine_memory_available(size_t width, size_t height, const Settings& s);

}  // namespace fw::gimp
