/*
 * Prepares a rectangle of a raster for the engine and shows the engine's progress on stderr. The
 * rectangle from clip_region can go straight to filter_raster, which does no bounds check of its
 * own. The sink given to filter_raster travels in the run options; TerminalSink is one that keeps
 * a single line redrawn in place and wipes it before other text.
 */
#include "process.h"

#include "batch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

bool clip_region(const Region& region, size_t width, size_t height, size_t& x,
                 size_t& y, size_t& w, size_t& h) {
  if (!region.set) {
    x = y = 0;
    w = width;
    h = height;
    return width > 0 && height > 0;
  }
  const int64_t iw = static_cast<int64_t>(width);
  const int64_t ih = static_cast<int64_t>(height);
  const int64_t x1 = std::clamp<int64_t>(region.x, 0, iw);
  const int64_t y1 = std::clamp<int64_t>(region.y, 0, ih);
  // The parser keeps every field within 32 bits, so the sums fit.
  const int64_t x2 = std::clamp<int64_t>(region.x + region.w, 0, iw);
  const int64_t y2 = std::clamp<int64_t>(region.y + region.h, 0, ih);
  if (x2 <= x1 || y2 <= y1) return false;
  x = static_cast<size_t>(x1);
  y = static_cast<size_t>(y1);
  w = static_cast<size_t>(x2 - x1);
  h = static_cast<size_t>(y2 - y1);
  return true;
}

int engine_threads(size_t w, size_t h, int limit) {
  // 4000 x 3000 pixels give a share of 11, so a limit of 8 yields 8; small blocks still get 1.
  const size_t share = w * h / (size_t{1} << 20);
  return static_cast<int>(std::clamp<size_t>(share, 1, static_cast<size_t>(std::max(1, limit))));
}

fw::RunResult filter_raster(Raster& r, const fw::Settings& settings, size_t x,
                            size_t y, size_t w, size_t h, fw::Sink* sink,
                            int threads) {
  const size_t ps = static_cast<size_t>(r.bands);
  fw::ImageView view;
  view.data = r.pixels.data() + (y * r.width + x) * ps;
  view.width = w;
  view.height = h;
  // The stride is the full raster row, so the view steps over the pixels beside the rectangle
  // without a copy.
  view.stride = r.width * ps;
  view.layout = static_cast<fw::Layout>(r.bands);
  fw::RunOptions run;
  run.threads = threads;
  run.sink = sink;
  return fw::process(view, settings, run);
}

TerminalSink::TerminalSink(std::string label, bool show_progress)
    : label_(std::move(label)), show_(show_progress) {}

TerminalSink::~TerminalSink() { finish(); }

void TerminalSink::stage(const char* text) {
  stage_ = text != nullptr ? text : "";
  percent_ = 0;
  if (show_) draw();
}

void TerminalSink::progress(double fraction) {
  const int p = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  // Redraws only when the whole percentage changes, however often this is called.
  if (p == percent_) return;
  percent_ = p;
  if (show_) draw();
}

// The classic texts of the two guards; no input the tool makes reaches them.
void TerminalSink::guard(fw::Guard g) {
  finish();
  emit("fenwire: " + label_ + ": " +
       (g == fw::Guard::kNoOperator ? "Oh?" : "Error!") + "\n");
}

void TerminalSink::draw() {
  constexpr int kWidth = 24;
  // stage() and progress() set percent_ before drawing, so its initial -1 never gets here; 50 %
  // fills 12 of 24 cells.
  const int filled = percent_ * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  std::fprintf(stderr, "\r\033[K%s: %s [%s] %3d%%", label_.c_str(),
               stage_.c_str(), bar.c_str(), percent_);
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalSink::finish() {
  // Makes a repeated call harmless, such as the destructor's after an explicit one.
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}
