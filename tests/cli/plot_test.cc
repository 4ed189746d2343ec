// Vector output on paper: sizes, pages and units, HPGL, DXF, PDF and EPS,
// each read back or rendered by a real consumer (hp2xx, ezdxf, LibreCAD,
// pdftoppm, Ghostscript) and compared with the SVG of the same lines.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "fenwire/trace.h"
#include "plot.h"

namespace fs = std::filesystem;

namespace {

using clitest::have;
using clitest::Pixels;
using clitest::read_image;
using clitest::Result;
using clitest::run_program;
using clitest::slurp;
using clitest::write_image;

// The variable exists so that the call runs during static initialization, before the tests start;
// googletest takes ownership of the environment and deletes it.
const auto* const kVipsEnv =
    ::testing::AddGlobalTestEnvironment(new clitest::VipsEnv("plot_tests"));

// Black line art on white, traced with mode none and --target black: a
// ring (a loop), a bent line with ends and a junction, and a lone dot.
Pixels line_art(int w, int h) {
  Pixels p{w, h, 1, std::vector<uint8_t>(static_cast<size_t>(w) * h, 255)};
  auto ink = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < w && y < h) p.px[p.at(x, y, 0)] = 0;
  };
  // The shapes scale with the image. At 40x30 the ring has its centre at 12,13.5 and a radius of
  // 8.4; the 1.6 allowed to either side makes it about 3 pixels thick.
  const double cx = w * 0.3, cy = h * 0.45, r = std::min(w, h) * 0.28;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      if (std::abs(d - r) < 1.6) ink(x, y);
      // A line from the right edge's top to the bottom, and a branch.
      const double t = (x - w * 0.55) / (w * 0.4);
      // t runs from 0 to 1 along the slanted line, at 40x30 from 22,4.5 to 38,25.5. The level
      // branch at y 24 crosses it near x 36.9, which makes the junction.
      if (t >= 0 && t <= 1 && std::abs(y - (h * 0.15 + t * h * 0.7)) < 1.5) ink(x, y);
      if (x >= w * 0.7 && x <= w * 0.95 && std::abs(y - h * 0.8) < 1.5) ink(x, y);
    }
  // Far from the other ink, so it stays a path of its own: a single point is the edge case for
  // writers that draw from point to point.
  ink(static_cast<int>(w * 0.9), 2);
  return p;
}

// draw() puts these before a test's own options. A test that needs another --simplify, such as
// those with curves, gives it again after this one.
const std::vector<std::string> kArt = {"-q", "-m", "none", "--target", "black",
                                       "--simplify", "0.5"};

// width, height and stroke_width stay text, so a test can check their exact spelling and unit;
// body serves to compare the path elements of two files byte for byte.
struct Svg {
  std::string width, height;
  std::vector<double> viewbox;
  std::string stroke_width;
  std::vector<fw::Path> paths;
  std::string body;  // the path elements as written
};

// Works by pattern and not with an XML parser, so it depends on how the tool writes its SVG: a
// path element must hold d and nothing else. An attribute that is not found leaves its field
// empty.
Svg parse_svg(const std::string& text) {
  Svg s;
  std::smatch m;
  if (std::regex_search(text, m, std::regex("<svg [^>]*width=\"([^\"]*)\""))) s.width = m[1];
  if (std::regex_search(text, m, std::regex("<svg [^>]*height=\"([^\"]*)\""))) s.height = m[1];
  if (std::regex_search(text, m, std::regex("viewBox=\"([^\"]*)\""))) {
    std::istringstream v(m[1].str());
    for (double d; v >> d;) s.viewbox.push_back(d);
  }
  if (std::regex_search(text, m, std::regex("<g [^>]*stroke-width=\"([^\"]*)\"")))
    s.stroke_width = m[1];
  const std::regex path("<path d=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path);
       it != std::sregex_iterator(); ++it) {
    s.body += (*it)[0].str() + "\n";
    fw::Path p;
    const std::string d = (*it)[1];
    // Only M, L and Z are known here. The points of a C are passed over, so files drawn with
    // --curves need the reader in EzdxfReadsTheSvgCurvesAsSplines instead.
    const std::regex token("([MLZ])(?:(-?[0-9.]+),(-?[0-9.]+))?");
    for (auto t = std::sregex_iterator(d.begin(), d.end(), token); t != std::sregex_iterator();
         ++t) {
      // Z has no numbers, and std::stod throws on the empty groups it leaves, so it must be dealt
      // with before the conversion below.
      if ((*t)[1] == "Z") {
        p.closed = true;
        continue;
      }
      p.points.push_back({std::stod((*t)[2]), std::stod((*t)[3])});
    }
    s.paths.push_back(p);
  }
  return s;
}

// Millimetres of a pixel point on the sheet: x, and y down from the top.
struct Frame {
  // left and top are the space beside and above the drawing, in millimetres. At 3 mm a pixel and
  // no such space, pixel 40 is at 120 mm. Formats whose y goes up take sheet_h minus y().
  double mm_per_px, left, top, sheet_w, sheet_h;
  double x(const fw::Point& p) const { return left + p.x * mm_per_px; }
  double y(const fw::Point& p) const { return top + p.y * mm_per_px; }
};

// A w x h pixel drawing at `mm_per_px`, centred on its sheet (0 x 0: the
// drawing's own size).
Frame centred(int w, int h, double mm_per_px, double sheet_w = 0, double sheet_h = 0) {
  // One test of sheet_w decides for both sizes, and both assignments hang on it through the comma.
  // left and top then come out as 0.
  if (sheet_w == 0) sheet_w = w * mm_per_px, sheet_h = h * mm_per_px;
  return {mm_per_px, (sheet_w - w * mm_per_px) / 2, (sheet_h - h * mm_per_px) / 2, sheet_w,
          sheet_h};
}

// Options for the tool beside the frame they should lead to, worked out here so that the expected
// layout does not come from the tool itself.
struct Sheet {
  std::vector<std::string> args;
  Frame frame;
};

class PlotTest : public clitest::ScratchTest {
 protected:
  PlotTest() : ScratchTest("/tmp/fenwire-plot-XXXXXX") {}
  Result tool(const std::string& bin, const std::vector<std::string>& args) const {
    return run_program(bin, args, root_);
  }
  // The tool on in.png with the line-art options and `extra`, into `out`.
  Result draw(const std::vector<std::string>& extra, const std::string& out) const {
    std::vector<std::string> args = kArt;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {path("in.png"), path(out)});
    return run(args);
  }
  // The SVG of the same run and the frame its width, height and viewBox
  // give: the viewBox spans the sheet in pixel coordinates.
  Frame svg_frame(const Svg& s, double unit_mm) const {
    // EXPECT and not ASSERT, since googletest's ASSERT macros return without a value and so only
    // fit void functions.
    EXPECT_EQ(s.viewbox.size(), 4u);
    // std::stod reads the number and stops at the unit, so "7.5cm" with unit_mm 10 gives 75 mm.
    const double sheet_w = std::stod(s.width) * unit_mm;
    const double sheet_h = std::stod(s.height) * unit_mm;
    const double mm_per_px = sheet_w / s.viewbox[2];
    // The viewBox starts at a negative offset when there is space around the drawing. 40 pixels on
    // a wide A4 sheet at 6.333 mm a pixel start at about -3.447, which turns back into 21.83 mm on
    // the left.
    return {mm_per_px, -s.viewbox[0] * mm_per_px, -s.viewbox[1] * mm_per_px, sheet_w, sheet_h};
  }
};

// Each case has to end with exit code 2, name the culprit in its error text and leave no file
// behind.
TEST_F(PlotTest, PaperAndFormatErrorsAreUsageErrors) {
  write_image(path("in.png"), line_art(40, 30));
  const std::string in = path("in.png"), svg = path("out.svg");
  // The second string is only a fragment of the message. Two cases rest on arithmetic: margins of
  // 105 mm take up the whole 210 mm width of A4, and 40 pixels at 1 dpi are 40 inches, far wider
  // than the sheet.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--size", "200", in, svg}, "--size: '200' has no unit"},
      {{"--size", "200furlong", in, svg}, "--size: '200furlong' is not a length"},
      {{"--size", "0mm", in, svg}, "is not a length"},
      {{"--size", "-5mm", in, svg}, "is not a length"},
      {{"--size", "0x10mm", in, svg}, "is not a length"},
      {{"--size", "1e3mm", in, svg}, "is not a length"},
      {{"--size", ".5mm", in, svg}, "is not a length"},
      {{"--size", "+5mm", in, svg}, "is not a length"},
      {{"--stroke-width", "5.mm", in, svg}, "--stroke-width"},
      {{"--size", "200001mm", in, svg}, "is not a length"},
      {{"--size", "10mmx", in, svg}, "is not WIDTHxHEIGHT"},
      {{"--size", "x", in, svg}, "--size"},
      {{"--size", "200mm", "--dpi", "300", in, svg}, "--size and --dpi"},
      {{"--dpi", "0", in, svg}, "--dpi: '0' is not a resolution"},
      {{"--dpi", "fast", in, svg}, "--dpi"},
      {{"--dpi", "300dpi", in, svg}, "--dpi"},
      {{"--page", "b7", in, svg}, "--page: 'b7' is not a4, a3, letter"},
      {{"--page", "210mm", in, svg}, "is not a page name or WIDTHxHEIGHT"},
      {{"--page", "210x297", in, svg}, "has no unit"},
      {{"--page", "x297mm", in, svg}, "is not WIDTHxHEIGHT"},
      {{"--margin", "5mm", in, svg}, "--margin: only with --page"},
      {{"--landscape", in, svg}, "--landscape: only with --page"},
      {{"--portrait", in, svg}, "--portrait: only with --page"},
      {{"--page", "a4", "--landscape", "--portrait", in, svg}, "give one of them"},
      {{"--page", "a4", "--margin", "5", in, svg}, "--margin: '5' is not a length"},
      {{"--page", "a4", "--margin", "105mm", in, svg}, "leaves no room"},
      {{"--stroke-width", "0mm", in, svg}, "--stroke-width: '0mm' is not a width"},
      {{"--stroke-width", "2 mm", in, svg}, "--stroke-width"},
      {{"--size", "200mm", in, path("out.png")}, "only for SVG output"},
      {{"--page", "a4", in, path("out.tif")}, "only for SVG output"},
      {{"--stroke", "red", in, path("out.hpgl")}, "--stroke: only for SVG, PDF and EPS"},
      {{"--stroke-width", "0.3mm", in, path("out.dxf")}, "--stroke-width: only for SVG"},
      {{"--stroke", "reddish", in, path("out.pdf")}, "--stroke: 'reddish' is not a colour"},
      {{"--svg", in, path("out.dxf")}, "--svg"},
      {{"--no-thinning", in, path("out.eps")}, "--no-thinning"},
      {{"--output-dir", path("d"), "--output-format", "plt", "--stroke", "red", in},
       "--stroke: only for SVG, PDF and EPS"},
      // Known once the image is read: at that size it is off the page.
      {{"--page", "a4", "--size", "300mm", in, svg}, "does not fit inside the margins"},
      {{"--page", "a4", "--dpi", "1", in, path("out.pdf")}, "does not fit"},
  };
  for (const auto& [args, culprit] : cases) {
    std::string what;
    for (const std::string& a : args) what += a + " ";
    const Result r = run(args);
    EXPECT_EQ(r.code, 2) << what << r.err;
    EXPECT_NE(r.err.find(culprit), std::string::npos) << what << r.err;
    std::set<std::string> names;
    // in.png must be the only entry left, which also covers temporary files, half-written output
    // and the directory named by --output-dir.
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"in.png"}) << what;
  }
}

// The SVG keeps its pixel coordinates: only width, height and viewBox say
// where they go.
TEST_F(PlotTest, SvgCarriesUnitsAndKeepsItsGeometry) {
  // A run without paper options gives the reference: its path elements must come back unchanged
  // from the runs below that set a size or a page.
  write_image(path("in.png"), line_art(40, 30));
  ASSERT_EQ(draw({}, "plain.svg").code, 0);
  const Svg plain = parse_svg(slurp(path("plain.svg")));
  ASSERT_GE(plain.paths.size(), 3u);
  // The expected corners follow from the smaller of two scales. 40x30 pixels in 100x100mm take 2.5
  // mm a pixel and give 100 x 75 mm. On a wide A4 sheet, margins of 10 mm leave 277 x 190, so the
  // height decides with 190/30, or 19/3, and the width becomes 253.33 mm.
  struct Case {
    std::vector<std::string> args;
    const char* width;
    const char* height;
    double unit_mm;
    // Where the drawing's corners land, mm from the sheet's top-left.
    double left, top, right, bottom;
  } cases[] = {
      {{"--size", "200mm"}, "200mm", "150mm", 1, 0, 0, 200, 150},
      // Fitted inside, keeping the aspect.
      {{"--size", "100x100mm"}, "100mm", "75mm", 1, 0, 0, 100, 75},
      {{"--size", "10cmx10cm"}, "10cm", "7.5cm", 10, 0, 0, 100, 75},
      {{"--size", "x3in"}, "4in", "3in", 25.4, 0, 0, 101.6, 76.2},
      {{"--size", "400x300pt"}, "400pt", "300pt", 25.4 / 72, 0, 0, 400 * 25.4 / 72,
       300 * 25.4 / 72},
      {{"--size", "80px"}, "80px", "60px", 25.4 / 96, 0, 0, 80 * 25.4 / 96, 60 * 25.4 / 96},
      {{"--dpi", "300"}, "0.1333in", "0.1in", 25.4, 0, 0, 40 / 300.0 * 25.4, 0.1 * 25.4},
      // A named page turns to suit a wide drawing; margins 10 mm.
      {{"--page", "a4"}, "297mm", "210mm", 1, (297 - 40 * 19 / 3.0) / 2, 10,
       (297 + 40 * 19 / 3.0) / 2, 200},
      {{"--page", "A4", "--portrait", "--margin", "5mm"}, "210mm", "297mm", 1, 5,
       148.5 - 75, 205, 148.5 + 75},
      {{"--page", "a3", "--landscape", "--margin", "0"}, "420mm", "297mm", 1, 12, 0, 408, 297},
      // A WxH sheet stays as given; the drawing at its own size, centred.
      {{"--page", "100x300mm", "--size", "40mm"}, "100mm", "300mm", 1, 30, 135, 70, 165},
      {{"--page", "letter", "--dpi", "10", "--margin", "0.5in"}, "11in", "8.5in", 25.4,
       (11 - 4) / 2.0 * 25.4, (8.5 - 3) / 2 * 25.4, (11 + 4) / 2.0 * 25.4, (8.5 + 3) / 2 * 25.4},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const Result r = draw(c.args, "out.svg");
    ASSERT_EQ(r.code, 0) << what << r.err;
    const Svg s = parse_svg(slurp(path("out.svg")));
    EXPECT_EQ(s.width, c.width) << what;
    EXPECT_EQ(s.height, c.height) << what;
    // A difference here would mean that the size had reached the coordinates as well as the
    // header, and so was applied twice.
    EXPECT_EQ(s.body, plain.body) << what;
    EXPECT_EQ(s.stroke_width, "1") << what;
    const Frame f = svg_frame(s, c.unit_mm);
    // Two opposite corners pin down both scale and offset. The 0.01 mm leaves room for rounded
    // sizes in the header, such as 0.1333in for 40/300.
    EXPECT_NEAR(f.x({0, 0}), c.left, 0.01) << what;
    EXPECT_NEAR(f.y({0, 0}), c.top, 0.01) << what;
    EXPECT_NEAR(f.x({40, 30}), c.right, 0.01) << what;
    EXPECT_NEAR(f.y({40, 30}), c.bottom, 0.01) << what;
  }

  // A width on paper is drawn in pixel coordinates; a bare number and px
  // without a size are pixels, as before.
  const struct {
    // 200mm over 40 pixels is 5 mm a pixel, so a 1mm line is 0.2 wide in pixel coordinates. At 254
    // dpi a pixel is 0.1 mm, and a 0.1mm line is 1 wide.
    std::vector<std::string> args;
    double width;
  } strokes[] = {{{"--size", "200mm", "--stroke-width", "1mm"}, 0.2},
                 {{"--size", "200mm", "--stroke-width", "0.5"}, 0.5},
                 {{"--stroke-width", "2px"}, 2},
                 {{"--dpi", "254", "--stroke-width", "0.1mm"}, 1}};
  for (const auto& s : strokes) {
    ASSERT_EQ(draw(s.args, "out.svg").code, 0);
    EXPECT_NEAR(std::stod(parse_svg(slurp(path("out.svg"))).stroke_width), s.width, 1e-5)
        << s.args[1];
  }
  // Without the new options the file is as it always was.
  ASSERT_EQ(draw({"--stroke-width", "1"}, "again.svg").code, 0);
  // A width of 1 given by hand equals the default, so the two files must agree to the byte.
  EXPECT_EQ(slurp(path("again.svg")), slurp(path("plain.svg")));
  EXPECT_EQ(plain.width, "40px");
}

// Plotter units from the SVG's own strokes: 40 a millimetre, y up from the
// sheet's bottom edge, one PU then PD per stroke in the SVG's order.
TEST_F(PlotTest, HpglFollowsTheSvgInPlotterUnits) {
  // The whole expected file is built from the SVG's points and compared as one string, so the
  // order of strokes, the line breaks and the pen commands count as well as the coordinates.
  write_image(path("in.png"), line_art(40, 30));
  const double px = 25.4 / 96;
  for (const Sheet& c : {Sheet{{}, centred(40, 30, px)}, Sheet{{"--size", "120mm"}, centred(40, 30, 3)},
                         Sheet{{"--page", "a4"}, centred(40, 30, 190 / 30.0, 297, 210)},
                         Sheet{{"--page", "a3", "--portrait", "--dpi", "20"},
                               centred(40, 30, 1.27, 297, 420)}}) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    ASSERT_EQ(draw(c.args, "out.svg").code, 0) << what;
    const Result r = draw(c.args, "out.plt");
    ASSERT_EQ(r.code, 0) << what << r.err;
    const Svg s = parse_svg(slurp(path("out.svg")));
    const Frame& f = c.frame;

    std::string want = "IN;SP1;\n";
    for (const fw::Path& p : s.paths) {
      std::vector<std::pair<long, long>> u;
      std::vector<fw::Point> pts = p.points;
      // A closed stroke returns to its first point by drawing to it, as PD only goes from point to
      // point.
      if (p.closed) pts.push_back(pts[0]);
      for (const fw::Point& q : pts) {
        // On the 120 x 90 mm sheet at 3 mm a pixel, pixel 10,10 is 30 mm from the left and 30 mm
        // from the top: 1200 units across and (90 - 30) * 40 = 2400 up.
        const std::pair<long, long> v{std::lround(f.x(q) * 40),
                                      std::lround((f.sheet_h - f.y(q)) * 40)};
        // Neighbouring points that round to the same unit are written once. This comes before the
        // test for a lone point, since a short stroke can shrink to one.
        if (u.empty() || u.back() != v) u.push_back(v);
      }
      // A lone point becomes a stroke one unit long, 0.025 mm, so that the pen moves while it is
      // down.
      if (u.size() == 1) u.push_back({u[0].first + 1, u[0].second});
      want += "PU" + std::to_string(u[0].first) + "," + std::to_string(u[0].second) + ";PD";
      for (size_t k = 1; k < u.size(); ++k) {
        // u[0] went out with PU, so the count for PD starts at 1. After 32 pairs a new PD begins
        // on a new line: the first break comes at k = 33.
        if (k > 1) want += (k - 1) % 32 == 0 ? ";\nPD" : ",";
        want += std::to_string(u[k].first) + "," + std::to_string(u[k].second);
      }
      want += ";\n";
    }
    want += "PU;SP0;\n";
    EXPECT_EQ(slurp(path("out.plt")), want) << what;
  }
  // .hpgl is the same format.
  ASSERT_EQ(draw({}, "out.hpgl").code, 0);
  // out.plt still holds the last sheet of the loop, so it is drawn again without options before
  // the two are compared.
  ASSERT_EQ(draw({}, "out.plt").code, 0);
  EXPECT_EQ(slurp(path("out.hpgl")), slurp(path("out.plt")));
}

// One line of the reader script's output: the entity's kind, its closed flag as a number, then its
// points as x y pairs.
struct DxfEntity {
  std::string kind;
  bool closed = false;
  std::vector<fw::Point> points, along;
};

std::vector<fw::Point> xy_list(const std::string& text) {
  std::vector<fw::Point> out;
  std::istringstream s(text);
  // Reading stops at the first thing that is not a number, such as a bar, and a lone last number
  // is dropped. Empty text gives an empty list.
  for (double x, y; s >> x >> y;) out.push_back({x, y});
  return out;
}

TEST_F(PlotTest, EzdxfReadsTheSvgStrokesInMillimetres) {
  // Finding python3 does not tell whether ezdxf is there, so the import is tried with the same
  // interpreter that later runs the reader.
  if (!have("python3") || std::system("/usr/bin/python3 -c 'import ezdxf' 2>/dev/null") != 0)
    GTEST_SKIP() << "ezdxf is not installed (python3-ezdxf)";
  write_image(path("in.png"), line_art(48, 36));
  const double px = 25.4 / 96;
  // For 3x2in the height decides: 36 pixels in 2 inches are 50.8/36 mm a pixel, and the sheet
  // comes out narrower than the 3 inches allowed.
  for (const Sheet& c : {Sheet{{"--simplify", "0"}, centred(48, 36, px)},
                         Sheet{{"--page", "a4"}, centred(48, 36, 190 / 36.0, 297, 210)},
                         Sheet{{"--size", "3x2in"}, centred(48, 36, 50.8 / 36)}}) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    ASSERT_EQ(draw(c.args, "out.svg").code, 0) << what;
    ASSERT_EQ(draw(c.args, "out.dxf").code, 0) << what;
    const Svg s = parse_svg(slurp(path("out.svg")));
    const Frame& f = c.frame;
    const Result r = tool("/usr/bin/python3", {FENWIRE_DXF_READ, path("out.dxf")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string head;
    std::getline(lines, head);
    // R2000, millimetres, nothing for the audit to mend, one layer.
    EXPECT_EQ(head, "AC1015 4 0 FENWIRE") << what;
    std::vector<DxfEntity> got;
    // Entities come one to a line and are matched to the SVG's paths by position, so a missing
    // stroke or another order fails the test.
    for (std::string line; std::getline(lines, line);) {
      std::istringstream l(line);
      DxfEntity e;
      int closed = 0;
      l >> e.kind >> closed;
      e.closed = closed != 0;
      std::string rest;
      std::getline(l, rest);
      e.points = xy_list(rest);
      got.push_back(e);
    }
    ASSERT_EQ(got.size(), s.paths.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].kind, "LWPOLYLINE") << what;
      EXPECT_EQ(got[k].closed, s.paths[k].closed) << what << " stroke " << k;
      ASSERT_EQ(got[k].points.size(), s.paths[k].points.size()) << what << " stroke " << k;
      for (size_t i = 0; i < got[k].points.size(); ++i) {
        const fw::Point& q = s.paths[k].points[i];
        EXPECT_NEAR(got[k].points[i].x, f.x(q), 1e-5) << what;
        EXPECT_NEAR(got[k].points[i].y, f.sheet_h - f.y(q), 1e-5) << what;
      }
    }
  }
}

// With --curves the DXF holds the SVG's own Beziers: a SPLINE's control
// points are each C piece's (a straight piece's thirds between them), in
// millimetres, y up; strokes without curves stay LWPOLYLINEs.
TEST_F(PlotTest, EzdxfReadsTheSvgCurvesAsSplines) {
  if (!have("python3") || std::system("/usr/bin/python3 -c 'import ezdxf' 2>/dev/null") != 0)
    GTEST_SKIP() << "ezdxf is not installed (python3-ezdxf)";
  write_image(path("in.png"), line_art(60, 45));
  const std::vector<std::string> args = {"--curves", "--join", "--simplify", "1", "--page", "a5"};
  ASSERT_EQ(draw(args, "out.svg").code, 0);
  ASSERT_EQ(draw(args, "out.dxf").code, 0);
  // A5 turned to suit the wide drawing is 210 x 148 mm. Margins of 10 mm leave 190 x 128, and
  // 128/45 is less than 190/60, so the height sets the scale.
  const Frame f = centred(60, 45, 128 / 45.0, 210, 148);
  const std::string text = slurp(path("out.svg"));
  // A stroke may mix lines and curves, and only its end shows which entity it should become. Both
  // forms are therefore gathered: controls for a SPLINE, vertices for an LWPOLYLINE.
  struct Stroke {
    std::vector<fw::Point> controls, vertices;
    bool curved = false, closed = false;
  };
  std::vector<Stroke> want;
  const std::regex element("<path d=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string d = (*it)[1];
    // Commas turn into spaces and each command letter gets spaces around it, so that the stream
    // yields letters and numbers as separate tokens.
    std::istringstream in(
        std::regex_replace(std::regex_replace(d, std::regex(","), " "), std::regex("([MLCZ])"), " $1 "));
    Stroke st;
    fw::Point at{};
    for (std::string op; in >> op;) {
      auto read = [&] {
        fw::Point p{};
        in >> p.x >> p.y;
        return p;
      };
      if (op == "M") {
        at = read();
        st.controls.push_back(at);
        st.vertices.push_back(at);
      } else if (op == "L") {
        const fw::Point e = read();
        // A line equals a cubic whose inner control points sit at its thirds: from 0,0 to 3,6
        // these are 1,2 and 2,4. One spline can then hold lines and curves alike.
        st.controls.push_back({at.x + (e.x - at.x) / 3, at.y + (e.y - at.y) / 3});
        st.controls.push_back({at.x + (e.x - at.x) * 2 / 3, at.y + (e.y - at.y) * 2 / 3});
        st.controls.push_back(e);
        st.vertices.push_back(e);
        at = e;
      } else if (op == "C") {
        // Variables in one declaration are initialized in order, so c1, c2 and e take their points
        // from the stream as written. As arguments of one function call their order would not be
        // fixed.
        const fw::Point c1 = read(), c2 = read(), e = read();
        st.controls.insert(st.controls.end(), {c1, c2, e});
        st.vertices.push_back(e);
        st.curved = true;
        at = e;
      } else if (op == "Z") {
        st.closed = true;
      }
    }
    // A closed polyline does not repeat its first vertex.
    if (st.closed && st.vertices.size() > 2 && st.vertices.back() == st.vertices.front())
      st.vertices.pop_back();
    want.push_back(st);
  }
  // Demands at least two curved strokes, or the SPLINE half of the test could pass without
  // checking a thing.
  ASSERT_GT(std::count_if(want.begin(), want.end(), [](const Stroke& s) { return s.curved; }), 1);

  const Result r = tool("/usr/bin/python3", {FENWIRE_DXF_READ, path("out.dxf")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string head;
  std::getline(lines, head);
  EXPECT_EQ(head, "AC1015 4 0 FENWIRE");
  size_t k = 0;
  for (std::string line; std::getline(lines, line); ++k) {
    ASSERT_LT(k, want.size());
    std::istringstream l(line);
    std::string kind;
    int closed = 0;
    l >> kind >> closed;
    std::string rest;
    std::getline(l, rest);
    const Stroke& w = want[k];
    EXPECT_EQ(kind, w.curved ? "SPLINE" : "LWPOLYLINE") << k;
    // In the script's output a bar ends the control points; what follows it is read in
    // DxfSplinesAreTheCurves. Without a bar, find gives npos and the whole text is taken.
    const std::vector<fw::Point> got = xy_list(rest.substr(0, rest.find('|')));
    const std::vector<fw::Point>& pts = w.curved ? w.controls : w.vertices;
    ASSERT_EQ(got.size(), pts.size()) << k;
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_NEAR(got[i].x, f.x(pts[i]), 1e-5) << k;
      EXPECT_NEAR(got[i].y, f.sheet_h - f.y(pts[i]), 1e-5) << k;
    }
  }
  // The loop stops at the end of the output, so strokes missing from its end show only in this
  // count.
  EXPECT_EQ(k, want.size());
}

// Ink of a rendering: alpha, or darkness on an opaque page.
std::vector<uint8_t> ink_of(const Pixels& p) {
  std::vector<uint8_t> ink(static_cast<size_t>(p.w) * p.h);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      int v = 0;
      // With 2 or 4 bands the last one is alpha, and the colour of a see-through page tells
      // nothing. Otherwise the first band's darkness counts: a grey of 100 gives 155 and is ink,
      // 128 gives 127 and is not.
      if (p.bands == 4 || p.bands == 2)
        v = p.px[p.at(x, y, p.bands - 1)];
      else
        v = 255 - p.px[p.at(x, y, 0)];
      ink[static_cast<size_t>(y) * p.w + x] = v >= 128;
    }
  return ink;
}

// How far (in device pixels, chessboard distance) the farthest inked pixel
// of `a` lies from any inked pixel of `b`; both w x h.
int farthest(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  // Distance transform of b, two passes.
  const int big = 1 << 20;
  // big exceeds the distances in these images and leaves room for the + 1 without overflow. If b
  // has no ink, its entries stay at big and the result fails the callers' bounds; if a has none,
  // the result is 0, so callers count the ink as well.
  std::vector<int> d(b.size());
  for (size_t i = 0; i < b.size(); ++i) d[i] = b[i] ? 0 : big;
  auto at = [&](int x, int y) -> int& { return d[static_cast<size_t>(y) * w + x]; };
  // The first pass looks at neighbours already visited, the left one and the three above, and so
  // carries distances right and down.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (auto [dx, dy] : {std::pair{-1, 0}, {-1, -1}, {0, -1}, {1, -1}})
        if (x + dx >= 0 && x + dx < w && y + dy >= 0)
          at(x, y) = std::min(at(x, y), at(x + dx, y + dy) + 1);
  // The second pass runs backwards with the other four neighbours. After both, a pixel holds the
  // number of king's moves to the nearest ink: with ink at 5,5 alone, pixel 8,6 has 3.
  for (int y = h - 1; y >= 0; --y)
    for (int x = w - 1; x >= 0; --x)
      for (auto [dx, dy] : {std::pair{1, 0}, {1, 1}, {0, 1}, {-1, 1}})
        if (x + dx >= 0 && x + dx < w && y + dy < h)
          at(x, y) = std::min(at(x, y), at(x + dx, y + dy) + 1);
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i]) worst = std::max(worst, d[i]);
  return worst;
}

// Every format rendered by its own consumer at 4 device pixels a drawing
// pixel: the ink of each lies within one drawing pixel of the SVG's (as
// librsvg renders it), both ways.
TEST_F(PlotTest, RenderingsAgreeWithTheSvg) {
  for (const char* t : {"rsvg-convert", "pdftoppm", "gs", "hp2xx"})
    if (!have(t)) GTEST_SKIP() << t << " is not installed";
  write_image(path("in.png"), line_art(60, 45));
  // 4 device pixels a drawing pixel at 96 dpi; lines 0.8 mm wide. hp2xx
  // gets a thinner pen (0.4 mm): it pads and shifts its canvas by the
  // pen's width.
  const int k = 4;
  // 60 drawing pixels times 4 are 240 device pixels, or 63.5 mm at 96 dpi. The --dpi 24 case below
  // has the same scale, as 96/24 is 4.
  const double mm = 60 * k * 25.4 / 96;
  for (const Sheet& c : {Sheet{{"--size", std::to_string(mm) + "mm", "--stroke-width", "0.8mm"},
                               centred(60, 45, mm / 60)},
                         Sheet{{"--page", "80x60mm", "--margin", "5mm", "--dpi", "24",
                                "--stroke-width", "0.8mm"},
                               centred(60, 45, 25.4 / 24, 80, 60)},
                         // Curves: Beziers in SVG, PDF and EPS, flattened in HP-GL.
                         Sheet{{"--curves", "--join", "--simplify", "1", "--size",
                                std::to_string(mm) + "mm", "--stroke-width", "0.8mm"},
                               centred(60, 45, mm / 60)}}) {
    const std::vector<std::string>& args = c.args;
    std::string what;
    for (const std::string& a : args) what += a + " ";
    for (const char* out : {"out.svg", "out.pdf", "out.eps"})
      ASSERT_EQ(draw(args, out).code, 0) << what << out;
    std::vector<std::string> plt = args;
    // Cuts the last two arguments, so each case above must end with --stroke-width and its value.
    plt.resize(plt.size() - 2);  // HPGL leaves the width to the pen
    ASSERT_EQ(draw(plt, "out.plt").code, 0) << what;

    ASSERT_EQ(tool("rsvg-convert", {"--dpi-x", "96", "--dpi-y", "96", path("out.svg"), "-o",
                                    path("svg.png")})
                  .code,
              0);
    const Pixels ref = read_image(path("svg.png"));
    const int w = ref.w, h = ref.h;
    ASSERT_NEAR(w, c.frame.sheet_w / 25.4 * 96, 1) << what;
    ASSERT_NEAR(h, c.frame.sheet_h / 25.4 * 96, 1) << what;
    ASSERT_EQ(tool("pdftoppm", {"-r", "96", "-png", "-singlefile", path("out.pdf"),
                                path("pdf")})
                  .code,
              0);
    // The page, not the lines' bounding box: positions stay.
    const Result gs = tool("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray",
                                  "-r96", "-g" + std::to_string(w) + "x" + std::to_string(h),
                                  "-sOutputFile=" + path("eps.png"), path("out.eps")});
    ASSERT_EQ(gs.code, 0) << gs.err;
    // hp2xx would otherwise fit its range to the drawing. -x, -X, -y and -Y fix it to the sheet,
    // in units of 1/40 mm, and -t asks for true size: 80 mm are 3200 units.
    const double sheet_units = c.frame.sheet_w * 40;
    const Result hp = tool("hp2xx", {"-q", "-m", "png", "-t", "-d", "96", "-p", "4", "-x", "0",
                                     "-X", std::to_string(sheet_units), "-y", "0", "-Y",
                                     std::to_string(c.frame.sheet_h * 40), "-f",
                                     path("plt.png"), path("out.plt")});
    ASSERT_EQ(hp.code, 0) << hp.err;

    const std::vector<uint8_t> want = ink_of(ref);
    const int count = static_cast<int>(std::count(want.begin(), want.end(), 1));
    ASSERT_GT(count, 1000) << what;
    for (const char* file : {"pdf.png", "eps.png", "plt.png"}) {
      const Pixels p = read_image(path(file));
      // hp2xx rounds its canvas up, from the bottom-left origin: the
      // sheets meet at that corner.
      ASSERT_GE(p.w, w) << file;
      ASSERT_GE(p.h, h) << file;
      ASSERT_LE(p.w, w + 8) << file;
      ASSERT_LE(p.h, h + 8) << file;
      const std::vector<uint8_t> all = ink_of(p);
      std::vector<uint8_t> got(want.size());
      // Extra rows are at the top, so the crop skips them: with 3 rows too many, row 0 of got is
      // row 3 of the rendering. Extra columns are on the right and are not read.
      const int dy = p.h - h;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          got[static_cast<size_t>(y) * w + x] = all[static_cast<size_t>(y + dy) * p.w + x];
      const int n = static_cast<int>(std::count(got.begin(), got.end(), 1));
      // Distance alone would accept lines broken up by short gaps, so the amount of ink is checked
      // too. The bar is low, as hp2xx draws with a thinner pen.
      EXPECT_GT(n, count / 2) << what << file;
      // Both directions are needed: the first finds stray ink that the SVG lacks, the second finds
      // parts of the SVG that are missing.
      EXPECT_LE(farthest(got, want, w, h), k) << what << file << ": ink away from the SVG's";
      EXPECT_LE(farthest(want, got, w, h), k) << what << file << ": SVG ink it does not draw";
    }
  }
}

// A CAD program: LibreCAD prints the DXF at 1:1 on an A4 sheet from its
// bottom-left corner (it keeps A4 whatever it is asked), and the sheet's
// corner of that print matches the SVG's ink within one drawing pixel.
TEST_F(PlotTest, LibreCadPrintsTheDxfAtItsSize) {
  if (!have("librecad") || !have("pdftoppm")) GTEST_SKIP() << "librecad or poppler-utils missing";
  write_image(path("in.png"), line_art(60, 45));
  // 4 device pixels a drawing pixel at 96 dpi, as above.
  const std::vector<std::string> args = {"--page", "80x60mm", "--margin", "5mm", "--dpi", "24"};
  // --stroke-width is refused for DXF, so only the SVG gets it.
  std::vector<std::string> svg_args = args;
  svg_args.insert(svg_args.end(), {"--stroke-width", "0.8mm"});
  ASSERT_EQ(draw(svg_args, "out.svg").code, 0);
  ASSERT_EQ(draw(args, "out.dxf").code, 0);
  // With the offscreen platform Qt needs no display, and HOME in the scratch directory keeps
  // LibreCAD's settings apart from the user's. setenv changes this process, so the values stay set
  // for tests that run later in it.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  setenv("HOME", root_.c_str(), 1);
  // -s 1 prints at full scale and -f sets the four margins to 0, so that sheet and page share
  // their bottom-left corner.
  const Result lc = tool("librecad", {"dxf2pdf", "-s", "1", "-f", "0,0,0,0", "-t",
                                      root_ + "/cad", path("out.dxf")});
  ASSERT_EQ(lc.code, 0) << lc.err;
  // Smoothing is off because a thin line spread over grey pixels could fall below the threshold of
  // ink_of().
  ASSERT_EQ(tool("pdftoppm", {"-r", "96", "-aa", "no", "-aaVector", "no", "-png", "-singlefile",
                              root_ + "/cad/out.pdf", path("cad")})
                .code,
            0);
  ASSERT_EQ(tool("rsvg-convert", {"--dpi-x", "96", "--dpi-y", "96", path("out.svg"), "-o",
                                  path("svg.png")})
                .code,
            0);
  const Pixels ref = read_image(path("svg.png")), cad = read_image(path("cad.png"));
  const int w = ref.w, h = ref.h;
  ASSERT_GE(cad.h, h);
  const std::vector<uint8_t> want = ink_of(ref), all = ink_of(cad);
  std::vector<uint8_t> got(want.size());
  // The crop takes the bottom-left corner of the larger page: rows count from cad.h - h, columns
  // from 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      got[static_cast<size_t>(y) * w + x] = all[static_cast<size_t>(y + cad.h - h) * cad.w + x];
  // Nothing outside the sheet's corner either.
  EXPECT_EQ(std::count(got.begin(), got.end(), 1), std::count(all.begin(), all.end(), 1));
  EXPECT_GT(std::count(got.begin(), got.end(), 1), 300);
  EXPECT_LE(farthest(got, want, w, h), 4);
  EXPECT_LE(farthest(want, got, w, h), 4);
}

TEST_F(PlotTest, PdfAndEpsPagesAndColour) {
  if (!have("pdfinfo") || !have("gs")) GTEST_SKIP() << "poppler-utils or ghostscript missing";
  write_image(path("in.png"), line_art(40, 30));
  // pdfinfo gives the page in points of 1/72 inch: 297 mm are 841.89. Without options the drawing
  // is 40 pixels at 96 dpi, or 30 points wide.
  const struct {
    std::vector<std::string> args;
    const char* size;
  } cases[] = {{{"--page", "a4"}, "841.89 x 595.276 pts"},
               {{"--page", "letter", "--portrait"}, "612 x 792 pts"},
               {{}, "30 x 22.5 pts"},
               {{"--size", "72x72pt"}, "72 x 54 pts"}};
  for (const auto& c : cases) {
    ASSERT_EQ(draw(c.args, "out.pdf").code, 0);
    const Result r = tool("pdfinfo", {path("out.pdf")});
    EXPECT_NE(r.out.find(c.size), std::string::npos) << r.out;
  }
  // A tall drawing keeps a named sheet upright; --landscape turns it anyway,
  // and a WxH sheet stays as given.
  write_image(path("in.png"), line_art(30, 40));
  for (const auto& c : {std::pair<std::vector<std::string>, const char*>{{"--page", "a4"},
                                                                         "595.276 x 841.89 pts"},
                        {{"--page", "a4", "--landscape"}, "841.89 x 595.276 pts"},
                        {{"--page", "4x3in"}, "288 x 216 pts"}}) {
    ASSERT_EQ(draw(c.first, "out.pdf").code, 0);
    const Result r = tool("pdfinfo", {path("out.pdf")});
    EXPECT_NE(r.out.find(c.second), std::string::npos) << r.out;
  }
  // Back to the wide drawing, since the bounding box checked at the end is worked out for 80 x 60
  // mm.
  write_image(path("in.png"), line_art(40, 30));
  // The colour reaches the page.
  ASSERT_EQ(draw({"--stroke", "Blue", "--stroke-width", "1mm", "--size", "80mm"}, "out.pdf").code,
            0);
  ASSERT_EQ(draw({"--stroke", "#c00", "--stroke-width", "1mm", "--size", "80mm"}, "out.eps").code,
            0);
  ASSERT_EQ(tool("pdftoppm", {"-r", "72", "-png", "-singlefile", path("out.pdf"), path("pdf")})
                .code,
            0);
  ASSERT_EQ(tool("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r72",
                        "-dEPSCrop", "-sOutputFile=" + path("eps.png"), path("out.eps")})
                .code,
            0);
  // #c00 is short for #cc0000, and hexadecimal cc is 204. Blue with a capital letter has to be
  // understood as well.
  for (const auto& [file, rgb] : {std::pair<const char*, std::array<int, 3>>{"pdf.png", {0, 0, 255}},
                                  {"eps.png", {204, 0, 0}}}) {
    const Pixels p = read_image(path(file));
    std::map<std::array<int, 3>, int> colours;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        ++colours[{p.px[p.at(x, y, 0)], p.px[p.at(x, y, 1)], p.px[p.at(x, y, 2)]}];
    // Smoothed edges mix the colour with white, so only exact matches count. At 72 dpi a 1mm line
    // is about 2.8 pixels wide, which leaves enough full pixels.
    EXPECT_GT(colours[rgb], 100) << file;
  }
  // EPS: one page, its bounding box inside the sheet.
  const std::string eps = slurp(path("out.eps"));
  EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0", 0), 0u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(eps, m, std::regex("%%BoundingBox: (\\d+) (\\d+) (\\d+) (\\d+)")));
  EXPECT_GE(std::stoi(m[1]), 0);
  // 80 mm are 226.77 points and 60 mm are 170.08; a bounding box in whole numbers may round these
  // up to 227 and 171.
  EXPECT_LE(std::stoi(m[3]), 227);  // 80 mm
  EXPECT_LE(std::stoi(m[4]), 171);
}

// One wide and one tall image go through in a single call, and each format gets its own directory
// so that results cannot mix. Outputs keep the input's base name and take the format as their
// ending.
TEST_F(PlotTest, BatchWritesEachFormat) {
  write_image(path("a.png"), line_art(40, 30));
  write_image(path("b.png"), line_art(30, 40));
  for (const char* fmt : {"hpgl", "plt", "dxf", "pdf", "eps"}) {
    const std::string out = root_ + "/out-" + fmt;
    const Result r = run({"-q", "-m", "none", "--target", "black", "--page", "a5",
                          "--output-dir", out, "--output-format", fmt, path("a.png"),
                          path("b.png")});
    ASSERT_EQ(r.code, 0) << fmt << r.err;
    for (const char* name : {"a.", "b."})
      EXPECT_GT(fs::file_size(out + "/" + name + fmt), 100u) << fmt;
  }
  EXPECT_EQ(slurp(root_ + "/out-hpgl/a.hpgl").rfind("IN;SP1;", 0), 0u);
  EXPECT_EQ(slurp(root_ + "/out-pdf/b.pdf").rfind("%PDF-", 0), 0u);
}

// The writers on curves, as fitting gives them: a circle of four cubics and
// an S of two, beside a straight stroke.
std::vector<fw::CurvePath> curve_fixture() {
  // c is the usual length, as a share of the radius, of the control arms that make a cubic follow
  // a quarter circle: 4/3 * (sqrt(2) - 1). The curve then leaves the true circle by less than
  // 0.003 on a radius of 10.
  const double c = 0.5522847498, r = 10, cx = 15, cy = 15;
  fw::CurvePath circle;
  circle.start = {cx + r, cy};
  circle.closed = true;
  circle.segments = {
      {{cx + r, cy + c * r}, {cx + c * r, cy + r}, {cx, cy + r}, true},
      {{cx - c * r, cy + r}, {cx - r, cy + c * r}, {cx - r, cy}, true},
      {{cx - r, cy - c * r}, {cx - c * r, cy - r}, {cx, cy - r}, true},
      {{cx + c * r, cy - r}, {cx + r, cy - c * r}, {cx + r, cy}, true},
  };
  fw::CurvePath s;
  s.start = {30, 5};
  // Empty braces fill the control points of a straight piece, whose last field, cubic, is false.
  // This stroke has such a piece between two curves, so a writer must carry both kinds in one
  // stroke.
  s.segments = {{{40, 5}, {40, 15}, {35, 15}, true}, {{}, {}, {35, 22}, false},
                {{30, 22}, {30, 28}, {40, 28}, true}};
  fw::CurvePath line;
  line.start = {2, 28};
  line.segments = {{{}, {}, {12, 28}, false}};
  // The order counts: tests match output to these strokes by position, and the HP-GL test takes
  // the first one to be the circle.
  return {circle, s, line};
}

fw::Point bezier(fw::Point a, const fw::Segment& s, double t) {
  // t = 0 gives a and t = 1 gives s.end. At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8, which
  // puts the middle of the circle's first quarter at about 22.071,22.071, 7.071 from the centre
  // along both axes. Callers check s.cubic first.
  const double u = 1 - t;
  return {u * u * u * a.x + 3 * u * u * t * s.c1.x + 3 * u * t * t * s.c2.x + t * t * t * s.end.x,
          u * u * u * a.y + 3 * u * u * t * s.c1.y + 3 * u * t * t * s.c2.y + t * t * t * s.end.y};
}

// Distance from `p` to the polyline `line`.
double to_polyline(fw::Point p, const std::vector<fw::Point>& line) {
  // Fewer than two points leave no piece to measure, and this huge value comes back, which fails
  // the callers' bounds.
  double best = 1e300;
  for (size_t k = 0; k + 1 < line.size(); ++k) {
    const fw::Point a = line[k], b = line[k + 1];
    const double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
    // The nearest place on the piece, held between its two ends. A piece of length zero, from a
    // repeated point, uses a itself and avoids a division by zero.
    const double u = len2 > 0 ? std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / len2, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(a.x + u * vx - p.x, a.y + u * vy - p.y));
  }
  return best;
}

TEST(PlotCurves, FlatteningStaysWithinItsBoundBothWays) {
  for (const double flat : {0.5, 0.1, 0.01}) {
    for (const fw::CurvePath& c : curve_fixture()) {
      // flatten_segment() appends points without the segment's own start, so the first point has
      // to be in the list already.
      std::vector<fw::Point> line{c.start};
      fw::Point from = c.start;
      for (const fw::Segment& s : c.segments) {
        const size_t before = line.size();
        flatten_segment(from, s, flat, line);
        if (!s.cubic) {
          EXPECT_EQ(line.size(), before + 1);
        }
        // Equality is exact because the next segment starts from s.end; an end that was only near
        // would leave a small jump in the line.
        EXPECT_EQ(line.back(), s.end);
        // The curve lies within the bound of the polyline, and every
        // vertex lies on the curve (de Casteljau's midpoints do).
        for (int i = 0; i <= 200 && s.cubic; ++i)
          EXPECT_LE(to_polyline(bezier(from, s, i / 200.0), line), flat + 1e-9);
        from = s.end;
      }
      // Guards against splitting far more often than the bound asks for, even at 0.01.
      EXPECT_LT(line.size(), 2000u);
    }
  }
}

// The writers straight on the fixture: DXF keeps cubics as SPLINEs that
// ezdxf evaluates onto the same curves; HPGL and PDF draw them.
class PlotCurvesFiles : public clitest::ScratchTest {
 protected:
  PlotCurvesFiles() : ScratchTest("/tmp/fenwire-curves-XXXXXX") {}
  void write(VectorFormat f, const std::string& name, const Placement& at) {
    // strokes holds a pointer to this list, so it must live until write_plot() has returned.
    const std::vector<fw::CurvePath> curves = curve_fixture();
    Strokes strokes;
    strokes.curves = &curves;
    PlotStyle style;
    // At 1 mm a pixel this lets a flattened curve stray by 0.05 mm, a figure the HP-GL test builds
    // its tolerance on.
    style.flatness_px = 0.05;
    // Creates the file, since open() below has no O_CREAT.
    std::ofstream(path(name)).close();
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_TRUNC);
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_GE(fd, 0);
    std::string why;
    EXPECT_TRUE(write_plot(fd, f, strokes, at, style, why)) << why;
    ::close(fd);
  }
};

Placement mm_placement() {
  // The two offsets differ and the sheet is not square, so swapped axes or margins would show. The
  // circle's centre at 15,15 lands 17 mm from the left and 18 mm from the top, which is 22 mm from
  // the bottom.
  Placement at;
  at.sheet_w_mm = 50;
  at.sheet_h_mm = 40;
  at.mm_per_px = 1;
  at.left_mm = 2;
  at.top_mm = 3;
  at.is_default = false;
  return at;
}

TEST_F(PlotCurvesFiles, DxfSplinesAreTheCurves) {
  if (std::system("/usr/bin/python3 -c 'import ezdxf' 2>/dev/null") != 0)
    GTEST_SKIP() << "ezdxf is not installed (python3-ezdxf)";
  const Placement at = mm_placement();
  write(VectorFormat::kDxf, "c.dxf", at);
  const Result r = run_program("/usr/bin/python3", {FENWIRE_DXF_READ, path("c.dxf")}, root_);
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string head;
  std::getline(lines, head);
  EXPECT_EQ(head, "AC1015 4 0 FENWIRE");
  const std::vector<fw::CurvePath> curves = curve_fixture();
  size_t k = 0;
  for (std::string line; std::getline(lines, line); ++k) {
    ASSERT_LT(k, curves.size());
    const fw::CurvePath& c = curves[k];
    std::istringstream l(line);
    std::string kind;
    int closed = 0;
    l >> kind >> closed;
    std::string rest;
    std::getline(l, rest);
    const bool cubic = std::any_of(c.segments.begin(), c.segments.end(),
                                   [](const fw::Segment& s) { return s.cubic; });
    EXPECT_EQ(kind, cubic ? "SPLINE" : "LWPOLYLINE") << k;
    if (!cubic) continue;
    // Every point ezdxf evaluates lies on the fixture's curves (sampled
    // densely), in sheet millimetres with y up.
    const std::vector<fw::Point> along = xy_list(rest.substr(rest.find('|') + 1));
    ASSERT_EQ(along.size(), 65u);
    std::vector<fw::Point> dense{c.start};
    fw::Point from = c.start;
    for (const fw::Segment& s : c.segments) {
      // i starts at 1, as the point at 0 is c.start or the end of the segment before. With 400
      // steps the chords of the circle's quarters stray by about 0.00002 mm, far below the 0.001
      // allowed.
      for (int i = 1; i <= 400; ++i)
        dense.push_back(s.cubic ? bezier(from, s, i / 400.0)
                                : fw::Point{from.x + (s.end.x - from.x) * i / 400,
                                            from.y + (s.end.y - from.y) * i / 400});
      from = s.end;
    }
    for (fw::Point& p : dense) p = {at.left_mm + p.x, at.sheet_h_mm - at.top_mm - p.y};
    for (const fw::Point& p : along) EXPECT_LE(to_polyline(p, dense), 1e-3) << k;
    // The check above would accept a spline that covers only part of the curve, so both ends are
    // compared too.
    EXPECT_LE(std::hypot(along.front().x - dense.front().x, along.front().y - dense.front().y), 1e-6);
    EXPECT_LE(std::hypot(along.back().x - dense.back().x, along.back().y - dense.back().y), 1e-6);
  }
  EXPECT_EQ(k, curves.size());
}

TEST_F(PlotCurvesFiles, HpglAndPdfDrawTheCurves) {
  if (!have("hp2xx") || !have("pdftoppm")) GTEST_SKIP() << "hp2xx or poppler-utils missing";
  const Placement at = mm_placement();
  write(VectorFormat::kHpgl, "c.plt", at);
  write(VectorFormat::kPdf, "c.pdf", at);
  // The circle's points in plotter units lie on it.
  const std::string hpgl = slurp(path("c.plt"));
  // The circle is the first stroke, so its numbers lie between the first PU and the second.
  const size_t first = hpgl.find("PU"), second = hpgl.find("PU", first + 1);
  std::string circle = hpgl.substr(first, second - first);
  std::replace_if(circle.begin(), circle.end(), [](char ch) { return !std::isdigit(ch) && ch != '-'; }, ' ');
  std::istringstream nums(circle);
  int points = 0;
  for (long x, y; nums >> x >> y; ++points) {
    // Undoes the placement and takes the centre away. The circle's rightmost point is at 1080,880
    // units, or 27 and 22 mm; turned over in y and less margins and centre, this gives 10,0.
    const double mx = x / 40.0 - at.left_mm - 15, my = (at.sheet_h_mm - y / 40.0) - at.top_mm - 15;
    // Flattening may cost 0.05 mm, and rounding up to half a unit, 0.0125 mm, along each axis; the
    // factor 1.5 covers the diagonal of the two.
    EXPECT_NEAR(std::hypot(mx, my), 10, 0.05 + 0.0125 * 1.5) << x << "," << y;
  }
  // More than 16 points over four quarters show that the curves were split and not just joined up
  // at their ends.
  EXPECT_GT(points, 16);
  // Rendered, both show ink on the circle's rim and none at its centre.
  ASSERT_EQ(run_program("pdftoppm", {"-r", "254", "-png", "-singlefile", path("c.pdf"), path("pdf")}, root_).code, 0);
  ASSERT_EQ(run_program("hp2xx", {"-q", "-m", "png", "-t", "-d", "254", "-x", "0", "-X", "2000",
                                   "-y", "0", "-Y", "1600", "-f", path("plt.png"), path("c.plt")},
                        root_)
                .code,
            0);
  for (const char* file : {"pdf.png", "plt.png"}) {
    const Pixels p = read_image(path(file));
    const std::vector<uint8_t> ink = ink_of(p);
    const int dy = p.h - 400;  // 10 device pixels a millimetre, from the bottom
    // Looks at a square of 5 x 5 pixels, 0.2 mm to either side, to allow for rounding. Pixels off
    // the image are skipped, and dy makes up for extra rows at the top.
    auto inked = [&](double mx, double my) {
      int hits = 0;
      for (int oy = -2; oy <= 2; ++oy)
        for (int ox = -2; ox <= 2; ++ox) {
          const int x = static_cast<int>(mx * 10) + ox, y = static_cast<int>(my * 10) + oy + dy;
          if (x >= 0 && y >= 0 && x < p.w && y < p.h) hits += ink[static_cast<size_t>(y) * p.w + x];
        }
      return hits > 0;
    };
    for (int a = 0; a < 36; ++a) {
      const double t = a * M_PI / 18;
      EXPECT_TRUE(inked(at.left_mm + 15 + 10 * std::cos(t), at.top_mm + 15 + 10 * std::sin(t)))
          << file << " angle " << a * 10;
    }
    // Two points inside the ring must be bare; a filled circle or a level line through its centre
    // would put ink there.
    EXPECT_FALSE(inked(at.left_mm + 15, at.top_mm + 15)) << file;
    EXPECT_FALSE(inked(at.left_mm + 15 + 7, at.top_mm + 15)) << file;
  }
}

}  // namespace
