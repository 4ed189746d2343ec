#include "svg.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>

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

bool draws_curves(const VectorOptions& v) { return v.curves && v.simplify > 0; }

double trace_simplify(const VectorOptions& v) { return draws_curves(v) ? 0 : v.simplify; }

fw::TraceRun trace_raster(Raster& r, const fw::Settings& settings, size_t x,
                          size_t y, size_t w, size_t h, double simplify,
                          fw::Sink* sink, int engine_threads, int trace_threads,
                          std::vector<fw::Path>& paths, bool join) {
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
  o.join = join;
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

void point(std::string& out, const fw::Point& p) {
  number(out, p.x);
  out += ',';
  number(out, p.y);
}

std::string head(size_t width, size_t height, const VectorOptions& style) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
         w + "px\" height=\"" + h + "px\" viewBox=\"0 0 " + w + " " + h +
         "\">\n<g fill=\"none\" stroke=\"" + style.stroke +
         "\" stroke-width=\"" + style.stroke_width +
         "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
}

}  // namespace

std::string svg_document(const std::vector<fw::Path>& paths, size_t width,
                         size_t height, const VectorOptions& style) {
  std::string out = head(width, height, style);
  for (const fw::Path& p : paths) {
    if (p.points.empty()) continue;
    out += "<path d=\"";
    for (size_t k = 0; k < p.points.size(); ++k) {
      out += k == 0 ? "M" : " L";
      number(out, p.points[k].x);
      out += ',';
      number(out, p.points[k].y);
    }
    if (p.closed) out += " Z";
    out += "\"/>\n";
  }
  out += "</g>\n</svg>\n";
  return out;
}

std::string svg_document(const std::vector<fw::CurvePath>& curves, size_t width,
                         size_t height, const VectorOptions& style) {
  std::string out = head(width, height, style);
  for (const fw::CurvePath& c : curves) {
    if (c.segments.empty()) continue;
    out += "<path d=\"M";
    point(out, c.start);
    // A closed stroke's straight last piece is the Z.
    const size_t n = c.segments.size();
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
    }
    if (c.closed) out += " Z";
    out += "\"/>\n";
  }
  out += "</g>\n</svg>\n";
  return out;
}
