/*
 * Draws a set of strokes as HPGL, DXF, PDF or EPS into an open descriptor. write_plot picks the
 * writer, which walks the strokes one by one through Strokes::at; that gives stored curves as they
 * are and turns point paths into straight pieces, so the writers handle one shape. HPGL and DXF
 * map points to sheet millimetres with SheetMap and buffer text in FdOut, while cairo gets a
 * transform and calls cairo_write for output. A failed write returns false with errno set and why
 * empty; other errors returned set errno to 0 and put the reason in why.
 */
#include "plot.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>

#include "atomic_write.h"

namespace {

// Buffered writes to a descriptor; the first failure sticks, with errno.
class FdOut {
 public:
  // The class does not close the descriptor. There is no flush on destruction either, so up to 64
  // KiB is lost unless flush() is called at the end, as finish does.
  explicit FdOut(int fd) : fd_(fd) {}
  void put(std::string_view s) {
    if (!ok_) return;
    if (s.size() > sizeof buf_ - n_) flush();
    if (s.size() > sizeof buf_) {
      raw(s.data(), s.size());
      return;
    }
    std::memcpy(buf_ + n_, s.data(), s.size());
    n_ += s.size();
  }
  void number(double v, int decimals) {
    // Large enough for any finite double: up to 309 digits before the point, a sign, the point and
    // the six decimals Dxf asks for. to_chars ignores the locale, so the point is always a '.'.
    char b[400];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimals);
    int len = static_cast<int>(r.ptr - b);
    if (decimals > 0) {
      while (len > 0 && b[len - 1] == '0') --len;
      if (len > 0 && b[len - 1] == '.') --len;
    }
    if (len == 2 && b[0] == '-' && b[1] == '0') {
      b[0] = '0';
      len = 1;
    }
    put(std::string_view(b, static_cast<size_t>(len)));
  }
  void integer(long long v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    put(std::string_view(b, static_cast<size_t>(r.ptr - b)));
  }
  bool flush() {
    if (ok_ && n_ > 0) raw(buf_, n_);
    n_ = 0;
    return ok_;
  }
  bool ok() const { return ok_; }
  int error() const { return err_; }

 private:
  void raw(const char* p, size_t len) {
    if (ok_ && !write_all(fd_, p, len)) {
      err_ = errno;
      ok_ = false;
    }
  }
  int fd_;
  bool ok_ = true;
  int err_ = 0;
  size_t n_ = 0;
  char buf_[1 << 16];
};

// The last step of the HPGL and DXF writers. An empty why tells the caller that errno holds the
// reason, so the errno of the first failed write is put back.
bool finish(FdOut& out, std::string& why) {
  if (out.flush()) return true;
  errno = out.error();
  why.clear();
  return false;
}

// Sheet millimetres of pixel point `p`, y measured up from the sheet's
// bottom edge (HPGL and DXF).
struct SheetMap {
  const Placement& at;
  double x(const fw::Point& p) const { return at.left_mm + p.x * at.mm_per_px; }
  // On a 297 mm high sheet with top_mm 10 and 0.1 mm a pixel, pixel y 100 lies 20 mm from the top,
  // so it comes out as 277.
  double y_up(const fw::Point& p) const {
    return at.sheet_h_mm - (at.top_mm + p.y * at.mm_per_px);
  }
};

// HPGL: pen 1, absolute plotter units (40 a millimetre), origin at the
// sheet's bottom-left corner.
bool write_hpgl(int fd, const Strokes& strokes, const Placement& at, const PlotStyle& style,
                std::string& why) {
  auto out = std::make_unique<FdOut>(fd);
  const SheetMap map{at};
  out->put("IN;SP1;\n");
  fw::CurvePath scratch;
  std::vector<fw::Point> flat;
  std::vector<std::pair<long long, long long>> units;
  for (size_t i = 0; i < strokes.size() && out->ok(); ++i) {
    const fw::CurvePath& c = strokes.at(i, scratch);
    flat.clear();
    // flatten_segment adds only the points after its start, so the first is put in here; flat and
    // units are thus never empty.
    flat.push_back(c.start);
    fw::Point from = c.start;
    for (const fw::Segment& s : c.segments) {
      flatten_segment(from, s, style.flatness_px, flat);
      from = s.end;
    }
    units.clear();
    for (const fw::Point& p : flat) {
      const std::pair<long long, long long> u{std::llround(map.x(p) * 40),
                                              std::llround(map.y_up(p) * 40)};
      // One unit is 0.025 mm, so near points can round to the same pair; repeats are dropped,
      // which can leave a single pair.
      if (units.empty() || units.back() != u) units.push_back(u);
    }
    out->put("PU");
    out->integer(units[0].first);
    out->put(",");
    out->integer(units[0].second);
    out->put(";PD");
    // A dot: one plotter unit long, below any pen's width, since viewers
    // (and some cutters) drop a move that goes nowhere.
    if (units.size() == 1) units.push_back({units[0].first + 1, units[0].second});
    // Short instructions: some plotters buffer a line at a time.
    for (size_t k = 1; k < units.size(); ++k) {
      // Each PD takes at most 32 pairs. A stroke of 40 distinct points gives one PD with 32 pairs
      // and one with 7, the first point having gone to PU.
      if (k > 1) out->put((k - 1) % 32 == 0 ? ";\nPD" : ",");
      out->integer(units[k].first);
      out->put(",");
      out->integer(units[k].second);
    }
    out->put(";\n");
  }
  out->put("PU;SP0;\n");
  return finish(*out, why);
}

// DXF R2000 (AC1015), the oldest version with LWPOLYLINE and SPLINE: the
// tables, blocks and objects CAD programs insist on, then one entity a
// stroke on layer FENWIRE, in millimetres, y up.
class Dxf {
 public:
  explicit Dxf(int fd) : out_(std::make_unique<FdOut>(fd)) {}
  // A DXF file is a run of pairs, a group code on one line and its value on the next. The
  // argument's type picks the overload, so a count must arrive as an int and a coordinate as a
  // double.
  void tag(int code, std::string_view value) {
    out_->integer(code);
    out_->put("\n");
    out_->put(value);
    out_->put("\n");
  }
  void tag(int code, double v) {
    out_->integer(code);
    out_->put("\n");
    out_->number(v, 6);
    out_->put("\n");
  }
  void tag(int code, int v) {
    out_->integer(code);
    out_->put("\n");
    out_->integer(v);
    out_->put("\n");
  }
  void handle(int code, unsigned long long h) {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", h);
    tag(code, std::string_view(b));
  }
  // DXF puts y under the x code plus 10 and z under it plus 20: code 10 brings 20, and also 30 in
  // point3.
  void point(int code, double x, double y) {
    tag(code, x);
    tag(code + 10, y);
  }
  void point3(int code, double x, double y) {
    point(code, x, y);
    tag(code + 20, 0.0);
  }
  // A table's head: its handle, then its entry count.
  void table(const char* name, unsigned h, int count) {
    tag(0, "TABLE");
    tag(2, name);
    handle(5, h);
    tag(330, "0");
    tag(100, "AcDbSymbolTable");
    // count must match the record calls made before the table's ENDTAB.
    tag(70, count);
  }
  void record(const char* type, unsigned h, unsigned owner, const char* subclass,
              const char* name) {
    tag(0, type);
    // DIMSTYLE records carry their handle under code 105 instead of 5.
    handle(std::strcmp(type, "DIMSTYLE") == 0 ? 105 : 5, h);
    handle(330, owner);
    tag(100, "AcDbSymbolTableRecord");
    tag(100, subclass);
    tag(2, name);
    tag(70, 0);
  }
  FdOut& out() { return *out_; }

 private:
  std::unique_ptr<FdOut> out_;
};

// Fixed handles of the tables, blocks and dictionaries; entities follow.
enum : unsigned {
  kBlockRecords = 0x1, kLayers = 0x2, kStyles = 0x3, kLtypes = 0x5, kViews = 0x6,
  kUcs = 0x7, kVports = 0x8, kAppids = 0x9, kDimstyles = 0xA, kRootDict = 0xC,
  kGroupDict = 0xD, kLayer0 = 0x10, kLayerLines = 0x11, kStandardStyle = 0x12,
  kAcadAppid = 0x13, kByBlock = 0x14, kByLayer = 0x15, kContinuous = 0x16,
  kPaperRecord = 0x1B, kPaperBlock = 0x1C, kPaperEnd = 0x1D, kModelRecord = 0x1F,
  kModelBlock = 0x20, kModelEnd = 0x21, kDimStandard = 0x27, kActiveVport = 0x29,
  // Stroke i takes handle kFirstEntity + i, so a new fixed handle must be unique and lie below
  // this.
  kFirstEntity = 0x100,
};

// Writes everything ahead of the strokes and leaves the ENTITIES section open; dxf_tail closes it.
// entities must be the number of strokes written after it.
void dxf_head(Dxf& d, const Placement& at, size_t entities) {
  const double w = at.sheet_w_mm, h = at.sheet_h_mm;
  d.tag(0, "SECTION");
  d.tag(2, "HEADER");
  d.tag(9, "$ACADVER");
  d.tag(1, "AC1015");
  d.tag(9, "$HANDSEED");
  // The seed is the next free handle: three strokes take 100 to 102 and the seed is 103, all
  // hexadecimal.
  d.handle(5, kFirstEntity + entities);
  d.tag(9, "$INSUNITS");
  d.tag(70, 4);  // millimetres
  d.tag(9, "$MEASUREMENT");
  d.tag(70, 1);  // metric
  d.tag(9, "$EXTMIN");
  d.point3(10, 0.0, 0.0);
  d.tag(9, "$EXTMAX");
  d.point3(10, w, h);
  d.tag(9, "$LIMMIN");
  d.point(10, 0.0, 0.0);
  d.tag(9, "$LIMMAX");
  d.point(10, w, h);
  d.tag(0, "ENDSEC");
  d.tag(0, "SECTION");
  d.tag(2, "CLASSES");
  d.tag(0, "ENDSEC");

  d.tag(0, "SECTION");
  d.tag(2, "TABLES");
  // The view opens on the sheet.
  d.table("VPORT", kVports, 1);
  d.record("VPORT", kActiveVport, kVports, "AcDbViewportTableRecord", "*ACTIVE");
  d.point(10, 0.0, 0.0);
  d.point(11, 1.0, 1.0);
  d.point(12, w / 2, h / 2);
  d.point(13, 0.0, 0.0);
  d.point(14, 10.0, 10.0);
  d.point(15, 10.0, 10.0);
  d.point3(16, 0.0, 1.0);
  d.tag(36, 1.0);
  d.point3(17, 0.0, 0.0);
  d.tag(37, 0.0);
  // Code 40 is the view's height and 41 its width over height. Taking the larger of h and w / 1.5
  // shows the whole sheet: 297 x 210 gives max(210, 198) * 1.05 = 220.5.
  d.tag(40, std::max(h, w / 1.5) * 1.05);
  d.tag(41, 1.5);
  d.tag(42, 50.0);
  d.tag(0, "ENDTAB");

  d.table("LTYPE", kLtypes, 3);
  const struct {
    unsigned h;
    const char* name;
    const char* text;
  } ltypes[] = {{kByBlock, "ByBlock", ""}, {kByLayer, "ByLayer", ""},
                {kContinuous, "Continuous", "Solid line"}};
  for (const auto& l : ltypes) {
    d.record("LTYPE", l.h, kLtypes, "AcDbLinetypeTableRecord", l.name);
    d.tag(3, l.text);
    d.tag(72, 65);
    d.tag(73, 0);
    d.tag(40, 0.0);
  }
  d.tag(0, "ENDTAB");

  d.table("LAYER", kLayers, 2);
  for (const auto& [h, name] : {std::pair<unsigned, const char*>{kLayer0, "0"},
                                {kLayerLines, "FENWIRE"}}) {
    d.record("LAYER", h, kLayers, "AcDbLayerTableRecord", name);
    d.tag(62, 7);
    d.tag(6, "Continuous");
    d.tag(370, -3);
  }
  d.tag(0, "ENDTAB");

  d.table("STYLE", kStyles, 1);
  d.record("STYLE", kStandardStyle, kStyles, "AcDbTextStyleTableRecord", "Standard");
  d.tag(40, 0.0);
  d.tag(41, 1.0);
  d.tag(50, 0.0);
  d.tag(71, 0);
  d.tag(42, 2.5);
  d.tag(3, "txt");
  d.tag(4, "");
  d.tag(0, "ENDTAB");

  d.table("VIEW", kViews, 0);
  d.tag(0, "ENDTAB");
  d.table("UCS", kUcs, 0);
  d.tag(0, "ENDTAB");

  d.table("APPID", kAppids, 1);
  d.record("APPID", kAcadAppid, kAppids, "AcDbRegAppTableRecord", "ACAD");
  d.tag(0, "ENDTAB");

  d.table("DIMSTYLE", kDimstyles, 1);
  d.tag(100, "AcDbDimStyleTable");
  d.tag(71, 0);
  d.record("DIMSTYLE", kDimStandard, kDimstyles, "AcDbDimStyleTableRecord", "Standard");
  d.tag(0, "ENDTAB");

  d.table("BLOCK_RECORD", kBlockRecords, 2);
  d.record("BLOCK_RECORD", kModelRecord, kBlockRecords, "AcDbBlockTableRecord", "*Model_Space");
  d.record("BLOCK_RECORD", kPaperRecord, kBlockRecords, "AcDbBlockTableRecord", "*Paper_Space");
  d.tag(0, "ENDTAB");
  d.tag(0, "ENDSEC");

  d.tag(0, "SECTION");
  d.tag(2, "BLOCKS");
  // Both blocks stay empty. Each names its block record as owner, and the strokes in ENTITIES join
  // the model space by naming kModelRecord too.
  for (const auto& [record, begin, end, name, paper] :
       {std::tuple<unsigned, unsigned, unsigned, const char*, bool>{
            kModelRecord, kModelBlock, kModelEnd, "*Model_Space", false},
        {kPaperRecord, kPaperBlock, kPaperEnd, "*Paper_Space", true}}) {
    d.tag(0, "BLOCK");
    d.handle(5, begin);
    d.handle(330, record);
    d.tag(100, "AcDbEntity");
    if (paper) d.tag(67, 1);
    d.tag(8, "0");
    d.tag(100, "AcDbBlockBegin");
    d.tag(2, name);
    d.tag(70, 0);
    d.point3(10, 0.0, 0.0);
    d.tag(3, name);
    d.tag(1, "");
    d.tag(0, "ENDBLK");
    d.handle(5, end);
    d.handle(330, record);
    d.tag(100, "AcDbEntity");
    if (paper) d.tag(67, 1);
    d.tag(8, "0");
    d.tag(100, "AcDbBlockEnd");
  }
  d.tag(0, "ENDSEC");
  d.tag(0, "SECTION");
  d.tag(2, "ENTITIES");
}

// Closes the section dxf_head left open, then writes a root dictionary whose one entry,
// ACAD_GROUP, points to an empty dictionary.
void dxf_tail(Dxf& d) {
  d.tag(0, "ENDSEC");
  d.tag(0, "SECTION");
  d.tag(2, "OBJECTS");
  d.tag(0, "DICTIONARY");
  d.handle(5, kRootDict);
  d.tag(330, "0");
  d.tag(100, "AcDbDictionary");
  d.tag(281, 1);
  d.tag(3, "ACAD_GROUP");
  d.handle(350, kGroupDict);
  d.tag(0, "DICTIONARY");
  d.handle(5, kGroupDict);
  d.handle(330, kRootDict);
  d.tag(100, "AcDbDictionary");
  d.tag(281, 1);
  d.tag(0, "ENDSEC");
  d.tag(0, "EOF");
}

bool write_dxf(int fd, const Strokes& strokes, const Placement& at, std::string& why) {
  Dxf d(fd);
  const SheetMap map{at};
  dxf_head(d, at, strokes.size());
  fw::CurvePath scratch;
  for (size_t i = 0; i < strokes.size() && d.out().ok(); ++i) {
    const fw::CurvePath& c = strokes.at(i, scratch);
    // One cubic piece makes the whole stroke a spline; only all-straight strokes become polylines.
    const bool curved = std::any_of(c.segments.begin(), c.segments.end(),
                                    [](const fw::Segment& s) { return s.cubic; });
    const size_t n = c.segments.size();
    d.tag(0, curved ? "SPLINE" : "LWPOLYLINE");
    d.handle(5, kFirstEntity + i);
    d.handle(330, kModelRecord);
    d.tag(100, "AcDbEntity");
    d.tag(8, "FENWIRE");
    if (!curved) {
      // A closed polyline does not repeat its first vertex.
      const bool closed = c.closed && n >= 2;
      // n pieces have n + 1 ends. A closed square has 4 pieces, the last returning to the start,
      // so 4 vertices are written and the closed flag draws the last side. The loop below stops
      // before that last piece.
      const size_t vertices = closed ? n : n + 1;
      d.tag(100, "AcDbPolyline");
      d.tag(90, static_cast<int>(vertices));
      d.tag(70, closed ? 1 : 0);
      d.point(10, map.x(c.start), map.y_up(c.start));
      for (size_t k = 0; k + 1 < vertices; ++k)
        d.point(10, map.x(c.segments[k].end), map.y_up(c.segments[k].end));
      continue;
    }
    // A cubic B-spline with a triple knot at each joint is the chain of
    // Beziers exactly; straight pieces get their thirds as control points.
    d.tag(100, "AcDbSpline");
    d.point3(210, 0.0, 1.0);
    d.tag(70, 8);  // planar
    d.tag(71, 3);
    // Four knots at each end and three at each inner joint make 4 + 3(n - 1) + 4 = 3n + 5, four
    // more than the control points, as a cubic needs. Two pieces give the 11 knots 0 0 0 0 1 1 1 2
    // 2 2 2 and 7 control points. A change to the loops below must keep both counts true.
    d.tag(72, static_cast<int>(3 * n + 5));
    d.tag(73, static_cast<int>(3 * n + 1));
    d.tag(74, 0);
    d.tag(42, 1e-10);
    d.tag(43, 1e-10);
    for (int k = 0; k < 4; ++k) d.tag(40, 0.0);
    for (size_t k = 1; k < n; ++k)
      for (int r = 0; r < 3; ++r) d.tag(40, static_cast<double>(k));
    for (int k = 0; k < 4; ++k) d.tag(40, static_cast<double>(n));
    auto control = [&](const fw::Point& p) { d.point3(10, map.x(p), map.y_up(p)); };
    control(c.start);
    fw::Point from = c.start;
    for (const fw::Segment& s : c.segments) {
      if (s.cubic) {
        control(s.c1);
        control(s.c2);
      } else {
        control({from.x + (s.end.x - from.x) / 3, from.y + (s.end.y - from.y) / 3});
        control({from.x + (s.end.x - from.x) * 2 / 3, from.y + (s.end.y - from.y) * 2 / 3});
      }
      control(s.end);
      from = s.end;
    }
  }
  dxf_tail(d);
  return finish(d.out(), why);
}

// cairo hands its output over in pieces as it goes.
struct CairoSink {
  int fd;
  // The errno of the failed write, kept here because cairo passes back only a status.
  int err = 0;
};

cairo_status_t cairo_write(void* closure, const unsigned char* data, unsigned int length) {
  auto* s = static_cast<CairoSink*>(closure);
  if (write_all(s->fd, data, length)) return CAIRO_STATUS_SUCCESS;
  s->err = errno;
  return CAIRO_STATUS_WRITE_ERROR;
}

constexpr size_t kCairoBatch = 4096;  // points a stroke call

// PDF or EPS through cairo, one page of the sheet's size, real curves.
bool write_cairo(int fd, bool eps, const Strokes& strokes, const Placement& at,
                 const PlotStyle& style, std::string& why) {
  CairoSink sink{fd};
  const double pt = 72 / 25.4;
  const double w = at.sheet_w_mm * pt, h = at.sheet_h_mm * pt;
  // sink must live until the surface is finished, since cairo writes through its address up to
  // then.
  cairo_surface_t* surface = eps ? cairo_ps_surface_create_for_stream(cairo_write, &sink, w, h)
                                 : cairo_pdf_surface_create_for_stream(cairo_write, &sink, w, h);
  if (eps) {
    cairo_ps_surface_set_eps(surface, 1);
    cairo_ps_surface_dsc_comment(surface, "%%Title: fenwire lines");
  } else {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "fenwire");
  }
  cairo_t* cr = cairo_create(surface);
  // The offset is in points, so it comes before the scale; after the scale one user unit is one
  // pixel, which lets the strokes and the line width be given in pixels. Both y axes run down, so
  // there is no flip.
  cairo_translate(cr, at.left_mm * pt, at.top_mm * pt);
  cairo_scale(cr, at.mm_per_px * pt, at.mm_per_px * pt);
  cairo_set_source_rgb(cr, style.rgb[0] / 255.0, style.rgb[1] / 255.0, style.rgb[2] / 255.0);
  cairo_set_line_width(cr, style.stroke_px);
  // Round caps also make a stroke of no length show as a dot.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  fw::CurvePath scratch;
  // Strokes go to cairo in batches of one path each: it records every
  // stroke call with a copy of its whole state, some 900 bytes a call,
  // while a path point takes 16. One opaque colour draws the same either way.
  size_t batch = 0;
  for (size_t i = 0; i < strokes.size() && cairo_status(cr) == CAIRO_STATUS_SUCCESS; ++i) {
    const fw::CurvePath& c = strokes.at(i, scratch);
    cairo_move_to(cr, c.start.x, c.start.y);
    const size_t n = c.segments.size();
    // A closed stroke's last piece, when straight, is its close.
    const size_t drawn = c.closed && n >= 2 && !c.segments.back().cubic ? n - 1 : n;
    // A closed triangle of three straight pieces is drawn as two lines and a close, which also
    // joins the ends; a last cubic is drawn in full and then closed.
    for (size_t k = 0; k < drawn; ++k) {
      const fw::Segment& s = c.segments[k];
      if (s.cubic)
        cairo_curve_to(cr, s.c1.x, s.c1.y, s.c2.x, s.c2.y, s.end.x, s.end.y);
      else
        cairo_line_to(cr, s.end.x, s.end.y);
    }
    if (c.closed && n >= 2) cairo_close_path(cr);
    batch += n + 1;
    // Checked between strokes, so a stroke is never split and a long one may carry the batch past
    // the limit.
    if (batch >= kCairoBatch) {
      cairo_stroke(cr);
      batch = 0;
    }
  }
  if (batch > 0) cairo_stroke(cr);
  cairo_show_page(cr);
  const cairo_status_t drawing = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing sends the remaining output through cairo_write, so a write error may show only now;
  // the surface's status is read after it.
  cairo_surface_finish(surface);
  const cairo_status_t status =
      drawing != CAIRO_STATUS_SUCCESS ? drawing : cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status == CAIRO_STATUS_SUCCESS) return true;
  if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
  if (status == CAIRO_STATUS_WRITE_ERROR && sink.err != 0) {
    errno = sink.err;
    why.clear();
    return false;
  }
  errno = 0;
  why = cairo_status_to_string(status);
  return false;
}

}  // namespace

VectorFormat vector_format_of_extension(const std::string& ext) {
  std::string e = ext;
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (e == "svg") return VectorFormat::kSvg;
  if (e == "hpgl" || e == "plt") return VectorFormat::kHpgl;
  if (e == "dxf") return VectorFormat::kDxf;
  if (e == "pdf") return VectorFormat::kPdf;
  if (e == "eps") return VectorFormat::kEps;
  return VectorFormat::kNone;
}

VectorFormat vector_format_of_path(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot in a folder name is no extension: "out.d/lines" gives kNone, "a.b/lines.pdf" gives kPdf.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return VectorFormat::kNone;
  return vector_format_of_extension(path.substr(dot + 1));
}

const char* vector_format_name(VectorFormat f) {
  switch (f) {
    case VectorFormat::kSvg: return "SVG";
    case VectorFormat::kHpgl: return "HPGL";
    case VectorFormat::kDxf: return "DXF";
    case VectorFormat::kPdf: return "PDF";
    case VectorFormat::kEps: return "EPS";
    case VectorFormat::kNone: break;
  }
  return "";
}

bool has_line_style(VectorFormat f) {
  // HPGL and DXF are left out: write_dxf is given no style, and write_hpgl reads only its
  // flatness.
  return f == VectorFormat::kSvg || f == VectorFormat::kPdf || f == VectorFormat::kEps;
}

size_t Strokes::size() const {
  return curves != nullptr ? curves->size() : paths != nullptr ? paths->size() : 0;
}

// i must be below size(). The result is either the stored curve or scratch, so it holds good only
// until the next call with the same scratch. curves wins when both sources are set.
const fw::CurvePath& Strokes::at(size_t i, fw::CurvePath& scratch) const {
  if (curves != nullptr) return (*curves)[i];
  const fw::Path& p = (*paths)[i];
  scratch.segments.clear();
  scratch.closed = p.closed;
  scratch.start = p.points.empty() ? fw::Point{} : p.points[0];
  for (size_t k = 1; k < p.points.size(); ++k) scratch.segments.push_back({{}, {}, p.points[k], false});
  // Adds the way back to the start: three points of a closed path give three pieces, those of an
  // open one two.
  if (p.closed && p.points.size() >= 2) scratch.segments.push_back({{}, {}, p.points[0], false});
  // Every stroke has a piece: a lone point is a dot.
  if (scratch.segments.empty()) scratch.segments.push_back({{}, {}, scratch.start, false});
  return scratch;
}

// Appends the points after p0, ending exactly on s.end, since the last piece keeps that end
// unchanged.
void flatten_segment(fw::Point p0, const fw::Segment& s, double flatness,
                     std::vector<fw::Point>& out) {
  if (!s.cubic) {
    out.push_back(s.end);
    return;
  }
  // De Casteljau halves until both control points lie within `flatness`
  // of the chord (the curve lies in their hull); depth 16 is far below any
  // pixel.
  struct Piece {
    fw::Point a, b, c, d;
    int depth;
  };
  // The floor keeps a flatness of 0 from halving nearly every curve down to the depth limit.
  const double tol = std::max(flatness, 1e-3);
  // Each split takes one piece and adds two, so the stack grows by one a level: at most 17 entries
  // at depth 16.
  Piece stack[40];
  int top = 0;
  stack[top++] = {p0, s.c1, s.c2, s.end, 0};
  auto off = [](fw::Point p, fw::Point a, fw::Point d) {
    const double vx = d.x - a.x, vy = d.y - a.y, len = std::hypot(vx, vy);
    // A chord of no length, as in a curve that ends where it starts, gives no line to measure from
    // and would divide by zero; the distance to its point is used.
    if (len < 1e-12) return std::hypot(p.x - a.x, p.y - a.y);
    return std::abs((p.x - a.x) * vy - (p.y - a.y) * vx) / len;
  };
  auto mid = [](fw::Point u, fw::Point v) { return fw::Point{(u.x + v.x) / 2, (u.y + v.y) / 2}; };
  while (top > 0) {
    const Piece q = stack[--top];
    if (q.depth >= 16 || std::max(off(q.b, q.a, q.d), off(q.c, q.a, q.d)) <= tol) {
      out.push_back(q.d);
      continue;
    }
    // m lies on the curve at its half; q.a, ab, abc, m and m, bcd, cd, q.d are the control points
    // of the two halves.
    const fw::Point ab = mid(q.a, q.b), bc = mid(q.b, q.c), cd = mid(q.c, q.d);
    const fw::Point abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
    // The second half goes under the first: pieces come out in order.
    stack[top++] = {m, bcd, cd, q.d, q.depth + 1};
    stack[top++] = {q.a, ab, abc, m, q.depth + 1};
  }
}

bool write_plot(int fd, VectorFormat f, const Strokes& strokes, const Placement& at,
                const PlotStyle& style, std::string& why) {
  switch (f) {
    case VectorFormat::kHpgl: return write_hpgl(fd, strokes, at, style, why);
    case VectorFormat::kDxf: return write_dxf(fd, strokes, at, why);
    case VectorFormat::kPdf: return write_cairo(fd, false, strokes, at, style, why);
    case VectorFormat::kEps: return write_cairo(fd, true, strokes, at, style, why);
    case VectorFormat::kSvg:
    case VectorFormat::kNone: break;
  }
  errno = 0;
  why = "not a plotter format";
  return false;
}

// Estimates the bytes write_plot needs, or 0 for a format it does not write. HPGL and DXF keep one
// stroke at a time, so they grow with the longest; cairo keeps the page, so it grows with all
// points. For a longest stroke of 1000 points HPGL gives 65536 + 1000 * 312 = 377536.
uint64_t plot_memory_needed(VectorFormat f, uint64_t points, uint64_t longest) {
  const uint64_t buffer = 64u << 10;
  longest = std::min(longest, points);
  switch (f) {
    // A stroke's pieces, and (HPGL) a cubic flattened to a few points each.
    case VectorFormat::kHpgl: return buffer + longest * (56 + 8 * 32);
    case VectorFormat::kDxf: return buffer + longest * 56;
    case VectorFormat::kPdf:
    case VectorFormat::kEps:
      // cairo records the whole page before it writes it (measured: 10
      // bytes a point, whatever the strokes; the strokes are batched).
      return (8u << 20) + points * 16;
    case VectorFormat::kSvg:
    case VectorFormat::kNone: break;
  }
  return 0;
}
