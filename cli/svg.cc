#include "svg.h"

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

std::string vector_refusal(const LineVals& vals, int bands) {
  fw::Settings s;
  s.vals = vals;
  const fw::Plan plan = fw::make_plan(s, bands >= 3 ? fw::Layout::kRgb : fw::Layout::kGray);
  if (plan.traceable) return {};
  if (!plan.thinning)
    return "SVG output traces the thinned lines: it cannot be used with "
           "--no-thinning";
  return "SVG output of a colour image traces one shared channel: it "
         "cannot be used with --no-desaturate";
}

fw::TraceRun trace_raster(Raster& r, const fw::Settings& settings, size_t x,
                          size_t y, size_t w, size_t h, double simplify,
                          fw::Sink* sink, int engine_threads, int trace_threads,
                          std::vector<fw::Path>& paths,
                          std::function<bool(const fw::TraceNeed&)> admit) {
  paths.clear();
  const size_t ps = static_cast<size_t>(r.bands);
  fw::ImageView view;
  view.data = r.pixels.data() + (y * r.width + x) * ps;
  view.width = w;
  view.height = h;
  view.stride = r.width * ps;
  view.layout = static_cast<fw::Layout>(r.bands);
  fw::TraceOptions o;
  o.simplify = simplify;
  o.origin_x = static_cast<int64_t>(x);
  o.origin_y = static_cast<int64_t>(y);
  o.threads = trace_threads;
  o.admit = std::move(admit);
  fw::RunOptions run;
  run.threads = engine_threads;
  run.sink = sink;
  return fw::trace(view, settings, o, run, paths);
}

namespace {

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

// Makes the document piece by piece; `flush` takes what is made so far
// whenever it passes `limit` bytes.
template <typename Flush>
bool emit_svg(const std::vector<fw::Path>& paths, size_t width, size_t height,
              const VectorOptions& style, size_t limit, Flush flush) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      w + "px\" height=\"" + h + "px\" viewBox=\"0 0 " + w + " " + h +
      "\">\n<g fill=\"none\" stroke=\"" + style.stroke +
      "\" stroke-width=\"" + style.stroke_width +
      "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  size_t drawn = 0;
  for (const fw::Path& p : paths) drawn += !p.points.empty();
  // The svg and g elements count too.
  const size_t per_element =
      drawn + 2 <= kSvgMaxElements ? 1 : (drawn + kGroupedElements - 1) / kGroupedElements;
  size_t in_element = 0, points_in_element = 0;
  for (const fw::Path& p : paths) {
    if (p.points.empty()) continue;
    if (in_element > 0 && (in_element == per_element ||
                           points_in_element + p.points.size() > kGroupPoints)) {
      out += "\"/>\n";
      in_element = points_in_element = 0;
    }
    out += in_element == 0 ? "<path d=\"" : " ";
    for (size_t k = 0; k < p.points.size(); ++k) {
      out += k == 0 ? "M" : " L";
      number(out, p.points[k].x);
      out += ',';
      number(out, p.points[k].y);
      if (out.size() >= limit) {
        if (!flush(out)) return false;
        out.clear();
      }
    }
    if (p.closed) out += " Z";
    ++in_element;
    points_in_element += p.points.size();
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

std::string svg_document(const std::vector<fw::Path>& paths, size_t width,
                         size_t height, const VectorOptions& style) {
  std::string doc;
  emit_svg(paths, width, height, style, SIZE_MAX, [&](std::string& piece) {
    if (doc.empty()) doc.swap(piece);
    else doc.append(piece.data(), piece.size());
    return true;
  });
  return doc;
}

bool write_svg(int fd, const std::vector<fw::Path>& paths, size_t width, size_t height,
               const VectorOptions& style) {
  return emit_svg(paths, width, height, style, kBuffer, [fd](std::string& piece) {
    for (size_t done = 0; done < piece.size();) {
      const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  });
}

uint64_t svg_writer_memory(uint64_t, uint64_t) {
  // The buffer and its growth past the limit.
  return 3 * kBuffer;
}

uint64_t vector_writer_memory(const VectorOptions&, uint64_t paths, uint64_t points) {
  return svg_writer_memory(paths, points);
}
