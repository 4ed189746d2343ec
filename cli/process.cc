#include "process.h"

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

void filter_raster(Raster& r, const LineVals& vals, size_t x, size_t y,
                   size_t w, size_t h, EngineSink* sink) {
  const int bpp = r.bands;
  const bool gray = bpp <= 2;
  const int bytes = gray ? 1 : 3;
  const size_t ps = static_cast<size_t>(bpp);
  const size_t row = w * ps;
  const size_t stride = r.width * ps;
  // Full-width rows are already one packed block: filter them in place.
  if (x == 0 && w == r.width) {
    apply_filter(r.pixels.data() + y * stride, 0, w, 0, h, bpp, bytes, gray,
                 !gray, false, vals, sink);
    return;
  }
  std::vector<uint8_t> block(row * h);
  for (size_t j = 0; j < h; ++j)
    std::memcpy(block.data() + j * row,
                r.pixels.data() + (y + j) * stride + x * ps, row);
  apply_filter(block.data(), 0, w, 0, h, bpp, bytes, gray, !gray, false, vals,
               sink);
  for (size_t j = 0; j < h; ++j)
    std::memcpy(r.pixels.data() + (y + j) * stride + x * ps,
                block.data() + j * row, row);
}

TerminalSink::TerminalSink(std::string label, bool show_progress)
    : label_(std::move(label)), show_(show_progress) {}

TerminalSink::~TerminalSink() { finish(); }

void TerminalSink::progress_init(const char* text) {
  stage_ = text != nullptr ? text : "";
  percent_ = 0;
  if (show_) draw();
}

void TerminalSink::progress_update(double fraction) {
  const int p = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  if (p == percent_) return;
  percent_ = p;
  if (show_) draw();
}

void TerminalSink::message(const char* text, bool) {
  finish();
  std::fprintf(stderr, "fenwire: %s: %s\n", label_.c_str(),
               text != nullptr ? text : "");
}

void TerminalSink::draw() {
  constexpr int kWidth = 24;
  const int filled = percent_ * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  std::fprintf(stderr, "\r\033[K%s: %s [%s] %3d%%", label_.c_str(),
               stage_.c_str(), bar.c_str(), percent_);
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalSink::finish() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}
