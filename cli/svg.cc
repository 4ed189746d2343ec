/*
 * Runs the engine to trace a raster's lines into paths, and turns paths or fitted curves into SVG
 * text. emit_svg makes the document for both kinds of stroke and hands it on in pieces through a
 * callback; svg_document collects the pieces in a string and write_svg sends them to a descriptor,
 * so both give the same text. The small functions at the start decide whether the settings can be
 * traced and which simplification the tracer gets, and those at the end estimate the writer's
 * memory.
 */
#include "svg.h"

#include "plot.h"
#include "atomic_write.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "fenwire/engine.h"
#include "fenwire/plan.h"

bool is_svg_path(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".svg";
}

// The engine's own plan decides, so this follows its rules without repeating them. Alpha plays no
// part: two channels are planned as grey and four as RGB. A plan that thins but still cannot be
// traced is put down to colour channels that are not shared.
std::string vector_refusal(const LineVals& vals, int bands) {
  fw::Settings s;
  s.vals = vals;
  const fw::Plan plan = fw::make_plan(s, bands >= 3 ? fw::Layout::kRgb : fw::Layout::kGray);
  if (plan.traceable) return {};
  if (!plan.thinning)
    return "Vector output traces the thinned lines: it cannot be used with "
           "--no-thinning";
  return "Vector output of a colour image traces one shared channel: it "
         "cannot be used with --no-desaturate";
}

bool draws_curves(const VectorOptions& v) { return v.curves && v.simplify > 0; }

double trace_simplify(const VectorOptions& v) { return draws_curves(v) ? 0 : v.simplify; }

fw::TraceRun trace_raster(Raster& r, const fw::Settings& settings, size_t x,
                          size_t y, size_t w, size_t h, double simplify,
                          fw::Sink* sink, int engine_threads, int trace_threads,
                          std::vector<fw::Path>& paths, bool join,
                          std::function<bool(const fw::TraceNeed&)> admit) {
  paths.clear();
  const size_t ps = static_cast<size_t>(r.bands);
  fw::ImageView view;
  // The view is a window into the raster, not a copy, so the rectangle must lie inside it. With
  // 100 pixels of 3 channels a row, (10, 2) starts at byte (2 * 100 + 10) * 3 = 630, and the
  // stride stays that of the full row, 300.
  view.data = r.pixels.data() + (y * r.width + x) * ps;
  view.width = w;
  view.height = h;
  view.stride = r.width * ps;
  // The cast needs the Layout values to equal the channel counts.
  view.layout = static_cast<fw::Layout>(r.bands);
  fw::TraceOptions o;
  o.simplify = simplify;
  // The tracer sees only the window; the origin is what puts its paths back into the coordinates
  // of the whole image.
  o.origin_x = static_cast<int64_t>(x);
  o.origin_y = static_cast<int64_t>(y);
  o.threads = trace_threads;
  o.join = join;
  o.admit = std::move(admit);
  fw::RunOptions run;
  run.threads = engine_threads;
  run.sink = sink;
  return fw::trace(view, settings, o, run, paths);
}

namespace {

// to_chars writes the shortest text that reads back as the same double, with a point in every
// locale: 0.5 gives "0.5" and 3.0 gives "3". That takes at most 24 characters, so the buffer
// cannot run out, and there is no terminator, hence the append up to res.ptr.
void number(std::string& out, double v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

constexpr size_t kBuffer = size_t{1} << 20;
// Past the element limit: at most this many elements of paths, each
// holding consecutive paths up to this many points (a longer path stays
// alone).
constexpr size_t kGroupedElements = kSvgMaxElements / 2;
constexpr size_t kGroupPoints = 4096;

void point(std::string& out, const fw::Point& p) {
  number(out, p.x);
  out += ',';
  number(out, p.y);
}

// The stroke's colour and width go in unescaped, so they must already be valid attribute text, as
// svg_colour and read_stroke_width make them.
std::string head(size_t width, size_t height, const VectorOptions& style) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" " +
         svg_frame(style.placement, width, height) +
         ">\n<g fill=\"none\" stroke=\"" + style.stroke +
         "\" stroke-width=\"" + style.stroke_width +
         "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
}

// A polyline's path data, flushed as it grows.
template <typename Flush>
bool stroke_text(std::string& out, const fw::Path& p, size_t limit, Flush& flush) {
  // A closed path through (0, 0) and (3, 0.5) becomes "M0,0 L3,0.5 Z". The size is tested after
  // each point, not each path, so that one very long path cannot swell the buffer.
  for (size_t k = 0; k < p.points.size(); ++k) {
    out += k == 0 ? "M" : " L";
    point(out, p.points[k]);
    if (out.size() >= limit) {
      if (!flush(out)) return false;
      out.clear();
    }
  }
  if (p.closed) out += " Z";
  return true;
}

// A curved stroke's path data.
template <typename Flush>
bool stroke_text(std::string& out, const fw::CurvePath& c, size_t limit, Flush& flush) {
  out += "M";
  point(out, c.start);
  // A closed stroke's straight last piece is the Z.
  const size_t n = c.segments.size();
  // Z draws the straight line home itself, so a triangle needs only two L pieces. A cubic last
  // piece has to be written out, and so does a stroke's only piece.
  const bool last_is_z = c.closed && n > 1 && !c.segments.back().cubic;
  for (size_t k = 0; k < (last_is_z ? n - 1 : n); ++k) {
    const fw::Segment& s = c.segments[k];
    if (s.cubic) {
      out += " C";
      point(out, s.c1);
      out += ' ';
      point(out, s.c2);
      out += ' ';
    } else {
      out += " L";
    }
    point(out, s.end);
    if (out.size() >= limit) {
      if (!flush(out)) return false;
      out.clear();
    }
  }
  if (c.closed) out += " Z";
  return true;
}

// The measure emit_svg uses for both kinds of stroke: 0 means nothing to draw, and such a stroke
// is neither counted nor written.
size_t pieces(const fw::Path& p) { return p.points.size(); }
size_t pieces(const fw::CurvePath& c) { return c.segments.size(); }

// Makes the document piece by piece; `flush` takes what is made so far
// whenever it passes `limit` bytes.
template <typename Stroke, typename Flush>
bool emit_svg(const std::vector<Stroke>& strokes, size_t width, size_t height,
              const VectorOptions& style, size_t limit, Flush flush) {
  std::string out = head(width, height, style);
  // 999,998 strokes still get an element each, since svg and g bring the total to exactly
  // 1,000,000. One more stroke switches to groups: 999,999 over 500,000 elements, rounded up, is 2
  // strokes in each.
  size_t drawn = 0;
  for (const Stroke& p : strokes) drawn += pieces(p) > 0;
  // The svg and g elements count too.
  const size_t per_element =
      drawn + 2 <= kSvgMaxElements ? 1 : (drawn + kGroupedElements - 1) / kGroupedElements;
  size_t in_element = 0, points_in_element = 0;
  for (const Stroke& p : strokes) {
    if (pieces(p) == 0) continue;
    // Testing in_element > 0 lets the first stroke in whatever its length; without it, a stroke of
    // more than kGroupPoints points would close an element that was never opened. After 4,000
    // points, a stroke of 200 starts a new element.
    if (in_element > 0 && (in_element == per_element ||
                           points_in_element + pieces(p) > kGroupPoints)) {
      out += "\"/>\n";
      in_element = points_in_element = 0;
    }
    out += in_element == 0 ? "<path d=\"" : " ";
    if (!stroke_text(out, p, limit, flush)) return false;
    ++in_element;
    points_in_element += pieces(p);
    // A stroke with its own element is closed at once. A group stays open until the test above, or
    // the line after the loop, closes it.
    if (per_element == 1) {
      out += "\"/>\n";
      in_element = points_in_element = 0;
    }
    if (out.size() >= limit) {
      if (!flush(out)) return false;
      out.clear();
    }
  }
  if (in_element > 0) out += "\"/>\n";
  out += "</g>\n</svg>\n";
  return flush(out);
}

}  // namespace

namespace {

template <typename Stroke>
std::string document_of(const std::vector<Stroke>& strokes, size_t width, size_t height,
                        const VectorOptions& style) {
  std::string doc;
  // With SIZE_MAX as the limit the text is flushed only once, at the end, and the swap takes it
  // over without a copy.
  emit_svg(strokes, width, height, style, SIZE_MAX, [&](std::string& piece) {
    if (doc.empty()) doc.swap(piece);
    else doc.append(piece.data(), piece.size());
    return true;
  });
  return doc;
}

template <typename Stroke>
bool write_to(int fd, const std::vector<Stroke>& strokes, size_t width, size_t height,
              const VectorOptions& style) {
  // `fd` stays the caller's to close. A failed write ends emit_svg at once, leaving a partial
  // document behind it.
  return emit_svg(strokes, width, height, style, kBuffer, [fd](std::string& piece) {
    return write_all(fd, piece.data(), piece.size());
  });
}

}  // namespace

std::string svg_document(const std::vector<fw::Path>& paths, size_t width,
                         size_t height, const VectorOptions& style) {
  return document_of(paths, width, height, style);
}

std::string svg_document(const std::vector<fw::CurvePath>& curves, size_t width,
                         size_t height, const VectorOptions& style) {
  return document_of(curves, width, height, style);
}

bool write_svg(int fd, const std::vector<fw::Path>& paths, size_t width, size_t height,
               const VectorOptions& style) {
  return write_to(fd, paths, width, height, style);
}

bool write_svg(int fd, const std::vector<fw::CurvePath>& curves, size_t width, size_t height,
               const VectorOptions& style) {
  return write_to(fd, curves, width, height, style);
}

// The counts make no difference, because strokes leave the buffer as they are made: the answer is
// 3 MiB for a drawing of any size.
uint64_t svg_writer_memory(uint64_t, uint64_t) {
  // The buffer and its growth past the limit.
  return 3 * kBuffer;
}

uint64_t vector_writer_memory(const VectorOptions& style, uint64_t paths, uint64_t points) {
  uint64_t need = style.format == VectorFormat::kSvg ? svg_writer_memory(paths, points)
                                                     : plot_memory_needed(style.format, points, points);
  // Curves are fitted into a second set of strokes, at most a piece a point.
  if (draws_curves(style))
    need += paths * (sizeof(fw::CurvePath) + 16) + points * sizeof(fw::Segment);
  return need;
}
