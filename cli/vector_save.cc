#include "vector_save.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <new>

#include "atomic_write.h"
#include "image_io.h"
#include "plot.h"

bool save_vector(const VectorOptions& v, size_t width, size_t height,
                 std::vector<fw::Path>& paths, const std::string& target, std::string& error,
                 bool& usage, int threads) {
  usage = false;
  VectorOptions style = v;
  if (!place_drawing(v.paper, width, height, style.placement, error)) {
    usage = true;
    return false;
  }
  // A width on paper, in the pixel coordinates the strokes are drawn in.
  if (v.stroke_mm > 0) {
    style.stroke_px = v.stroke_mm / style.placement.mm_per_px;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", style.stroke_px);
    style.stroke_width = buf;
  }
  // Curves are fitted to every pixel centre of the strokes, within
  // --simplify.
  std::vector<fw::CurvePath> curves;
  const bool curved = draws_curves(v);
  if (curved) {
    fw::CurveOptions c;
    c.tolerance = v.simplify;
    c.threads = threads;
    if (!fw::fit_curves(paths, c, curves)) {
      error = "not enough memory to fit curves to the lines of " + std::to_string(width) +
              "x" + std::to_string(height) + " pixels";
      return false;
    }
    std::vector<fw::Path>().swap(paths);
  }
  if (v.format == VectorFormat::kSvg) {
    // Written as it is made: the whole text would need as much memory again
    // as the paths.
    return save_atomic(
        target,
        [&](int fd, std::string& why) {
          try {
            const bool ok = curved ? write_svg(fd, curves, width, height, style)
                                   : write_svg(fd, paths, width, height, style);
            if (!ok) why = std::strerror(errno);
            return ok;
          } catch (const std::bad_alloc&) {
            why = "not enough memory to write the lines of " + std::to_string(width) + "x" +
                  std::to_string(height) + " pixels as SVG";
            return false;
          }
        },
        error);
  }
  Strokes strokes;
  strokes.paths = &paths;
  if (curved) strokes.curves = &curves;
  PlotStyle ps;
  ps.rgb = v.stroke_rgb;
  ps.stroke_px = style.stroke_px;
  // Flattened well inside the curves' own tolerance.
  ps.flatness_px = std::max(v.simplify / 4, 0.01);
  return save_atomic(
      target,
      [&](int fd, std::string& why) {
        return write_plot(fd, v.format, strokes, style.placement, ps, why);
      },
      error);
}
