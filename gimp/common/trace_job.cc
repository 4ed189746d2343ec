#include "trace_job.h"

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include "procedure.h"

namespace fw::gimp {

const char* no_thinning_message() {
  return N_("Fenwire to Path traces the thinned lines: turn Thinning on");
}

const char* no_desaturate_message() {
  return N_("Fenwire to Path traces one set of lines: on an RGB image, "
            "turn Desaturate on");
}

const char* bad_simplify_message() {
  return N_("Fenwire to Path: simplify must be a number from 0 to 1000000");
}

const char* no_lines_message() {
  return N_("Fenwire to Path: no lines found, no path added");
}

const char* no_pixels_message() {
  return N_("Fenwire to Path: the selection does not meet the layer, no "
            "path added");
}

const char* too_many_lines_message() {
  return N_("Fenwire to Path: too many line pixels to trace (more than "
            "4294967294); select a smaller part");
}

const char* path_refusal(const LineVals& vals, bool rgb) {
  if (vals.thinning == 0) return no_thinning_message();
  if (rgb && vals.desaturate == 0) return no_desaturate_message();
  return nullptr;
}

bool simplify_valid(double simplify) {
  return std::isfinite(simplify) && simplify >= 0 && simplify <= kSimplifyMax;
}

namespace {

// Takes the filtered rows as they would be written back and keeps only
// which pixels are line pixels: every colour channel at the line value.
struct MaskIo final : PixelIo {
  PixelIo& source;
  size_t width, bpp, colours;
  uint8_t line;
  std::vector<uint8_t> mask;
  MaskIo(PixelIo& src, size_t w, size_t h, Layout layout, uint8_t line_value)
      : source(src),
        width(w),
        bpp(static_cast<size_t>(channels(layout))),
        colours(is_gray(layout) ? 1 : 3),
        line(line_value),
        mask(w * h) {}
  void read(uint8_t* rows, size_t y, size_t n) override {
    source.read(rows, y, n);
  }
  void write(const uint8_t* rows, size_t y, size_t n) override {
    for (size_t j = 0; j < n; ++j) {
      const uint8_t* src = rows + j * width * bpp;
      uint8_t* dst = mask.data() + (y + j) * width;
      for (size_t i = 0; i < width; ++i, src += bpp) {
        bool on = true;
        for (size_t c = 0; c < colours; ++c) on = on && src[c] == line;
        dst[i] = on ? 1 : 0;
      }
    }
  }
};

}  // namespace

bool trace_block(const TraceJob& job, PixelIo& io, const Settings& s,
                 Sink* sink, const char* no_memory_format,
                 std::vector<Path>& paths, std::string& message) {
  paths.clear();
  const BlockJob& b = job.block;
  if (b.width == 0 || b.height == 0) return true;
  auto no_memory = [&] {
    std::vector<Path>().swap(paths);
    message = no_memory_message(b, no_memory_format);
    return false;
  };
  std::unique_ptr<MaskIo> mask_io;
  try {
    mask_io = std::make_unique<MaskIo>(io, b.width, b.height, b.layout,
                                       line_value(s.vals));
  } catch (const std::bad_alloc&) {
    return no_memory();
  } catch (const std::length_error&) {
    return no_memory();
  }
  if (!process_block(b, *mask_io, s, sink, no_memory_format, message))
    return false;
  TraceOptions o;
  o.simplify = job.simplify;
  o.origin_x = job.origin_x;
  o.origin_y = job.origin_y;
  const TraceResult traced =
      trace_lines(mask_io->mask.data(), b.width, b.height, b.width, o, paths);
  mask_io.reset();
  if (traced.out_of_memory) return no_memory();
  if (!traced.ok) {
    message = traced.too_many_pixels ? too_many_lines_message() : traced.error;
    return false;
  }
  if (!order_paths(paths, {0, 0})) return no_memory();
  return true;
}

std::vector<double> stroke_points(const Path& p) {
  std::vector<double> out;
  out.reserve(p.points.size() * 6);
  for (const Point& q : p.points)
    for (int k = 0; k < 3; ++k) {
      out.push_back(q.x);
      out.push_back(q.y);
    }
  return out;
}

}  // namespace fw::gimp
