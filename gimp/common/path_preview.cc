/*
 * Traces a selection for the path preview and draws the traced lines into an RGB buffer of 3 bytes
 * per pixel. preview_trace adjusts the settings through path_preview_settings, then fills the
 * caller's paths; draw_paths maps their points to pixels and walks each segment with line, which
 * leaves clipping to plot. fade_under_lines has to run before draw_paths, or the lines would be
 * faded along with the picture.
 */
#include "path_preview.h"

#include <cmath>
#include <cstdlib>

namespace fw::gimp {

// `out` is filled in even when the answer is false. The forced flags are set before normalise and
// the refusal check, so both judge the settings that would be traced.
bool path_preview_settings(const PathSettings& in, bool rgb, PathSettings& out) {
  out = in;
  out.s.vals.thinning = 1;
  if (rgb) out.s.vals.desaturate = 1;
  out.s = normalise(out.s);
  return simplify_valid(out.simplify) && path_refusal(out.s.vals, rgb) == nullptr;
}

bool preview_trace(const ImageView& source, const PathSettings& in, bool rgb,
                   std::vector<Path>& paths) {
  paths.clear();
  PathSettings p;
  if (!path_preview_settings(in, rgb, p)) return false;
  TraceOptions o;
  o.simplify = p.simplify;
  RunOptions opt;
  opt.preview = true;
  const TraceRun run = trace(source, p.s, o, opt, paths);
  if (!run.filter.ok || !run.trace.ok) {
    // A run that failed part way may have added paths; the caller gets an empty list with every
    // false.
    paths.clear();
    return false;
  }
  return true;
}

namespace {

void plot(int x, int y, uint8_t* rgb, int width, int height, size_t stride,
          const uint8_t colour[3]) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* p = rgb + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
  p[0] = colour[0];
  p[1] = colour[1];
  p[2] = colour[2];
}

// Bresenham's line, both ends included.
void line(long x0, long y0, long x1, long y1, uint8_t* rgb, int width,
          int height, size_t stride, const uint8_t colour[3]) {
  const long dx = std::labs(x1 - x0), dy = -std::labs(y1 - y0);
  const long stepx = x0 < x1 ? 1 : -1, stepy = y0 < y1 ? 1 : -1;
  // The error term decides which axis steps. From (0, 0) to (3, 1) it starts at 2 and the pixels
  // are (0, 0), (1, 0), (2, 1), (3, 1).
  long err = dx + dy;
  // A segment wholly to one side of the frame is not walked.
  if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= width && x1 >= width) ||
      (y0 >= height && y1 >= height))
    return;
  for (;;) {
    plot(static_cast<int>(x0), static_cast<int>(y0), rgb, width, height, stride, colour);
    if (x0 == x1 && y0 == y1) break;
    const long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += stepx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += stepy;
    }
  }
}

long map(double v, double origin, double scale) {
  // floor, not truncation: -0.5 must become -1, outside the frame, where a cast would pull it onto
  // column 0.
  const double m = std::floor((v - origin) * scale);
  // Held inside long; plot clips the rest.
  return static_cast<long>(std::fmax(-1e7, std::fmin(1e7, m)));
}

}  // namespace

void fade_under_lines(uint8_t* rgb, int width, int height, size_t stride) {
  for (int y = 0; y < height; ++y) {
    uint8_t* p = rgb + static_cast<size_t>(y) * stride;
    // Maps 0 to 64 and 255 to 191. A second call on the same pixels would flatten them further.
    for (int i = 0; i < width * 3; ++i) p[i] = static_cast<uint8_t>(64 + p[i] / 2);
  }
}

void draw_paths(const std::vector<Path>& paths, double x0, double y0,
                double sx, double sy, uint8_t* rgb, int width, int height,
                size_t stride, const uint8_t colour[3]) {
  for (const Path& p : paths) {
    const size_t n = p.points.size();
    if (n == 0) continue;
    // A closed path has one more segment, from its last point back to the first, reached by the
    // modulo below. An open path of one point has none and is drawn as a dot.
    const size_t segments = p.closed ? n : n - 1;
    if (segments == 0) {
      plot(static_cast<int>(map(p.points[0].x, x0, sx)),
           static_cast<int>(map(p.points[0].y, y0, sy)), rgb, width, height,
           stride, colour);
      continue;
    }
    for (size_t i = 0; i < segments; ++i) {
      const Point& a = p.points[i];
      const Point& b = p.points[(i + 1) % n];
      line(map(a.x, x0, sx), map(a.y, y0, sy), map(b.x, x0, sx), map(b.y, y0, sy),
           rgb, width, height, stride, colour);
    }
  }
}

}  // namespace fw::gimp
